#include "platform/qt/qt_event_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <memory>
#include <thread>
#include <vector>

#include "core/executor.h"
#include "core/future.h"
#include "support/counts_release.h"
#include "support/qt/qt_test_support.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

TEST(QtEventLoopTest, TasksMicrotasksAndTimersRunInOrder) {
  auto& loop = EventLoop::current();
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    loop.postMicrotask([&] { order.push_back(2); });
  });
  loop.post([&] { order.push_back(3); });
  loop.startTimer(5ms, [&] { order.push_back(4); });
  ASSERT_TRUE(testing::spinUntil([&] { return order.size() == 4; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

// Counts the events Qt delivers to the loop object.
class EventCounter final : public QObject {
 public:
  int count = 0;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* /*event*/) override {
    ++count;
    return false;
  }
};

TEST(QtEventLoopTest, MicrotasksDrainWithoutExtraEventsYetStillRunInsideAModalLoop) {
  auto& loop = EventLoop::current();
  auto* qtLoop = dynamic_cast<QtEventLoop*>(&loop);
  ASSERT_NE(qtLoop, nullptr);
  EventCounter counter;
  qtLoop->installEventFilter(&counter);

  // A task's microtasks, and theirs, are drained by the task itself: one event, the task's.
  std::vector<int> order;
  loop.post([&] {
    order.push_back(1);
    loop.postMicrotask([&] {
      order.push_back(2);
      loop.postMicrotask([&] { order.push_back(3); });
    });
  });
  ASSERT_TRUE(testing::spinUntil([&] { return order.size() == 3; }));
  QCoreApplication::sendPostedEvents();
  EXPECT_EQ(counter.count, 1);

  // Work that Qt dispatches inside a modal loop run by a task is followed by its drain there and
  // then, not when the task ends.
  bool ranInsideModalLoop = false;
  bool modalLoopDone = false;
  loop.post([&] {
    QEventLoop modal;
    QTimer::singleShot(0, &modal, [&] {
      loop.postMicrotask([&] {
        ranInsideModalLoop = !modalLoopDone;
        modal.quit();
      });
    });
    QTimer::singleShot(2000, &modal, &QEventLoop::quit);
    modal.exec();
    modalLoopDone = true;
  });
  ASSERT_TRUE(testing::spinUntil([&] { return modalLoopDone; }));
  EXPECT_TRUE(ranInsideModalLoop);
  qtLoop->removeEventFilter(&counter);
}

TEST(QtEventLoopTest, CoroutinesResumeAndBackgroundWorkCompletesOnTheLoop) {
  int result = 0;
  auto task = [&]() -> Future<void> {
    co_await delay(2ms);
    result = co_await BackgroundWorker::run([] { return 6 * 7; });
  };
  auto running = task();
  ASSERT_TRUE(testing::spinUntil([&] { return running.isDone(); }));
  EXPECT_EQ(result, 42);
}

// A loop that goes (the runtime's last step) delivers nothing late: queued closures are
// released while it is still current, a timer handle can still be cancelled, and a completion
// from another thread is refused.
TEST(QtEventLoopTest, ALoopThatGoesReleasesItsWorkAndRefusesLateCompletions) {
  int released = 0;
  TimerHandle timer;
  std::shared_ptr<LoopInbox> inbox;
  bool delivered = false;
  {
    QtEventLoop local;
    timer = local.startTimer(std::chrono::hours(1), [] {});
    inbox = local.inbox();
    std::thread other([&] { local.postFromAnyThread([&] { delivered = true; }); });
    other.join();
    local.runPendingWork();
    EXPECT_TRUE(delivered);
    local.post([held = std::make_shared<testing::CountsRelease>(&released)] {});
  }
  EXPECT_EQ(released, 1);
  timer.cancel();
  EXPECT_FALSE(inbox->post([] {}));
}

TEST(QtEventLoopTest, CancelledPeriodicTimerStops) {
  auto& loop = EventLoop::current();
  int ticks = 0;
  TimerHandle handle;
  handle = loop.startPeriodic(1ms, [&] {
    if (++ticks == 3) handle.cancel();
  });
  testing::spinUntil([] { return false; }, 50);
  EXPECT_EQ(ticks, 3);
}

// One-shot timers: one whose handle was dropped still fires, once; one cancelled before it is
// due never runs; one that cancels itself from its own tick is inactive after it.
TEST(QtEventLoopTest, OneShotTimersFireOnceAndNotOnceCancelled) {
  auto& loop = EventLoop::current();
  int dropped = 0;
  int cancelled = 0;
  int selfCancelled = 0;
  loop.startTimer(1ms, [&] { ++dropped; });
  TimerHandle early = loop.startTimer(2ms, [&] { ++cancelled; });
  early.cancel();
  TimerHandle self;
  self = loop.startTimer(1ms, [&] {
    ++selfCancelled;
    self.cancel();
  });
  testing::spinUntil([] { return false; }, 30);
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(selfCancelled, 1);
  EXPECT_FALSE(early.isActive());
  EXPECT_FALSE(self.isActive());
}

}  // namespace
}  // namespace sm

/*
 * Pins the order in which an event loop runs tasks, microtasks and timers. The tests queue work on
 * a ManualEventLoop, pump it with runUntilIdle or advanceBy, and then compare what ran; time is
 * virtual, so no test really waits.
 */
#include "core/event_loop.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/future.h"
#include "support/manual_event_loop.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

using testing::ManualEventLoop;

TEST(EventLoopTest, MicrotasksRunBeforeTheNextTask) {
  ManualEventLoop loop;
  std::vector<std::string> order;
  loop.post([&] {
    order.push_back("task1");
    loop.postMicrotask([&] { order.push_back("micro1"); });
    // Queued while task1 runs, so it lands behind task2, which was posted before the loop was
    // pumped.
    loop.post([&] { order.push_back("task3"); });
    loop.postMicrotask([&] { order.push_back("micro2"); });
  });
  loop.post([&] { order.push_back("task2"); });
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"task1", "micro1", "micro2", "task2", "task3"}));
}

TEST(EventLoopTest, TimersFireInDueOrderAtVirtualTime) {
  ManualEventLoop loop;
  std::vector<std::pair<std::string, std::int64_t>> fired;
  loop.startTimer(300ms, [&] { fired.emplace_back("b", loop.monotonicMicros()); });
  loop.startTimer(100ms, [&] { fired.emplace_back("a", loop.monotonicMicros()); });
  auto cancelled = loop.startTimer(200ms, [&] { fired.emplace_back("x", 0); });
  cancelled.cancel();
  EXPECT_FALSE(cancelled.isActive());
  loop.advanceBy(1s);
  ASSERT_EQ(fired.size(), 2u);
  // Inside a callback the clock reads that timer's due time, 100000 microseconds for 100 ms, not
  // the 1 s target of the advance.
  EXPECT_EQ(fired[0], (std::pair<std::string, std::int64_t>{"a", 100000}));
  EXPECT_EQ(fired[1], (std::pair<std::string, std::int64_t>{"b", 300000}));
  EXPECT_EQ(loop.monotonicMicros(), 1000000);
}

TEST(EventLoopTest, PeriodicTimerCanBeCancelledFromItsOwnTick) {
  ManualEventLoop loop;
  int ticks = 0;
  TimerHandle handle;
  // The handle is declared beforehand because the callback captures it by reference. The third
  // tick comes at 750 ms, and the rest of the 5 s must add none.
  handle = loop.startPeriodic(250ms, [&] {
    if (++ticks == 3) handle.cancel();
  });
  loop.advanceBy(5s);
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(handle.isActive());
  EXPECT_EQ(loop.activeTimerCount(), 0u);
}

}  // namespace
}  // namespace sm

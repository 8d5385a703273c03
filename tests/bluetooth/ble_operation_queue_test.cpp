/*
 * Queues three operations on a manual clock, one left unanswered, one that succeeds and one that
 * throws, and checks that they run in turn and that each outcome lands in its own future.
 */
#include "bluetooth/ble_operation_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/manual_event_loop.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using testing::ManualEventLoop;

TEST(BleOperationQueueTest, RunsOneOperationAtATimeAndBoundsEach) {
  ManualEventLoop loop;
  BleOperationQueue queue;
  std::vector<std::string> started;
  Promise<int> stuck;  // the platform never answers this one
  Promise<void> second;

  auto a = queue.run<int>("MTU request", 10s, [&] {
    started.push_back("a");
    return stuck.future();
  });
  auto b = queue.run<void>("write", 10s, [&] {
    started.push_back("b");
    return second.future();
  });
  // Throws instead of returning a future; the queue has to turn that into c's error.
  auto c = queue.run<int>("read", 10s,
                          [&]() -> Future<int> { throw StateError("no such characteristic"); });
  loop.runUntilIdle();
  EXPECT_EQ(started, std::vector<std::string>{"a"});

  // One microsecond short of 10 s the operation must still be pending.
  loop.advanceBy(10s - 1us);
  EXPECT_FALSE(a.isDone());
  loop.advanceBy(1us);
  ASSERT_TRUE(a.hasError());
  EXPECT_EQ(errorText(a.error()),
            "TimeoutException after 0:00:10.000000: BLE MTU request timed out.");
  // The timeout alone lets b start, although stuck is still unanswered.
  EXPECT_EQ(started, (std::vector<std::string>{"a", "b"}));

  second.complete();
  loop.runUntilIdle();
  EXPECT_TRUE(b.isDone());
  EXPECT_FALSE(b.hasError());
  ASSERT_TRUE(c.hasError());
  EXPECT_EQ(errorText(c.error()), "Bad state: no such characteristic");
  EXPECT_TRUE(queue.isIdle());

  stuck.complete(247);  // a late answer changes nothing
  loop.runUntilIdle();
  EXPECT_TRUE(a.hasError());
}

}  // namespace
}  // namespace sm

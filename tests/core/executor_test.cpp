/*
 * Runs jobs on a ThreadExecutor while the test thread pumps the loop. A job returns or throws on
 * the worker, and its outcome reaches the future through the loop, so the test must keep calling
 * runUntilIdle instead of blocking.
 */
#include "core/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/manual_event_loop.h"

namespace sm {
namespace {

TEST(ExecutorTest, WorkRunsOffTheLoopAndCompletesOnIt) {
  testing::ManualEventLoop loop;
  ThreadExecutor executor(1);
  const auto loopThread = std::this_thread::get_id();
  std::atomic<bool> ranElsewhere{false};
  auto future = runOffLoop(executor, [&] {
    ranElsewhere = std::this_thread::get_id() != loopThread;
    return 5;
  });
  // With one worker thread this job runs after the first, so waiting for it covers both.
  auto failing = runOffLoop(executor, []() -> int { throw StateError("worker failed"); });
  // The completion arrives through the loop's cross-thread queue.
  while (!failing.isDone()) loop.runUntilIdle();
  EXPECT_TRUE(ranElsewhere);
  EXPECT_EQ(future.value(), 5);
  EXPECT_EQ(errorText(failing.error()), "Bad state: worker failed");
}

TEST(ExecutorTest, SingleThreadExecutorKeepsSubmissionOrder) {
  testing::ManualEventLoop loop;
  ThreadExecutor executor(1);
  // Needs no lock: the single worker appends, and the test reads after the last future is done.
  std::vector<int> order;
  std::vector<Future<void>> futures;
  for (int i = 0; i < 50; ++i)
    futures.push_back(runOffLoop(executor, [&order, i] { order.push_back(i); }));
  while (!futures.back().isDone()) loop.runUntilIdle();
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

}  // namespace
}  // namespace sm

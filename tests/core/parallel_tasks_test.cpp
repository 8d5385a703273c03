#include "core/parallel_tasks.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sm {
namespace {

TEST(ParallelTasksTest, EveryTaskRunsOnceAndItsResultIsSeenAfterTheJoin) {
  for (const std::size_t threads : {1u, 3u, 8u, 20u}) {
    SCOPED_TRACE(threads);
    std::vector<long long> results(37, -1);
    std::vector<std::thread::id> ranOn(results.size());
    runTasksAndJoin(results.size(), threads, [&](std::size_t i) {
      long long sum = 0;
      for (std::size_t k = 0; k <= i * 1000; ++k) sum += static_cast<long long>(k);
      results[i] = sum;
      ranOn[i] = std::this_thread::get_id();
    });
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto n = static_cast<long long>(i) * 1000;
      EXPECT_EQ(results[i], n * (n + 1) / 2) << i;
    }
    // Task 0 and every threads-th after it stay on the calling thread.
    for (std::size_t i = 0; i < results.size(); i += threads)
      EXPECT_EQ(ranOn[i], std::this_thread::get_id()) << i;
  }
  runTasksAndJoin(0, 4, [](std::size_t) { FAIL() << "no task to run"; });
}

TEST(ParallelTasksTest, TheLowestFailedTaskIsRethrownAfterAllHaveEnded) {
  std::vector<int> ran(12, 0);
  try {
    runTasksAndJoin(ran.size(), 4, [&](std::size_t i) {
      ran[i] = 1;
      if (i == 5 || i == 2) throw std::runtime_error("task " + std::to_string(i));
    });
    FAIL() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "task 2");
  }
  // A failed task stops its own thread's share only: 6 and 10 come after 2 on its thread, 9 after
  // 5 on its; every other task ran.
  const std::vector<int> expected{1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 0, 1};
  EXPECT_EQ(ran, expected);
}

}  // namespace
}  // namespace sm

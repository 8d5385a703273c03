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

TEST(ParallelTasksTest, ATeamRunsRoundAfterRoundOnTheSameThreads) {
  TaskTeam team(4);
  std::vector<std::thread::id> firstRound(4);
  // Rounds of every size, a failed one among them, each seeing what the round before wrote.
  std::vector<long long> carried(9, 0);
  for (int round = 0; round < 200; ++round) {
    const std::size_t count = static_cast<std::size_t>(round) % carried.size();
    std::vector<std::thread::id> ranOn(count);
    const auto task = [&](std::size_t i) {
      carried[i] += static_cast<long long>(i) + 1;
      ranOn[i] = std::this_thread::get_id();
      if (round % 7 == 3 && i == 1) throw std::runtime_error("a failed round");
    };
    if (round % 7 == 3 && count > 1) {
      EXPECT_THROW(team.run(count, task), std::runtime_error);
    } else {
      team.run(count, task);
    }
    for (std::size_t i = 0; i < count; ++i) {
      if (firstRound[i % 4] == std::thread::id{}) firstRound[i % 4] = ranOn[i];
      if (ranOn[i] != std::thread::id{}) {
        EXPECT_EQ(ranOn[i], firstRound[i % 4]) << round << " " << i;
      }
    }
    if (count > 0) {
      EXPECT_EQ(ranOn[0], std::this_thread::get_id());
    }
  }
  // Task i ran in every round with more than i tasks, bar the ones after a failure on its thread
  // (task 5 follows task 1 there).
  std::vector<long long> expected(carried.size(), 0);
  for (int round = 0; round < 200; ++round) {
    const std::size_t count = static_cast<std::size_t>(round) % carried.size();
    for (std::size_t i = 0; i < count; ++i) {
      if (round % 7 == 3 && i == 5) continue;
      expected[i] += static_cast<long long>(i) + 1;
    }
  }
  EXPECT_EQ(carried, expected);
}

}  // namespace
}  // namespace sm

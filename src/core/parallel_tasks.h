// Runs a handful of independent tasks on a few threads and joins them all before returning.
//
// For work split into parts that each fill their own result (a long file's chunks, say): no task
// shares anything writable with another, so no lock is needed, and every write a task makes is
// visible to the caller once the call returns. The calling thread takes its share of the tasks
// too. Task i runs on thread i % threads, tasks of one thread in index order, so a caller that
// gives task 0 the state it carries on keeps that state on its own thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace sm {

// At most this many threads, whatever the machine has: the parts cost a copy of their own result.
inline constexpr std::size_t kMaximumTaskThreads = 8;

// min(hardware threads, kMaximumTaskThreads), at least one.
inline std::size_t defaultTaskThreads() {
  const std::size_t hardware = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hardware, 1, kMaximumTaskThreads);
}

// Calls task(i) for every i below count on up to `threads` threads, the caller's included. Once
// all have ended, rethrows what the lowest-numbered failed task threw; a thread stops at its
// first failure.
template <class Task>
void runTasksAndJoin(std::size_t count, std::size_t threads, Task&& task) {
  threads = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
  std::vector<std::exception_ptr> failures(count);
  const auto runShare = [&](std::size_t first) {
    for (std::size_t i = first; i < count; i += threads) {
      try {
        task(i);
      } catch (...) {
        failures[i] = std::current_exception();
        return;
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(runShare, t);
    runShare(0);
  }
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace sm

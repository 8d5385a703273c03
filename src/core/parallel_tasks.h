// Runs a handful of independent tasks on a few threads and joins them all before returning.
//
// For work split into parts that each fill their own result (a long file's chunks, say): no task
// shares anything writable with another, so no lock is needed, and every write a task makes is
// visible to the caller once the call returns. The calling thread takes its share of the tasks
// too. Task i runs on thread i % threads, tasks of one thread in index order, so a caller that
// gives task 0 the state it carries on keeps that state on its own thread.
//
// A job made of several rounds (a long file's cuts found, then its ranges read) keeps one
// TaskTeam for all of them: starting threads anew for every round costs the caller more than
// its own share of a short round's work. The team's helpers wait between rounds and are joined
// when the team goes.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace sm {

// At most this many threads, whatever the machine has: the parts cost a copy of their own result.
inline constexpr std::size_t kMaximumTaskThreads = 8;

// min(hardware threads, kMaximumTaskThreads), at least one.
inline std::size_t defaultTaskThreads() {
  const std::size_t hardware = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(hardware, 1, kMaximumTaskThreads);
}

// `threads` threads, the caller's included, for round after round of tasks.
class TaskTeam {
 public:
  explicit TaskTeam(std::size_t threads) : threads_(std::max<std::size_t>(threads, 1)) {
    helpers_.reserve(threads_ - 1);
    for (std::size_t t = 1; t < threads_; ++t) helpers_.emplace_back([this, t] { serve(t); });
  }
  ~TaskTeam() {
    {
      const std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }
  TaskTeam(const TaskTeam&) = delete;
  TaskTeam& operator=(const TaskTeam&) = delete;

  std::size_t threads() const { return threads_; }

  // Calls task(i) for every i below count, on the team's threads as described above. Once all
  // have ended, rethrows what the lowest-numbered failed task threw; a thread stops at its first
  // failure. Rounds run one at a time, each started from the same calling thread.
  template <class Task>
  void run(std::size_t count, Task&& task) {
    using Fn = std::remove_reference_t<Task>;
    std::vector<std::exception_ptr> failures(count);
    Round round{count, std::clamp<std::size_t>(threads_, 1, std::max<std::size_t>(count, 1)),
                &failures, std::addressof(task),
                [](const void* t, std::size_t i) { (*static_cast<Fn*>(const_cast<void*>(t)))(i); }};
    if (round.active > 1) {
      {
        const std::lock_guard lock(mutex_);
        round_ = &round;
        busy_ = round.active - 1;
        ++generation_;
      }
      wake_.notify_all();
    }
    runShare(round, 0);
    if (round.active > 1) {
      std::unique_lock lock(mutex_);
      done_.wait(lock, [this] { return busy_ == 0; });
      round_ = nullptr;
    }
    for (const auto& failure : failures) {
      if (failure) std::rethrow_exception(failure);
    }
  }

 private:
  struct Round {
    std::size_t count;
    std::size_t active;  // the threads that take tasks this round
    std::vector<std::exception_ptr>* failures;
    const void* task;
    void (*call)(const void*, std::size_t);
  };

  static void runShare(const Round& round, std::size_t first) {
    for (std::size_t i = first; i < round.count; i += round.active) {
      try {
        round.call(round.task, i);
      } catch (...) {
        (*round.failures)[i] = std::current_exception();
        return;
      }
    }
  }

  void serve(std::size_t thread) {
    std::uint64_t seen = 0;
    while (true) {
      const Round* round = nullptr;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        // A round this thread has no part in may be over already; one it has a part in stays
        // until this thread is done with it.
        if (round_ == nullptr || thread >= round_->active) continue;
        round = round_;
      }
      runShare(*round, thread);
      const std::lock_guard lock(mutex_);
      if (--busy_ == 0) done_.notify_one();
    }
  }

  const std::size_t threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const Round* round_ = nullptr;
  std::uint64_t generation_ = 0;
  std::size_t busy_ = 0;
  bool stopping_ = false;
  std::vector<std::jthread> helpers_;  // last, so that they are joined before the rest goes
};

// A team for one round: the same as TaskTeam(threads).run(count, task), with no more threads
// than tasks.
template <class Task>
void runTasksAndJoin(std::size_t count, std::size_t threads, Task&& task) {
  TaskTeam(std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1)))
      .run(count, std::forward<Task>(task));
}

}  // namespace sm

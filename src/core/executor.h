// Thread hand-offs. Nothing else in the core runs off the event loop.
//
// An Executor runs work somewhere (another thread, or inline in tests). runOffLoop() runs a
// function on copied inputs there and completes a Future on the loop that called it; the
// promise is only ever touched on that loop's thread.
//
// Two process-wide executors exist: background() for CPU work such as band power, and io() for
// file writes, flushes and fsyncs, which runs its jobs one at a time in submission order.
// Tests replace both with InlineExecutor so everything runs under the manual loop.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/event_loop.h"
#include "core/future.h"

namespace sm {

class Executor {
 public:
  virtual ~Executor() = default;
  virtual void execute(std::function<void()> work) = 0;
};

// Runs the work immediately in the calling thread.
class InlineExecutor final : public Executor {
 public:
  void execute(std::function<void()> work) override { work(); }
};

// A fixed set of worker threads sharing one FIFO queue; with one thread, jobs run in order.
class ThreadExecutor final : public Executor {
 public:
  explicit ThreadExecutor(unsigned threadCount = 1);
  ~ThreadExecutor() override;
  ThreadExecutor(const ThreadExecutor&) = delete;
  ThreadExecutor& operator=(const ThreadExecutor&) = delete;

  void execute(std::function<void()> work) override;

 private:
  void workerMain();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

namespace Executors {
Executor& background();
Executor& io();
// Replace the process-wide executors (null restores the default thread executors).
void setBackground(std::shared_ptr<Executor> executor);
void setIo(std::shared_ptr<Executor> executor);
}  // namespace Executors

// Runs fn on the executor and completes the returned future on the calling loop.
template <class Fn>
auto runOffLoop(Executor& executor, Fn fn) -> Future<std::invoke_result_t<Fn>> {
  using R = std::invoke_result_t<Fn>;
  Promise<R> promise;
  Future<R> future = promise.future();
  EventLoop* loop = &EventLoop::current();
  // The promise is moved into the completion task, so it is released on the loop thread.
  auto holder = std::make_shared<std::optional<Promise<R>>>(std::move(promise));
  executor.execute([fn = std::move(fn), loop, holder]() mutable {
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
      try {
        fn();
      } catch (...) {
        error = std::current_exception();
      }
      loop->postFromAnyThread([holder, error]() mutable {
        Promise<R> p = std::move(**holder);
        holder->reset();
        if (error)
          p.tryFail(error);
        else
          p.tryComplete();
      });
    } else {
      std::optional<R> result;
      try {
        result.emplace(fn());
      } catch (...) {
        error = std::current_exception();
      }
      loop->postFromAnyThread([holder, error, result = std::move(result)]() mutable {
        Promise<R> p = std::move(**holder);
        holder->reset();
        if (error)
          p.tryFail(error);
        else
          p.tryComplete(std::move(*result));
      });
    }
  });
  return future;
}

// Band power and other short CPU jobs.
class BackgroundWorker {
 public:
  template <class Fn>
  static auto run(Fn fn) {
    return runOffLoop(Executors::background(), std::move(fn));
  }
};

}  // namespace sm

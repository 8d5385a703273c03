// Thread hand-offs. Nothing else in the core runs off the event loop.
//
// An Executor runs work somewhere (another thread, or inline in tests). runOffLoop() runs a
// function on copied inputs there and completes a Future on the loop that called it; the
// promise is only ever touched, and released, on that loop's thread.
//
// Two executors serve the process: background() for CPU work such as band power, and io() for
// file writes, flushes and fsyncs, which runs its jobs one at a time in submission order. The
// application's AppRuntime owns both (and the loop) and joins them before the loop goes. Tests
// replace them with InlineExecutor so that everything runs under the manual loop.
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
  // Runs the work already queued, then refuses new work (dropped unrun, in the caller's thread)
  // and returns once nothing runs any more.
  virtual void drainAndJoin() {}
};

// Runs the work immediately in the calling thread.
class InlineExecutor final : public Executor {
 public:
  void execute(std::function<void()> work) override { work(); }
};

// A fixed set of worker threads sharing one FIFO queue; with one thread, jobs run in order.
// Destroying it drains and joins it.
class ThreadExecutor final : public Executor {
 public:
  explicit ThreadExecutor(unsigned threadCount = 1);
  ~ThreadExecutor() override;
  ThreadExecutor(const ThreadExecutor&) = delete;
  ThreadExecutor& operator=(const ThreadExecutor&) = delete;

  void execute(std::function<void()> work) override;
  void drainAndJoin() override;

 private:
  void workerMain();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

namespace Executors {
// A replacement set with setBackground()/setIo(), else the installed AppRuntime's executor;
// a StateError when there is neither.
Executor& background();
Executor& io();
// Replace the executors (tests); null removes the replacement.
void setBackground(std::shared_ptr<Executor> executor);
void setIo(std::shared_ptr<Executor> executor);
// AppRuntime's part: its executors, or null for none.
void installRuntimeExecutors(Executor* io, Executor* background);
}  // namespace Executors

namespace detail {

// What an off-loop job carries back: the ticket of its parked promise. A job dropped unrun on
// the loop's thread (an executor that was already joined) releases the promise at once, so
// that its future is abandoned now rather than when the loop goes.
struct OffLoopTicket {
  std::shared_ptr<LoopInbox> inbox;
  LoopInbox::Ticket ticket;
  bool sent = false;
  OffLoopTicket(std::shared_ptr<LoopInbox> i, LoopInbox::Ticket t)
      : inbox(std::move(i)), ticket(t) {}
  ~OffLoopTicket() {
    if (!sent) inbox->releaseOnLoopThread(ticket);
  }
  OffLoopTicket(const OffLoopTicket&) = delete;
  OffLoopTicket& operator=(const OffLoopTicket&) = delete;
};

}  // namespace detail

// Runs fn on the executor and completes the returned future on the calling loop. When the loop
// has gone by the time fn returns, the result is dropped (the loop released the promise).
template <class Fn>
auto runOffLoop(Executor& executor, Fn fn) -> Future<std::invoke_result_t<Fn>> {
  using R = std::invoke_result_t<Fn>;
  auto promise = std::make_shared<Promise<R>>();
  Future<R> future = promise->future();
  auto& inbox = EventLoop::current().inbox();
  auto ticket = std::make_shared<detail::OffLoopTicket>(inbox, inbox->keep(std::move(promise)));
  executor.execute([fn = std::move(fn), ticket]() mutable {
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<R>, bool, R>> result;
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        result.emplace(true);
      } else {
        result.emplace(fn());
      }
    } catch (...) {
      error = std::current_exception();
    }
    ticket->sent = true;
    const auto inbox = ticket->inbox;
    const auto id = ticket->ticket;
    inbox->post([inbox, id, error, result = std::move(result)]() mutable {
      auto held = std::static_pointer_cast<Promise<R>>(inbox->take(id));
      if (!held) return;
      Promise<R> p = std::move(*held);
      held.reset();
      if (error) {
        p.tryFail(error);
      } else if constexpr (std::is_void_v<R>) {
        p.tryComplete();
      } else {
        p.tryComplete(std::move(*result));
      }
    });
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

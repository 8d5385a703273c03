// Future<T> and Promise<T>: single-assignment results shared by any number of awaiters.
//
// - A coroutine returning Future<T> starts eagerly and runs until its first suspension.
// - Completing never resumes a waiter inline: every waiter (co_await or onComplete callback) is
//   resumed as a microtask, in the order it began to wait. Awaiting a future that is already
//   complete also resumes through a microtask.
// - Errors travel as std::exception_ptr and are rethrown from co_await / value().
// - No future is ever cancelled. When every producer of a pending future is gone (the last
//   Promise copy is destroyed, or the producing coroutine frame was destroyed), the future is
//   abandoned: it can never complete, its suspended coroutine waiters are destroyed (their
//   locals are released, cascading to the futures they produce) and its onComplete callbacks
//   are dropped. This keeps abandoned work from leaking without ever running it against stale
//   state. A coroutine that starts to await an abandoned future is destroyed the same way.
//   Helpers that hold a slot for a running future (SingleFlight, OperationChain) watch it with
//   onSettled(), which also runs on abandonment, so abandoned work never jams them.
// - Awaiting a default-constructed (invalid) future raises a StateError.
// - Promises are completed on the loop's thread (debug builds assert it).
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/event_loop.h"

namespace sm {

template <class T>
class Future;
template <class T>
class Promise;

namespace detail {

template <class T>
struct ValueSlot {
  std::optional<T> value;
};
template <>
struct ValueSlot<void> {};

template <class T>
class FutureState : public std::enable_shared_from_this<FutureState<T>> {
 public:
  bool done() const { return done_; }
  bool abandoned() const { return abandoned_; }
  bool hasError() const { return done_ && error_ != nullptr; }
  const std::exception_ptr& error() const { return error_; }

  template <class... Args>
  bool setValue(Args&&... args) {
    assertOnLoopThread("completing a future");
    if (done_) return false;
    if constexpr (!std::is_void_v<T>) slot_.value.emplace(std::forward<Args>(args)...);
    finish();
    return true;
  }

  bool setError(std::exception_ptr error) {
    assertOnLoopThread("failing a future");
    if (done_) return false;
    error_ = error ? std::move(error) : std::make_exception_ptr(StateError("Future failed"));
    finish();
    return true;
  }

  decltype(auto) get() const {
    if (!done_) throw StateError("Future is not complete");
    if (error_) std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<T>) return static_cast<const T&>(*slot_.value);
  }

  void addWaiter(std::coroutine_handle<> handle) {
    if (abandoned_) {
      // Never resumed: destroyed once the awaiting code has returned, like any other waiter.
      if (EventLoop::hasCurrent())
        EventLoop::current().postMicrotask([handle] { handle.destroy(); });
      return;
    }
    waiters_.push_back({handle, {}, false});
    if (done_) schedule();
  }
  void addCallback(std::function<void()> callback, bool alsoOnAbandon) {
    if (abandoned_) {
      if (alsoOnAbandon) postSettled(std::move(callback));
      return;
    }
    waiters_.push_back({{}, std::move(callback), alsoOnAbandon});
    if (done_) schedule();
  }

  // Called when the last producer goes away.
  void abandonIfPending() {
    if (done_ || abandoned_) return;
    abandoned_ = true;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    for (auto& waiter : waiters) {
      if (waiter.handle) {
        waiter.handle.destroy();
      } else if (waiter.alsoOnAbandon) {
        postSettled(std::move(waiter.callback));
      }
    }
  }

 private:
  struct Waiter {
    std::coroutine_handle<> handle;
    std::function<void()> callback;
    bool alsoOnAbandon;  // an onSettled() callback
  };

  // A producer may be released while no loop is installed any more (after the loop has gone):
  // then nothing can run, and the callback is dropped.
  void postSettled(std::function<void()> callback) {
    if (!EventLoop::hasCurrent()) return;
    EventLoop::current().postMicrotask(
        [self = this->shared_from_this(), callback = std::move(callback)] { callback(); });
  }

  static void assertOnLoopThread(const char* call) {
    if (EventLoop::hasCurrent()) EventLoop::current().assertLoopThread(call);
  }

  void finish() {
    done_ = true;
    schedule();
  }

  void schedule() {
    if (waiters_.empty()) return;
    auto waiters = std::move(waiters_);
    waiters_.clear();
    auto& loop = EventLoop::current();
    auto self = this->shared_from_this();
    for (auto& waiter : waiters) {
      if (waiter.handle) {
        loop.postMicrotask([self, handle = waiter.handle] { handle.resume(); });
      } else {
        loop.postMicrotask([self, callback = std::move(waiter.callback)] { callback(); });
      }
    }
  }

  bool done_ = false;
  bool abandoned_ = false;
  std::exception_ptr error_;
  ValueSlot<T> slot_;
  std::vector<Waiter> waiters_;
};

// Marks the state abandoned when destroyed while the state is still pending.
template <class T>
struct ProducerLink {
  explicit ProducerLink(std::shared_ptr<FutureState<T>> s) : state(std::move(s)) {}
  ~ProducerLink() {
    if (state) state->abandonIfPending();
  }
  ProducerLink(const ProducerLink&) = delete;
  ProducerLink& operator=(const ProducerLink&) = delete;
  std::shared_ptr<FutureState<T>> state;
};

template <class T>
struct PromiseTypeBase {
  ProducerLink<T> link{std::make_shared<FutureState<T>>()};

  Future<T> get_return_object();
  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() { link.state->setError(std::current_exception()); }
};

template <class T>
struct PromiseType : PromiseTypeBase<T> {
  template <class U>
  void return_value(U&& value) {
    this->link.state->setValue(std::forward<U>(value));
  }
};

template <>
struct PromiseType<void> : PromiseTypeBase<void> {
  void return_void() { this->link.state->setValue(); }
};

}  // namespace detail

template <class T>
class Future {
 public:
  using promise_type = detail::PromiseType<T>;
  using value_type = T;

  Future() = default;
  explicit Future(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}

  template <class U = T>
  requires(!std::is_void_v<U>) static Future ready(U value) {
    auto state = std::make_shared<detail::FutureState<T>>();
    state->setValue(std::move(value));
    return Future(std::move(state));
  }
  static Future ready() requires std::is_void_v<T> {
    auto state = std::make_shared<detail::FutureState<T>>();
    state->setValue();
    return Future(std::move(state));
  }
  static Future failed(std::exception_ptr error) {
    auto state = std::make_shared<detail::FutureState<T>>();
    state->setError(std::move(error));
    return Future(std::move(state));
  }
  template <class E>
  static Future failedWith(E error) {
    return failed(std::make_exception_ptr(std::move(error)));
  }

  bool valid() const { return state_ != nullptr; }
  bool isDone() const { return state_ && state_->done(); }
  // Pending with every producer gone: it will never complete.
  bool isAbandoned() const { return state_ && state_->abandoned(); }
  bool hasError() const { return state_ && state_->hasError(); }
  std::exception_ptr error() const { return state_ ? state_->error() : nullptr; }
  // A copy of the value of a completed future (a copy, so that it stays valid whatever becomes
  // of the shared state); rethrows its error.
  T value() const { return checkedState().get(); }

  // Runs the callback as a microtask once the future is complete; dropped if it is abandoned.
  void onComplete(std::function<void()> callback) const {
    checkedState().addCallback(std::move(callback), false);
  }
  // Runs the callback as a microtask once the future is complete or abandoned (isDone() tells
  // which). For bookkeeping that must be released whatever becomes of the work.
  void onSettled(std::function<void()> callback) const {
    checkedState().addCallback(std::move(callback), true);
  }

  // co_await support. An invalid future does not suspend: resuming raises the StateError.
  struct Awaiter {
    std::shared_ptr<detail::FutureState<T>> state;
    bool await_ready() const noexcept { return state == nullptr; }
    void await_suspend(std::coroutine_handle<> handle) { state->addWaiter(handle); }
    T await_resume() {
      if (!state) throw StateError(kInvalidFutureMessage);
      if constexpr (std::is_void_v<T>) {
        state->get();
      } else {
        return state->get();
      }
    }
  };
  Awaiter operator co_await() const { return Awaiter{state_}; }

  bool operator==(const Future& other) const { return state_ == other.state_; }

 private:
  static constexpr const char* kInvalidFutureMessage = "Future is not valid (default-constructed)";

  detail::FutureState<T>& checkedState() const {
    if (!state_) throw StateError(kInvalidFutureMessage);
    return *state_;
  }

  std::shared_ptr<detail::FutureState<T>> state_;
};

namespace detail {
template <class T>
Future<T> PromiseTypeBase<T>::get_return_object() {
  return Future<T>(link.state);
}
}  // namespace detail

// The producing side of a Future. Copies share one result; the future is abandoned when the
// last copy is destroyed without completing it.
template <class T>
class Promise {
 public:
  Promise()
      : link_(
            std::make_shared<detail::ProducerLink<T>>(std::make_shared<detail::FutureState<T>>())) {
  }

  Future<T> future() const { return Future<T>(link_->state); }
  bool isCompleted() const { return link_->state->done(); }

  template <class... Args>
  void complete(Args&&... args) {
    if (!link_->state->setValue(std::forward<Args>(args)...))
      throw StateError("Future already completed");
  }
  void fail(std::exception_ptr error) {
    if (!link_->state->setError(std::move(error))) throw StateError("Future already completed");
  }
  template <class E>
  void failWith(E error) {
    fail(std::make_exception_ptr(std::move(error)));
  }
  // The same, returning false instead of throwing when already complete.
  template <class... Args>
  bool tryComplete(Args&&... args) {
    return link_->state->setValue(std::forward<Args>(args)...);
  }
  bool tryFail(std::exception_ptr error) { return link_->state->setError(std::move(error)); }

 private:
  std::shared_ptr<detail::ProducerLink<T>> link_;
};

// Completes after the delay (on the current loop's timer).
Future<void> delay(Micros duration);

// Copies the outcome of one completed future into a promise.
template <class T>
void forwardOutcome(const Future<T>& from, Promise<T>& to) {
  if (from.hasError()) {
    to.tryFail(from.error());
  } else if constexpr (std::is_void_v<T>) {
    to.tryComplete();
  } else {
    to.tryComplete(from.value());
  }
}

// Completes with the future's outcome, or fails with makeError() once the duration has passed;
// a later completion of the wrapped future is ignored.
template <class T>
Future<T> withTimeout(Future<T> future, Micros duration,
                      std::function<std::exception_ptr()> makeError) {
  Promise<T> promise;
  auto timer = std::make_shared<TimerHandle>();
  *timer = EventLoop::current().startTimer(
      duration, [promise, makeError]() mutable { promise.tryFail(makeError()); });
  future.onComplete([future, promise, timer]() mutable {
    timer->cancel();
    forwardOutcome(future, promise);
  });
  return promise.future();
}

// Completes when both complete; fails with whichever error comes first.
Future<void> whenBoth(Future<void> first, Future<void> second);

// One run at a time: a caller that arrives while a run is in flight gets that run's result.
// A run whose future is abandoned releases the slot: the next caller starts afresh.
template <class T>
class SingleFlight {
 public:
  bool isRunning() const { return current_.has_value() && !current_->isAbandoned(); }

  Future<T> run(const std::function<Future<T>()>& start) {
    if (isRunning()) return *current_;
    current_.reset();
    Future<T> future = start();
    if (future.isDone() || future.isAbandoned()) return future;
    current_ = future;
    auto generation = ++generation_;
    auto alive = alive_;
    future.onSettled([this, generation, alive] {
      if (*alive && generation_ == generation) current_.reset();
    });
    return future;
  }

  SingleFlight() = default;
  ~SingleFlight() { *alive_ = false; }
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

 private:
  std::optional<Future<T>> current_;
  std::uint64_t generation_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Runs each step after the previous one has finished, whatever its outcome. A step whose future
// is abandoned ends there: its own result is abandoned with it, and the next step runs. The
// chain's bookkeeping is shared with the steps' callbacks, so the chain may be destroyed while
// a step is still running.
class OperationChain {
 public:
  Future<void> enqueue(std::function<Future<void>()> step);
  bool isIdle() const { return state_->pending == 0; }

 private:
  struct State {
    Future<void> tail;
    int pending = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace sm

/*
 * Builds a timer, a join and a serial queue the same way: a callback holds a Promise copy, so the
 * returned future stays pending until that callback completes it or is released.
 */
#include "core/future.h"

namespace sm {

Future<void> delay(Micros duration) {
  Promise<void> promise;
  EventLoop::current().startTimer(duration, [promise]() mutable { promise.tryComplete(); });
  return promise.future();
}

Future<void> whenBoth(Future<void> first, Future<void> second) {
  Promise<void> promise;
  auto remaining = std::make_shared<int>(2);
  auto onDone = [promise, remaining](const Future<void>& f) mutable {
    // Only successes count down, so after one failure the count cannot reach zero, and a second
    // failure is ignored by tryFail.
    if (f.hasError()) {
      promise.tryFail(f.error());
    } else if (--*remaining == 0) {
      promise.tryComplete();
    }
  };
  first.onComplete([first, onDone]() mutable { onDone(first); });
  second.onComplete([second, onDone]() mutable { onDone(second); });
  return promise.future();
}

Future<void> OperationChain::enqueue(std::function<Future<void>()> step) {
  Promise<void> result;
  auto state = state_;
  Future<void> previous = state->tail;
  // The tail moves before the step runs, so a step that itself enqueues on this chain lands behind
  // its own result.
  state->tail = result.future();
  ++state->pending;
  auto run = [state, step = std::move(step), result]() mutable {
    Future<void> future;
    try {
      future = step();
    } catch (...) {
      future = Future<void>::failed(std::current_exception());
    }
    if (!future.valid())
      future = Future<void>::failedWith(StateError("A chain step gave no future"));
    // An abandoned step releases this callback, and with it the last producer of its result:
    // the result is abandoned too, which lets the next step run.
    future.onSettled([state, future, result]() mutable {
      --state->pending;
      if (future.isDone()) forwardOutcome(future, result);
    });
  };
  if (previous.valid() && !previous.isDone() && !previous.isAbandoned()) {
    previous.onSettled(std::move(run));
  } else {
    // With nothing to wait for, the step starts inside this call, not in a microtask.
    run();
  }
  return result.future();
}

}  // namespace sm

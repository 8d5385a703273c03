// The outcome of one awaited step of the EEG device controller, and the helpers that classify a
// failure the same way everywhere.
//
// `settleOutcome(future)` completes with the future's value or its error and never fails, so a
// coroutine can look at a failure without a catch block (g++ 12 forbids co_await inside a
// catch, and a try block around one await hides what the step does). Name the future before
// awaiting it: `auto stopping = settleOutcome(...); const auto stopped = co_await stopping;`.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "core/errors.h"
#include "core/future.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"

namespace sm {

template <class T>
struct EegCallOutcome {
  std::optional<T> value;  // set when the step succeeded
  std::exception_ptr error;
  bool ok() const { return !error; }
};

template <>
struct EegCallOutcome<void> {
  std::exception_ptr error;
  bool ok() const { return !error; }
};

template <class T>
Future<EegCallOutcome<T>> settleOutcome(Future<T> future) {
  EegCallOutcome<T> outcome;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await future;
    } else {
      outcome.value.emplace(co_await future);
    }
  } catch (...) {
    outcome.error = std::current_exception();
  }
  co_return outcome;
}

// Completes like the future, without its value.
template <class T>
Future<void> withoutValue(Future<T> future) {
  co_await future;
}

namespace detail {
// Runs its function when destroyed: at the end of the frame that owns it, also when that frame is
// destroyed while suspended.
struct EegReleaseOnExit {
  std::function<void()> release;
  ~EegReleaseOnExit() {
    if (release) release();
  }
};

template <class T>
Future<void> releaseAfter(Future<T> future, std::function<void()> release) {
  detail::EegReleaseOnExit guard{std::move(release)};
  try {
    co_await future;
  } catch (...) {
  }
}
}  // namespace detail

// Runs `release` once the future has completed in any way, or once it can never complete (its
// producer is gone and the waiting frame is destroyed). A slot released this way never stays
// taken by abandoned work.
template <class T>
void releaseWhenSettled(Future<T> future, std::function<void()> release) {
  detail::releaseAfter(std::move(future), std::move(release));
}

// A bounded wait that ran out (the step itself may still be running).
inline bool isEegTimeout(const std::exception_ptr& error) {
  return isErrorOfType<TimeoutError>(error);
}
inline bool isEegOperationCancelled(const std::exception_ptr& error) {
  return isErrorOfType<EegOperationCancelled>(error);
}
inline bool isEegStreamStartCancelled(const std::exception_ptr& error) {
  return isErrorOfType<EegStreamStartCancelled>(error);
}

// A failure after which the link cannot be used any more: the operation was abandoned, a
// bounded call ran out, or the link is gone.
bool isFatalEegLinkError(const std::exception_ptr& error);

}  // namespace sm

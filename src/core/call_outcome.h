// The outcome of one awaited step, the helpers that look at a failure without a catch block, and
// the labelled bounded wait every device controller puts around its BLE calls.
//
// `settleOutcome(future)` completes with the future's value or its error and never fails, so a
// coroutine can look at a failure without a catch block (g++ 12 forbids co_await inside a
// catch, and a try block around one await hides what the step does). Name the future before
// awaiting it: `auto stopping = settleOutcome(...); const auto stopped = co_await stopping;`.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/errors.h"
#include "core/future.h"

namespace sm {

template <class T>
struct CallOutcome {
  std::optional<T> value;  // set when the step succeeded
  std::exception_ptr error;
  bool ok() const { return !error; }
};

template <>
struct CallOutcome<void> {
  std::exception_ptr error;
  bool ok() const { return !error; }
};

template <class T>
Future<CallOutcome<T>> settleOutcome(Future<T> future) {
  CallOutcome<T> outcome;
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
struct ReleaseOnExit {
  std::function<void()> release;
  ~ReleaseOnExit() {
    if (release) release();
  }
};

template <class T>
Future<void> releaseAfter(Future<T> future, std::function<void()> release) {
  detail::ReleaseOnExit guard{std::move(release)};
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

// Whether the failure is of the given exception type.
template <class E>
bool isErrorOfType(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const E&) {
    return true;
  } catch (...) {
    return false;
  }
}

// The time-out of a labelled bounded wait: prefix + label, carrying the bound as its duration.
inline TimeoutError labelledTimeoutError(std::string_view prefix, std::string_view label,
                                         Micros bound) {
  return TimeoutError(std::string(prefix) + std::string(label), bound);
}

// Completes like the future, or fails with labelledTimeoutError(prefix, label, bound) once the
// bound has passed; the call itself goes on.
template <class T>
Future<T> boundedWait(Future<T> future, Micros bound, std::string_view prefix, std::string label) {
  return withTimeout(std::move(future), bound,
                     [prefix = std::string(prefix), label = std::move(label), bound] {
                       return std::make_exception_ptr(labelledTimeoutError(prefix, label, bound));
                     });
}

}  // namespace sm

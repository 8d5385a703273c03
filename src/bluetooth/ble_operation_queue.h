// BleOperationQueue: runs a BLE client's platform operations one at a time, each bounded.
//
// A platform BLE stack copes badly with overlapping GATT requests, so a client hands every
// operation to this queue: it starts when the previous one has ended (in any way) and fails with
// a TimeoutError "BLE <operation> timed out." once its bound has passed, after which the next
// operation may start even though the platform never answered the first. The result future
// carries the operation's own outcome. Everything runs on the current event loop.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/future.h"

namespace sm {

class BleOperationQueue {
 public:
  BleOperationQueue() = default;
  BleOperationQueue(const BleOperationQueue&) = delete;
  BleOperationQueue& operator=(const BleOperationQueue&) = delete;

  template <class T>
  Future<T> run(std::string_view operation, Micros bound, std::function<Future<T>()> start) {
    Promise<T> result;
    chain_.enqueue([result, bound, start = std::move(start),
                    label = std::string(operation)]() mutable -> Future<void> {
      Future<T> call;
      try {
        call = start();
      } catch (...) {
        call = Future<T>::failed(std::current_exception());
      }
      if (!call.valid()) {
        call = Future<T>::failedWith(StateError("BLE " + label + " did not start."));
      }
      // The bound's timer holds the promise, so the step always ends and the queue never stalls.
      Future<T> bounded = withTimeout(call, bound, [label, bound] {
        return std::make_exception_ptr(TimeoutError("BLE " + label + " timed out.", bound));
      });
      Promise<void> stepDone;
      bounded.onComplete([bounded, result, stepDone]() mutable {
        forwardOutcome(bounded, result);
        stepDone.tryComplete();
      });
      return stepDone.future();
    });
    return result.future();
  }

  bool isIdle() const { return chain_.isIdle(); }

 private:
  OperationChain chain_;
};

}  // namespace sm

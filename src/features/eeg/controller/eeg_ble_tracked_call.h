// Tracked and bounded calls into the BLE client, as the EEG device controller makes them.
//
// EegBleTrackedCalls counts every client call while it really runs: a call enters the count when
// it is tracked and leaves it only when the client answers, success or failure, so a call that
// outlived its caller's 20 s bound still counts until the client finally answers. Tracking never
// raises: the caller still gets the call's own future. The count is observable (the controller's
// scan, connect and stream-start gates read it).
//
// waitForEegBleTimeout bounds one wait by kEegBleCallBound and fails it with a TimeoutError
// "Timed out during EEG BLE " + label (duration 20 s); the call itself goes on.
// withEegBleTimeout does both. isDisconnectedBleError recognises, by its code, a failure that
// means the link is gone.
//
// The tracker shares its state with the callbacks it registers, so it may be destroyed while
// calls are outstanding.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "features/eeg/controller/eeg_call_outcome.h"

namespace sm {

// The controller's bound on every client call it waits for.
inline constexpr Micros kEegBleCallBound = std::chrono::seconds(20);
inline constexpr std::string_view kEegBleTimeoutPrefix = "Timed out during EEG BLE ";
// The label of the wait for quiet.
inline constexpr std::string_view kEegBlePendingOperationsLabel = "pending native operations";

// The time-out of a bounded wait: "Timed out during EEG BLE " + label, duration 20 s.
TimeoutError eegBleTimeoutError(std::string_view label);

// Completes like the future, or fails with eegBleTimeoutError(label) once 20 s have passed.
template <class T>
Future<T> waitForEegBleTimeout(Future<T> future, std::string label) {
  return boundedWait(std::move(future), kEegBleCallBound, kEegBleTimeoutPrefix, std::move(label));
}

class EegBleTrackedCalls {
 public:
  EegBleTrackedCalls();
  EegBleTrackedCalls(const EegBleTrackedCalls&) = delete;
  EegBleTrackedCalls& operator=(const EegBleTrackedCalls&) = delete;

  // Counts the call until it completes in any way, or until its answer is lost for good (its
  // future has no producer left); returns the same future.
  template <class T>
  Future<T> track(Future<T> call) {
    const std::uint64_t id = add();
    std::weak_ptr<State> weak = state_;
    releaseWhenSettled(call, [weak, id] {
      if (auto state = weak.lock()) state->remove(id);
    });
    return call;
  }

  // The number of calls running now.
  int count() const { return state_->count.get(); }
  const Observable<int>& pendingCount() const { return state_->count; }
  [[nodiscard]] Subscription listenCount(std::function<void(const int&)> listener) const {
    return state_->count.listen(std::move(listener));
  }

  // Completes when no tracked call runs; each wait for the idle signal is bounded by 20 s
  // (label "pending native operations"), so a stuck call fails the waiter with that time-out.
  Future<void> awaitIdle();

 private:
  struct State {
    std::set<std::uint64_t> running;
    std::uint64_t nextId = 1;
    std::optional<Promise<void>> idle;  // exists while at least one call runs
    mutable Observable<int> count{0};
    void remove(std::uint64_t id);
  };

  std::uint64_t add();

  std::shared_ptr<State> state_;
};

// Tracks the call and bounds the wait for it under the label.
template <class T>
Future<T> withEegBleTimeout(EegBleTrackedCalls& calls, Future<T> call, std::string label) {
  return waitForEegBleTimeout(calls.track(std::move(call)), std::move(label));
}

// True when the failure means the link is gone, decided by the BleError's code alone
// (BleError::meansLinkLost: "DeviceDisconnected" or "UnknownDevice", in any case). Words in a
// message never decide it: platforms word their errors as they like. Any other error, and a
// null pointer, is no lost link.
bool isDisconnectedBleError(const std::exception_ptr& error);

}  // namespace sm

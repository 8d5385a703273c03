/*
 * Keeps a set of running call ids and a promise that stands for the moment the set becomes empty.
 * Adding the first call creates the promise, removing the last one completes it, and awaitIdle
 * waits on it. The observable count follows the set's size at each change.
 */
#include "features/eeg/controller/eeg_ble_tracked_call.h"

#include "bluetooth/ble_client.h"

namespace sm {

TimeoutError eegBleTimeoutError(std::string_view label) {
  return labelledTimeoutError(kEegBleTimeoutPrefix, label, kEegBleCallBound);
}

EegBleTrackedCalls::EegBleTrackedCalls() : state_(std::make_shared<State>()) {}

std::uint64_t EegBleTrackedCalls::add() {
  auto& state = *state_;
  // Only the first of several overlapping calls opens an idle promise; the others share it.
  if (state.running.empty()) state.idle.emplace();
  const std::uint64_t id = state.nextId++;
  state.running.insert(id);
  state.count.set(static_cast<int>(state.running.size()));
  return id;
}

void EegBleTrackedCalls::State::remove(std::uint64_t id) {
  // Removing an id twice changes nothing, so the count cannot fall too far.
  if (running.erase(id) == 0) return;
  count.set(static_cast<int>(running.size()));
  if (running.empty() && idle) {
    // The slot is emptied before the promise completes, because a waiter resumed by it may track a
    // new call, which needs the slot for its own promise.
    auto promise = std::move(*idle);
    idle.reset();
    promise.tryComplete();
  }
}

Future<void> EegBleTrackedCalls::awaitIdle() {
  // A copy of the shared state lets the wait outlive the tracker.
  auto state = state_;
  // Checked again after each signal, since a new call may have started before this waiter resumed.
  // The time bound therefore applies to each round, not to the whole wait.
  while (!state->running.empty()) {
    if (!state->idle) {
      co_await delay(Micros(0));
      continue;
    }
    // Named before awaiting: g++ 12 may destroy the temporaries of a co_await expression twice.
    Future<void> idle =
        waitForEegBleTimeout(state->idle->future(), std::string(kEegBlePendingOperationsLabel));
    co_await idle;
  }
}

bool isDisconnectedBleError(const std::exception_ptr& error) {
  if (!error) return false;
  try {
    std::rethrow_exception(error);
  } catch (const BleError& bleError) {
    return bleError.meansLinkLost();
  } catch (...) {
    return false;
  }
}

}  // namespace sm

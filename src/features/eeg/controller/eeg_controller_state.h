// EegControllerState: what the EEG device controller's units read and write together. The
// stage, the selected headset and the error message are the facts the screens see; the flags say
// what the operator wants and what the headset is owed; the generations tell a step whether it
// is still current. One instance per controller, shared with each unit that needs it; everything
// runs on the controller's event loop.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/event_stream.h"
#include "features/eeg/controller/eeg_ble_stage.h"
#include "features/eeg/controller/eeg_device_scanner.h"

namespace sm {

// Held by a suspended step of a unit: the unit and the controller that owns it stay alive until
// the step ends.
struct EegStepHold {
  std::shared_ptr<const void> unit;
  std::shared_ptr<const void> owner;
};

struct EegControllerState {
  // The controller that owns the units.
  std::weak_ptr<const void> owner;

  Observable<EegBleStage> stage{EegBleStage::idle};
  Observable<std::optional<EegFoundDevice>> selectedDevice{std::nullopt};
  Observable<std::string> errorMessage{""};

  bool isShuttingDown = false;      // set once, never cleared
  bool connectionWanted = false;    // the operator wants the link held
  bool streamWanted = false;        // a stream was requested and not stopped
  bool deviceStreamActive = false;  // the headset is owed a stop command
  bool linkClosing = false;         // a disconnect event of the selected device is expected
  bool recoveryRerunRequested = false;

  // Generation counters; they only grow.
  std::uint64_t operationGeneration = 0;
  std::uint64_t recoveryGeneration = 0;
  std::uint64_t linkGeneration = 0;
  std::uint64_t streamRequestGeneration = 0;

  // Starts a new operation; every step of an earlier one is stale from now on.
  std::uint64_t beginOperation() { return ++operationGeneration; }
  // A step of the operation is current while no newer operation began and shutdown has not.
  bool isCurrent(std::uint64_t operation) const {
    return !isShuttingDown && operation == operationGeneration;
  }
};

}  // namespace sm

// EegAcquisitionKeepAliveBinding: asks the platform to keep acquisition alive while the EEG
// device controller acquires, and to stop when acquisition ends.
//
// "Acquiring" means the stream can be stopped (starting, streaming, stalled, or reconnecting
// while a stream is wanted) or a stop is in progress. The binding watches the controller's stage
// and calls the platform only when that state changes: "keepAlive" on the way in,
// "stopKeepAlive" on the way out, queued one after another on one chain so the platform hears
// them in the order they were asked even when it answers slowly. A failed call fails the chain
// and later calls are not made. dispose() stops watching and switches the keep-alive off; it
// runs once. The prepare screen owns one binding for as long as it is open.
//
// PlatformAcquisitionKeepAlive is the platform side. On this desktop it does nothing: both
// calls complete at once; tests substitute a recording bridge.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "core/event_stream.h"
#include "core/future.h"
#include "features/eeg/controller/eeg_ble_stage.h"

namespace sm {

class EegBleController;

inline constexpr std::string_view kKeepAliveMethod = "keepAlive";
inline constexpr std::string_view kStopKeepAliveMethod = "stopKeepAlive";

class PlatformAcquisitionKeepAlive {
 public:
  virtual ~PlatformAcquisitionKeepAlive() = default;
  // Asks the platform ("keepAlive" or "stopKeepAlive"); here it completes at once.
  virtual Future<void> invoke(std::string_view method) const;
};

// What the binding reads of the controller: its stage and whether the stream can be stopped.
struct EegAcquisitionStageSource {
  const Observable<EegBleStage>* stage = nullptr;
  std::function<bool()> canStopStream;

  static EegAcquisitionStageSource of(const std::shared_ptr<EegBleController>& controller);
};

class EegAcquisitionKeepAliveBinding {
 public:
  explicit EegAcquisitionKeepAliveBinding(
      const std::shared_ptr<EegBleController>& controller,
      std::shared_ptr<const PlatformAcquisitionKeepAlive> bridge = nullptr);
  explicit EegAcquisitionKeepAliveBinding(
      EegAcquisitionStageSource source,
      std::shared_ptr<const PlatformAcquisitionKeepAlive> bridge = nullptr);
  ~EegAcquisitionKeepAliveBinding();
  EegAcquisitionKeepAliveBinding(const EegAcquisitionKeepAliveBinding&) = delete;
  EegAcquisitionKeepAliveBinding& operator=(const EegAcquisitionKeepAliveBinding&) = delete;

  static bool isAcquiring(const EegAcquisitionStageSource& source);
  static bool isAcquiring(const EegBleController& controller);

  void dispose();

  bool acquiring() const { return acquiring_; }
  // The platform calls queued so far; completes when the last one has answered.
  Future<void> chain() const { return chain_; }

 private:
  void update();
  void set(bool wanted);

  EegAcquisitionStageSource source_;
  std::shared_ptr<const PlatformAcquisitionKeepAlive> bridge_;
  Subscription worker_;  // the stage watcher
  bool acquiring_ = false;
  bool disposed_ = false;
  Future<void> chain_ = Future<void>::ready();
};

}  // namespace sm

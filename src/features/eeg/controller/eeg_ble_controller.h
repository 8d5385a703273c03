// EegBleController: the one object through which the application talks to the EEG headset.
//
// The EEG device screen creates it (create()), registers it in the service registry (which runs
// onInit()), and later shuts it down; the other EEG screens work with the same instance. It scans
// for headsets, connects and prepares the GATT link, and owns the device service link (IMU and
// power), the motion monitor and the session controller for its whole life.
//
// Contract:
// - Everything runs on the current event loop. Every operation returns a Future and never throws
//   synchronously; failures the operator must see go to errorMessage with the stage error, in the
//   application's language, the cause on a second line.
// - No future is cancelled. Each asynchronous step carries an operation number and re-checks it
//   (and shutdown) after every wait; a stale step undoes what it must and ends quietly.
// - Every BLE client call the controller waits for is counted in pendingNativeTaskCount until the
//   client really answers, and each wait is bounded by 20 s; the scan, connect and stream-start
//   gates stay closed while any call is outstanding, even an abandoned one.
// - The object is held by std::shared_ptr and every coroutine keeps it alive while suspended;
//   shutdown() runs once and completes even while calls hang, and onClose() releases the timers,
//   subscriptions and owned objects once shutdown has completed.
#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bluetooth/ble_client.h"
#include "bluetooth/ble_transport.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "core/json.h"
#include "core/service_registry.h"
#include "core/stopwatch.h"
#include "features/eeg/controller/eeg_ble_stage.h"
#include "features/eeg/controller/eeg_ble_tracked_call.h"
#include "features/eeg/controller/eeg_session_controller_port.h"
#include "features/eeg/controller/motion_monitor_port.h"
#include "features/eeg/controller/sermelique_service_link.h"
#include "features/eeg/protocol/open_bci_sample.h"
#include "l10n/app_l10n.h"

namespace sm {

using namespace std::chrono_literals;

// Tuning constants of the controller.
inline constexpr Micros kEegScanPeriod = 10s;
inline constexpr int kEegConnectTries = 3;
inline constexpr Micros kEegConnectRetryPause = 1s;
// The connection time-out handed to the client's connect.
inline constexpr Micros kEegPlatformConnectTimeout = 20s;
// The bound on a connect call plus its connected event.
inline constexpr Micros kEegConnectedEventBound = 20s;
// A disconnect event that follows the controller's own safe disconnect within this window is
// not a lost link.
inline constexpr Micros kEegDisconnectIgnoreWindow = 500ms;

// A found headset: the scan record as the client reported it.
using EegFoundDevice = BleDiscoveredDevice;

class EegBleController final : public InitializableService,
                               public ClosableService,
                               public std::enable_shared_from_this<EegBleController> {
 public:
  struct Collaborators {
    std::shared_ptr<BleTransport> transport;  // PluginBleTransport::instance() when empty
    MotionMonitorFactory makeMotionMonitor;
    EegSessionControllerFactory makeSessionController;
  };

  // Builds the controller with its service link, motion monitor and session controller. Missing
  // factories are an argument error.
  static std::shared_ptr<EegBleController> create(Collaborators collaborators);

  ~EegBleController() override;
  EegBleController(const EegBleController&) = delete;
  EegBleController& operator=(const EegBleController&) = delete;

  // Lifecycle hooks, run by the service registry: onInit() when registered (subscribes to the
  // transport, reads the adapter state), onClose() when removed (starts shutdown and releases the
  // owned objects once it has completed).
  void onInit() override;
  void onClose() override;

  // Scanning.
  Future<void> startScan();
  Future<void> stopScan();
  Future<void> refreshAvailability();

  // The connect procedure; while one runs every call returns it, whatever device it names.
  // Completes normally also when the connect failed (stage error) or was abandoned.
  Future<void> connectToDevice(EegFoundDevice device);

  // Runs once; every call returns the same future. Never fails.
  Future<void> shutdown();

  // Observable state read by the screens and by the recordings' device facts.
  const Observable<EegBleStage>& stage() const { return stage_; }
  const Observable<std::optional<BleAvailability>>& availability() const { return availability_; }
  const Observable<std::vector<EegFoundDevice>>& devices() const { return devices_; }
  const Observable<std::optional<EegFoundDevice>>& selectedDevice() const {
    return selectedDevice_;
  }
  const Observable<std::string>& errorMessage() const { return errorMessage_; }
  const Observable<int>& reconnectAttempt() const { return reconnectAttempt_; }
  const Observable<int>& pendingNativeTaskCount() const { return nativeCalls_.pendingCount(); }
  const Observable<std::string>& lastRecoveryReason() const { return lastRecoveryReason_; }
  const Observable<int>& startCommandAttempts() const { return startCommandAttempts_; }
  const Observable<int>& reportedMtu() const { return reportedMtu_; }
  const Observable<std::string>& notifyMode() const { return notifyMode_; }
  const Observable<std::string>& writeMode() const { return writeMode_; }
  const Observable<std::string>& linkTuningStatus() const { return linkTuningStatus_; }

  // Gates.
  bool isConnected() const { return selectedDevice_.get().has_value() && !services_.empty(); }
  bool canStartScan() const;
  bool canConnectDevice() const;
  bool canStartStream() const;
  bool canStopStream() const;

  // The device service link's view.
  bool hasSermeliqueService() const { return link_->hasService().get(); }
  std::optional<ImuDeviceInfo> imuInfo() const { return link_->imuInfo().get(); }
  const Observable<std::optional<ImuDeviceInfo>>& imuDeviceInfo() const { return link_->imuInfo(); }
  const Observable<std::optional<PowerStatus>>& powerStatus() const { return link_->powerStatus(); }
  SermeliqueServiceLink& serviceLink() { return *link_; }

  // The owned objects.
  EegSessionControllerPort& sessionController() { return *sessionController_; }
  MotionMonitorPort& motionMonitor() { return *motionMonitor_; }
  // Unfiltered sample batches, delivered synchronously (the session controller listens).
  EventStream<EegSampleBatch>& sampleBatches() { return sampleBatches_; }

 private:
  struct Passkey {};

 public:
  EegBleController(Passkey, std::shared_ptr<BleTransport> transport);

 private:
  // Operation generations.
  std::uint64_t beginOperation() { return ++operationGeneration_; }
  void invalidatePendingOperations();
  bool isCurrent(std::uint64_t operation) const {
    return !isShuttingDown_ && operation == operationGeneration_;
  }
  void ensureCurrent(std::uint64_t operation) const;

  // Bounded, tracked client calls.
  template <class T>
  Future<T> withBleTimeout(Future<T> call, std::string label) {
    return withEegBleTimeout(nativeCalls_, std::move(call), std::move(label));
  }
  Future<void> safeDisconnect(std::string deviceId, bool failOnTimeout = false);
  Future<void> awaitPlatformConnectTask(bool failOnTimeout = false);
  Future<void> settleFailedConnection(std::string deviceId);
  bool isFatalLinkError(const std::exception_ptr& error) const;

  // Errors and the connection profile.
  void setError(const LocalizedText& sentence, std::exception_ptr failure = nullptr);
  void setErrorText(std::string sentence, std::exception_ptr failure = nullptr);
  void failMeasurementStart(std::exception_ptr error);
  void clearConnectionProfile();
  void cancelStreamTimers();

  // Scanning.
  Future<void> runStartScan();
  Future<void> stopScanInternal(bool updateStage);
  void handleScanResult(const BleDiscoveredDevice& device);

  // Connecting and the link.
  Future<void> runConnect(EegFoundDevice device);
  Future<void> connectAndWaitForReady(std::string deviceId, std::uint64_t operation);
  Future<void> runPlatformConnect(std::string deviceId, std::uint64_t operation);
  Future<void> prepareConnectedDevice(std::string deviceId, std::uint64_t operation);
  void handleConnectionChange(const BleConnectionEvent& event);
  void handleValueChange(const BleValueEvent& event);
  void scheduleRecovery(const std::string& reason, const std::optional<std::string>& eventError);
  void giveLinkUp(const std::optional<std::string>& eventError);
  Future<void> disconnectInternal(EegFoundDevice device, std::uint64_t operation);

  // Shutdown.
  Future<void> performShutdown(std::uint64_t operation);
  void releaseAfterShutdown();
  Json acquisitionDiagnostics() const;

  std::shared_ptr<BleTransport> transport_;
  EegBleTrackedCalls nativeCalls_;

  // Owned objects, each set once by create().
  std::shared_ptr<SermeliqueServiceLink> link_;
  std::shared_ptr<MotionMonitorPort> motionMonitor_;
  std::shared_ptr<EegSessionControllerPort> sessionController_;
  EventStream<EegSampleBatch> sampleBatches_;

  Stopwatch clock_;        // started at construction; receive and tick times
  Stopwatch streamClock_;  // the current stream session's clock, created stopped

  // Observables.
  Observable<EegBleStage> stage_{EegBleStage::idle};
  Observable<std::optional<BleAvailability>> availability_{std::nullopt};
  Observable<std::vector<EegFoundDevice>> devices_{{}};
  Observable<std::optional<EegFoundDevice>> selectedDevice_{std::nullopt};
  Observable<std::string> errorMessage_{""};
  Observable<int> reconnectAttempt_{0};
  Observable<std::string> lastRecoveryReason_{""};
  Observable<int> startCommandAttempts_{0};
  Observable<int> reportedMtu_{0};
  Observable<std::string> notifyMode_{"-"};
  Observable<std::string> writeMode_{"-"};
  Observable<std::string> linkTuningStatus_{"-"};

  // Connection profile of the current link.
  std::vector<BleService> services_;
  std::optional<std::string> uartServiceId_;
  std::optional<std::string> notifyCharacteristicId_;
  std::optional<std::string> writeCharacteristicId_;
  // Kept when the profile is cleared.
  BleNotificationMode notifyProperty_ = BleNotificationMode::notification;
  BleWriteType writeProperty_ = BleWriteType::withResponse;

  // Flags.
  bool isShuttingDown_ = false;      // set once, never cleared
  bool connectionWanted_ = false;    // the operator wants the link held
  bool streamWanted_ = false;        // a stream was requested and not stopped
  bool deviceStreamActive_ = false;  // the headset is owed a stop command
  bool linkClosing_ = false;         // a disconnect event of the selected device is expected
  bool recoveryRerunRequested_ = false;

  // Generation counters; they only grow.
  std::uint64_t operationGeneration_ = 0;
  std::uint64_t recoveryGeneration_ = 0;
  std::uint64_t linkGeneration_ = 0;
  std::uint64_t streamRequestGeneration_ = 0;

  // Single-flight tasks and waits.
  std::optional<Future<void>> connectTask_;
  std::optional<Future<void>> platformConnectTask_;
  std::optional<Future<void>> recoveryTask_;
  std::optional<Future<void>> shutdownTask_;
  std::optional<Promise<void>> connectedEventCompleter_;
  std::optional<std::string> awaitedConnectionDeviceId_;
  std::optional<Promise<void>> measurementStartCompleter_;

  // Device id -> wall-clock time before which its disconnect event is ignored (once).
  std::map<std::string, UtcTime> ignoreDisconnectUntil_;
  std::optional<std::int64_t> stallStartedAt_;  // stream-clock micros of the current stall

  Subscription availabilitySubscription_;
  Subscription scanResultSubscription_;
  Subscription connectionSubscription_;
  Subscription valueSubscription_;
  TimerHandle scanTimer_;
  TimerHandle startResendTimer_;
};

}  // namespace sm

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
// - A 250 ms tick supervises the stream. A wanted link that is lost, or a stream silent for 5 s
//   and then 2 s more, is reconnected by itself: up to five attempts of three tries, each after
//   every earlier client call has ended; a stream that was wanted is restarted, and a running
//   recording is never stopped by it. Recovery ends in the error stage when the attempts are used
//   up or when a client call hangs.
// - Every operation ends in a state it can leave: a connect abandoned by stopScan ends idle with
//   no device selected; a stop whose answer never comes sends a plain stop and ends ready with
//   the failure in errorMessage; a stop command that could not be written fails the stop, sets
//   the stage error and stays owed, so canStopStream() offers the stop again. Connect, stop and
//   each recovery attempt settle stage, selection and error in one step at their end.
// - Work whose platform answer is lost for good releases what it held: single-flight slots,
//   the tracked-call count and the recovery task are freed, and the next caller starts afresh.
// - The object is held by std::shared_ptr and every coroutine keeps it alive while suspended;
//   shutdown() runs once and completes even while calls hang (each of its waits is bounded, and
//   a wait it gives up is logged with what it abandoned), and onClose() releases the timers,
//   subscriptions and owned objects once shutdown has completed.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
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
#include "features/eeg/configuration/eeg_channel_configuration.h"
#include "features/eeg/controller/eeg_ble_stage.h"
#include "features/eeg/controller/eeg_ble_tracked_call.h"
#include "features/eeg/controller/eeg_call_outcome.h"
#include "features/eeg/controller/eeg_command_channel.h"
#include "features/eeg/controller/eeg_controller_state.h"
#include "features/eeg/controller/eeg_device_scanner.h"
#include "features/eeg/controller/eeg_event_loop_lag_meter.h"
#include "features/eeg/controller/eeg_gatt_link.h"
#include "features/eeg/controller/eeg_intake_counters.h"
#include "features/eeg/controller/eeg_link_control.h"
#include "features/eeg/controller/eeg_reconnect_policy.h"
#include "features/eeg/controller/eeg_recovery_control.h"
#include "features/eeg/controller/eeg_sample_rate_meter.h"
#include "features/eeg/controller/eeg_session_controller_port.h"
#include "features/eeg/controller/eeg_stream_control.h"
#include "features/eeg/controller/eeg_stream_intake.h"
#include "features/eeg/controller/motion_monitor_port.h"
#include "features/eeg/controller/sermelique_service_link.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/eeg/protocol/open_bci_packet_extractor.h"
#include "features/eeg/protocol/open_bci_sample.h"
#include "features/eeg/session/eeg_session_info.h"
#include "l10n/app_l10n.h"

namespace sm {

using namespace std::chrono_literals;

// Tuning constants of the controller.
// The supervision tick's period.
inline constexpr Micros kEegMetricsTickPeriod = 250ms;
inline constexpr int kEegDeviceInfoTries = 3;
inline constexpr Micros kEegDeviceInfoRetryPause = 250ms;
// A measurement start fails when no valid sample arrives within this time.
inline constexpr Micros kEegFirstSampleWait = 6s;

class EegBleController final : public InitializableService,
                               public ClosableService,
                               public std::enable_shared_from_this<EegBleController> {
 public:
  struct Collaborators {
    std::shared_ptr<BleTransport> transport;  // PluginBleTransport::instance() when empty
    MotionMonitorFactory makeMotionMonitor;   // the real MotionMonitor when empty
    EegSessionControllerFactory makeSessionController;
    // The language of the operator's sentences, asked each time one is composed (so a change
    // reaches the next sentence); English when empty.
    std::function<AppLanguage()> language;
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

  // Streaming. startStream completes when the start has been sent (or did nothing because the
  // controller was not ready); the stage tells whether frames arrive. Both are single-flight.
  Future<void> startStream(std::optional<int> channelMask = std::nullopt);
  Future<void> stopStream();

  // Recording: negotiates, opens the session, starts the stream and completes with the first
  // valid sample; on any failure after the session opened, stops the stream and the session.
  Future<void> startMeasurement(EegChannelConfiguration configuration, EegSessionInfo info);
  // Stops the stream and the session; the saved CSV file, or none.
  Future<std::optional<std::filesystem::path>> stopMeasurement();
  Future<void> setImuEnabled() { return link_->setImuEnabled(); }

  // The counters of the current stream session, keys in a fixed order; written into the
  // recording's summary.
  Json acquisitionDiagnostics();
  EegDeviceNegotiation deviceNegotiation() const;

  // Negotiation outcome, read by the screens.
  const Observable<EegProtocolMode>& protocolMode() const { return protocolMode_; }
  const Observable<std::optional<EegDeviceInfo>>& deviceInfo() const { return deviceInfo_; }
  const Observable<int>& requestedChannelMask() const { return requestedChannelMask_; }
  const Observable<int>& appliedChannelMask() const { return appliedChannelMask_; }
  const Observable<std::string>& negotiationNotice() const { return negotiationNotice_; }

  // Intake figures (diagnostics and tests).
  std::size_t pendingPayloadCount() const { return intake_->pendingCount(); }
  const OpenBciPacketExtractor& frameExtractor() const { return intake_->extractor(); }

  // Observable state read by the screens and by the recordings' device facts.
  const Observable<EegBleStage>& stage() const { return state_->stage; }
  const Observable<std::optional<BleAvailability>>& availability() const { return availability_; }
  const Observable<std::vector<EegFoundDevice>>& devices() const { return scanner_->devices(); }
  const Observable<std::optional<EegFoundDevice>>& selectedDevice() const {
    return state_->selectedDevice;
  }
  const Observable<std::string>& errorMessage() const { return state_->errorMessage; }
  const Observable<int>& reconnectAttempt() const { return recovery_->reconnectAttempt(); }
  const Observable<int>& pendingNativeTaskCount() const { return nativeCalls_->pendingCount(); }
  const Observable<std::string>& lastRecoveryReason() const {
    return recovery_->lastRecoveryReason();
  }
  const Observable<int>& startCommandAttempts() const { return stream_->startCommandAttempts(); }
  const Observable<int>& reportedMtu() const { return gatt_->reportedMtu(); }
  const Observable<std::string>& notifyMode() const { return gatt_->notifyMode(); }
  const Observable<std::string>& writeMode() const { return gatt_->writeMode(); }
  const Observable<std::string>& linkTuningStatus() const { return gatt_->linkTuningStatus(); }
  const Observable<int>& unexpectedDisconnectCount() const { return unexpectedDisconnectCount_; }
  const Observable<int>& notificationTimeoutRecoveryCount() const {
    return notificationTimeoutRecoveryCount_;
  }
  const Observable<std::string>& lastRecoveryTrigger() const { return lastRecoveryTrigger_; }
  const Observable<std::string>& lastDisconnectReason() const { return lastDisconnectReason_; }
  // Whether an automatic recovery (or the give-up after the last one) runs now.
  bool isRecovering() const { return recovery_->isRecovering(); }

  // Gates.
  bool isConnected() const {
    return state_->selectedDevice.get().has_value() && gatt_->hasServices();
  }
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
  EventStream<EegSampleBatch>& sampleBatches() { return intake_->batches(); }

 private:
  struct Passkey {};

 public:
  EegBleController(Passkey, std::shared_ptr<BleTransport> transport,
                   std::function<AppLanguage()> language);

 private:
  // Operation generations.
  std::uint64_t beginOperation() { return state_->beginOperation(); }
  void invalidatePendingOperations() { linkControl_->invalidatePendingOperations(); }
  bool isCurrent(std::uint64_t operation) const { return state_->isCurrent(operation); }
  void ensureCurrent(std::uint64_t operation) const;

  // Bounded, tracked client calls.
  template <class T>
  Future<T> withBleTimeout(Future<T> call, std::string label) {
    return withEegBleTimeout(*nativeCalls_, std::move(call), std::move(label));
  }

  // The text set of the operator's language now.
  const AppL10n& l10n() const;
  // A StateError with the sentence in the operator's language.
  std::exception_ptr localizedStateError(const LocalizedText& text) const;

  // Errors and the connection profile.
  void setError(const LocalizedText& sentence, std::exception_ptr failure = nullptr);
  void setErrorText(std::string sentence, std::exception_ptr failure = nullptr);
  void failMeasurementStart(std::exception_ptr error);
  void clearConnectionProfile();
  void cancelStreamTimers();

  // Scanning.
  Future<void> runStartScan();
  Future<void> stopScanInternal(bool updateStage);

  // The link: what a connect resets, and a lost link outside a connect (recovery when the link
  // is wanted, otherwise the error stage).
  void beginConnect();
  void handleLinkLost(const std::string& reason, const std::optional<std::string>& eventError);
  void handleValueChange(const BleValueEvent& event);
  void giveLinkUp(const std::optional<std::string>& eventError);

  // Supervision; recovery and shutdown are the recovery unit's, and this is what it asks of the
  // controller.
  void recordRecoveryTrigger(const std::string& reason, std::string_view source,
                             bool notificationTimeout, bool unexpectedDisconnect);
  void scheduleRecovery(const std::string& reason) { recovery_->scheduleRecovery(reason); }
  static EegRecoveryControl::Hooks recoveryHooks(const std::weak_ptr<EegBleController>& weak);
  void releaseAfterShutdown();

  // Single-flight bookkeeping: the slot holds the running future until it completes, or until
  // it can never complete (abandoned work releases its slot, so the next caller starts afresh).
  template <class T>
  Future<T> runSingleFlight(std::optional<Future<T>> EegBleController::*slot, Future<T> task,
                            std::function<void()> alsoRelease = nullptr) {
    if (task.isDone()) return task;
    this->*slot = task;
    std::weak_ptr<EegBleController> weak = weak_from_this();
    releaseWhenSettled(task, [weak, slot, task, alsoRelease] {
      auto self = weak.lock();
      if (!self) return;
      auto& held = self.get()->*slot;
      if (held && *held == task) {
        held.reset();
        if (alsoRelease) alsoRelease();
      }
    });
    return task;
  }

  // The command channel: the controller picks the target and the stages a command may go in.
  using CommandTarget = EegCommandTarget;
  std::optional<CommandTarget> captureCommandTarget() const;
  Future<std::string> writeCommandAndWaitForLine(
      std::vector<std::string> prefixes, BleBytes bytes, std::string label,
      std::vector<EegBleStage> allowedStages = {EegBleStage::ready},
      bool passThroughDataFrames = false, std::optional<Micros> responseTimeout = std::nullopt);
  Future<EegDeviceInfo> requestDeviceInfo();
  Future<EegDeviceInfo> requestDeviceInfoWithRetries(std::uint64_t linkGeneration);
  void validateDeviceInfo(const EegDeviceInfo& info) const;
  Future<void> negotiateInitialMeasurement(int requestedMask);
  Future<void> applyChannelMask(int mask);
  Future<void> probeProtocolForPreview(std::uint64_t operation);
  Future<void> restoreMeasurementProtocolAfterReconnect(std::uint64_t streamRequest);
  void resetProtocolNegotiation();

  // Intake: what the controller does when the intake hears from the stream.
  void handleStartError(const std::string& code);
  void handleAcceptedSample();
  void drainPendingPayloadsAndPublishMetrics();
  void publishMetrics();
  void completeMeasurementStart();

  // Streaming: what the stream unit asks of the controller, and the controller's own figures of
  // a stream session.
  static EegStreamControl::Hooks streamHooks(const std::weak_ptr<EegBleController>& weak);
  void ensureStreamRequestCurrent(std::uint64_t streamRequest) const {
    stream_->ensureStreamRequestCurrent(streamRequest);
  }
  void resetStreamDiagnostics();
  void resetReconnectStreamSession();

  // Recording.
  Future<void> startMeasurementInternal(EegChannelConfiguration configuration, EegSessionInfo info);
  Future<std::optional<std::filesystem::path>> stopMeasurementInternal();
  Json deviceMap() const;

  std::shared_ptr<BleTransport> transport_;
  std::function<AppLanguage()> language_;
  // The stage, selection, error, flags and generations the units share.
  std::shared_ptr<EegControllerState> state_ = std::make_shared<EegControllerState>();
  std::shared_ptr<EegBleTrackedCalls> nativeCalls_ = std::make_shared<EegBleTrackedCalls>();

  // Owned objects, each set once by create().
  std::shared_ptr<EegDeviceScanner> scanner_;
  std::shared_ptr<EegGattLink> gatt_;             // the connection profile of the current link
  std::shared_ptr<EegLinkControl> linkControl_;   // connect, link events, disconnect
  std::shared_ptr<EegStreamControl> stream_;      // stream start and stop
  std::shared_ptr<EegRecoveryControl> recovery_;  // recovery and shutdown
  std::shared_ptr<EegStreamIntake> intake_;
  std::shared_ptr<EegCommandChannel> channel_;
  std::shared_ptr<SermeliqueServiceLink> link_;
  std::shared_ptr<MotionMonitorPort> motionMonitor_;
  std::shared_ptr<EegSessionControllerPort> sessionController_;

  Stopwatch clock_;        // started at construction; receive and tick times
  Stopwatch streamClock_;  // the current stream session's clock, created stopped

  // Observables.
  Observable<std::optional<BleAvailability>> availability_{std::nullopt};
  Observable<EegProtocolMode> protocolMode_{EegProtocolMode::unprobed};
  Observable<std::optional<EegDeviceInfo>> deviceInfo_{std::nullopt};
  Observable<int> requestedChannelMask_{-1};
  Observable<int> appliedChannelMask_{-1};
  Observable<std::string> negotiationNotice_{""};
  Observable<int> unexpectedDisconnectCount_{0};
  Observable<int> notificationTimeoutRecoveryCount_{0};
  Observable<std::string> lastRecoveryTrigger_{""};
  Observable<std::string> lastDisconnectReason_{""};

  // Single-flight tasks and waits.
  std::optional<Promise<void>> measurementStartCompleter_;

  std::optional<std::int64_t> stallStartedAt_;  // stream-clock micros of the current stall

  // Protocol negotiation.
  bool deviceInfoAnswered_ = false;
  bool protocolNegotiated_ = false;

  // Supervision figures (the metrics tick maintains them).
  EegSampleRateMeter sampleRateMeter_;
  EegEventLoopLagMeter eventLoopLag_;
  std::int64_t unexpectedDisconnectTotal_ = 0;
  std::int64_t notificationTimeoutRecoveryTotal_ = 0;

  // Recording.
  std::optional<Future<void>> startMeasurementTask_;
  std::optional<EegChannelConfiguration> startingConfiguration_;
  std::optional<Future<std::optional<std::filesystem::path>>> stopMeasurementTask_;

  Subscription availabilitySubscription_;
  Subscription scanResultSubscription_;
  Subscription connectionSubscription_;
  Subscription valueSubscription_;
  TimerHandle metricsTimer_;
};

}  // namespace sm

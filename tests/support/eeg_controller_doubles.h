// Test doubles for the objects the EEG device controller builds beside itself: a motion monitor
// and a session controller that record what the controller asked of them, and the collaborator
// set that builds them.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/future.h"
#include "core/json.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/controller/eeg_session_controller_port.h"
#include "features/eeg/controller/motion_monitor_port.h"

namespace sm::testing {

// Records from the moment it is built: each packet the stream delivers is appended to packets
// until dispose() cancels the subscription.
class RecordingMotionMonitor final : public MotionMonitorPort {
 public:
  // The listener captures this, so the object must stay where it was built. subscription_ is
  // declared last, which means packets already exists when listening starts.
  explicit RecordingMotionMonitor(EventStream<ImuPacket>& imuPackets)
      : subscription_(
            imuPackets.listen([this](const ImuPacket& packet) { packets.push_back(packet); })) {}

  void updateImuSampleRateHz(double sampleRateHz) override { sampleRates.push_back(sampleRateHz); }
  void closeOpenEpisode() override { ++closeOpenEpisodeCount; }
  // Each call is counted, so a test can tell a single dispose from a repeated one.
  void dispose() override {
    ++disposeCount;
    subscription_.cancel();
  }

  std::vector<double> sampleRates;
  std::vector<ImuPacket> packets;
  int closeOpenEpisodeCount = 0;
  int disposeCount = 0;

 private:
  Subscription subscription_;
};

// The recording flag ties the calls together: a successful startSession() sets it, while
// stopSession() and shutdown() clear it. The futures returned are already completed, so no loop
// time passes inside this double.
class RecordingSessionController final : public EegSessionControllerPort {
 public:
  explicit RecordingSessionController(const EegSessionControllerSources& sources)
      : latestPowerStatus(sources.latestPowerStatus),
        batchSubscription_(sources.sampleBatches.listen(
            [this](const EegSampleBatch& batch) { batches.push_back(batch); })) {}

  // The fields follow the parameter order of startSession(), which fills them by position. A
  // reordering here must be matched there.
  struct StartCall {
    EegChannelConfiguration configuration;
    Json device;
    EegDeviceNegotiation negotiation;
    std::optional<ImuDeviceInfo> imuInfo;
    bool imuEnabled = false;
    EegSessionInfo info;
    std::int64_t originMicros = 0;
  };

  Future<void> startSession(EegChannelConfiguration configuration, Json device,
                            EegDeviceNegotiation negotiation, std::optional<ImuDeviceInfo> imuInfo,
                            bool imuEnabled, EegSessionInfo info,
                            std::int64_t originMicros) override {
    // The call is stored before startFailure is looked at, so a refused start also appears in
    // startCalls, although recording is left unchanged.
    startCalls.push_back({std::move(configuration), std::move(device), std::move(negotiation),
                          std::move(imuInfo), imuEnabled, std::move(info), originMicros});
    if (startFailure) return Future<void>::failed(startFailure);
    recording = true;
    return Future<void>::ready();
  }
  // Like the real one, a stop without a recording does nothing (a second stop joins the first).
  Future<std::optional<std::filesystem::path>> stopSession(Json acquisitionDiagnostics) override {
    // Counted before the recording check: one start followed by two stops gives stopSessionCalls 2
    // but a single entry in stopDiagnostics.
    ++stopSessionCalls;
    if (!recording) return Future<std::optional<std::filesystem::path>>::ready(std::nullopt);
    stopDiagnostics.push_back(std::move(acquisitionDiagnostics));
    recording = false;
    return Future<std::optional<std::filesystem::path>>::ready(savedFile);
  }
  Future<void> completeToDeviceSampleIndex(std::uint32_t endExclusiveSampleIndex) override {
    // Stored whether or not a recording runs.
    completedToIndexes.push_back(endExclusiveSampleIndex);
    return Future<void>::ready();
  }
  bool isRecording() const override { return recording; }
  Future<void> shutdown(Json acquisitionDiagnostics) override {
    // Unlike stopSession(), this keeps the diagnostics even when nothing was being recorded.
    shutdownDiagnostics.push_back(std::move(acquisitionDiagnostics));
    recording = false;
    return Future<void>::ready();
  }
  void disposeRealtimeStores() override { ++disposeStoresCount; }
  void dispose() override {
    ++disposeCount;
    batchSubscription_.cancel();
  }

  // A copy of the controller's callback, which lets a test ask for the power status as the real
  // session controller could.
  std::function<std::optional<PowerStatus>()> latestPowerStatus;
  std::vector<EegSampleBatch> batches;
  std::vector<Json> shutdownDiagnostics;
  std::vector<StartCall> startCalls;
  std::vector<Json> stopDiagnostics;  // of the stops that ended a recording
  int stopSessionCalls = 0;
  std::vector<std::uint32_t> completedToIndexes;
  // Null means starts succeed. Once set, it fails each start until the test clears it.
  std::exception_ptr startFailure;
  // The answer of a stop that ends a recording; set it to nullopt to play a stop that yields no
  // file.
  std::optional<std::filesystem::path> savedFile = std::filesystem::path("session.csv");
  bool recording = false;
  int disposeStoresCount = 0;
  int disposeCount = 0;

 private:
  Subscription batchSubscription_;
};

// Builds the two doubles and keeps them reachable for asserts.
struct EegControllerDoubles {
  // Both pointers are null until the controller calls the matching factory, and point to the
  // newest double if a factory runs again.
  std::shared_ptr<RecordingMotionMonitor> motionMonitor;
  std::shared_ptr<RecordingSessionController> sessionController;
  // The language the controller's owner hands it; tests switch it at will.
  AppLanguage language = AppLanguage::en;

  // The factories capture this, so the struct must neither move nor die before the controller that
  // holds them.
  EegBleController::Collaborators collaborators(std::shared_ptr<BleTransport> transport) {
    return EegBleController::Collaborators{
        std::move(transport),
        [this](EventStream<ImuPacket>& imuPackets) {
          // Ownership is shared with the controller, so the records can still be read after the
          // controller is gone.
          motionMonitor = std::make_shared<RecordingMotionMonitor>(imuPackets);
          return motionMonitor;
        },
        [this](const EegSessionControllerSources& sources) {
          sessionController = std::make_shared<RecordingSessionController>(sources);
          return sessionController;
        },
        [this] { return language; },
    };
  }
};

}  // namespace sm::testing

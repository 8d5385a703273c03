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

class RecordingMotionMonitor final : public MotionMonitorPort {
 public:
  explicit RecordingMotionMonitor(EventStream<ImuPacket>& imuPackets)
      : subscription_(
            imuPackets.listen([this](const ImuPacket& packet) { packets.push_back(packet); })) {}

  void updateImuSampleRateHz(double sampleRateHz) override { sampleRates.push_back(sampleRateHz); }
  void closeOpenEpisode() override { ++closeOpenEpisodeCount; }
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

class RecordingSessionController final : public EegSessionControllerPort {
 public:
  explicit RecordingSessionController(const EegSessionControllerSources& sources)
      : latestPowerStatus(sources.latestPowerStatus),
        batchSubscription_(sources.sampleBatches.listen(
            [this](const EegSampleBatch& batch) { batches.push_back(batch); })) {}

  bool isRecording() const override { return recording; }
  Future<void> shutdown(Json acquisitionDiagnostics) override {
    shutdownDiagnostics.push_back(std::move(acquisitionDiagnostics));
    recording = false;
    return Future<void>::ready();
  }
  void disposeRealtimeStores() override { ++disposeStoresCount; }
  void dispose() override {
    ++disposeCount;
    batchSubscription_.cancel();
  }

  std::function<std::optional<PowerStatus>()> latestPowerStatus;
  std::vector<EegSampleBatch> batches;
  std::vector<Json> shutdownDiagnostics;
  bool recording = false;
  int disposeStoresCount = 0;
  int disposeCount = 0;

 private:
  Subscription batchSubscription_;
};

// Builds the two doubles and keeps them reachable for asserts.
struct EegControllerDoubles {
  std::shared_ptr<RecordingMotionMonitor> motionMonitor;
  std::shared_ptr<RecordingSessionController> sessionController;

  EegBleController::Collaborators collaborators(std::shared_ptr<BleTransport> transport) {
    return EegBleController::Collaborators{
        std::move(transport),
        [this](EventStream<ImuPacket>& imuPackets) {
          motionMonitor = std::make_shared<RecordingMotionMonitor>(imuPackets);
          return motionMonitor;
        },
        [this](const EegSessionControllerSources& sources) {
          sessionController = std::make_shared<RecordingSessionController>(sources);
          return sessionController;
        },
    };
  }
};

}  // namespace sm::testing

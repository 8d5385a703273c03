// What the EEG device controller needs of the session controller it builds and owns. The
// session controller consumes the controller's sample batches and the service link's IMU packets,
// follows the motion monitor, and reads the latest power status; the device controller asks it
// whether a recording runs, shuts it down with the acquisition diagnostics when the device
// controller shuts down, and disposes its live stores and then the session controller itself when
// the device controller closes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/event_stream.h"
#include "core/future.h"
#include "core/json.h"
#include "features/device/power_status.h"
#include "features/eeg/configuration/eeg_channel_configuration.h"
#include "features/eeg/controller/motion_monitor_port.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/eeg/protocol/open_bci_sample.h"
#include "features/eeg/session/eeg_session_info.h"
#include "features/imu/protocol/imu_device_info.h"
#include "features/imu/protocol/imu_packet.h"

namespace sm {

class EegSessionControllerPort {
 public:
  virtual ~EegSessionControllerPort() = default;

  // Opens a recording with the device facts; the origin is the device controller's monotonic
  // clock (µs) against which batch receive times are measured.
  virtual Future<void> startSession(EegChannelConfiguration configuration, Json device,
                                    EegDeviceNegotiation negotiation,
                                    std::optional<ImuDeviceInfo> imuInfo, bool imuEnabled,
                                    EegSessionInfo info, std::int64_t monotonicOriginMicros) = 0;
  // Stops the recording with these diagnostics; the saved CSV file, or none.
  virtual Future<std::optional<std::filesystem::path>> stopSession(Json acquisitionDiagnostics) = 0;
  // While recording, completes the CSV grid up to this device sample index (exclusive).
  virtual Future<void> completeToDeviceSampleIndex(std::uint32_t endExclusiveSampleIndex) = 0;
  // The session state is recording.
  virtual bool isRecording() const = 0;
  // Stops a session in flight with these diagnostics, swallowing its errors; never fails.
  virtual Future<void> shutdown(Json acquisitionDiagnostics) = 0;
  // Stops the live stores' timers and disposes them; may run again later without harm.
  virtual void disposeRealtimeStores() = 0;
  virtual void dispose() = 0;
};

// What the device controller hands the session controller at construction. The streams belong to
// the device controller and its service link and outlive the session controller's subscriptions.
struct EegSessionControllerSources {
  EventStream<EegSampleBatch>& sampleBatches;  // unfiltered, delivered synchronously
  EventStream<ImuPacket>& imuPackets;
  std::shared_ptr<MotionMonitorPort> motionMonitor;  // its motion-event and episode-start streams
  std::function<std::optional<PowerStatus>()> latestPowerStatus;
};

using EegSessionControllerFactory =
    std::function<std::shared_ptr<EegSessionControllerPort>(const EegSessionControllerSources&)>;

}  // namespace sm

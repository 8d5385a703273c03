// What the EEG device controller needs of the motion monitor it builds and owns: the monitor
// follows the IMU packet stream it was built on, learns the IMU sample rate of each prepared link,
// closes an open motion episode before a recording stops, and is disposed once when the
// controller closes. The monitor's event and episode streams are read by the session controller,
// which gets the monitor itself at construction.
#pragma once

#include <functional>
#include <memory>

#include "core/event_stream.h"
#include "features/imu/protocol/imu_packet.h"

namespace sm {

class MotionMonitorPort {
 public:
  virtual ~MotionMonitorPort() = default;

  // The IMU information of a newly prepared link named this rate (samples per second).
  virtual void updateImuSampleRateHz(double sampleRateHz) = 0;
  // Emits the end of an open motion episode now, so that it reaches a recording before it stops.
  virtual void closeOpenEpisode() = 0;
  // Stops listening and releases the monitor's resources; called once.
  virtual void dispose() = 0;
};

// Builds the monitor on the IMU packet stream of the controller's service link.
using MotionMonitorFactory =
    std::function<std::shared_ptr<MotionMonitorPort>(EventStream<ImuPacket>& imuPackets)>;

}  // namespace sm

/*
 * Maps each IMU sample of a packet to a fractional position on the EEG timeline by counting back
 * from the packet's anchor.
 */
#include "features/imu/imu_packet_eeg_positions.h"

#include "core/errors.h"

namespace sm {

double imuToEegSampleRatio(double eegSampleRateHz, double imuSampleRateHz) {
  // Written so that NaN rates fail as well.
  if (!(eegSampleRateHz > 0) || !(imuSampleRateHz > 0)) {
    throw ArgumentError("sampleRateHz", "Sample rates must be positive.");
  }
  return eegSampleRateHz / imuSampleRateHz;
}

std::vector<double> imuPacketEegPositions(const ImuPacket& packet, double eegSampleRateHz,
                                          double imuSampleRateHz) {
  const double ratio = imuToEegSampleRatio(eegSampleRateHz, imuSampleRateHz);
  const double newest = static_cast<double>(packet.newestFifoSampleIndex());
  const double anchor = static_cast<double>(packet.eegAnchorIndex);
  std::vector<double> positions;
  positions.reserve(packet.samples.size());
  for (const ImuSample& sample : packet.samples) {
    const double behind = newest - static_cast<double>(sample.index);
    // At 250 and 100 Hz the ratio is 2.5, so with an anchor of 1000 the newest FIFO sample lands
    // at 998.25 and the one before it at 995.75.
    positions.push_back(anchor - 0.5 - ratio / 2.0 - behind * ratio);
  }
  return positions;
}

}  // namespace sm

// Where IMU samples sit on the EEG device-sample timeline.
//
// The IMU runs on its own clock and rate; every packet carries the EEG device sample index that
// was current when the headset sent it (the anchor). From the anchor, the newest sample still in
// the headset's FIFO and the two rates, each IMU sample gets a fractional EEG position. The motion
// detector and the CSV writer's IMU columns both place samples with this one mapping.
#pragma once

#include <vector>

#include "features/imu/protocol/imu_packet.h"

namespace sm {

// EEG samples per IMU sample. Throws ArgumentError "Sample rates must be positive." when either
// rate is 0 or below.
double imuToEegSampleRatio(double eegSampleRateHz, double imuSampleRateHz);

// One position per sample, in packet order. The newest FIFO sample sits half an IMU period plus
// half an EEG sample before the anchor; each older sample lies one IMU period (in EEG samples)
// earlier. Indexes are plain integers here: no wrap-around.
std::vector<double> imuPacketEegPositions(const ImuPacket& packet, double eegSampleRateHz,
                                          double imuSampleRateHz);

}  // namespace sm

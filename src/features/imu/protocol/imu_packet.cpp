/*
 * Builds range-checked motion samples and renders samples and packet headers for output.
 * Everything is checked before the narrowing casts, so a sample made here holds exactly the
 * numbers passed in.
 */
#include "features/imu/protocol/imu_packet.h"

#include "core/errors.h"

namespace sm {

// The parameters are wider than the fields so that an out-of-range number arrives intact and can
// be refused: 32768 throws here, where a plain cast to 16 bits would give -32768. The order of raw
// is accelerometer x, y, z, then gyroscope x, y, z, the same as rawValues() returns.
ImuSample ImuSample::make(long long index, const std::array<long long, 6>& raw, double accelScale,
                          double gyroScale) {
  if (index < 0 || index > 4294967295LL) {
    throw ArgumentError::withValue("index", "must fit in an unsigned 32-bit integer",
                                   std::to_string(index));
  }
  for (long long value : raw) {
    if (value < -32768 || value > 32767) {
      throw ArgumentError::withValue("raw sample", "must fit in a signed 16-bit integer",
                                     std::to_string(value));
    }
  }
  ImuSample sample;
  sample.index = static_cast<std::uint32_t>(index);
  sample.accelX = static_cast<std::int16_t>(raw[0]);
  sample.accelY = static_cast<std::int16_t>(raw[1]);
  sample.accelZ = static_cast<std::int16_t>(raw[2]);
  sample.gyroX = static_cast<std::int16_t>(raw[3]);
  sample.gyroY = static_cast<std::int16_t>(raw[4]);
  sample.gyroZ = static_cast<std::int16_t>(raw[5]);
  sample.accelScale = accelScale;
  sample.gyroScale = gyroScale;
  return sample;
}

std::string ImuSample::toString() const {
  return "ImuSample(#" + std::to_string(index) + " acc=[" + std::to_string(accelX) + ", " +
         std::to_string(accelY) + ", " + std::to_string(accelZ) + "] gyro=[" +
         std::to_string(gyroX) + ", " + std::to_string(gyroY) + ", " + std::to_string(gyroZ) + "])";
}

// Gives the number of samples but not their values. The flag bits appear both raw and decoded.
Json ImuPacket::toJson() const {
  Json json;
  json["sampleCount"] = samples.size();
  json["flags"] = flags;
  json["isFirst"] = isFirst();
  json["hasDiscontinuity"] = hasDiscontinuity();
  json["firstSampleIndex"] = firstSampleIndex;
  json["eegAnchorIndex"] = eegAnchorIndex;
  json["fifoRemainingCount"] = fifoRemainingCount;
  json["fifoOverrunCount"] = fifoOverrunCount;
  return json;
}

}  // namespace sm

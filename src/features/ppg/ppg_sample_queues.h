// The first-in-first-out queues of the PPG device controller: the intake of sample and battery
// packets, emptied only by the measurement's drain.
//
// The six sample queues always grow together (one entry each per sample packet), so their heads
// belong to the same packet; the drain (drainSynchronizedPpgMotionSamples) takes aligned heads.
// Everything runs on the event loop, so the queues need no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "features/ppg/ppg_device_profile.h"

namespace sm {

struct PpgSampleQueues {
  std::deque<std::int64_t> arrival;         // microseconds on the controller's arrival clock
  std::deque<std::optional<int>> sequence;  // 16-bit device sequence number, or none
  std::deque<double> ppg;
  std::deque<std::vector<double>> acc;  // x, y, z
  std::deque<std::vector<double>> gyro;
  std::deque<std::vector<double>> mag;

  void push(std::int64_t arrivalMicros, const PpgPacketSample& sample) {
    arrival.push_back(arrivalMicros);
    sequence.push_back(sample.sequence);
    ppg.push_back(sample.ppg);
    acc.emplace_back(sample.acc.begin(), sample.acc.end());
    gyro.emplace_back(sample.gyro.begin(), sample.gyro.end());
    mag.emplace_back(sample.mag.begin(), sample.mag.end());
  }
  void clear() {
    arrival.clear();
    sequence.clear();
    ppg.clear();
    acc.clear();
    gyro.clear();
    mag.clear();
  }
};

}  // namespace sm

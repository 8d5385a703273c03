// The PPG path's cost per second of measurement: 50 notifications parsed into the queues,
// drained onto the 50 Hz grid, formatted as CSV rows, and the heart-rate block analysed every
// 2 s. Each iteration is one second of a sensor at 50 Hz.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/timestamps.h"
#include "features/ppg/ppg_csv_format.h"
#include "features/ppg/ppg_device_profile.h"
#include "features/ppg/ppg_heart_rate.h"
#include "features/ppg/ppg_sample_grid.h"
#include "support/simulated_ppg_sensor.h"

namespace sm {
namespace {

using testing::SimulatedPpgSensor;

constexpr int kSamplesPerSecond = 50;

std::vector<BleBytes> oneSecondOfPackets(std::uint16_t firstSequence) {
  std::vector<BleBytes> packets;
  for (int i = 0; i < kSamplesPerSecond; ++i) {
    // The cast wraps the sum to 16 bits, so a start of 65530 would run on to 65535 and then 0.
    const auto sequence = static_cast<std::uint16_t>(firstSequence + i);
    packets.push_back(
        SimulatedPpgSensor::samplePacket(SimulatedPpgSensor::pulseSample(sequence), sequence));
  }
  return packets;
}

void BM_PpgSecondThroughGridAndCsv(benchmark::State& state) {
  // Built once, outside the timed loop, so the simulator's own work is not measured.
  const auto packets = oneSecondOfPackets(0);
  const UtcTime start = *parseIsoTime("2026-12-19T10:00:00Z");
  // Queues, grid and arrival time outlive an iteration, so each second continues the signal of the
  // one before.
  PpgSampleQueues queues;
  PpgSampleGrid grid;
  std::int64_t arrival = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& packet : packets) {
      const PpgPacket parsed = parsePpgPacket(packet);
      auto sample = std::get<PpgPacketSample>(parsed);
      // The same 50 packets return every iteration, so their own numbers would jump back to 0.
      // Samples already in the grid plus those still queued give the next number: with 50 in the
      // grid and 3 queued it is 53, wrapped at 65536.
      sample.sequence = static_cast<int>((grid.receivedSampleCount() + queues.ppg.size()) % 65536);
      queues.push(arrival, sample);
      // 50 steps of 20000 us make one second.
      arrival += 20000;
    }
    std::string text;
    for (const auto& motion : drainSynchronizedPpgMotionSamples(queues, arrival)) {
      // One push can return any number of rows, so the text is built per row, not per sample.
      for (const auto& row : grid.push(motion)) {
        text += ppgCsvRow({row.acc, row.gyro, row.mag, row.index, start, row.ppg});
      }
    }
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  // An item is one sample here, but one whole block in the heart-rate benchmark.
  state.SetItemsProcessed(state.iterations() * kSamplesPerSecond);
  state.counters["csv_bytes_per_second_of_signal"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PpgSecondThroughGridAndCsv);

void BM_PpgHeartRateBlock(benchmark::State& state) {
  std::vector<double> block(kPpgHeartRateBlockSize);
  for (std::size_t i = 0; i < block.size(); ++i) {
    block[i] = SimulatedPpgSensor::pulseSample(static_cast<std::uint32_t>(i)).ppg;
  }
  // Kept across iterations, so each analysis after the first runs on an estimator that has already
  // seen earlier blocks.
  PpgHeartRateEstimator estimator;
  for (auto _ : state) {
    for (double value : block) estimator.appendValue(value);
    estimator.analysisStep();
    benchmark::DoNotOptimize(estimator.heartRate().get());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PpgHeartRateBlock);

}  // namespace
}  // namespace sm

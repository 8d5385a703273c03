// Row encoding of the streaming EEG CSV: rows placed on the grid and encoded per second, eight
// channels plus the IMU columns, reported as a multiple of 250 Hz real time ("x_realtime").
// One iteration is one second of a recording: ten batches of 25 samples, each followed by an
// IMU packet (104 IMU samples per second), with every sealed block encoded as the drain does.
#include <benchmark/benchmark.h>

#include <cmath>

#include "features/eeg/recording/eeg_streaming_csv_writer_grid.h"

namespace {

constexpr double kRateHz = 250.0;
constexpr double kImuRateHz = 104.0;
constexpr int kBatchesPerSecond = 10;
constexpr int kSamplesPerBatch = 25;

sm::EegSampleBatch makeBatch(std::uint32_t firstIndex) {
  sm::EegSampleBatch batch;
  for (int i = 0; i < kSamplesPerBatch; ++i) {
    sm::OpenBciSample sample;
    const std::uint32_t index = firstIndex + static_cast<std::uint32_t>(i);
    sample.deviceSampleIndex = index;
    sample.sampleNumber = static_cast<int>(index & 0xFF);
    for (std::size_t c = 0; c < sample.eegMicrovolts.size(); ++c) {
      sample.eegMicrovolts[c] = 40.0 * std::sin(0.05 * index + static_cast<double>(c)) - 3.1234567;
    }
    batch.samples.push_back(sample);
  }
  return batch;
}

sm::ImuPacket makeImuPacket(std::uint32_t firstImuIndex, int count, std::uint32_t anchor) {
  sm::ImuPacket packet;
  packet.firstSampleIndex = firstImuIndex;
  packet.eegAnchorIndex = anchor;
  for (int i = 0; i < count; ++i) {
    sm::ImuSample sample;
    sample.index = firstImuIndex + static_cast<std::uint32_t>(i);
    sample.accelX = static_cast<std::int16_t>(100 + i);
    sample.accelY = static_cast<std::int16_t>(-200 + 3 * i);
    sample.accelZ = 8192;
    sample.gyroX = static_cast<std::int16_t>(17 * i);
    sample.gyroY = -40;
    sample.gyroZ = 5;
    packet.samples.push_back(sample);
  }
  return packet;
}

void BM_EncodeCsvRows(benchmark::State& state) {
  const bool withImu = state.range(0) != 0;
  sm::EegCsvRowGridOptions options;
  options.sampleRateHz = kRateHz;
  options.imuSampleRateHz = kImuRateHz;
  options.imuHoldbackSampleCount = withImu ? 250 : 0;
  options.blockRows = 250;
  sm::EegCsvRowGrid grid(options);

  std::uint32_t eegIndex = 0;
  std::uint32_t imuIndex = 0;
  std::int64_t rows = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (int b = 0; b < kBatchesPerSecond; ++b) {
      grid.submit(makeBatch(eegIndex));
      eegIndex += kSamplesPerBatch;
      if (withImu) {
        const int count = b % 5 == 4 ? 12 : 10 + (b % 2);  // 104 per second
        grid.submitImuPacket(makeImuPacket(imuIndex, count, eegIndex));
        imuIndex += static_cast<std::uint32_t>(count);
      }
      while (grid.hasSealedBlock()) {
        sm::EegCsvBlock block = grid.takeBlock();
        const std::string text = grid.encodeBlock(block);
        bytes += text.size();
        rows += block.rowCount();
        grid.finishBlock();
        benchmark::DoNotOptimize(text.data());
      }
    }
  }
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(static_cast<double>(rows) / kRateHz, benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeCsvRows)->ArgName("imu")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

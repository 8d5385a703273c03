// Cost of one live-lane frame: a full minute (15,000 points x 8 channels) condensed into 2048
// columns, the widest frame the store ever builds. The store builds at most one per 50 ms tick;
// "tick_share_pct" is the share of that tick one build takes on one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>

#include "features/eeg/waveform/eeg_waveform_frame.h"

namespace {

constexpr double kTickSeconds = 0.05;

constexpr int kPoints = 60 * sm::kEegWaveformSampleRateHz;

// A minute of points in a buffer of kPoints.
void fillMinute(sm::EegWaveformBuffer& buffer) {
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, 5.0);
  // Batches of five as the headset delivers them; the ring has wrapped once, as in a live session.
  std::uint32_t index = 0;
  for (int batch = 0; batch < (kPoints + 2000) / 5; ++batch) {
    sm::EegSampleBatch samples;
    samples.receivedAtMicroseconds = batch * 20'000LL;
    for (int i = 0; i < 5; ++i, ++index) {
      sm::OpenBciSample s;
      s.sampleNumber = static_cast<int>(index & 0xFFu);
      s.deviceSampleIndex = index;
      for (int c = 0; c < sm::kEegChannelCount; ++c) {
        s.eegMicrovolts[c] =
            40.0 * std::sin(2.0 * std::numbers::pi * 10.0 * index / 250.0 + c) + noise(random);
      }
      samples.samples.push_back(s);
    }
    buffer.addBatch(samples);
  }
}

// Inverted rate: seconds per (iterations x tick), as a percentage.
void countTickShare(benchmark::State& state) {
  state.counters["tick_share_pct"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kTickSeconds / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_WaveformFrameSixtySecondsEightChannels(benchmark::State& state) {
  sm::EegWaveformBuffer buffer(kPoints);
  fillMinute(buffer);
  const sm::EegWaveformFrameBuilder builder(60);
  for (auto _ : state) {
    auto frame = builder.build(buffer, std::nullopt, sm::kEegWaveformMaxColumns);
    benchmark::DoNotOptimize(frame);
  }
  countTickShare(state);
}
BENCHMARK(BM_WaveformFrameSixtySecondsEightChannels)->Unit(benchmark::kMicrosecond);

// The same frame built in place of the one before, as the store does once the lanes let go of it.
void BM_WaveformFrameSixtySecondsEightChannelsInPlace(benchmark::State& state) {
  sm::EegWaveformBuffer buffer(kPoints);
  fillMinute(buffer);
  const sm::EegWaveformFrameBuilder builder(60);
  sm::EegWaveformFrame frame;
  for (auto _ : state) {
    builder.buildInto(frame, buffer, std::nullopt, sm::kEegWaveformMaxColumns);
    benchmark::DoNotOptimize(frame);
  }
  countTickShare(state);
}
BENCHMARK(BM_WaveformFrameSixtySecondsEightChannelsInPlace)->Unit(benchmark::kMicrosecond);

}  // namespace

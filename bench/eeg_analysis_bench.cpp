// Cost of the live analysis: the acquisition filter per frame (as a multiple of the 250 frames
// per second that arrive), one Welch run over 8 channels x 8 s (what the background worker does
// about once a second), and one signal-quality pass over 8 channels x 1 s (on the event loop).
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "features/eeg/analysis/eeg_acquisition_filter.h"
#include "features/eeg/analysis/eeg_rolling_welch_analyzer.h"
#include "features/eeg/analysis/eeg_signal_quality.h"

namespace {

constexpr double kRealTimeFramesPerSecond = 250.0;

std::vector<sm::EegChannelValues> randomFrames(int count) {
  std::mt19937 random(11);
  std::normal_distribution<double> microvolts(0.0, 30.0);
  std::vector<sm::EegChannelValues> frames(static_cast<std::size_t>(count));
  for (auto& frame : frames) {
    for (auto& v : frame) v = 1000.0 + microvolts(random);
  }
  return frames;
}

void BM_AcquisitionFilterFrames(benchmark::State& state) {
  sm::EegMultiChannelAcquisitionFilter filter(250.0, static_cast<int>(state.range(0)));
  const auto frames = randomFrames(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    auto out = filter.processFrame(frames[i]);
    benchmark::DoNotOptimize(out);
    i = (i + 1) % frames.size();
  }
  const double processed = static_cast<double>(state.iterations());
  state.counters["samples_per_s"] =
      benchmark::Counter(processed * sm::kEegChannelCount, benchmark::Counter::kIsRate);
  state.counters["x_realtime"] =
      benchmark::Counter(processed / kRealTimeFramesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AcquisitionFilterFrames)->Arg(60)->Arg(0);

// Goal: at most 5.8 ms, twice what an FFT-based Welch (scipy.signal.welch) took on the same data
// in an earlier measurement (2.9 ms), with results bit-identical to the direct transform done one
// bin at a time.
void BM_WelchRunEightChannelsEightSeconds(benchmark::State& state) {
  const sm::EegWelchProfile profile(250.0);
  sm::EegRollingWelchAnalyzer analyzer(profile);
  for (const auto& frame : randomFrames(profile.rollingWindowSampleCount())) {
    analyzer.addFrame(frame, false);
  }
  const auto request = analyzer.createWorkRequest();
  for (auto _ : state) {
    auto results = sm::runEegWelchWork(request);
    benchmark::DoNotOptimize(results);
  }
}
BENCHMARK(BM_WelchRunEightChannelsEightSeconds)->Unit(benchmark::kMillisecond);

// The same run in the plain form, as on processors without AVX.
void BM_WelchRunEightChannelsEightSecondsPlainForm(benchmark::State& state) {
  sm::allowEegWelchWideTransform(false);
  BM_WelchRunEightChannelsEightSeconds(state);
  sm::allowEegWelchWideTransform(true);
}
BENCHMARK(BM_WelchRunEightChannelsEightSecondsPlainForm)->Unit(benchmark::kMillisecond);

void BM_SignalQualityPassEightChannels(benchmark::State& state) {
  // A clean signal passes every early test, so each channel reaches the spectral test.
  std::vector<std::vector<double>> microvolts(8);
  std::vector<std::vector<std::int32_t>> counts(8);
  for (int c = 0; c < 8; ++c) {
    for (int i = 0; i < 250; ++i) {
      const double v = 1000.0 + 10.0 * std::sin(2.0 * std::numbers::pi * 10.0 * i / 250.0 + c);
      microvolts[c].push_back(v);
      counts[c].push_back(static_cast<std::int32_t>(v / 0.02235174));
    }
  }
  const auto& analyzer = sm::EegSignalQualityAnalyzer::instance();
  for (auto _ : state) {
    for (int c = 0; c < 8; ++c) {
      auto quality = analyzer.analyze(sm::Micros(0), false, microvolts[c], counts[c]);
      benchmark::DoNotOptimize(quality);
    }
  }
}
BENCHMARK(BM_SignalQualityPassEightChannels)->Unit(benchmark::kMicrosecond);

}  // namespace

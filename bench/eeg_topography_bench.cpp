// Cost of one scalp map: what the analysis view pays on every new snapshot or band change. The
// full 19-site montage is the largest input the engine sees (two triangulations, the ring and
// 4096 cells); the eight-channel set is the common case.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "features/eeg/topography/eeg_topography_engine.h"

namespace {

std::vector<sm::EegTopographySensorInput> snapshotInputs(
    const std::vector<sm::EegElectrodePosition>& positions) {
  std::vector<sm::EegTopographySensorInput> inputs;
  for (const auto position : positions) {
    const auto& c = sm::eegStandard1020TopViewCoordinates().at(position);
    // A smooth alpha-like field: strongest at the back of the head.
    inputs.push_back({position, 25.0 - 12.0 * c.y + 4.0 * std::sin(3.0 * c.x), false, {}});
  }
  return inputs;
}

void computeTopography(benchmark::State& state,
                       const std::vector<sm::EegElectrodePosition>& positions) {
  const sm::EegTopographyEngine engine;
  const auto& band = sm::defaultEegFrequencyBands()[2];
  const auto inputs = snapshotInputs(positions);
  for (auto _ : state) {
    auto result = engine.compute(band, inputs);
    benchmark::DoNotOptimize(result);
  }
}

void BM_TopographyFullMontage(benchmark::State& state) {
  computeTopography(state, {sm::kEegElectrodePositions.begin(), sm::kEegElectrodePositions.end()});
}
BENCHMARK(BM_TopographyFullMontage)->Unit(benchmark::kMicrosecond);

void BM_TopographyEightChannels(benchmark::State& state) {
  using P = sm::EegElectrodePosition;
  computeTopography(state, {P::fp1, P::fp2, P::c3, P::c4, P::p3, P::p4, P::o1, P::o2});
}
BENCHMARK(BM_TopographyEightChannels)->Unit(benchmark::kMicrosecond);

}  // namespace

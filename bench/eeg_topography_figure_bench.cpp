// Cost of the publication figure's head surface: a million pixels, each one bilinear grid
// sample or, at the rim, a sort of the used sensors. Paid once per figure export, on the loop
// before the PNG is encoded.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "features/eeg/topography/eeg_topography_publication_figure.h"

namespace {

void BM_TopographyFigureSurface(benchmark::State& state) {
  using P = sm::EegElectrodePosition;
  std::vector<sm::EegTopographySensorInput> inputs;
  for (const auto position : {P::fp1, P::fp2, P::c3, P::c4, P::p3, P::p4, P::o1, P::o2}) {
    const auto& c = sm::eegStandard1020TopViewCoordinates().at(position);
    inputs.push_back({position, 25.0 - 12.0 * c.y + 4.0 * std::sin(3.0 * c.x), false, {}});
  }
  const auto result = sm::EegTopographyEngine().compute(sm::defaultEegFrequencyBands()[2], inputs);
  const sm::EegTopographyColorRange range(10.0, 40.0);
  for (auto _ : state) {
    auto pixels = sm::eegTopographyFigureSurface(result, range);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BM_TopographyFigureSurface)->Unit(benchmark::kMillisecond);

}  // namespace

// The motion chain's cost per IMU packet: a 104 Hz headset sends about ten packets of ten
// samples a second, each through the detector, the monitor's streams and the display history.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "core/event_stream.h"
#include "features/imu/imu_display_store.h"
#include "features/imu/motion_monitor.h"

namespace sm {
namespace {

ImuPacket benchPacket(std::uint32_t first, int samples) {
  ImuPacket packet;
  packet.firstSampleIndex = first;
  packet.eegAnchorIndex = 1000000;
  for (int k = 0; k < samples; ++k) {
    ImuSample sample;
    sample.index = first + static_cast<std::uint32_t>(k);
    sample.accelZ = 8192;
    // A head turn every few hundred samples, so episodes open, announce and close.
    sample.gyroX = (sample.index % 400) < 60 ? 3000 : 0;
    packet.samples.push_back(sample);
  }
  return packet;
}

void BM_MotionMonitorPacket(benchmark::State& state) {
  const int samples = static_cast<int>(state.range(0));
  EventStream<ImuPacket> packets;
  MotionMonitor monitor(packets);
  ImuDisplayStore store(monitor);
  std::int64_t events = 0;
  auto sub = monitor.events().listen([&](const MotionEvent&) { ++events; });
  std::uint32_t index = 0;
  for (auto _ : state) {
    packets.emit(benchPacket(index, samples));
    index += static_cast<std::uint32_t>(samples);
  }
  benchmark::DoNotOptimize(events);
  state.SetItemsProcessed(state.iterations() * samples);
}
BENCHMARK(BM_MotionMonitorPacket)->Arg(10)->Arg(40);

}  // namespace
}  // namespace sm

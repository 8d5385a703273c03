// Frame extraction and decoding throughput, as a multiple of the headset's real-time rate of
// 250 frames per second ("realtime_x"): whole frames delivered one or seven per notification,
// and the same stream cut into notifications that split frames. (Google Benchmark prints the
// rate counter with a "/s" suffix: "33k/s" reads as 33 000 times real time.)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "features/eeg/protocol/open_bci_packet_extractor.h"

namespace {

constexpr double kHeadsetFramesPerSecond = 250.0;
constexpr int kFramesPerRound = 1750;  // seven seconds of stream

std::vector<std::uint8_t> headsetStream(int frames) {
  std::vector<std::uint8_t> stream;
  stream.reserve(static_cast<std::size_t>(frames) * 33);
  for (int n = 0; n < frames; ++n) {
    stream.push_back(0xA0);
    stream.push_back(static_cast<std::uint8_t>(n));
    for (int c = 0; c < 24; ++c) stream.push_back(static_cast<std::uint8_t>(n * 7 + c * 13));
    const auto index = static_cast<std::uint32_t>(n);
    stream.push_back(static_cast<std::uint8_t>(index >> 24));
    stream.push_back(static_cast<std::uint8_t>(index >> 16));
    stream.push_back(static_cast<std::uint8_t>(index >> 8));
    stream.push_back(static_cast<std::uint8_t>(index));
    stream.push_back(0);
    stream.push_back(0);
    stream.push_back(0xC1);
  }
  return stream;
}

// Feeds the stream in notifications of `notificationBytes` bytes.
void BM_ExtractAndDecode(benchmark::State& state) {
  const auto notificationBytes = static_cast<std::size_t>(state.range(0));
  const auto stream = headsetStream(kFramesPerRound);
  sm::OpenBciPacketExtractor extractor;
  extractor.configureProtocol(sm::OpenBciPacketProtocol::sermeliqueV1);
  std::int64_t frames = 0;
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += notificationBytes) {
      const std::size_t length = std::min(notificationBytes, stream.size() - at);
      auto samples = extractor.feed(std::span(stream).subspan(at, length));
      frames += static_cast<std::int64_t>(samples.size());
      benchmark::DoNotOptimize(samples.data());
    }
  }
  if (extractor.stats().discardedByteCount != 0) state.SkipWithError("frames were discarded");
  state.SetItemsProcessed(frames);
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(frames) / kHeadsetFramesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtractAndDecode)
    ->ArgName("notification_bytes")
    ->Arg(33)      // one frame per notification
    ->Arg(7 * 33)  // seven frames per notification
    ->Arg(20)      // every frame split over two notifications
    ->Arg(100);    // frames split at shifting offsets, about three per notification

}  // namespace

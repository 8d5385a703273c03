// The whole road of a recording's samples, from notification bytes to the CSV file on disk:
// frame extraction and decoding, the continuity check, the session controller's acquisition
// filter, the waveform and analysis stores (with the Welch runs scheduled as in the application,
// computed on a background thread), and the streaming CSV writer's grid, encoding, writes and
// checkpoints (run inline on the measured thread, into a RAM-backed folder where there is one, so
// the figure is the road's own cost and not the disk's). Eight channels at 250 Hz, five frames per
// notification; one iteration is one second of recording. "x_realtime" is the multiple of real
// time.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "core/executor.h"
#include "features/eeg/analysis/eeg_sequence_continuity.h"
#include "features/eeg/protocol/open_bci_packet_extractor.h"
#include "features/eeg/session/eeg_session_controller.h"
#include "support/manual_event_loop.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kRateHz = 250;
constexpr int kFramesPerNotification = 5;
constexpr int kNotificationsPerSecond = kRateHz / kFramesPerNotification;
constexpr std::int64_t kNotificationPeriodMicros = 1000000 / kNotificationsPerSecond;

void appendFrame(std::vector<std::uint8_t>& bytes, std::uint32_t index) {
  bytes.push_back(0xA0);
  bytes.push_back(static_cast<std::uint8_t>(index));
  for (int c = 0; c < 8; ++c) {
    // A 10 Hz wave of a few hundred microvolts per channel, as 24-bit counts.
    const auto count = static_cast<std::int32_t>(
        12000.0 * std::sin(2.0 * 3.141592653589793 * 10.0 * index / kRateHz + c));
    bytes.push_back(static_cast<std::uint8_t>(count >> 16));
    bytes.push_back(static_cast<std::uint8_t>(count >> 8));
    bytes.push_back(static_cast<std::uint8_t>(count));
  }
  bytes.push_back(static_cast<std::uint8_t>(index >> 24));
  bytes.push_back(static_cast<std::uint8_t>(index >> 16));
  bytes.push_back(static_cast<std::uint8_t>(index >> 8));
  bytes.push_back(static_cast<std::uint8_t>(index));
  bytes.push_back(0);
  bytes.push_back(0);
  bytes.push_back(0xC1);
}

fs::path benchFolder() {
  const fs::path ram = "/dev/shm";
  const fs::path base = fs::is_directory(ram) ? ram : fs::temp_directory_path();
  return base / ("sermelique-road-bench-" + std::to_string(::getpid()));
}

void BM_NotificationBytesToDisk(benchmark::State& state) {
  sm::testing::ManualEventLoop loop;
  sm::Executors::setIo(std::make_shared<sm::InlineExecutor>());
  sm::Executors::setBackground(std::make_shared<sm::ThreadExecutor>(1));
  const fs::path folder = benchFolder();
  fs::remove_all(folder);
  fs::create_directories(folder);
  {
    sm::EventStream<sm::EegSampleBatch> batches;
    sm::EventStream<sm::ImuPacket> imuPackets;
    auto session = sm::EegSessionController::create({batches, imuPackets});
    session->setRecordingDirectoryProvider(
        [folder] { return sm::Future<fs::path>::ready(folder); });
    sm::EegDeviceNegotiation negotiation;
    negotiation.mode = sm::EegProtocolMode::negotiated;
    negotiation.deviceInfo = sm::EegDeviceInfo{
        3, "1.4.2", kRateHz, 8, 24.0, 4500, 0xFF, sm::EegDeviceConfigurationStatus::ok};
    auto started = session->startSession(sm::EegChannelConfiguration::defaultMontage(),
                                         sm::Json::object(), negotiation, std::nullopt, false,
                                         sm::EegSessionInfo{"P01", "30", ""}, 0);
    loop.runUntilIdle();
    if (!started.isDone() || started.hasError()) {
      state.SkipWithError("the session did not start");
      return;
    }

    sm::OpenBciPacketExtractor extractor;
    extractor.configureProtocol(sm::OpenBciPacketProtocol::sermeliqueV1);
    std::optional<sm::OpenBciSample> previous;
    std::int64_t breaks = 0;
    std::uint32_t index = 0;
    std::int64_t seconds = 0;
    std::vector<std::vector<std::uint8_t>> notifications(kNotificationsPerSecond);
    for (auto _ : state) {
      state.PauseTiming();
      for (auto& bytes : notifications) {
        bytes.clear();
        for (int f = 0; f < kFramesPerNotification; ++f) appendFrame(bytes, index++);
      }
      state.ResumeTiming();
      for (const auto& bytes : notifications) {
        sm::EegSampleBatch batch;
        batch.samples = extractor.feed(std::span(bytes));
        for (const auto& sample : batch.samples) {
          if (!sm::classifyEegSequence(previous, sample).isNormal()) ++breaks;
          previous = sample;
        }
        batch.receivedAtMicroseconds = loop.monotonicMicros();
        batches.emit(batch);
        loop.advanceBy(sm::Micros(kNotificationPeriodMicros));
      }
      ++seconds;
    }
    auto stopped = session->stopSession(sm::Json{{"gracefulStopConfirmed", true}});
    loop.runUntilIdle();
    if (breaks != 0) state.SkipWithError("the sample sequence broke");
    if (!stopped.isDone() || stopped.hasError()) state.SkipWithError("the session did not stop");
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(seconds), benchmark::Counter::kIsRate);
    session->dispose();
    loop.runUntilIdle();
  }
  sm::Executors::setBackground(nullptr);
  sm::Executors::setIo(nullptr);
  fs::remove_all(folder);
}
BENCHMARK(BM_NotificationBytesToDisk)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

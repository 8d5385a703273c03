// The device controller's intake, from a notification of the data characteristic to the sample
// batch delivered to its listener: routing, raw statistics, the payload queue, the drain, frame
// decoding, continuity tracking and the batch. Seven frames per notification (28 ms of stream);
// "realtime_x" is the stream time handled per second of work, a multiple of real time (Google
// Benchmark prints it with a "/s" suffix). The controller runs connected to the simulated headset
// on the manual event loop; the headset's own stream is silenced and the bench feeds the frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/service_registry.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "l10n/app_locale_controller.h"
#include "support/eeg_controller_doubles.h"
#include "support/manual_event_loop.h"
#include "support/simulated_headset.h"

namespace {

using namespace std::chrono_literals;
using sm::testing::SimulatedHeadset;

constexpr int kFramesPerNotification = 7;
constexpr double kHeadsetFramesPerSecond = 250.0;

sm::BleBytes notificationOf(std::uint32_t firstIndex) {
  sm::BleBytes payload;
  for (int n = 0; n < kFramesPerNotification; ++n) {
    const std::uint32_t index = firstIndex + static_cast<std::uint32_t>(n);
    const sm::OpenBciAuxBytes aux{static_cast<std::uint8_t>(index >> 24),
                                  static_cast<std::uint8_t>(index >> 16),
                                  static_cast<std::uint8_t>(index >> 8),
                                  static_cast<std::uint8_t>(index),
                                  0,
                                  0};
    const auto frame = SimulatedHeadset::frameBytes(static_cast<int>(index & 0xFF),
                                                    SimulatedHeadset::countsFor(index), aux, 0xC1);
    payload.insert(payload.end(), frame.begin(), frame.end());
  }
  return payload;
}

void BM_NotificationToBatch(benchmark::State& state) {
  sm::ServiceRegistry::instance().put(
      std::make_shared<sm::AppLocaleController>(sm::AppLanguage::en));
  sm::testing::ManualEventLoop loop;
  sm::testing::EegControllerDoubles doubles;
  auto headset = std::make_shared<SimulatedHeadset>();
  auto transport = std::make_shared<sm::PluginBleTransport>(headset);
  auto controller = sm::EegBleController::create(doubles.collaborators(transport));
  controller->onInit();
  loop.advanceBy(100ms);
  controller->connectToDevice(
      {headset->deviceId(), headset->options().advertisedName, headset->options().rssi});
  loop.advanceBy(2s);
  controller->startStream();
  loop.advanceBy(1s);
  headset->setSilent(true);
  loop.advanceBy(100ms);
  if (controller->stage().get() != sm::EegBleStage::streaming) {
    state.SkipWithError("the controller did not reach streaming");
    return;
  }

  std::int64_t delivered = 0;
  auto subscription =
      controller->sampleBatches().listen([&delivered](const sm::EegSampleBatch& batch) {
        delivered += static_cast<std::int64_t>(batch.samples.size());
      });
  std::uint32_t index = headset->nextSampleIndex();
  std::vector<sm::BleBytes> payloads;
  for (int i = 0; i < 1024; ++i) {
    payloads.push_back(notificationOf(index));
    index += kFramesPerNotification;
  }
  std::size_t next = 0;
  for (auto _ : state) {
    headset->notifyNow(sm::EegDeviceProfile::dataCharacteristicUuid, payloads[next]);
    loop.runUntilIdle();
    if (++next == payloads.size()) {
      // Continue the indexes so that every sample stays a normal successor.
      state.PauseTiming();
      for (auto& payload : payloads) {
        payload = notificationOf(index);
        index += kFramesPerNotification;
      }
      next = 0;
      state.ResumeTiming();
    }
  }
  benchmark::DoNotOptimize(delivered);
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kFramesPerNotification / kHeadsetFramesPerSecond,
      benchmark::Counter::kIsRate);
  state.counters["samples"] = static_cast<double>(delivered);
  subscription.cancel();
  controller->onClose();
  loop.advanceBy(60s);
  controller.reset();
  sm::ServiceRegistry::instance().remove<sm::AppLocaleController>();
}
BENCHMARK(BM_NotificationToBatch);

}  // namespace

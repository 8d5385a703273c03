/*
 * Keeps the list of found headsets and runs the platform scan that fills it. A scan begins with
 * beginList() and startPlatformScan(), accept() merges each record into the list, and the end
 * timer calls back to the caller, which does the stopping. The scanner passes itself to the
 * transport on start and stop, so both calls name the same owner.
 */
#include "features/eeg/controller/eeg_device_scanner.h"

#include <algorithm>
#include <utility>

#include "core/errors.h"
#include "core/log.h"
#include "features/eeg/controller/eeg_ble_tracked_call.h"
#include "features/eeg/controller/eeg_call_outcome.h"
#include "features/eeg/protocol/eeg_device_protocol.h"

namespace sm {

namespace {

// A missing signal strength sorts after every real one.
constexpr int kMissingRssiRank = -1000;

}  // namespace

std::shared_ptr<EegDeviceScanner> EegDeviceScanner::create(
    std::shared_ptr<BleTransport> transport) {
  if (!transport) throw ArgumentError("transport", "must not be empty");
  return std::make_shared<EegDeviceScanner>(Passkey{}, std::move(transport));
}

EegDeviceScanner::EegDeviceScanner(Passkey, std::shared_ptr<BleTransport> transport)
    : transport_(std::move(transport)) {}

EegDeviceScanner::~EegDeviceScanner() {
  endTimer_.cancel();
}

void EegDeviceScanner::beginList() {
  endTimer_.cancel();
  devices_.set({});
}

Future<void> EegDeviceScanner::startPlatformScan() {
  return transport_->startScan(this);
}

Future<void> EegDeviceScanner::platformStop() {
  return transport_->stopScan(this);
}

Future<void> EegDeviceScanner::stopPlatformScan() {
  auto self = shared_from_this();
  auto stopping = settleOutcome(waitForEegBleTimeout(platformStop(), "scan stop"));
  const auto stopped = co_await stopping;
  if (!stopped.ok()) logLine("Unable to stop EEG scan: " + errorText(stopped.error));
}

void EegDeviceScanner::endAfterScanPeriod(std::function<void()> onElapsed) {
  // Arming again replaces the earlier timer, so at most one end is pending.
  endTimer_.cancel();
  endTimer_ = EventLoop::current().startTimer(kEegScanPeriod, std::move(onElapsed));
}

void EegDeviceScanner::cancelEnd() {
  endTimer_.cancel();
  endTimer_ = TimerHandle();
}

void EegDeviceScanner::accept(const BleDiscoveredDevice& device) {
  if (!EegDeviceProfile::isPreferredDevice(device.name)) return;
  // Works on a copy and sets it once at the end, so observers see the list only after it is merged
  // and sorted.
  auto list = devices_.get();
  auto existing = std::find_if(list.begin(), list.end(), [&](const EegFoundDevice& known) {
    return known.deviceId == device.deviceId;
  });
  if (existing != list.end()) {
    *existing = device;
  } else {
    list.push_back(device);
  }
  // Strengths of -60, none and -45 end up as -45, -60, none. The stable sort leaves headsets of
  // equal strength in their previous order, so they do not swap places with each new record.
  std::stable_sort(list.begin(), list.end(), [](const EegFoundDevice& a, const EegFoundDevice& b) {
    return a.rssi.value_or(kMissingRssiRank) > b.rssi.value_or(kMissingRssiRank);
  });
  devices_.set(std::move(list));
}

}  // namespace sm

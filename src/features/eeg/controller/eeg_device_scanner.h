// EegDeviceScanner: the EEG device controller's scan. It owns the platform scan on the shared
// transport (the scanner is the scan's owner there), the list of found headsets (preferred
// names only, strongest signal first, a missing signal last) and the timer that ends a scan
// after kEegScanPeriod. The controller decides when a scan may start and what the stage says.
// Runs on the current event loop.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "bluetooth/ble_client.h"
#include "bluetooth/ble_transport.h"
#include "core/event_loop.h"
#include "core/event_stream.h"
#include "core/future.h"

namespace sm {

using namespace std::chrono_literals;

inline constexpr Micros kEegScanPeriod = 10s;

// A found headset: the scan record as the client reported it.
using EegFoundDevice = BleDiscoveredDevice;

class EegDeviceScanner : public std::enable_shared_from_this<EegDeviceScanner> {
 public:
  static std::shared_ptr<EegDeviceScanner> create(std::shared_ptr<BleTransport> transport);
  struct Passkey {};
  EegDeviceScanner(Passkey, std::shared_ptr<BleTransport> transport);
  ~EegDeviceScanner();
  EegDeviceScanner(const EegDeviceScanner&) = delete;
  EegDeviceScanner& operator=(const EegDeviceScanner&) = delete;

  // A new scan: the list starts empty and an earlier end timer is cancelled.
  void beginList();
  // Starts the platform scan; raises the transport's refusal.
  Future<void> startPlatformScan();
  // Stops the platform scan, bounded like a client call (a stop that never answers must not
  // hold a connect); a failure is logged. Never fails.
  Future<void> stopPlatformScan();
  // The transport's own stop future, unbounded (the caller bounds it).
  Future<void> platformStop();
  // Runs `onElapsed` once the scan period has passed, unless cancelled first.
  void endAfterScanPeriod(std::function<void()> onElapsed);
  void cancelEnd();

  // One scan record: a preferred headset enters or updates the list.
  void accept(const BleDiscoveredDevice& device);
  const Observable<std::vector<EegFoundDevice>>& devices() const { return devices_; }

 private:
  std::shared_ptr<BleTransport> transport_;
  Observable<std::vector<EegFoundDevice>> devices_{{}};
  TimerHandle endTimer_;
};

}  // namespace sm

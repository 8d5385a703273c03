// BleController: the link to the PPG and motion sensor.
//
// The PPG connect screen creates it and registers it in the service registry (which runs
// onInit()); the measure screen works with the same instance. It finds candidates through the
// shared transport (this controller is the scan owner while its scan runs; the EEG headset stays
// out of the list by its name), connects one device, prepares it (service discovery, MTU,
// required and optional notifications, write type), sends the sensor's UART text commands one
// after another, and parses the PPG data notifications into the sample and battery queues that
// the measurement drains. It holds no recording, timing or display logic.
//
// Contract:
// - Everything runs on the current event loop; every operation answers through a Future and
//   never throws synchronously.
// - Readiness: each cycle (a connect, or a connected event after an attempt that ended without
//   readiness) has one outcome and one attempt number. It ends ready, failed (connect failure,
//   lost link, preparation failure, explicit disconnect) or superseded. Every suspension point of
//   the preparation re-checks the attempt, the selected device and the connected status; a stale
//   run ends without touching state.
// - Every client call the controller waits for is bounded: 20 s for GATT calls ("Timed out
//   during PPG BLE <label>"), 5 s for the MTU request, the client's own default plus a margin for
//   connect. A hung platform call therefore fails its step instead of jamming the discovery slot
//   or the command chain.
// - UART commands run strictly one at a time in queue order; a failed command fails only its own
//   future.
// - A notification the parser cannot use is counted in rejectedPacketCount and dropped.
// - The object is held by std::shared_ptr and each coroutine keeps it alive while suspended;
//   shutdown() runs once, and onClose() cancels the subscriptions and starts it.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/ble_client.h"
#include "bluetooth/ble_transport.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "core/service_registry.h"
#include "core/stopwatch.h"
#include "features/ppg/ppg_ble_exception.h"
#include "features/ppg/ppg_sample_queues.h"

namespace sm {

using namespace std::chrono_literals;

// The bound on each GATT call the controller waits for.
inline constexpr Micros kPpgBleCallBound = 20s;
inline constexpr std::string_view kPpgBleTimeoutPrefix = "Timed out during PPG BLE ";
// The controller gives connect no time-out of its own; its wait ends a little after the
// client's default would have.
inline constexpr Micros kPpgConnectWaitBound = kBleClientDefaultConnectTimeout + 5s;
inline constexpr Micros kPpgMtuRequestTimeout = 5s;
inline constexpr Micros kPpgReadinessWait = 10s;

enum class BleConnectStatus { disconnected, connecting, connected, disconnecting };
// "BleConnectStatus." followed by the member name.
std::string bleConnectStatusText(BleConnectStatus status);

using PpgFoundDevice = BleDiscoveredDevice;

// Whether an advertised name belongs to a PPG sensor: it contains the name filter and not the
// EEG headset's "sermelique eeg" (both compared trimmed and lower-cased); no name never does.
bool isPpgCandidateName(const std::optional<std::string>& name,
                        std::string_view nameFilter = "Sermelique");

class BleController final : public InitializableService,
                            public ClosableService,
                            public std::enable_shared_from_this<BleController> {
 public:
  // Over the process-wide transport when none is given.
  static std::shared_ptr<BleController> create(std::shared_ptr<BleTransport> transport = nullptr);

  ~BleController() override = default;
  BleController(const BleController&) = delete;
  BleController& operator=(const BleController&) = delete;

  void onInit() override;
  void onClose() override;

  // Empties the list and starts the transport scan with this controller as owner; it runs until
  // stopScan, a connect or the shutdown. Fails with the permission request's failure (as a
  // PpgBleException) or the transport's error.
  Future<void> startScan();
  // Stops this controller's own scan; nothing when it started none.
  Future<void> stopScan();

  // Begins a readiness cycle and connects; completes when the connect returned or failed.
  // Never fails: a failure becomes the readiness outcome.
  Future<void> connectToDevice(PpgFoundDevice device);
  // Runs, or joins, the discovery-and-preparation run.
  Future<void> discoverServices(std::string deviceId);
  // Completes when the device is ready for commands; fails with the reason.
  Future<void> waitUntilReady();

  // Queues the UTF-8 text on the command chain; fails with the write's PpgBleException or the
  // readiness failure.
  Future<void> writeCMDChecked(std::string command);
  // Queues the text (each UTF-16 code unit cut to its low byte) and waits; never fails, a
  // failure is logged "Write Error: ".
  Future<void> writeCMDToDevice(std::string command);

  // Disconnects the selected device; the transport's failure is raised after the local state
  // was reset.
  Future<void> disconnectFromDevice();
  // Runs once; every call returns the same future. Never fails.
  Future<void> shutdown();

  const Observable<std::vector<PpgFoundDevice>>& devices() const { return devices_; }
  const std::optional<PpgFoundDevice>& selectedDevice() const { return selectedDevice_; }
  const Observable<BleConnectStatus>& status() const { return status_; }
  const Observable<bool>& isReady() const { return isReady_; }
  const std::exception_ptr& lastFailure() const { return lastFailure_; }
  BleWriteType writeMode() const { return writeMode_; }
  // Notifications of the PPG data characteristic that were not a usable packet.
  const Observable<int>& rejectedPacketCount() const { return rejectedPacketCount_; }

  // The intake, emptied by the measurement's drain.
  PpgSampleQueues& sampleQueues() { return samples_; }
  std::deque<double>& batteryQueue() { return battery_; }
  // Arrival times are its elapsed microseconds.
  const Stopwatch& arrivalClock() const { return arrivalClock_; }

 private:
  struct Passkey {};

 public:
  BleController(Passkey, std::shared_ptr<BleTransport> transport);

 private:
  void handleScanResult(const BleDiscoveredDevice& device);
  void handleConnectionChange(const BleConnectionEvent& event);
  void handleValueChange(const BleValueEvent& event);

  void beginReadinessCycle();
  void failReadiness(std::exception_ptr error);
  void forgetServices();
  bool isAttemptCurrent(std::uint64_t attempt, const std::string& deviceId) const;
  void ensureAttemptCurrent(std::uint64_t attempt, const std::string& deviceId) const;

  Future<void> runStartScan();
  Future<void> runConnect(PpgFoundDevice device, std::uint64_t connectRequest);
  Future<void> discoverAndPrepare(std::string deviceId, std::uint64_t attempt);
  Future<void> prepareSteps(std::string deviceId, std::uint64_t attempt);
  Future<void> enableOptionalNotifications(std::string deviceId, std::uint64_t attempt,
                                           std::string skippedCharacteristic);

  struct CommandTarget {
    std::string deviceId;
    std::string serviceUuid;
    std::string characteristicUuid;
    BleWriteType writeMode = BleWriteType::withResponse;
  };
  CommandTarget requireCommandTarget() const;
  Future<void> queueCommand(BleBytes bytes, std::string command);
  Future<void> writeCommand(BleBytes bytes, std::string command);
  Future<void> logCommandFailure(Future<void> command);
  Future<void> runDisconnect();
  Future<void> runShutdown();

  std::shared_ptr<BleTransport> transport_;
  Subscription scanSubscription_;
  Subscription connectionSubscription_;
  Subscription valueSubscription_;

  Observable<std::vector<PpgFoundDevice>> devices_{{}};
  std::optional<PpgFoundDevice> selectedDevice_;
  Observable<BleConnectStatus> status_{BleConnectStatus::disconnected};
  Observable<bool> isReady_{false};
  bool scanStarted_ = false;  // this controller started the transport scan that may still run
  std::string nameFilter_ = "Sermelique";
  std::optional<Future<void>> shutdownRun_;
  std::exception_ptr lastFailure_;  // what ended the last readiness attempt
  Promise<void> readyOutcome_;      // the current readiness attempt's outcome
  std::uint64_t readinessAttempt_ = 0;
  std::uint64_t connectRequest_ = 0;  // tells a late connect failure from the current connect
  std::optional<Future<void>> discovery_;
  OperationChain commandChain_;

  // The connection profile, resolved by the last successful preparation.
  std::vector<BleService> services_;
  std::optional<std::string> uartService_;
  std::optional<std::string> uartWriteCharacteristic_;
  BleWriteType writeMode_ = BleWriteType::withResponse;

  Stopwatch arrivalClock_;
  PpgSampleQueues samples_;
  std::deque<double> battery_;
  Observable<int> rejectedPacketCount_{0};
};

}  // namespace sm

// SimulatedHeadset: a BleClient that plays the EEG headset's firmware on the current (manual)
// event loop, for tests of everything that talks BLE.
//
// It advertises itself (and a few foreign devices) while a scan runs, accepts one connection,
// offers the Nordic UART service and the headset's own service (IMU data, IMU information line,
// power status), answers the single-byte commands ('I' device-info line for protocol versions 1
// to 3, or silence for legacy firmware; 'm' channel mask; 'b' start; 's' stop in each answer
// form) and streams 33-byte frames at 250 Hz, several to a notification, in either dialect, with
// IMU packets beside them while IMU notifications are on. Values reach the registered callbacks
// only for characteristics whose notifications are switched on, as on a real link.
//
// Every call answers after a short virtual latency, as an event-loop task. Tests script faults
// through the options (missing services, characteristic properties, answer forms) and the inject
// and call-fault methods (silence, gaps, duplicates, reordering, garbage, bad stop bytes,
// malformed answers, a dropped link, calls that fail or hang). Every call is logged for asserts.
// A hung call keeps its future pending until answerHungCalls() or failHungCalls(), or forever
// once abandonHungCalls() drops it (its future then has no producer left).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/ble_client.h"
#include "core/event_loop.h"
#include "features/device/power_status.h"
#include "features/eeg/protocol/open_bci_sample.h"
#include "simulated_ble_device.h"

namespace sm::testing {

// How the firmware answers 's'. automatic: version 1 and legacy firmware say nothing, version 2
// sends the bare "ACK,S", version 3 the four-field answer with the final counters.
enum class SimulatedStopAnswer { automatic, silent, bare, withCounters };
// automatic: the headset dialect (stop byte 0xC1, index and drop count in the aux bytes) when the
// firmware speaks a protocol version, the generic one (stop byte 0xC0, opaque aux) otherwise.
enum class SimulatedFrameDialect { automatic, generic, headset };

struct SimulatedHeadsetOptions {
  // Advertising.
  std::string deviceId = "C0:FF:EE:00:00:01";
  std::optional<std::string> advertisedName = std::string("Sermelique EEG 01");
  std::optional<int> rssi = -52;
  std::vector<BleDiscoveredDevice> foreignDevices = {
      {"11:22:33:44:55:66", std::string("Fitness Band"), -70},
      {"22:33:44:55:66:77", std::nullopt, std::nullopt},
  };
  Micros advertisingInterval = std::chrono::milliseconds(100);
  BleAvailability availability = BleAvailability::poweredOn;

  // Firmware: none means legacy firmware that answers neither 'I' nor 'm'.
  std::optional<int> protocolVersion = 3;
  std::string firmwareVersion = "1.4.2";
  int sampleRateHz = 250;
  int channelCount = 8;
  std::string gainText = "24";
  int referenceVoltageMillivolts = 4500;
  std::string configurationStatus = "OK";
  int activeChannelMask = 0xFF;
  SimulatedStopAnswer stopAnswer = SimulatedStopAnswer::automatic;
  SimulatedFrameDialect frameDialect = SimulatedFrameDialect::automatic;
  std::optional<std::string> startErrorCode;    // 'b' answers "ERR,B,<code>" and streams nothing
  std::optional<std::string> maskRejectReason;  // 'm' answers "ERR,M,<reason>"
  std::optional<int> appliedMaskOverride;       // 'm' applies (and acknowledges) this mask instead
  std::string lineEnd = "\r\n";
  std::uint32_t firstSampleIndex = 0;
  bool restartIndexOnStart = false;  // each 'b' starts again at firstSampleIndex
  int framesPerNotification = 5;
  // Cuts every notification into pieces of at most this many bytes (0: no cut), so frames and
  // answer lines arrive split across notifications.
  std::size_t maxNotificationBytes = 0;
  // The channel counts of one device sample index, in place of the built-in pattern (whose
  // steep ramps read as a weak contact) when set.
  std::function<EegChannelCounts(std::uint32_t sampleIndex)> eegCounts;
  // Frames still on their way when 's' arrives, sent before the stop answer.
  int framesAfterStop = 0;
  Micros answerLatency = std::chrono::milliseconds(10);

  // GATT.
  bool hasUartService = true;
  bool hasSermeliqueService = true;
  bool hasImuData = true;
  bool hasImuInfo = true;
  bool hasPower = true;
  BleCharacteristicProperties txProperties{.notify = true};
  BleCharacteristicProperties rxProperties{.write = true, .writeWithoutResponse = true};
  bool upperCaseUuids = false;  // reports every UUID in upper case
  int grantedMtu = 247;
  Micros callLatency = std::chrono::milliseconds(5);
  Micros connectLatency = std::chrono::milliseconds(50);
  bool answersConnect = true;  // false: connect fails after its time-out, as out of range
  // When the connected event follows the connect's completion: 0 reports it just before the
  // connect completes, in the same task; a delay reports it that much later; none never.
  std::optional<Micros> connectedEventDelay = Micros(0);

  // IMU and power.
  std::string imuInfoLine = "SM_IMU,1,BMI270,100,4,122,500,17500,OK";
  int imuSamplesPerPacket = 10;
  Micros imuPacketInterval = std::chrono::milliseconds(100);
  // The raw IMU values of one sample index, in place of the built-in pattern (which never
  // reaches a motion threshold) when set.
  std::function<std::array<std::int16_t, 6>(std::uint32_t imuIndex)> imuValues;
  BleBytes powerValue = {kPowerPacketType, 80, 0x0F, 0xA0, 0x00, 0x00};  // 80 %, 4000 mV, battery
};

class SimulatedHeadset final : public SimulatedBleDevice {
 public:
  // The frame period at 250 Hz, in microseconds.
  static constexpr std::int64_t kFramePeriodMicros = 4000;

  explicit SimulatedHeadset(SimulatedHeadsetOptions options = {});
  ~SimulatedHeadset() override;

  // May be changed between steps; GATT options take effect at the next discovery.
  SimulatedHeadsetOptions& options() { return options_; }
  const std::string& deviceId() const override { return options_.deviceId; }

  // BleClient.
  Future<BleAvailability> availability() override;
  Future<void> startScan() override;
  Future<void> stopScan() override;
  Future<void> connect(const std::string& deviceId, std::optional<Micros> timeout) override;
  Future<void> disconnect(const std::string& deviceId) override;
  Future<std::vector<BleService>> discoverServices(const std::string& deviceId) override;
  Future<int> requestMtu(const std::string& deviceId, int mtu) override;
  Future<void> setNotificationMode(const std::string& deviceId, const std::string& serviceUuid,
                                   const std::string& characteristicUuid,
                                   BleNotificationMode mode) override;
  Future<BleBytes> read(const std::string& deviceId, const std::string& serviceUuid,
                        const std::string& characteristicUuid) override;
  Future<void> write(const std::string& deviceId, const std::string& serviceUuid,
                     const std::string& characteristicUuid, const BleBytes& value,
                     BleWriteType type) override;

  // What happened (the call log and call faults come with SimulatedBleDevice).
  // Command bytes received on the RX characteristic, one entry per write.
  const std::vector<BleBytes>& commandWrites() const { return commandWrites_; }
  bool isScanning() const { return scanning_; }
  bool isConnected() const { return connected_; }
  bool isStreaming() const { return streaming_; }
  BleNotificationMode notificationMode(std::string_view characteristicUuid) const;
  int appliedChannelMask() const { return options_.activeChannelMask; }
  std::uint32_t nextSampleIndex() const { return nextIndex_; }
  std::uint16_t firmwareDropCount() const { return dropCount_; }
  std::int64_t framesSent() const { return framesSent_; }
  int notificationsSent() const { return notificationsSent_; }

  // Link and adapter faults.
  // The link goes down as if out of range: streaming stops and a disconnect event follows (as an
  // event-loop task) with the error text, or none.
  void dropLink(std::optional<std::string> error = std::string("Device disconnected"));
  void setAvailability(BleAvailability availability);  // reports the change
  // Reports a connection event of the headset as the platform would, without any state change
  // (stray or repeated events).
  void injectConnectionEvent(bool connected, std::optional<std::string> error = std::nullopt);

  // Stream faults, applied to the frames still to come.
  void setSilent(bool silent) { silent_ = silent; }       // no frames, the index stands still
  void skipSamples(int count) { skipPending_ += count; }  // a gap: indexes lost on the air
  void addFirmwareDrops(int count);                       // the firmware skips and counts them
  void duplicateNextFrames(int count = 1) { duplicatesPending_ += count; }
  void swapNextFrames() { swapPending_ = true; }  // the next two frames trade places
  void corruptNextStopBytes(int count, std::uint8_t stopByte);
  void injectGarbage(BleBytes bytes);  // prefixed to the next frame notification
  // The next answer to this command byte ('I', 'm' or 's') is this exact line (line end added).
  void overrideNextAnswer(std::uint8_t command, std::string line);

  // Sends bytes at once on one of the headset's characteristics, as a notification (only when
  // that characteristic's notifications are on). Returns false when nothing was sent.
  bool notifyNow(std::string_view characteristicUuid, const BleBytes& value);
  // Replaces the power value; notifies it when power notifications are on.
  void setPowerValue(BleBytes value);

  // The frame content: deterministic counts per device sample index, and the 33 bytes.
  static EegChannelCounts countsFor(std::uint32_t sampleIndex);
  static BleBytes frameBytes(int sampleNumber, const EegChannelCounts& counts,
                             const OpenBciAuxBytes& aux, std::uint8_t stopByte);
  // The raw IMU values of one IMU sample index.
  static std::array<std::int16_t, 6> imuValuesFor(std::uint32_t imuIndex);

 private:
  std::string reported(std::string_view uuid) const;
  void requireConnected(const std::string& deviceId) const;
  void requireCharacteristic(std::string_view serviceUuid, std::string_view characteristicUuid,
                             const BleCharacteristicProperties& required) const;
  std::optional<BleCharacteristic> findCharacteristic(std::string_view serviceUuid,
                                                      std::string_view characteristicUuid) const;
  std::vector<BleService> services() const;

  void advertise();
  void goDown();
  void emitValue(std::string_view characteristicUuid, const BleBytes& value);
  BleBytes framesPayload(int frameCount);
  void handleCommandBytes(const BleBytes& bytes);
  void handleCommand(std::uint8_t command, std::optional<std::uint8_t> argument);
  void sendAnswer(std::string line);
  std::string deviceInfoLine() const;
  bool headsetDialect() const;
  void startStreaming();
  void stopStreaming();
  void streamTick();
  BleBytes nextFrame();
  void imuTick();

  SimulatedHeadsetOptions options_;
  std::vector<BleBytes> commandWrites_;
  // By lower-case characteristic UUID.
  std::map<std::string, BleNotificationMode, std::less<>> modes_;

  bool scanning_ = false;
  bool connected_ = false;
  bool streaming_ = false;
  // The stream's own clock: when it started, and how many frame periods the ticks have covered.
  std::int64_t streamStartMicros_ = 0;
  std::int64_t framesDue_ = 0;
  // A late tick catches up at most this many notifications (one second at the defaults); a loop
  // stalled for longer loses the rest, as a radio's queue would.
  static constexpr std::int64_t kMaxCatchUpNotifications = 50;
  TimerHandle advertisingTimer_;
  TimerHandle streamTimer_;
  TimerHandle imuTimer_;
  std::optional<std::uint8_t> pendingMaskCommand_;  // 'm' seen, mask byte still to come
  std::map<std::uint8_t, std::deque<std::string>> answerOverrides_;

  // Stream state.
  std::uint32_t nextIndex_ = 0;
  int sampleNumber_ = 0;
  std::uint16_t dropCount_ = 0;
  std::int64_t framesSent_ = 0;
  int notificationsSent_ = 0;
  bool silent_ = false;
  int skipPending_ = 0;
  int duplicatesPending_ = 0;
  bool swapPending_ = false;
  std::optional<BleBytes> heldFrame_;
  int badStopBytesPending_ = 0;
  std::uint8_t badStopByte_ = 0xC5;
  BleBytes garbagePending_;
  std::uint32_t imuIndex_ = 0;
  bool imuFirstPending_ = true;
};

}  // namespace sm::testing

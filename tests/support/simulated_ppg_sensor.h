// SimulatedPpgSensor: a BleClient that plays the PPG and motion sensor's firmware on the current
// (manual) event loop, for tests of the PPG path and for the simulated-device build of the
// application (construct one and install it as the platform client; its defaults are a working
// sensor).
//
// It advertises itself (beside the EEG headset's name and an unnamed device) while a scan runs,
// accepts one connection, offers the Nordic UART service, the PPG service with its data
// characteristic and the standard Battery Service, and understands the text commands: once
// "set POWER_1V8 1" and "set ppg_enable 1" are followed by "setup ppg" it sends one sample packet
// every 20 ms (PPG, accelerometer, gyroscope, magnetometer, 16-bit sequence number) and a "BATT"
// packet every batteryInterval; "set ppg_enable 0" and "setup ppg" stop it; "reboot" drops the
// link. Values reach the callbacks only while the PPG data notifications are on.
//
// Faults: silence, garbage and short packets, gaps in the sequence numbers, a dropped link, and
// (from SimulatedBleDevice) calls that fail or hang.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bluetooth/ble_client.h"
#include "core/event_loop.h"
#include "simulated_ble_device.h"

namespace sm::testing {

struct SimulatedPpgSample {
  double ppg = 0;
  std::array<float, 3> acc{};
  std::array<float, 3> gyro{};
  std::array<float, 3> mag{};
};

struct SimulatedPpgSensorOptions {
  // Advertising.
  std::string deviceId = "D0:0D:00:00:00:02";
  std::optional<std::string> advertisedName = std::string(" SERMELIQUE-PPG 01 ");
  std::optional<int> rssi = -48;
  std::vector<BleDiscoveredDevice> foreignDevices = {
      {"C0:FF:EE:00:00:01", std::string("Sermelique EEG 01"), -52},
      {"22:33:44:55:66:77", std::nullopt, std::nullopt},
  };
  Micros advertisingInterval = std::chrono::milliseconds(100);

  // GATT.
  bool hasUartService = true;
  bool hasUartWrite = true;
  bool hasPpgService = true;
  bool hasPpgData = true;
  bool hasBatteryService = true;
  BleCharacteristicProperties uartWriteProperties{.write = true, .writeWithoutResponse = true};
  BleCharacteristicProperties ppgDataProperties{.notify = true};
  bool upperCaseUuids = false;  // reports every UUID in upper case
  int grantedMtu = 247;
  Micros callLatency = std::chrono::milliseconds(5);
  Micros connectLatency = std::chrono::milliseconds(50);
  bool answersConnect = true;  // false: connect fails after its time-out, as out of range
  // When the connected event follows the connect's completion (0: in the same task; none: never).
  std::optional<Micros> connectedEventDelay = Micros(0);

  // Firmware.
  Micros samplePeriod = std::chrono::milliseconds(20);
  std::size_t packetBytes = 22;  // 20: no sequence number
  std::uint16_t firstSequence = 0;
  double batteryPercent = 87;
  Micros batteryInterval = std::chrono::seconds(1);
  // The sample of one sequence index, in place of the built-in 1.2 Hz pulse when set.
  std::function<SimulatedPpgSample(std::uint32_t index)> sampleAt;
};

class SimulatedPpgSensor final : public SimulatedBleDevice {
 public:
  explicit SimulatedPpgSensor(SimulatedPpgSensorOptions options = {});
  ~SimulatedPpgSensor() override;

  SimulatedPpgSensorOptions& options() { return options_; }
  const std::string& deviceId() const override { return options_.deviceId; }
  BleDiscoveredDevice foundDevice() const {
    return {options_.deviceId, options_.advertisedName, options_.rssi};
  }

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

  // What happened.
  const std::vector<std::string>& commandsReceived() const { return commands_; }
  bool isScanning() const { return scanning_; }
  bool isConnected() const { return connected_; }
  bool isStreaming() const { return streaming_; }
  BleNotificationMode notificationMode(std::string_view characteristicUuid) const;
  std::int64_t samplesSent() const { return samplesSent_; }

  // Faults.
  void dropLink(std::optional<std::string> error = std::string("Device disconnected"));
  void setSilent(bool silent) { silent_ = silent; }       // no packets; the sequence stands still
  void skipSamples(int count) { skipPending_ += count; }  // numbers lost on the air
  // Sends bytes now on the PPG data characteristic (when its notifications are on).
  bool notifyNow(const BleBytes& value);

  // The packets as the firmware sends them.
  static BleBytes samplePacket(const SimulatedPpgSample& sample, std::uint16_t sequence,
                               std::size_t packetBytes = 22);
  static BleBytes batteryPacket(int percent);
  // Single to IEEE 754 half precision, rounded to nearest (normal range and zero).
  static std::uint16_t halfFromFloat(float value);
  // The built-in signal: a 1.2 Hz pulse on the PPG, gravity on the accelerometer.
  static SimulatedPpgSample pulseSample(std::uint32_t index);

 private:
  std::string reported(std::string_view uuid) const;
  std::vector<BleService> services() const;
  void requireConnected(const std::string& deviceId) const;
  bool hasCharacteristic(std::string_view serviceUuid, std::string_view characteristicUuid,
                         const BleCharacteristicProperties& required) const;
  void advertise();
  void goDown();
  void handleCommandText(const std::string& text);
  void applySetup();
  void startStreaming();
  void stopStreaming();
  void sampleTick();
  void batteryTick();

  SimulatedPpgSensorOptions options_;
  std::map<std::string, BleNotificationMode> modes_;  // by lower-case characteristic UUID
  std::vector<std::string> commands_;
  std::string pendingText_;  // command bytes not yet ended by a line feed
  bool scanning_ = false;
  bool connected_ = false;
  bool streaming_ = false;
  bool powered_ = false;
  bool ppgEnabled_ = false;
  bool silent_ = false;
  int skipPending_ = 0;
  std::uint32_t index_ = 0;
  std::int64_t samplesSent_ = 0;
  TimerHandle advertisingTimer_;
  TimerHandle sampleTimer_;
  TimerHandle batteryTimer_;
};

}  // namespace sm::testing

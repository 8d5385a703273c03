// The PPG and motion sensor's BLE profile and text commands, and the parser of its notifications.
//
// The sensor sends one sample per notification of its PPG data characteristic (PPG value,
// accelerometer, gyroscope and magnetometer triples, optionally a 16-bit sequence number) and,
// on the same characteristic, battery packets that begin with "BATT". The parser never throws:
// a value it cannot use comes back as a rejected packet with the reason, so the controller counts
// it and the event loop carries on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>

namespace sm {

namespace ppg_profile {
// UUIDs in lower case; discovered UUIDs are lower-cased before they are compared.
inline constexpr std::string_view kUartServiceUuid = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view kUartWriteCharacteristicUuid =
    "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view kUartNotifyCharacteristicUuid =
    "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
inline constexpr std::string_view kPpgServiceUuid = "00001000-0000-1000-8000-00805f9b34fb";
inline constexpr std::string_view kPpgDataCharacteristicUuid =
    "00001100-0000-1000-8000-00805f9b34fb";
inline constexpr std::string_view kBatteryServiceUuid = "0000180f-0000-1000-8000-00805f9b34fb";
inline constexpr std::string_view kBatteryLevelCharacteristicUuid =
    "00002a19-0000-1000-8000-00805f9b34fb";

// The sensor's product name; the EEG headset shares it and is told apart by "sermelique eeg".
inline constexpr std::string_view kDeviceNameFilter = "Sermelique";
inline constexpr std::string_view kExcludedNamePart = "sermelique eeg";

// Text commands (every one begins and ends with a line feed).
inline constexpr std::string_view kPowerOnCommand = "\nset POWER_1V8 1\n";
inline constexpr std::string_view kPpgEnableCommand = "\nset ppg_enable 1\n";
inline constexpr std::string_view kPpgDisableCommand = "\nset ppg_enable 0\n";
inline constexpr std::string_view kSetupPpgCommand = "\nsetup ppg\n";
inline constexpr std::string_view kRebootCommand = "\nreboot\n";
}  // namespace ppg_profile

// Shortest sample or battery packet; a sample carries its sequence number from this length on.
inline constexpr std::size_t kPpgMinimumPacketBytes = 20;
inline constexpr std::size_t kPpgSequencedPacketBytes = 22;
inline constexpr int kPpgMaxBatteryPercent = 100;

using PpgTriple = std::array<double, 3>;

// One sample packet as the sensor sent it.
struct PpgPacketSample {
  double ppg = 0;  // unsigned 16-bit reading, as received
  PpgTriple acc{};
  PpgTriple gyro{};
  PpgTriple mag{};
  std::optional<int> sequence;  // 0..65535, none in a packet shorter than 22 bytes

  bool operator==(const PpgPacketSample&) const = default;
};

// One battery packet: the percentage, clamped to 100.
struct PpgBatteryReading {
  double percent = 0;
  bool operator==(const PpgBatteryReading&) const = default;
};

enum class PpgPacketIssue { tooShort };
// "PPG packet shorter than 20 bytes".
std::string_view ppgPacketIssueText(PpgPacketIssue issue);

using PpgPacket = std::variant<PpgPacketSample, PpgBatteryReading, PpgPacketIssue>;

// Reads one notification of the PPG data characteristic. Bytes past the sequence number (and
// the unused battery fields) are not read. Never throws.
PpgPacket parsePpgPacket(std::span<const std::uint8_t> bytes);

// IEEE 754 half precision to single precision, bit for bit: zero, infinities and NaNs keep their
// kind, normal values convert exactly; a subnormal half keeps exponent 0 unscaled (its value is
// negligibly small).
float convertFloat16ToFloat32(std::uint16_t half);

}  // namespace sm

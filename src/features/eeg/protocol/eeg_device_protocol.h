// The headset's BLE profile and its text command protocol.
//
// EegDeviceProfile names the services and characteristics (UUIDs in lower case), the advertised
// name that marks the headset, the single-byte commands and the prefixes by which each command's
// answer line is recognised among the binary frames on the data characteristic. The answer
// parsers turn one trimmed answer line into a value or raise a FormatError with a fixed text;
// EegDeviceInfo is what the headset reported, EegDeviceNegotiation what the controller made of it.
// Both are written into every recording as JSON, keys in a fixed order. Nothing here keeps state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace sm {

struct EegDeviceProfile {
  // Nordic UART Service: commands go to RX, frames and answer lines arrive on TX.
  static constexpr std::string_view uartServiceUuid = "6e400001-b5a3-f393-e0a9-e50e24dcca9e";
  static constexpr std::string_view commandCharacteristicUuid =
      "6e400002-b5a3-f393-e0a9-e50e24dcca9e";
  static constexpr std::string_view dataCharacteristicUuid = "6e400003-b5a3-f393-e0a9-e50e24dcca9e";
  // The headset's own service: IMU data, IMU information line and power status.
  static constexpr std::string_view sermeliqueServiceUuid = "0a6f7365-9a5d-9fb1-c6e7-9d2c6c351c5d";
  static constexpr std::string_view imuDataCharacteristicUuid =
      "4b7d0002-2f9c-4bf9-a1d6-1e5f1d172e9e";
  static constexpr std::string_view imuInfoCharacteristicUuid =
      "4b7d0003-2f9c-4bf9-a1d6-1e5f1d172e9e";
  static constexpr std::string_view powerStatusCharacteristicUuid =
      "4b7d0004-2f9c-4bf9-a1d6-1e5f1d172e9e";

  // Compared case-insensitively against the advertised name.
  static constexpr std::string_view preferredNameFragment = "Sermelique EEG";

  // Command bytes written to the command characteristic.
  static constexpr std::uint8_t deviceInfoCommand = 0x49;       // 'I'
  static constexpr std::uint8_t channelMaskCommandByte = 0x6D;  // 'm', followed by the mask
  static constexpr std::uint8_t startStreamingCommand = 0x62;   // 'b'
  static constexpr std::uint8_t stopStreamingCommand = 0x73;    // 's'

  // Prefixes that recognise each command's answer line.
  static constexpr std::string_view deviceInfoPrefix = "SM_EEG,";
  static constexpr std::string_view channelMaskAckPrefix = "ACK,M,";
  static constexpr std::string_view channelMaskErrorPrefix = "ERR,M,";
  static constexpr std::string_view stopAckPrefix = "ACK,S";
  static constexpr std::string_view startErrorPrefix = "ERR,B,";
  // The bare stop acknowledgement (compared after trimming).
  static constexpr std::string_view bareStopAck = "ACK,S";

  static constexpr std::uint8_t lineFeed = 0x0A;
  static constexpr std::uint8_t carriageReturn = 0x0D;
  // A pending answer that grows beyond this without a complete line is an error.
  static constexpr std::size_t maxPendingAnswerBytes = 512;

  // True when the advertised name (none counts as empty) contains the fragment, ignoring case.
  static bool isPreferredDevice(std::optional<std::string_view> advertisedName);
  // Bytes 0x6D, mask. A mask outside 1..255 is an argument error on "mask".
  static std::vector<std::uint8_t> channelMaskCommand(int mask);
  // UUIDs are compared in lower case.
  static bool sameUuid(std::string_view a, std::string_view b);
};

// True when every character is printable ASCII (32..126): only such lines are answer lines.
bool isPrintableAnswerLine(std::string_view line);

// The code of a start-error line "ERR,B,<code>" with code matching ^[A-Z0-9_]+$, tested on the
// line as it stands (without its line end); none for anything else.
std::optional<std::string> parseStartErrorCode(std::string_view line);

// Upper-case hexadecimal, at least two digits: 15 -> "0F", 255 -> "FF".
std::string eegChannelMaskHex(int mask);

enum class EegDeviceConfigurationStatus { ok, error };
// "ok" / "error" (the member names stored in JSON).
std::string_view eegDeviceConfigurationStatusName(EegDeviceConfigurationStatus status);

struct EegDeviceInfo {
  std::int64_t protocolVersion = 0;
  std::string firmwareVersion;
  std::int64_t sampleRateHz = 0;
  std::int64_t channelCount = 0;
  double gain = 0;
  std::int64_t referenceVoltageMillivolts = 0;
  int activeChannelMask = 0;
  EegDeviceConfigurationStatus configurationStatus = EegDeviceConfigurationStatus::ok;

  // Parses the nine-field "SM_EEG,..." line; FormatError on any breach.
  static EegDeviceInfo parse(std::string_view line);

  // Protocol 1..3, 250 Hz, 8 channels, gain 24, 4500 mV, status OK. The mask is not tested.
  bool matchesSupportedAcquisitionProfile() const;
  EegDeviceInfo withActiveChannelMask(int mask) const;
  Json toJson() const;

  bool operator==(const EegDeviceInfo&) const = default;
};

struct EegChannelMaskResponse {
  bool accepted = false;
  std::optional<int> mask;            // the applied mask, when accepted
  std::optional<std::string> reason;  // the headset's reason, when rejected

  // Parses "ACK,M,<hex>" or "ERR,M,<reason>"; FormatError otherwise.
  static EegChannelMaskResponse parse(std::string_view line);

  bool operator==(const EegChannelMaskResponse&) const = default;
};

struct EegGracefulStopResponse {
  std::uint32_t endExclusiveSampleIndex = 0;
  std::uint16_t firmwareDropCount = 0;

  // Parses only the four-field "ACK,S,<end>,<drops>" form; the bare "ACK,S" is refused, so
  // callers test for it first.
  static EegGracefulStopResponse parse(std::string_view line);

  bool operator==(const EegGracefulStopResponse&) const = default;
};

enum class EegProtocolMode { unprobed, negotiated, legacyFallback, incompatible };
// The member name: "unprobed", "negotiated", "legacyFallback", "incompatible".
std::string_view eegProtocolModeName(EegProtocolMode mode);

struct EegDeviceNegotiation {
  EegProtocolMode mode = EegProtocolMode::unprobed;
  std::optional<int> requestedChannelMask;
  std::optional<int> appliedChannelMask;
  std::optional<EegDeviceInfo> deviceInfo;
  std::optional<std::string> notice;

  // Negotiated, a mask was requested, and the applied one differs (an absent one differs).
  bool hasMaskMismatch() const;
  // The device info's millivolts / 1000, or 4.5 without device info.
  double referenceVoltageVolts() const;
  Json toJson() const;

  bool operator==(const EegDeviceNegotiation&) const = default;
};

}  // namespace sm

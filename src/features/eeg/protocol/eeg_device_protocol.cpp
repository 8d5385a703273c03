/*
 * Turns the headset's comma-separated answer lines into checked values, and masks into command
 * bytes or text. Each parse() splits its line with the same field splitter, checks the field count
 * and keywords first, then the values, and throws FormatError rather than return a half-filled
 * result. The negotiation record at the end combines the parsed device info with the requested and
 * applied masks and derives the mismatch flag, the reference voltage and the JSON report from
 * them.
 */
#include "features/eeg/protocol/eeg_device_protocol.h"

#include <algorithm>
#include <cmath>

#include "core/errors.h"
#include "core/number_text.h"

namespace sm {

namespace {

// Changes A to Z only and ignores the locale, so names and UUIDs compare alike on every system.
char asciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowerAscii(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), asciiLower);
  return result;
}

// Trims the line and splits it at every comma, keeping empty fields.
std::vector<std::string_view> answerFields(std::string_view line) {
  // The returned fields are views into the caller's line and must not outlive it. Only the line's
  // ends are trimmed, not the single fields. "A,,B" gives three fields with an empty one in the
  // middle, and an empty line gives one empty field, so callers can rely on fields[0].
  std::string_view rest = trimBlanks(line);
  std::vector<std::string_view> fields;
  while (true) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string_view::npos) {
      fields.push_back(rest);
      return fields;
    }
    fields.push_back(rest.substr(0, comma));
    rest.remove_prefix(comma + 1);
  }
}

bool isUpperHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Two upper-case hexadecimal digits, not "00".
std::optional<int> parseMaskField(std::string_view field) {
  // Lower-case digits and single digits are refused, so each mask has exactly one accepted
  // spelling.
  if (field.size() != 2 || !isUpperHexDigit(field[0]) || !isUpperHexDigit(field[1])) {
    return std::nullopt;
  }
  auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  // "A5" gives 10 * 16 + 5 = 165. Two digits cannot exceed 255, so only zero, a mask without
  // channels, is left to refuse.
  const int mask = digit(field[0]) * 16 + digit(field[1]);
  if (mask == 0) return std::nullopt;
  return mask;
}

std::optional<std::int64_t> parsePositiveInteger(std::string_view field) {
  const auto value = parseInteger(field);
  if (!value || *value <= 0) return std::nullopt;
  return *value;
}

}  // namespace

bool EegDeviceProfile::isPreferredDevice(std::optional<std::string_view> advertisedName) {
  // A device without an advertised name is treated like one with an empty name.
  const std::string name = lowerAscii(advertisedName.value_or(std::string_view{}));
  return name.find(lowerAscii(preferredNameFragment)) != std::string::npos;
}

std::vector<std::uint8_t> EegDeviceProfile::channelMaskCommand(int mask) {
  // The range check keeps the cast below lossless: 256 would otherwise become 0, a mask with no
  // channel at all.
  if (mask < 1 || mask > 255) {
    throw ArgumentError::withValue("mask", "must contain at least one of the eight EEG channels",
                                   std::to_string(mask));
  }
  return {channelMaskCommandByte, static_cast<std::uint8_t>(mask)};
}

bool EegDeviceProfile::sameUuid(std::string_view a, std::string_view b) {
  // Compared in place: the lower-cased copies would be made on every notification. The same
  // spelling, the usual case, is one plain comparison.
  if (a.size() != b.size()) return false;
  if (a == b) return true;
  return std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// An empty line passes, as there is no byte to refuse; callers that need text must check for it
// themselves.
bool isPrintableAnswerLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 32 && byte <= 126;
  });
}

std::optional<std::string> parseStartErrorCode(std::string_view line) {
  if (!line.starts_with(EegDeviceProfile::startErrorPrefix)) return std::nullopt;
  const std::string_view code = line.substr(EegDeviceProfile::startErrorPrefix.size());
  // The prefix alone is no error code. Any character outside A-Z, 0-9 and underscore also rejects
  // the whole line instead of cutting the code short.
  if (code.empty()) return std::nullopt;
  const bool valid = std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!valid) return std::nullopt;
  return std::string(code);
}

std::string eegChannelMaskHex(int mask) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  unsigned value = static_cast<unsigned>(mask);
  // Takes the lowest digit first and inserts it at the front: 165 gives "5", then "A5". The body
  // runs once even for 0, and padding then makes "00"; 5 becomes "05".
  do {
    text.insert(text.begin(), kDigits[value % 16]);
    value /= 16;
  } while (value != 0);
  while (text.size() < 2) text.insert(text.begin(), '0');
  return text;
}

std::string_view eegDeviceConfigurationStatusName(EegDeviceConfigurationStatus status) {
  return status == EegDeviceConfigurationStatus::ok ? "ok" : "error";
}

EegDeviceInfo EegDeviceInfo::parse(std::string_view line) {
  const auto fields = answerFields(line);
  // The count is tested before any index is used, and it must be exact: an answer with a tenth
  // field is refused too.
  if (fields.size() != 9 || fields[0] != "SM_EEG") {
    throw FormatError("Device info must contain the nine-field SM_EEG protocol response.");
  }
  const auto protocolVersion = parsePositiveInteger(fields[1]);
  const std::string_view firmwareVersion = fields[2];
  const auto sampleRateHz = parsePositiveInteger(fields[3]);
  const auto channelCount = parsePositiveInteger(fields[4]);
  const auto gain = parseDecimal(fields[5]);
  const auto referenceVoltageMillivolts = parsePositiveInteger(fields[6]);
  const auto activeChannelMask = parseMaskField(fields[7]);
  const std::string_view status = fields[8];
  // The finite test keeps infinity and NaN out of the gain, should the number parser let them
  // through.
  const bool gainValid = gain && std::isfinite(*gain) && *gain > 0;
  // Every optional dereferenced below is checked here. "ERR" is a valid status: the line still
  // parses, and the profile test then turns the device down.
  if (!protocolVersion || firmwareVersion.empty() || !sampleRateHz || !channelCount || !gainValid ||
      !referenceVoltageMillivolts || !activeChannelMask || (status != "OK" && status != "ERR")) {
    throw FormatError("Device info contains an invalid field.");
  }
  EegDeviceInfo info;
  info.protocolVersion = *protocolVersion;
  info.firmwareVersion = std::string(firmwareVersion);
  info.sampleRateHz = *sampleRateHz;
  info.channelCount = *channelCount;
  info.gain = *gain;
  info.referenceVoltageMillivolts = *referenceVoltageMillivolts;
  info.activeChannelMask = *activeChannelMask;
  info.configurationStatus =
      status == "OK" ? EegDeviceConfigurationStatus::ok : EegDeviceConfigurationStatus::error;
  return info;
}

// The active mask takes no part, as it may vary on a supported device. Comparing the gain exactly
// works because 24 has an exact double value.
bool EegDeviceInfo::matchesSupportedAcquisitionProfile() const {
  return protocolVersion >= 1 && protocolVersion <= 3 && sampleRateHz == 250 && channelCount == 8 &&
         gain == 24.0 && referenceVoltageMillivolts == 4500 &&
         configurationStatus == EegDeviceConfigurationStatus::ok;
}

// Leaves this object unchanged and does not check the mask; the caller must pass one in range.
EegDeviceInfo EegDeviceInfo::withActiveChannelMask(int mask) const {
  EegDeviceInfo copy = *this;
  copy.activeChannelMask = mask;
  return copy;
}

Json EegDeviceInfo::toJson() const {
  Json json = Json::object();
  json["productId"] = "SM_EEG";
  json["protocolVersion"] = protocolVersion;
  json["firmwareVersion"] = firmwareVersion;
  json["sampleRateHz"] = sampleRateHz;
  json["channelCount"] = channelCount;
  json["gain"] = gain;
  json["referenceVoltageMillivolts"] = referenceVoltageMillivolts;
  // The same voltage in volts: 4500 mV is written as 4.5.
  json["referenceVoltageVolts"] = static_cast<double>(referenceVoltageMillivolts) / 1000.0;
  json["activeChannelMask"] = activeChannelMask;
  json["activeChannelMaskHex"] = eegChannelMaskHex(activeChannelMask);
  json["configurationStatus"] = eegDeviceConfigurationStatusName(configurationStatus);
  return json;
}

// "ACK,M,0F" gives an accepted response with mask 15. "ERR,M," followed by a reason is a valid
// refusal and is returned, not thrown; only malformed lines throw.
EegChannelMaskResponse EegChannelMaskResponse::parse(std::string_view line) {
  const auto fields = answerFields(line);
  if (fields.size() == 3 && fields[1] == "M") {
    if (fields[0] == "ACK") {
      const auto mask = parseMaskField(fields[2]);
      if (!mask) throw FormatError("Channel-mask ACK contains an invalid mask.");
      return EegChannelMaskResponse{true, *mask, std::nullopt};
    }
    if (fields[0] == "ERR" && !fields[2].empty()) {
      return EegChannelMaskResponse{false, std::nullopt, std::string(fields[2])};
    }
  }
  throw FormatError("Invalid channel-mask response.");
}

EegGracefulStopResponse EegGracefulStopResponse::parse(std::string_view line) {
  const auto fields = answerFields(line);
  if (fields.size() != 4 || fields[0] != "ACK" || fields[1] != "S") {
    throw FormatError("Invalid graceful-stop response.");
  }
  const auto end = parseInteger(fields[2]);
  const auto drops = parseInteger(fields[3]);
  // The limits are the largest values of the 32-bit and 16-bit result fields, so the casts below
  // lose nothing. "ACK,S,1200,3" gives 1200 and 3.
  if (!end || *end < 0 || *end > 4294967295LL || !drops || *drops < 0 || *drops > 65535) {
    throw FormatError("Graceful-stop response contains an invalid counter.");
  }
  return EegGracefulStopResponse{static_cast<std::uint32_t>(*end),
                                 static_cast<std::uint16_t>(*drops)};
}

std::string_view eegProtocolModeName(EegProtocolMode mode) {
  switch (mode) {
    case EegProtocolMode::unprobed:
      return "unprobed";
    case EegProtocolMode::negotiated:
      return "negotiated";
    case EegProtocolMode::legacyFallback:
      return "legacyFallback";
    case EegProtocolMode::incompatible:
      return "incompatible";
  }
  // Reached only by a value outside the enumerators, which the language allows an enum to hold.
  return "unprobed";
}

bool EegDeviceNegotiation::hasMaskMismatch() const {
  // Compares two optionals: an applied mask that is absent also counts as a mismatch once a mask
  // was requested.
  return mode == EegProtocolMode::negotiated && requestedChannelMask.has_value() &&
         appliedChannelMask != requestedChannelMask;
}

double EegDeviceNegotiation::referenceVoltageVolts() const {
  // Without device info the voltage falls back to 4.5 V, the same as the 4500 mV of the supported
  // profile.
  if (!deviceInfo) return 4.5;
  return static_cast<double>(deviceInfo->referenceVoltageMillivolts) / 1000.0;
}

Json EegDeviceNegotiation::toJson() const {
  Json json = Json::object();
  json["mode"] = eegProtocolModeName(mode);
  json["requestedChannelMask"] = requestedChannelMask ? Json(*requestedChannelMask) : Json(nullptr);
  // The hex keys are left out when their mask is absent, while the numeric keys stay and hold
  // null, so readers must test for the hex keys.
  if (requestedChannelMask)
    json["requestedChannelMaskHex"] = eegChannelMaskHex(*requestedChannelMask);
  json["appliedChannelMask"] = appliedChannelMask ? Json(*appliedChannelMask) : Json(nullptr);
  if (appliedChannelMask) json["appliedChannelMaskHex"] = eegChannelMaskHex(*appliedChannelMask);
  // Outside negotiated mode this is false even though hasMaskMismatch() is false there too. In
  // negotiated mode without a requested mask it is true.
  json["maskVerified"] = mode == EegProtocolMode::negotiated && !hasMaskMismatch();
  json["deviceInfo"] = deviceInfo ? deviceInfo->toJson() : Json(nullptr);
  json["notice"] = notice ? Json(*notice) : Json(nullptr);
  return json;
}

}  // namespace sm

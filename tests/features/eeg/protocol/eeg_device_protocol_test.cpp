/*
 * Pins down the text protocol spoken with an EEG headset: recognising it by name, building its
 * channel-mask command and parsing its answer lines. The parsers get literal lines, and expected
 * failures are compared by the exact FormatError message, so rewording a message breaks these
 * tests. A parsed device info then goes into a negotiation record, whose JSON form, reference
 * voltage and mask verdict are checked in several modes.
 */
#include "features/eeg/protocol/eeg_device_protocol.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "core/errors.h"

namespace sm {
namespace {

// Nine fields in fixed order: product id, protocol version, firmware version, sample rate, channel
// count, gain, reference voltage in millivolts, channel mask as two hex digits, status.
constexpr const char* kExample = "SM_EEG,3,1.4.2,250,8,24,4500,FF,OK";

// Turns the outcome of a parse into text that can be compared. An unexpected success shows up as
// "(no error)" in the mismatch, while an exception of another type passes through and fails the
// test by itself.
template <class Fn>
std::string formatErrorOf(Fn fn) {
  try {
    fn();
  } catch (const FormatError& error) {
    return error.message();
  }
  return "(no error)";
}

TEST(EegDeviceProfileTest, RecognisesTheHeadsetByName) {
  struct Case {
    std::optional<std::string_view> name;
    bool preferred;
  } cases[] = {
      {"Sermelique EEG", true},
      {"sermelique eeg", true},
      {"SERMELIQUE EEG 04A1", true},
      {"Lab 2 - SerMelique EeG", true},
      {"Sermelique", false},
      {"Sermelique  EEG", false},
      {"", false},
      {std::nullopt, false},
  };
  // The product name may stand anywhere in the advertised name and in any letter case, but its
  // single space counts: with two spaces it no longer matches.
  for (const auto& c : cases) {
    EXPECT_EQ(EegDeviceProfile::isPreferredDevice(c.name), c.preferred)
        << c.name.value_or("(none)");
  }
  EXPECT_TRUE(EegDeviceProfile::sameUuid("6E400003-B5A3-F393-E0A9-E50E24DCCA9E",
                                         EegDeviceProfile::dataCharacteristicUuid));
}

TEST(EegDeviceProfileTest, SameUuidIgnoresOnlyTheCaseOfAsciiLetters) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool same;
  };
  // '[' (0x5B) and '{' (0x7B) differ by 0x20, just as 'A' and 'a' do, and so do the bytes 0x89 and
  // 0xA9. A comparison that merely ignored that bit would wrongly call both pairs equal.
  for (const Case& c : std::vector<Case>{
           {"6e400003-b5a3", "6E400003-B5A3", true},
           {"", "", true},
           {"6e400003-b5a3", "6e400003-b5a", false},   // a prefix
           {"6e400003-b5a3", "6e400003-b5a4", false},  // one digit apart
           {"6e40000a", "6e40000A", true},
           {"[", "{", false},                // 'Z' + 1 and 'z' + 1: no letters
           {"\xC3\x89", "\xC3\xA9", false},  // only ASCII letters fold
       }) {
    EXPECT_EQ(EegDeviceProfile::sameUuid(c.a, c.b), c.same) << c.a << " / " << c.b;
    // Swapping the arguments puts the shorter string on either side, so the prefix case also
    // covers reading past an end.
    EXPECT_EQ(EegDeviceProfile::sameUuid(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

TEST(EegDeviceProfileTest, ChannelMaskCommand) {
  // The command is 0x6D followed by the mask in one byte: 129 is 128 + 1, so 0x81 carries the
  // highest and the lowest bit.
  EXPECT_EQ(EegDeviceProfile::channelMaskCommand(129), (std::vector<std::uint8_t>{0x6D, 0x81}));
  EXPECT_EQ(EegDeviceProfile::channelMaskCommand(1), (std::vector<std::uint8_t>{0x6D, 0x01}));
  // The range has to be checked before narrowing to a byte: 256 would shrink to 0, and -1 would
  // become 0xFF, which looks like a valid mask with all channels on.
  for (int mask : {0, 256, -1}) {
    try {
      EegDeviceProfile::channelMaskCommand(mask);
      ADD_FAILURE() << mask;
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.name(), "mask");
      EXPECT_EQ(error.message(), "must contain at least one of the eight EEG channels");
    }
  }
}

TEST(EegDeviceInfoTest, ParsesTheExampleLine) {
  // The added space and carriage return must be trimmed before the fields are split and checked.
  const auto info = EegDeviceInfo::parse(std::string(" ") + kExample + "\r");
  EXPECT_EQ(info.protocolVersion, 3);
  EXPECT_EQ(info.firmwareVersion, "1.4.2");
  EXPECT_EQ(info.sampleRateHz, 250);
  EXPECT_EQ(info.channelCount, 8);
  EXPECT_EQ(info.gain, 24.0);
  EXPECT_EQ(info.referenceVoltageMillivolts, 4500);
  EXPECT_EQ(info.activeChannelMask, 255);
  EXPECT_EQ(info.configurationStatus, EegDeviceConfigurationStatus::ok);
  EXPECT_TRUE(info.matchesSupportedAcquisitionProfile());
  // The whole string is compared, so key order and number format count: the gain keeps its ".0",
  // 4500 mV also appears as 4.5 V, and mask 15 is padded to "0F".
  EXPECT_EQ(toCompactJson(info.withActiveChannelMask(15).toJson()),
            R"({"productId":"SM_EEG","protocolVersion":3,"firmwareVersion":"1.4.2",)"
            R"("sampleRateHz":250,"channelCount":8,"gain":24.0,"referenceVoltageMillivolts":4500,)"
            R"("referenceVoltageVolts":4.5,"activeChannelMask":15,"activeChannelMaskHex":"0F",)"
            R"("configurationStatus":"ok"})");
}

// Separates three outcomes. A wrong field count or product id gives the nine-field message, where
// a trailing comma already makes a tenth field; a malformed value gives the invalid-field message;
// a well-formed line with other settings parses but does not match the supported profile. So a
// sample rate of 500 is no parse error, whereas -250 is.
TEST(EegDeviceInfoTest, LineVariants) {
  const std::string nine = "Device info must contain the nine-field SM_EEG protocol response.";
  const std::string invalid = "Device info contains an invalid field.";
  struct Case {
    const char* line;
    std::string error;  // empty: parses
    bool supported;
  } cases[] = {
      {"SM_EEG,1,x,250,8,24,4500,01,OK", "", true},
      {"SM_EEG,2,x,250,8,24.0,4500,0F,OK", "", true},
      {"SM_EEG,4,1.4.2,250,8,24,4500,FF,OK", "", false},
      {"SM_EEG,3,1.4.2,250,8,24.5,4500,FF,OK", "", false},
      {"SM_EEG,3,1.4.2,500,8,24,4500,FF,OK", "", false},
      {"SM_EEG,3,1.4.2,250,8,24,4500,FF,ERR", "", false},
      {"SM_EEG,3,1.4.2,250,4,24,4500,FF,OK", "", false},
      {"SM_EEG,3,1.4.2,250,8,24,3300,FF,OK", "", false},
      {"SM_EEG,3,,250,8,24,4500,FF,OK", invalid, false},
      {"SM_EEG,3,1.4.2,250,8,24,4500,ff,OK", invalid, false},
      {"SM_EEG,3,1.4.2,250,8,24,4500,0FF,OK", invalid, false},
      {"SM_EEG,3,1.4.2,250,8,24,4500,00,OK", invalid, false},
      {"SM_EEG,3,1.4.2,250,8,24,4500,FF,ok", invalid, false},
      {"SM_EEG,0,1.4.2,250,8,24,4500,FF,OK", invalid, false},
      {"SM_EEG,3,1.4.2,-250,8,24,4500,FF,OK", invalid, false},
      {"SM_EEG,3,1.4.2,250,8.5,24,4500,FF,OK", invalid, false},
      {"SM_EEG,3,1.4.2,250,8,0,4500,FF,OK", invalid, false},
      {"SM_EEG,3,1.4.2,250,8,abc,4500,FF,OK", invalid, false},
      {"SM_EEG,3,1.4.2,250,8,NaN,4500,FF,OK", invalid, false},
      {"SM_EEG,3,1.4.2,250,8,24,4500,FF,OK,", nine, false},
      {"SM_EEG,3,1.4.2,250,8,24,4500,FF,OK,X", nine, false},
      {"SM_EEG,3,1.4.2,250,8,24,4500,FF", nine, false},
      {"XX_EEG,3,1.4.2,250,8,24,4500,FF,OK", nine, false},
      {"", nine, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    if (c.error.empty()) {
      EXPECT_EQ(EegDeviceInfo::parse(c.line).matchesSupportedAcquisitionProfile(), c.supported);
    } else {
      EXPECT_EQ(formatErrorOf([&] { EegDeviceInfo::parse(c.line); }), c.error);
    }
  }
  EXPECT_EQ(EegDeviceInfo::parse("SM_EEG,3,1.4.2,250,8,24,4500,0F,OK").activeChannelMask, 15);
}

TEST(EegChannelMaskResponseTest, AnswerVariants) {
  EXPECT_EQ(EegChannelMaskResponse::parse("ACK,M,0F\r"),
            (EegChannelMaskResponse{true, 15, std::nullopt}));
  EXPECT_EQ(EegChannelMaskResponse::parse("ERR,M,BUSY"),
            (EegChannelMaskResponse{false, std::nullopt, "BUSY"}));
  const std::string invalidMask = "Channel-mask ACK contains an invalid mask.";
  const std::string invalid = "Invalid channel-mask response.";
  // The field count is judged before the mask: "ACK,M," has three fields and an empty mask, so the
  // mask is blamed, while "ACK,M" has two and gets the general message.
  const std::pair<const char*, std::string> failures[] = {
      {"ACK,M,00", invalidMask},  {"ACK,M,ff", invalidMask}, {"ACK,M,", invalidMask},
      {"ACK,M,1FF", invalidMask}, {"ERR,M,", invalid},       {"ACK,S,0F", invalid},
      {"NAK,M,0F", invalid},      {"ACK,M,0F,1", invalid},   {"ACK,M", invalid},
  };
  for (const auto& [line, error] : failures) {
    EXPECT_EQ(formatErrorOf([&] { EegChannelMaskResponse::parse(line); }), error) << line;
  }
}

TEST(EegGracefulStopResponseTest, AnswerVariants) {
  EXPECT_EQ(EegGracefulStopResponse::parse("ACK,S,1000,65535"),
            (EegGracefulStopResponse{1000, 65535}));
  // Both counters are tested at their limits: 4294967295 is the largest 32-bit value and 65535 the
  // largest 16-bit one. One more in either is refused, not wrapped to 0.
  EXPECT_EQ(EegGracefulStopResponse::parse(" ACK,S,4294967295,0 \r\n"),
            (EegGracefulStopResponse{4294967295u, 0}));
  const std::string counter = "Graceful-stop response contains an invalid counter.";
  const std::string invalid = "Invalid graceful-stop response.";
  const std::pair<const char*, std::string> failures[] = {
      {"ACK,S,4294967296,0", counter}, {"ACK,S,1000,65536", counter}, {"ACK,S,-1,0", counter},
      {"ACK,S,1.5,0", counter},        {"ACK,S,,0", counter},         {"ACK,S", invalid},
      {"ACK,S,1000", invalid},         {"ACK,M,1000,0", invalid},     {"ACK,S,1,2,3", invalid},
  };
  for (const auto& [line, error] : failures) {
    EXPECT_EQ(formatErrorOf([&] { EegGracefulStopResponse::parse(line); }), error) << line;
  }
}

TEST(EegAnswerLineTest, StartErrorAndPrintableLines) {
  EXPECT_EQ(parseStartErrorCode("ERR,B,NO_ELECTRODES_2"), "NO_ELECTRODES_2");
  EXPECT_EQ(parseStartErrorCode("ERR,B,"), std::nullopt);
  EXPECT_EQ(parseStartErrorCode("ERR,B,busy"), std::nullopt);
  EXPECT_EQ(parseStartErrorCode("ERR,B,BUSY "), std::nullopt);  // tested as it stands
  EXPECT_EQ(parseStartErrorCode("ERR,M,BUSY"), std::nullopt);
  EXPECT_TRUE(isPrintableAnswerLine("ACK,S,10,0"));
  // The explicit length keeps the zero byte in the view; built from the literal alone, it would
  // end at "ACK" and count as printable.
  EXPECT_FALSE(isPrintableAnswerLine(std::string_view("ACK\0", 4)));
  EXPECT_FALSE(isPrintableAnswerLine("\xA0\xC1"));
  EXPECT_EQ(eegChannelMaskHex(15), "0F");
  EXPECT_EQ(eegChannelMaskHex(255), "FF");
  EXPECT_EQ(eegChannelMaskHex(1), "01");
}

TEST(EegDeviceNegotiationTest, JsonFormsAndMaskVerification) {
  EegDeviceNegotiation legacy{EegProtocolMode::legacyFallback, std::nullopt, std::nullopt,
                              std::nullopt, "No device-info answer."};
  // Missing masks are written as null, but their hex keys are left out altogether, so a reader
  // must not expect those keys.
  EXPECT_EQ(toCompactJson(legacy.toJson()),
            R"({"mode":"legacyFallback","requestedChannelMask":null,"appliedChannelMask":null,)"
            R"("maskVerified":false,"deviceInfo":null,"notice":"No device-info answer."})");
  EXPECT_FALSE(legacy.hasMaskMismatch());
  // Without device info the voltage falls back to 4.5 V; further down, the 3300 mV in the parsed
  // info gives 3.3 V instead.
  EXPECT_EQ(legacy.referenceVoltageVolts(), 4.5);

  auto info = EegDeviceInfo::parse("SM_EEG,3,1.4.2,250,8,24,3300,FF,OK");
  EegDeviceNegotiation negotiated{EegProtocolMode::negotiated, 0x0F, 0x0F, info, std::nullopt};
  const Json json = negotiated.toJson();
  std::vector<std::string> keys;
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"mode", "requestedChannelMask", "requestedChannelMaskHex",
                                      "appliedChannelMask", "appliedChannelMaskHex", "maskVerified",
                                      "deviceInfo", "notice"}));
  EXPECT_EQ(json["requestedChannelMaskHex"], "0F");
  EXPECT_EQ(json["maskVerified"], true);
  EXPECT_EQ(json["notice"], nullptr);
  EXPECT_EQ(negotiated.referenceVoltageVolts(), 3.3);

  // 0x07 lacks one bit of the requested 0x0F, which is a mismatch, and so is having no applied
  // mask at all.
  negotiated.appliedChannelMask = 0x07;
  EXPECT_TRUE(negotiated.hasMaskMismatch());
  EXPECT_EQ(negotiated.toJson()["maskVerified"], false);
  negotiated.appliedChannelMask = std::nullopt;
  EXPECT_TRUE(negotiated.hasMaskMismatch());
  EXPECT_FALSE(negotiated.toJson().contains("appliedChannelMaskHex"));
  negotiated.mode = EegProtocolMode::incompatible;
  // Outside negotiated mode no mismatch is reported, yet the mask is not verified either, so the
  // two flags are not opposites.
  EXPECT_FALSE(negotiated.hasMaskMismatch());
  EXPECT_EQ(negotiated.toJson()["mode"], "incompatible");
  EXPECT_EQ(negotiated.toJson()["maskVerified"], false);
  EXPECT_EQ(eegProtocolModeName(EegProtocolMode::unprobed), "unprobed");
}

}  // namespace
}  // namespace sm

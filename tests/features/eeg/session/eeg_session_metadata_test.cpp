// The session documents: key order and number forms of the metadata and the summary (the
// catalog and the review read them back), the session id, and the data-loss rule.
#include "features/eeg/session/eeg_session_metadata.h"

#include <gtest/gtest.h>

#include "core/timestamps.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

// Builds start and stop facts by hand, turns them into the metadata and summary documents, and
// compares the JSON, with no controller or file involved. Key lists are compared in order, and
// dump() is used where the written form of a number matters, such as 250 against 250.0.
// legacyFacts() supplies the smallest start, which the negotiated test then extends. The last
// suite feeds single loss signs into the data-loss rule. Ids and times in the expected text derive
// from this instant.
const UtcTime kStart = *parseIsoTime("2025-01-02T03:04:05.123456Z");

// Lists the names in the object's own iteration order, so a comparison fails on a moved key as
// well as on a missing or additional one.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
  return names;
}

// Leaves out device info, IMU info and the power reading, so the metadata has to fill those places
// with nulls or fallback values. The configuration is locked with the same id and time as the
// session itself.
EegSessionStartFacts legacyFacts() {
  EegSessionStartFacts facts{
      .configuration =
          EegChannelConfiguration::defaultMontage().lockForSession(eegSessionId(kStart), kStart),
  };
  facts.negotiation.mode = EegProtocolMode::legacyFallback;
  facts.sessionId = eegSessionId(kStart);
  facts.startedAtUtc = kStart;
  facts.monotonicOriginMicros = 987654321;
  return facts;
}

// The fraction always takes six digits: .123456 is copied, and a time without a fraction ends in
// 000000.
TEST(EegSessionMetadataTest, TheSessionIdSpellsTheUtcStartTime) {
  EXPECT_EQ(eegSessionId(kStart), "eeg_20250102_030405_123456");
  EXPECT_EQ(eegSessionId(*parseIsoTime("2026-12-31T23:59:59Z")), "eeg_20261231_235959_000000");
}

TEST(EegSessionMetadataTest, ALegacyFallbackSessionWithoutImuOrPowerHasTheFixedShape) {
  const Json metadata = buildEegSessionMetadata(legacyFacts());
  EXPECT_EQ(keys(metadata),
            (std::vector<std::string>{
                "schemaVersion", "kind",          "sessionId",          "appVersion",
                "startedAtUtc",  "device",        "deviceNegotiation",  "sessionInfo",
                "imu",           "motion",        "powerStatusAtStart", "channelConfiguration",
                "reference",     "scale",         "transport",          "acquisitionFilter",
                "analysis",      "signalQuality", "topography",         "timing",
                "notices"}));
  EXPECT_EQ(metadata["startedAtUtc"], "2025-01-02T03:04:05.123456Z");
  EXPECT_EQ(metadata["imu"].dump(), R"({"present":false,"streamEnabled":false,"deviceInfo":null})");
  EXPECT_EQ(metadata["motion"]["autoMarkers"], false) << "no IMU stream, no automatic markers";
  // Checks the length of the fixed explanatory text, so an edit to it is noticed without repeating
  // the text here.
  EXPECT_EQ(metadata["motion"]["markerPlacement"].get<std::string>().size(), 105u);
  EXPECT_TRUE(metadata["powerStatusAtStart"].is_null());
  // The step per count follows from the other values: 4.5 V / 24 is 187500 µV, and divided by
  // 8388607 counts that gives about 0.02235 µV. The comparison covers the text form too, so the
  // rate has to stay an integer and the gain has to keep its decimal.
  EXPECT_EQ(metadata["scale"].dump(),
            R"({"sampleRateHz":250,"adcBitDepth":24,"signedFormat":"signed-int24-big-endian",)"
            R"("gain":24.0,"referenceVoltageVolts":4.5,"adcPositiveFullScaleCount":8388607,)"
            R"("microvoltsPerCount":0.022351744455307063,)"
            R"("source":"legacy firmware fallback defaults; device handshake unavailable"})");
  // Without a handshake no device has confirmed a channel mask, so the mask is described as
  // affecting display and analysis alone.
  EXPECT_EQ(metadata["transport"]["maskVerified"], false);
  EXPECT_EQ(metadata["transport"]["activeChannelMaskAffects"], "display-and-analysis-only");
  EXPECT_EQ(metadata["transport"]["inactiveChannelRepresentation"], "not-applicable");
  EXPECT_EQ(metadata["transport"]["channelMaskMode"], "legacyFallback");
  EXPECT_EQ(metadata["analysis"].size(), 17u);
  EXPECT_EQ(metadata["analysis"]["nperseg"].dump(), "500");
  // The analysis block writes the rate as 250.0, while the scale block above writes 250. Both
  // forms are fixed.
  EXPECT_EQ(metadata["analysis"]["sampleRateHz"].dump(), "250.0");
  // includeUpper is false, so delta takes 0.5 Hz up to but not including 4 Hz, and a bin at
  // exactly 4 Hz is left to the next band.
  EXPECT_EQ(metadata["analysis"]["bands"][0].dump(),
            R"({"key":"delta","label":"Delta","lowerHz":0.5,"upperHz":4.0,"includeUpper":false})");
  EXPECT_EQ(metadata["topography"].size(), 13u);
  EXPECT_EQ(metadata["topography"]["gridResolution"], "64x64");
  const Json quality = metadata["signalQuality"];
  EXPECT_EQ(keys(quality).back(), "hardwareImpedanceAvailable");
  // The two origins name the same moment on two clocks. Together they allow a monotonic receive
  // time to be converted to UTC.
  EXPECT_EQ(metadata["timing"].dump(),
            R"({"timestampOriginUtc":"2025-01-02T03:04:05.123456Z",)"
            R"("timestampOriginMonotonicMicroseconds":987654321,)"
            R"("receiveTimestampClock":"application monotonic acquisition clock"})");
}

TEST(EegSessionMetadataTest, ANegotiatedSessionWithImuAndPowerAndNoNotch) {
  auto facts = legacyFacts();
  facts.negotiation.mode = EegProtocolMode::negotiated;
  // 0x0F selects the lower four channels. The mask counts as verified here with the request, the
  // applied mask and the device info all in agreement, and the other channels are then documented
  // as zero-filled by the firmware.
  facts.negotiation.requestedChannelMask = 0x0F;
  facts.negotiation.appliedChannelMask = 0x0F;
  facts.negotiation.deviceInfo =
      EegDeviceInfo{3, "1.4.2", 250, 8, 24.0, 4500, 0x0F, EegDeviceConfigurationStatus::ok};
  facts.imuInfo = ImuDeviceInfo{1, "BMI270", 100, 4, 122, 500, 17500, ImuSensorStatus::ok};
  facts.imuStreamEnabled = true;
  facts.powerAtStart = PowerStatus::make(80, 4000, PowerSource::battery, 0, kStart);
  // Zero means no mains notch. It is written as null for both the frequency and the Q, so a reader
  // does not find a 0 Hz filter.
  facts.mainsNotchHz = 0;
  const Json metadata = buildEegSessionMetadata(facts);
  EXPECT_EQ(metadata["scale"]["source"], "Sermelique EEG protocol-v3 device handshake");
  EXPECT_EQ(metadata["transport"]["maskVerified"], true);
  EXPECT_EQ(metadata["transport"]["inactiveChannelRepresentation"], "zero-filled-by-firmware");
  // Not set in this test: automatic markers are on by default, and the enabled IMU stream is what
  // lets the value through, where the legacy session reports false.
  EXPECT_EQ(metadata["motion"]["autoMarkers"], true);
  EXPECT_EQ(metadata["imu"]["present"], true);
  // One document, one time zone: the power reading's time is UTC as well.
  EXPECT_EQ(metadata["powerStatusAtStart"]["receivedAt"], "2025-01-02T03:04:05.123456Z");
  EXPECT_TRUE(metadata["acquisitionFilter"]["mainsNotchHz"].is_null());
  EXPECT_TRUE(metadata["acquisitionFilter"]["mainsNotchQ"].is_null());
}

// The state is not among the facts set here; it comes out as completed because the graceful stop
// is confirmed and no loss is counted. The 61 s become 61000000 µs.
TEST(EegSessionMetadataTest, TheSummaryKeepsItsKeysAndForms) {
  EegSessionStopFacts facts;
  facts.sessionId = "eeg_20250102_030405_123456";
  facts.startedAtUtc = kStart;
  facts.endedAtUtc = kStart + 61s;
  facts.duration = 61s;
  facts.imuStreamEnabled = true;
  facts.motion.imuSampleCount = 400;
  facts.motion.movingSampleCount = 100;
  facts.acquisitionDiagnostics = Json{{"gracefulStopConfirmed", true}};
  const Json summary = buildEegSessionSummary(facts);
  EXPECT_EQ(keys(summary),
            (std::vector<std::string>{"state", "sessionId", "startedAtUtc", "endedAtUtc",
                                      "durationMicroseconds", "channelConfiguration", "device",
                                      "sessionInfo", "imu", "power", "motion",
                                      "acquisitionDiagnostics", "recordingSubmitFailureCount",
                                      "knownDataLoss", "nonDiagnosticNotice"}));
  EXPECT_EQ(summary["state"], "completed");
  EXPECT_EQ(summary["durationMicroseconds"].dump(), "61000000");
  // Without a power reading the four keys are still written, each with null, so the shape of the
  // document does not depend on the device.
  EXPECT_EQ(summary["power"].dump(),
            R"({"atStart":null,"atEnd":null,"atEndStale":null,"minPercent":null})");
  // 100 moving samples out of 400 give 0.25.
  EXPECT_EQ(summary["motion"]["movingFraction"].dump(), "0.25");
  EXPECT_EQ(
      keys(summary["motion"]),
      (std::vector<std::string>{"autoMarkers", "eventCount", "movingSampleCount", "imuSampleCount",
                                "movingFraction", "markersPlaced", "markersFallback", "events"}));
  // A start that was cancelled or failed gets a short document instead of the full summary. The
  // cancelled one keeps both times, here two seconds apart, while the failed one carries just the
  // state, the id and the error text.
  EXPECT_EQ(eegCancelledStartSummary(facts.sessionId, kStart, kStart + 2s).dump(),
            R"({"state":"cancelled","sessionId":"eeg_20250102_030405_123456",)"
            R"("startedAtUtc":"2025-01-02T03:04:05.123456Z",)"
            R"("endedAtUtc":"2025-01-02T03:04:07.123456Z"})");
  EXPECT_EQ(eegFailedStartSummary("s", "boom").dump(),
            R"({"state":"startError","sessionId":"s","error":"boom"})");
}

struct LossCase {
  std::string name;
  std::int64_t submitFailures = 0;
  // Changes one counter of otherwise default diagnostics; a null function leaves them as they are.
  std::function<void(EegCsvWriterDiagnostics&)> writer;
  Json acquisition = Json::object();
  bool loss = false;
};

class EegSessionLossTest : public ::testing::TestWithParam<LossCase> {};

// Passes the three sources of evidence together: refused batches, the writer's counters and the
// acquisition diagnostics. Each loss case sets a single sign, which shows that one is enough.
TEST_P(EegSessionLossTest, TheLossRule) {
  const auto& c = GetParam();
  EegCsvWriterDiagnostics diagnostics;
  if (c.writer) c.writer(diagnostics);
  EXPECT_EQ(eegSessionHasKnownDataLoss(c.submitFailures, diagnostics, c.acquisition), c.loss);
}

// Skipped duplicates are not a loss, since no sample is missing, but inserted missing samples and
// a sequence reset are. A counter given as the string "7" is ignored instead of parsed. For the
// graceful stop an explicit false counts as loss, while null, meaning unknown, or an absent key
// does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, EegSessionLossTest,
    ::testing::ValuesIn(std::vector<LossCase>{
        {"NothingCounted", 0, nullptr, Json{{"gracefulStopConfirmed", true}}, false},
        {"ARefusedBatch", 1, nullptr, Json::object(), true},
        {"SkippedDuplicatesAlone", 0,
         [](EegCsvWriterDiagnostics& d) { d.skippedDuplicateSampleCount = 3; }, Json::object(),
         false},
        {"InsertedMissingSamples", 0,
         [](EegCsvWriterDiagnostics& d) { d.insertedMissingSampleCount = 3; }, Json::object(),
         true},
        {"ASequenceReset", 0, [](EegCsvWriterDiagnostics& d) { d.sequenceResetCount = 1; },
         Json::object(), true},
        {"AnUnexpectedDisconnect", 0, nullptr, Json{{"unexpectedDisconnectCount", 1}}, true},
        {"ANonNumericCounterDoesNotCount", 0, nullptr, Json{{"missedSampleCount", "7"}}, false},
        {"AnUnconfirmedGracefulStop", 0, nullptr, Json{{"gracefulStopConfirmed", false}}, true},
        {"AnUnknownGracefulStop", 0, nullptr, Json{{"gracefulStopConfirmed", nullptr}}, false},
    }),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sm

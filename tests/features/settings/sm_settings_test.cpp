/*
 * Checks the settings value type: how it is read leniently from JSON, normalised, copied with
 * changes, written back and turned into detector and battery limits. Bad input does not fail a
 * read; a field is clamped, trimmed or given its default while the others are kept. Reading and
 * copyWith() both end in a normalised value, so the same limits hold on either path. The last test
 * covers the detector configuration that the settings produce.
 */
#include "features/settings/sm_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sm {
namespace {

using Labels = std::vector<std::string>;

// Goes through decodeSettingsJson() so that a number such as 1e400 costs just its own field and
// not the whole document.
SmSettings fromText(const std::string& settingsObject) {
  return SmSettings::fromJson(decodeSettingsJson(settingsObject));
}

// One row of the lenient-reading table. Numeric ranges clamp to the nearest limit, so an
// accelerometer threshold of 5 becomes 20 and 1e9 becomes 2000, while a field with a fixed set of
// choices takes its default, so a window of 15 becomes 10.
struct FieldCase {
  // Used as the test name, so it must be unique and made of letters and digits.
  const char* name;
  const char* json;  // the "settings" object
  // The complete expected value, so a case also fails if reading its JSON disturbs an unrelated
  // field.
  SmSettings expected;
};

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. Starting from
// the defaults keeps each expected value down to the fields that differ.
SmSettings with(void (*change)(SmSettings&)) {
  SmSettings s;
  change(s);
  return s;
}

// Each case changes only what its JSON names; every other field stays at its default.
const FieldCase kFieldCases[] = {
    {"WindowOutsideItsSetBecomesTen", R"({"display":{"windowSeconds":15}})", SmSettings{}},
    {"WindowTwenty", R"({"display":{"windowSeconds":20}})",
     with([](SmSettings& s) { s.displayWindowSeconds = 20; })},
    {"AccelBelowTheMinimum", R"({"motion":{"accelThresholdMilliG":5}})",
     with([](SmSettings& s) { s.motionAccelThresholdMilliG = 20.0; })},
    {"AccelAboveTheMaximum", R"({"motion":{"accelThresholdMilliG":1e9}})",
     with([](SmSettings& s) { s.motionAccelThresholdMilliG = 2000.0; })},
    {"AccelAsTextTakesTheDefault", R"({"motion":{"accelThresholdMilliG":"300"}})", SmSettings{}},
    {"AccelAsTrueTakesTheDefault", R"({"motion":{"accelThresholdMilliG":true}})", SmSettings{}},
    {"HalfMillisecondRoundsAwayFromZero", R"({"motion":{"minimumDurationMs":123.5}})",
     with([](SmSettings& s) { s.motionMinimumDurationMs = 124; })},
    {"IntegerFieldAsTextTakesTheDefault", R"({"motion":{"minimumDurationMs":"300"}})",
     SmSettings{}},
    {"HugeIntegerIsClampedNotWrapped", R"({"motion":{"minimumDurationMs":1e300}})",
     with([](SmSettings& s) { s.motionMinimumDurationMs = 2000; })},
    {"NumberTooLargeForADoubleTakesTheDefaultAndKeepsTheRest",
     R"({"motion":{"accelThresholdMilliG":1e400,"gyroThresholdDps":-1e400},)"
     R"("acquisition":{"mainsNotchHz":50}})",
     with([](SmSettings& s) { s.mainsNotchHz = 50; })},
    {"StillnessAboveTheMaximum", R"({"motion":{"stillnessSeconds":61}})",
     with([](SmSettings& s) { s.motionStillnessSeconds = 60; })},
    {"StopLevelBelowTheWarning", R"({"battery":{"warnPercent":10,"stopPercent":15}})",
     with([](SmSettings& s) {
       s.batteryWarnPercent = 10;
       // The stop level must lie below the warning, so 15 against a warning of 10 becomes 9.
       s.batteryStopPercent = 9;
     })},
    {"WarningBelowItsMinimumPullsTheStopDown", R"({"battery":{"warnPercent":3}})",
     with([](SmSettings& s) {
       // The warning of 3 is first raised to its minimum of 5. The default stop level of 5 is then
       // no longer below it and drops to 4, so the order of the two steps matters.
       s.batteryWarnPercent = 5;
       s.batteryStopPercent = 4;
     })},
    {"HalfRangeOutsideItsSet", R"({"display":{"halfRangeMicrovolts":150}})", SmSettings{}},
    {"NotchOutsideItsSet", R"({"acquisition":{"mainsNotchHz":55}})", SmSettings{}},
    {"NotchOffStaysOff", R"({"acquisition":{"mainsNotchHz":0}})",
     with([](SmSettings& s) { s.mainsNotchHz = 0; })},
    {"BooleanAsNumberTakesTheDefault", R"({"motion":{"autoMarkers":0,"axesLaneDefault":1}})",
     SmSettings{}},
    {"BooleansTaken", R"({"motion":{"autoMarkers":false},"battery":{"prepareWarning":false}})",
     with([](SmSettings& s) {
       s.motionAutoMarkers = false;
       s.batteryPrepareWarning = false;
     })},
    {"SectionThatIsNotAnObjectIsEmpty", R"({"motion":[1,2],"display":"x"})", SmSettings{}},
    {"BlankFolderIsNone", R"({"recordingDirectory":"   "})", SmSettings{}},
    {"FolderIsTrimmed", R"({"recordingDirectory":"  D:\\EEG  "})",
     with([](SmSettings& s) { s.recordingDirectory = "D:\\EEG"; })},
    {"FolderThatIsNotTextIsNone", R"({"recordingDirectory":7})", SmSettings{}},
    {"LabelsNotAnArrayGiveTheDefaults", R"({"quickMarkerLabels":"Rest"})", SmSettings{}},
    {"EmptyLabelArrayStaysEmpty", R"({"quickMarkerLabels":[]})",
     with([](SmSettings& s) { s.quickMarkerLabels = {}; })},
};

class SmSettingsFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(SmSettingsFieldTest, ReadsLenientlyAndNormalises) {
  const SmSettings read = fromText(GetParam().json);
  EXPECT_EQ(read, GetParam().expected) << read.toJson().dump();
  // Normalising a value that was just read must change nothing; otherwise saving and loading could
  // keep shifting it.
  EXPECT_EQ(read, read.normalized());
}

// The generated name is the case name, so a failure points to its row in the table.
INSTANTIATE_TEST_SUITE_P(Fields, SmSettingsFieldTest, ::testing::ValuesIn(kFieldCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Labels are trimmed, blank and non-text entries are dropped, each label is cut to 24 UTF-16 units
// and the list to 9 entries.
TEST(SmSettingsTest, LabelsAreTrimmedFilteredCutAndCapped) {
  // Longer than the limit, so 24 of the 30 letters remain.
  const std::string thirty(30, 'x');
  EXPECT_EQ(
      fromText(R"({"quickMarkerLabels":[" a ","",7,"   ",")" + thirty + R"("]})").quickMarkerLabels,
      (Labels{"a", std::string(24, 'x')}));

  Json twelve = Json::array();
  // Three labels more than the list may hold; the first nine are kept in their order.
  for (int i = 1; i <= 12; ++i) twelve.push_back("L" + std::to_string(i));
  EXPECT_EQ(SmSettings::fromJson(Json{{"quickMarkerLabels", twelve}}).quickMarkerLabels,
            (Labels{"L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9"}));

  // 23 letters then an emoji (two UTF-16 units): the pair would straddle the cut, so it goes.
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  // The emoji would take units 24 and 25. Cutting at 24 would leave half a pair, so 23 units
  // remain and the label ends up one short of the limit.
  const std::string straddling = std::string(23, 'y') + emoji + "z";
  EXPECT_EQ(SmSettings{.quickMarkerLabels = {straddling}}.normalized().quickMarkerLabels,
            Labels{std::string(23, 'y')});
  // Here the emoji takes units 23 and 24 and just fits, so the trailing z alone is cut.
  const std::string fitting = std::string(22, 'y') + emoji + "z";
  EXPECT_EQ(SmSettings{.quickMarkerLabels = {fitting}}.normalized().quickMarkerLabels,
            Labels{std::string(22, 'y') + emoji});
  // Hangul counts one unit a character, three bytes each.
  const std::string hangul30 = [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "가";
    return s;
  }();
  // substr() counts bytes, so 24 characters of three bytes each are the first 72 bytes. A limit
  // counted in bytes would have kept 8 characters.
  EXPECT_EQ(SmSettings{.quickMarkerLabels = {hangul30}}.normalized().quickMarkerLabels.front(),
            hangul30.substr(0, 24 * 3));
}

// The stored defaults are the Korean labels. They are translated on request as long as the list is
// still a default one, so the stored value itself does not depend on the language.
TEST(SmSettingsTest, DefaultLabelsFollowTheLanguageUntilChanged) {
  const AppL10n en(AppLanguage::en);
  const AppL10n ko(AppLanguage::ko);
  const SmSettings defaults;
  EXPECT_EQ(defaults.quickMarkerLabels,
            (Labels{"자극 시작", "자극 종료", "과제 시작", "과제 종료", "휴식"}));
  EXPECT_EQ(defaults.quickMarkerLabelsFor(en),
            (Labels{"Stimulus start", "Stimulus end", "Task start", "Task end", "Rest"}));
  EXPECT_EQ(defaults.quickMarkerLabelsFor(ko), defaults.quickMarkerLabels);
  // The English translation also counts as a default list, so saving it does not turn it into
  // labels of the user's own.
  EXPECT_TRUE(isDefaultQuickMarkerList(localizedQuickMarkerDefaults(en)));

  SmSettings changed = defaults;
  // Changing one label makes the whole list the user's, and the four labels left as they were are
  // no longer translated either.
  changed.quickMarkerLabels.back() = "Break";
  EXPECT_FALSE(isDefaultQuickMarkerList(changed.quickMarkerLabels));
  EXPECT_EQ(changed.quickMarkerLabelsFor(en), changed.quickMarkerLabels);
  EXPECT_EQ(changed.quickMarkerLabelsFor(ko), changed.quickMarkerLabels);
}

// The limits between fields are applied after the change, so copyWith() may alter a field that the
// caller did not name.
TEST(SmSettingsTest, CopyWithNormalisesAndKeepsTheRest) {
  const SmSettings current = SmSettings{.recordingDirectory = "D:\\EEG",
                                        .motionStillnessSeconds = 20,
                                        .batteryWarnPercent = 20,
                                        .batteryStopPercent = 5};
  const SmSettings next = current.copyWith({.batteryWarnPercent = 5});
  EXPECT_EQ(next.batteryWarnPercent, 5);
  // Lowering the warning to 5 leaves the stop level of 5 no longer below it, so it becomes 4.
  EXPECT_EQ(next.batteryStopPercent, 4);
  EXPECT_EQ(next.recordingDirectory, current.recordingDirectory);
  EXPECT_EQ(next.motionStillnessSeconds, 20);
  EXPECT_EQ(current.copyWith({.mainsNotchHz = 55}).mainsNotchHz, 60);
  // Below the minimum, so it is raised to 20.0 as it would be when read from a file.
  EXPECT_EQ(current.copyWith({.motionAccelThresholdMilliG = 1.0}).motionAccelThresholdMilliG, 20.0);
}

// Compares the exact text, so the order of the keys matters, as does the form of a number:
// thresholds are written as 120.0 and durations as 200. An unset folder is written as null and not
// left out.
TEST(SmSettingsTest, WritesEveryKeyInOrderAndReadsItBack) {
  const SmSettings defaults;
  EXPECT_EQ(
      defaults.toJson().dump(),
      R"({"recordingDirectory":null,"motion":{"accelThresholdMilliG":120.0,)"
      R"("gyroThresholdDps":25.0,"minimumDurationMs":200,"stillnessSeconds":10,)"
      R"("autoMarkers":true,"axesLaneDefault":false},"display":{"windowSeconds":10,)"
      R"("halfRangeMicrovolts":100.0,"filterEnabled":true},"acquisition":{"mainsNotchHz":60},)"
      R"("battery":{"warnPercent":20,"stopPercent":5,"prepareWarning":true},)"
      R"("quickMarkerLabels":["자극 시작","자극 종료","과제 시작","과제 종료","휴식"]})");
  const SmSettings custom = SmSettings{.recordingDirectory = "/data/eeg",
                                       .motionGyroThresholdDps = 40.5,
                                       .displayWindowSeconds = 5,
                                       .mainsNotchHz = 50,
                                       .quickMarkerLabels = {"Eyes open"}};
  // Compares whole values, so a field that is written but not read back, or the reverse, fails
  // here for the fields set above.
  EXPECT_EQ(SmSettings::fromJson(custom.toJson()), custom);
  EXPECT_NE(custom, defaults);
  EXPECT_NE(custom.hash(), defaults.hash());
  // Equal values must give equal hashes; the line above checks that the hash reacts to the changed
  // fields.
  EXPECT_EQ(SmSettings{}.hash(), defaults.hash());
}

// The detector durations are built from plain integers in two units: 250 is taken as milliseconds
// and 12 as seconds.
TEST(SmSettingsTest, MotionConfigAndThresholdsComeFromTheFields) {
  const SmSettings s = SmSettings{.motionAccelThresholdMilliG = 150.0,
                                  .motionMinimumDurationMs = 250,
                                  .motionStillnessSeconds = 12};
  const MotionDetectorConfig config = s.motionConfig();
  EXPECT_EQ(config.accelThresholdMilliG, 150.0);
  // Not set above, so the settings default passes through.
  EXPECT_EQ(config.gyroThresholdDps, 25.0);
  EXPECT_EQ(config.minimumDuration, std::chrono::milliseconds(250));
  EXPECT_EQ(config.stillnessDuration, std::chrono::seconds(12));
  // The settings have no keys for the hold time, release ratio and smoothing, so these keep the
  // detector's own values.
  EXPECT_EQ(config.holdDuration, std::chrono::milliseconds(300));
  EXPECT_EQ(config.releaseRatio, 0.6);
  EXPECT_EQ(config.smoothingSamples, 3);
  EXPECT_EQ(s.batteryThresholds(), (SmBatteryThresholds{20, 5}));
  // Blank text counts as no folder even in a value that has not been normalised.
  EXPECT_TRUE(SmSettings{.recordingDirectory = "  "}.usesDefaultRecordingDirectory());
  EXPECT_FALSE(SmSettings{.recordingDirectory = "x"}.usesDefaultRecordingDirectory());
}

TEST(MotionDetectorConfigTest, WritesTheMetadataKeysInOrder) {
  MotionDetectorConfig config;
  // 200.9 ms is written as 200, not rounded up to 201.
  config.minimumDuration = std::chrono::microseconds(200'900);  // whole milliseconds, truncated
  EXPECT_EQ(config.toJson().dump(),
            R"({"accelThresholdMilliG":120.0,"gyroThresholdDps":25.0,"releaseRatio":0.6,)"
            R"("minimumDurationMilliseconds":200,"holdDurationMilliseconds":300,)"
            R"("smoothingSamples":3,"stillnessDurationMilliseconds":10000,)"
            R"("accelMetric":"|a - g_lowpass|, moving average, milli-g",)"
            R"("gravityLowPassAlpha":0.01,"gyroMetric":"|omega|, moving average, deg/s"})");
  MotionDetectorConfig other = config;
  // Two configurations that differ in this alone compare as equal, so code that acts on inequality
  // will not notice such a change.
  other.releaseRatio = 0.5;  // not part of equality
  EXPECT_EQ(other, config);
  // The stillness duration does count: 11 seconds against the default 10 makes the two unequal.
  other.stillnessDuration = std::chrono::seconds(11);
  EXPECT_NE(other, config);
}

}  // namespace
}  // namespace sm

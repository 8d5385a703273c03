/*
 * Reads, repairs, edits and writes the settings. What comes in through fromJson or copyWith leaves
 * through normalized(), which forces numbers into their limits or onto an allowed choice, so a
 * wrong or missing field still gives a usable value. toJson writes the keys that fromJson reads.
 * The quick marker defaults exist in two languages, and a saved list that matches either one is
 * treated as untouched and shown in the current language.
 */
#include "features/settings/sm_settings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/hash_combine.h"
#include "core/unicode_space.h"

namespace sm {

namespace {

using Limits = SmSettingsLimits;

// Saved lists are recognised as defaults by comparing them with these texts in this order. After a
// change here, a list saved with the old texts would count as the user's own.
constexpr LocalizedText kQuickMarkerDefaults[] = {
    {"Stimulus start", "자극 시작"},
    {"Stimulus end", "자극 종료"},
    {"Task start", "과제 시작"},
    {"Task end", "과제 종료"},
    {"Rest", "휴식"},
};

std::vector<std::string> defaultsIn(AppLanguage language) {
  std::vector<std::string> labels;
  for (const auto& text : kQuickMarkerDefaults) labels.push_back(AppL10n::of(language)(text));
  return labels;
}

// The first `maxUnits` UTF-16 code units of UTF-8 text, never half of a surrogate pair: a
// character outside the Basic Multilingual Plane that would straddle the cut is left out whole.
std::string cutToUtf16Units(const std::string& text, std::size_t maxUnits) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // The lead byte gives the character's length in UTF-8. Only four-byte characters need two
    // UTF-16 units; a Korean syllable is three bytes but one unit.
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    const std::size_t characterUnits = length == 4 ? 2 : 1;
    // With a limit of 2, the letter a followed by a two-unit emoji is cut to just the letter, as 1
    // + 2 exceeds 2.
    if (units + characterUnits > maxUnits) break;
    units += characterUnits;
    // Keeps the index inside the text when the last character is incomplete.
    i = std::min(text.size(), i + length);
  }
  return text.substr(0, i);
}

std::vector<std::string> normalizedLabels(const std::vector<std::string>& labels) {
  std::vector<std::string> result;
  for (const auto& label : labels) {
    if (result.size() == Limits::kQuickMarkerLabelCount) break;
    const std::string_view trimmed = trimUnicodeSpace(label);
    // Blank labels are skipped before they count, so they do not use up places in the list.
    if (trimmed.empty()) continue;
    result.push_back(cutToUtf16Units(std::string(trimmed), Limits::kQuickMarkerLabelMaxUtf16));
  }
  return result;
}

// Falls back instead of picking the nearest choice: a display window of 19 seconds becomes 10, not
// 20. The match is exact, for doubles too.
template <class T>
T oneOf(T value, std::initializer_list<T> allowed, T fallback) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end() ? value : fallback;
}

// Lenient readers of the file's fields: anything but the expected kind gives the default.
const Json& member(const Json& object, const char* key) {
  // Static, so the returned reference stays valid after the call. In the other case it points into
  // object, which has to outlive it.
  static const Json kMissing;
  if (!object.is_object()) return kMissing;
  const auto it = object.find(key);
  return it == object.end() ? kMissing : *it;
}
const Json& section(const Json& settings, const char* key) {
  // A missing or mistyped section acts as an empty object, so its fields all take their defaults.
  static const Json kEmpty = Json::object();
  const Json& value = member(settings, key);
  return value.is_object() ? value : kEmpty;
}
double readDouble(const Json& value, double fallback) {
  if (!value.is_number()) return fallback;
  const double number = value.get<double>();
  return std::isfinite(number) ? number : fallback;
}
// A value of 7.6 reads as 8. One like 1e12 does not fit an int and is held at the largest int
// before it is converted.
int readInt(const Json& value, int fallback) {
  if (!value.is_number()) return fallback;
  double number = value.get<double>();
  if (!std::isfinite(number)) return fallback;
  // Clamped before the conversion; the field's own limits come later in normalized().
  number = std::clamp(number, static_cast<double>(std::numeric_limits<int>::min()),
                      static_cast<double>(std::numeric_limits<int>::max()));
  return static_cast<int>(std::llround(number));  // halves away from zero
}
bool readBool(const Json& value, bool fallback) {
  return value.is_boolean() ? value.get<bool>() : fallback;
}

}  // namespace

std::vector<std::string> localizedQuickMarkerDefaults(const AppL10n& l10n) {
  return defaultsIn(l10n.language());
}

// Both languages are checked because the list may have been saved under the other one. One edited
// label is enough to make the whole list custom.
bool isDefaultQuickMarkerList(const std::vector<std::string>& labels) {
  return labels == defaultsIn(AppLanguage::en) || labels == defaultsIn(AppLanguage::ko);
}

std::vector<std::string> SmSettings::defaultQuickMarkerLabels() {
  return defaultsIn(AppLanguage::ko);
}

SmSettings SmSettings::normalized() const {
  SmSettings s = *this;
  if (s.recordingDirectory) {
    const std::string_view trimmed = trimUnicodeSpace(*s.recordingDirectory);
    // A blank folder becomes none, which selects the default folder.
    s.recordingDirectory =
        trimmed.empty() ? std::nullopt : std::optional<std::string>(std::string(trimmed));
  }
  s.motionAccelThresholdMilliG =
      std::clamp(s.motionAccelThresholdMilliG, Limits::kAccelMinMilliG, Limits::kAccelMaxMilliG);
  s.motionGyroThresholdDps =
      std::clamp(s.motionGyroThresholdDps, Limits::kGyroMinDps, Limits::kGyroMaxDps);
  s.motionMinimumDurationMs = std::clamp(s.motionMinimumDurationMs, Limits::kMinimumDurationMinMs,
                                         Limits::kMinimumDurationMaxMs);
  s.motionStillnessSeconds = std::clamp(s.motionStillnessSeconds, Limits::kStillnessMinSeconds,
                                        Limits::kStillnessMaxSeconds);
  s.displayWindowSeconds = oneOf(s.displayWindowSeconds, {5, 10, 20}, 10);
  s.displayHalfRangeMicrovolts =
      oneOf(s.displayHalfRangeMicrovolts, {50.0, 100.0, 200.0, 500.0}, 100.0);
  s.mainsNotchHz = oneOf(s.mainsNotchHz, {0, 50, 60}, 60);
  s.batteryWarnPercent =
      std::clamp(s.batteryWarnPercent, Limits::kBatteryWarnMin, Limits::kBatteryWarnMax);
  // Has to follow the warn level, which sets the upper bound. With warn at 20, a stop level of 25
  // becomes 19, so stop stays below warn.
  s.batteryStopPercent =
      std::clamp(s.batteryStopPercent, Limits::kBatteryStopMin, s.batteryWarnPercent - 1);
  s.quickMarkerLabels = normalizedLabels(s.quickMarkerLabels);
  return s;
}

Json decodeSettingsJson(std::string_view text) {
  // A number that overflows is read as null, which readDouble and readInt then replace with the
  // default.
  return decodeJson(text, JsonNumberOverflow::readAsNull);
}

SmSettings SmSettings::fromJson(const Json& settings) {
  // Supplies the fallback for each field, so one bad value does not affect the others.
  const SmSettings d;
  const Json& motion = section(settings, "motion");
  const Json& display = section(settings, "display");
  const Json& acquisition = section(settings, "acquisition");
  const Json& battery = section(settings, "battery");
  SmSettings s;
  if (const Json& folder = member(settings, "recordingDirectory"); folder.is_string())
    s.recordingDirectory = folder.get<std::string>();
  s.motionAccelThresholdMilliG =
      readDouble(member(motion, "accelThresholdMilliG"), d.motionAccelThresholdMilliG);
  s.motionGyroThresholdDps =
      readDouble(member(motion, "gyroThresholdDps"), d.motionGyroThresholdDps);
  s.motionMinimumDurationMs =
      readInt(member(motion, "minimumDurationMs"), d.motionMinimumDurationMs);
  s.motionStillnessSeconds = readInt(member(motion, "stillnessSeconds"), d.motionStillnessSeconds);
  s.motionAutoMarkers = readBool(member(motion, "autoMarkers"), d.motionAutoMarkers);
  s.imuAxesLaneDefault = readBool(member(motion, "axesLaneDefault"), d.imuAxesLaneDefault);
  s.displayWindowSeconds = readInt(member(display, "windowSeconds"), d.displayWindowSeconds);
  s.displayHalfRangeMicrovolts =
      readDouble(member(display, "halfRangeMicrovolts"), d.displayHalfRangeMicrovolts);
  s.displayFilterEnabled = readBool(member(display, "filterEnabled"), d.displayFilterEnabled);
  s.mainsNotchHz = readInt(member(acquisition, "mainsNotchHz"), d.mainsNotchHz);
  s.batteryWarnPercent = readInt(member(battery, "warnPercent"), d.batteryWarnPercent);
  s.batteryStopPercent = readInt(member(battery, "stopPercent"), d.batteryStopPercent);
  s.batteryPrepareWarning = readBool(member(battery, "prepareWarning"), d.batteryPrepareWarning);
  if (const Json& labels = member(settings, "quickMarkerLabels"); labels.is_array()) {
    // An array replaces the default labels even when it is empty or holds no strings; anything
    // else keeps them.
    s.quickMarkerLabels.clear();
    for (const Json& label : labels) {
      if (label.is_string()) s.quickMarkerLabels.push_back(label.get<std::string>());
    }
  }
  return s.normalized();
}

// Key names and nesting have to match fromJson, where an unknown key is ignored and a missing one
// silently gives the default.
Json SmSettings::toJson() const {
  Json json = Json::object();
  // An absent folder is written as null, which fromJson passes over because it is not a string.
  json["recordingDirectory"] = recordingDirectory ? Json(*recordingDirectory) : Json(nullptr);
  Json motion = Json::object();
  motion["accelThresholdMilliG"] = motionAccelThresholdMilliG;
  motion["gyroThresholdDps"] = motionGyroThresholdDps;
  motion["minimumDurationMs"] = motionMinimumDurationMs;
  motion["stillnessSeconds"] = motionStillnessSeconds;
  motion["autoMarkers"] = motionAutoMarkers;
  motion["axesLaneDefault"] = imuAxesLaneDefault;
  json["motion"] = std::move(motion);
  Json display = Json::object();
  display["windowSeconds"] = displayWindowSeconds;
  display["halfRangeMicrovolts"] = displayHalfRangeMicrovolts;
  display["filterEnabled"] = displayFilterEnabled;
  json["display"] = std::move(display);
  Json acquisition = Json::object();
  acquisition["mainsNotchHz"] = mainsNotchHz;
  json["acquisition"] = std::move(acquisition);
  Json battery = Json::object();
  battery["warnPercent"] = batteryWarnPercent;
  battery["stopPercent"] = batteryStopPercent;
  battery["prepareWarning"] = batteryPrepareWarning;
  json["battery"] = std::move(battery);
  json["quickMarkerLabels"] = quickMarkerLabels;
  return json;
}

// An unset change keeps the current value. The folder, stillness time, display filter and prepare
// warning are carried over as they are. Because the result is normalized, lowering the warn level
// alone can pull the stop level down with it.
SmSettings SmSettings::copyWith(const Changes& c) const {
  SmSettings s = *this;
  s.motionAccelThresholdMilliG = c.motionAccelThresholdMilliG.value_or(motionAccelThresholdMilliG);
  s.motionGyroThresholdDps = c.motionGyroThresholdDps.value_or(motionGyroThresholdDps);
  s.motionMinimumDurationMs = c.motionMinimumDurationMs.value_or(motionMinimumDurationMs);
  s.motionAutoMarkers = c.motionAutoMarkers.value_or(motionAutoMarkers);
  s.imuAxesLaneDefault = c.imuAxesLaneDefault.value_or(imuAxesLaneDefault);
  s.displayWindowSeconds = c.displayWindowSeconds.value_or(displayWindowSeconds);
  s.displayHalfRangeMicrovolts = c.displayHalfRangeMicrovolts.value_or(displayHalfRangeMicrovolts);
  s.mainsNotchHz = c.mainsNotchHz.value_or(mainsNotchHz);
  s.batteryWarnPercent = c.batteryWarnPercent.value_or(batteryWarnPercent);
  s.batteryStopPercent = c.batteryStopPercent.value_or(batteryStopPercent);
  if (c.quickMarkerLabels) s.quickMarkerLabels = *c.quickMarkerLabels;
  return s.normalized();
}

// The plain numbers get their units here: milliseconds for the minimum duration, seconds for the
// stillness.
MotionDetectorConfig SmSettings::motionConfig() const {
  MotionDetectorConfig config;
  config.accelThresholdMilliG = motionAccelThresholdMilliG;
  config.gyroThresholdDps = motionGyroThresholdDps;
  config.minimumDuration = std::chrono::milliseconds(motionMinimumDurationMs);
  config.stillnessDuration = std::chrono::seconds(motionStillnessSeconds);
  return config;
}

// The blank check covers settings that have not been through normalized().
bool SmSettings::usesDefaultRecordingDirectory() const {
  return !recordingDirectory || trimUnicodeSpace(*recordingDirectory).empty();
}

// The stored list is not changed; only the returned labels follow the language.
std::vector<std::string> SmSettings::quickMarkerLabelsFor(const AppL10n& l10n) const {
  return isDefaultQuickMarkerList(quickMarkerLabels) ? localizedQuickMarkerDefaults(l10n)
                                                     : quickMarkerLabels;
}

std::size_t SmSettings::hash() const {
  std::size_t seed = 0;
  // The placeholder keeps an absent folder apart from an empty one.
  hashCombine(seed, recordingDirectory.value_or("\x01none"));
  hashCombine(seed, motionAccelThresholdMilliG);
  hashCombine(seed, motionGyroThresholdDps);
  hashCombine(seed, motionMinimumDurationMs);
  hashCombine(seed, motionStillnessSeconds);
  hashCombine(seed, motionAutoMarkers);
  hashCombine(seed, imuAxesLaneDefault);
  hashCombine(seed, displayWindowSeconds);
  hashCombine(seed, displayHalfRangeMicrovolts);
  hashCombine(seed, displayFilterEnabled);
  hashCombine(seed, mainsNotchHz);
  hashCombine(seed, batteryWarnPercent);
  hashCombine(seed, batteryStopPercent);
  hashCombine(seed, batteryPrepareWarning);
  // The count goes in first, so an empty list adds to the hash too.
  hashCombine(seed, quickMarkerLabels.size());
  for (const auto& label : quickMarkerLabels) hashCombine(seed, label);
  return seed;
}

}  // namespace sm

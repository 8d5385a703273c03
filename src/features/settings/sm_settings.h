// Every operator setting of the EEG workflow as one immutable value: motion detection, display
// defaults, the mains notch, battery levels, quick-marker labels and an optional recording
// folder. Every way of making a value from outside (fromJson, copyWith) ends in normalized(), so
// each SmSettings in circulation obeys the limits below; the plain constructor (aggregate
// initialisation) does not normalise.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "features/imu/motion_detector_config.h"
#include "features/settings/sm_battery_thresholds.h"
#include "l10n/app_l10n.h"

namespace sm {

// Limits of the fields, as normalized() applies them.
struct SmSettingsLimits {
  static constexpr double kAccelMinMilliG = 20.0, kAccelMaxMilliG = 2000.0;
  static constexpr double kGyroMinDps = 5.0, kGyroMaxDps = 500.0;
  static constexpr int kMinimumDurationMinMs = 50, kMinimumDurationMaxMs = 2000;
  static constexpr int kStillnessMinSeconds = 3, kStillnessMaxSeconds = 60;
  static constexpr int kBatteryWarnMin = 5, kBatteryWarnMax = 50;
  static constexpr int kBatteryStopMin = 1;
  static constexpr std::size_t kQuickMarkerLabelMaxUtf16 = 24;
  static constexpr std::size_t kQuickMarkerLabelCount = 9;
};

// The settings file's text as JSON, read leniently: a number too large for a double (1e400)
// reads as null, so only its field takes the default. A malformed document throws FormatError.
Json decodeSettingsJson(std::string_view text);

// The five default quick-marker labels in the language of the given text set.
std::vector<std::string> localizedQuickMarkerDefaults(const AppL10n& l10n);
// True when the list equals the English or the Korean default list.
bool isDefaultQuickMarkerList(const std::vector<std::string>& labels);

struct SmSettings {
  std::optional<std::string> recordingDirectory;
  double motionAccelThresholdMilliG = 120.0;
  double motionGyroThresholdDps = 25.0;
  int motionMinimumDurationMs = 200;
  int motionStillnessSeconds = 10;
  bool motionAutoMarkers = true;
  bool imuAxesLaneDefault = false;
  int displayWindowSeconds = 10;              // 5, 10 or 20
  double displayHalfRangeMicrovolts = 100.0;  // 50, 100, 200 or 500
  bool displayFilterEnabled = true;
  int mainsNotchHz = 60;  // 0 (off), 50 or 60
  int batteryWarnPercent = 20;
  int batteryStopPercent = 5;
  bool batteryPrepareWarning = true;
  std::vector<std::string> quickMarkerLabels = defaultQuickMarkerLabels();

  static std::vector<std::string> defaultQuickMarkerLabels();  // the Korean defaults
  static SmSettings defaults() { return SmSettings{}; }

  // Reads the "settings" object of the settings file leniently: a field of the wrong kind or
  // out of range takes its default or limit; never fails.
  static SmSettings fromJson(const Json& settings);
  Json toJson() const;
  SmSettings normalized() const;

  // The fields copyWith may change; the folder, stillness, display filter and prepare warning
  // are changed only through the file.
  struct Changes {
    std::optional<double> motionAccelThresholdMilliG;
    std::optional<double> motionGyroThresholdDps;
    std::optional<int> motionMinimumDurationMs;
    std::optional<bool> motionAutoMarkers;
    std::optional<bool> imuAxesLaneDefault;
    std::optional<int> displayWindowSeconds;
    std::optional<double> displayHalfRangeMicrovolts;
    std::optional<int> mainsNotchHz;
    std::optional<int> batteryWarnPercent;
    std::optional<int> batteryStopPercent;
    std::optional<std::vector<std::string>> quickMarkerLabels;
  };
  SmSettings copyWith(const Changes& changes) const;

  MotionDetectorConfig motionConfig() const;
  SmBatteryThresholds batteryThresholds() const { return {batteryWarnPercent, batteryStopPercent}; }
  bool usesDefaultRecordingDirectory() const;
  // The default labels follow the interface language until the operator changes the list.
  std::vector<std::string> quickMarkerLabelsFor(const AppL10n& l10n) const;

  bool operator==(const SmSettings&) const = default;
  std::size_t hash() const;
};

}  // namespace sm

template <>
struct std::hash<sm::SmSettings> {
  std::size_t operator()(const sm::SmSettings& settings) const { return settings.hash(); }
};

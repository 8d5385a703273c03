// The two JSON documents every EEG recording carries in its side file: the session metadata,
// built once when the session starts (written under "metadata"; the CSV writer adds its own keys),
// and the session summary, built when it stops or when a start is cancelled or fails (written
// under "summary"; the writer adds its diagnostics and the data checksum). The recording catalog
// and the review screens read these keys back, so their names, order and number forms are fixed:
// integers stay integers, reals are written as reals ("gain" 24.0), and a missing value is null.
//
// Every time in them is UTC in the standard ISO-8601 form; a power reading's "receivedAt" is
// written in UTC here too (its own toJson() uses local time), so one document never mixes zones.
//
// Also here: the session id (the base name of the session's files) and the data-loss rule that
// decides between the end states completed and completedWithLoss. Pure functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/event_loop.h"
#include "core/json.h"
#include "features/device/power_status.h"
#include "features/eeg/analysis/eeg_welch_profile.h"
#include "features/eeg/configuration/eeg_channel_configuration.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/eeg/recording/eeg_streaming_csv_writer_diagnostics.h"
#include "features/eeg/session/eeg_session_info.h"
#include "features/imu/motion_detector_config.h"
#include "features/imu/protocol/imu_device_info.h"

namespace sm {

inline constexpr int kEegSessionMetadataSchemaVersion = 1;
inline constexpr std::string_view kEegSessionMetadataKind = "sermelique.eeg.session";
inline constexpr std::string_view kEegSessionAppVersion = "2.1.0+10";
inline constexpr std::string_view kMotionStartLabel = "MOTION_START";
inline constexpr std::string_view kMotionEndLabel = "MOTION_END";
// Appended to a motion label that could not be placed on the row of its sample.
inline constexpr std::string_view kApproximateMarkerSuffix = " (approximate)";
// Research and wellness visualisation, not a medical diagnosis or a source-localisation result.
inline constexpr std::string_view kEegSessionNotice =
    "연구·웰니스용 시각화이며 의료 진단 또는 source localization 결과가 아닙니다.";

// "eeg_" + YYYYMMDD + "_" + HHMMSS + "_" + the microseconds within the second (six digits), all
// of the UTC start time: eeg_20250102_030405_123456.
std::string eegSessionId(UtcTime startedAtUtc);

// A power reading as stored in a session document: PowerStatus::toJson() with "receivedAt" in
// UTC; null without a reading.
Json eegSessionPowerJson(const std::optional<PowerStatus>& power);

// The band-power analysis description ("analysis", 17 keys) of a Welch profile.
Json eegWelchMetadata(const EegWelchProfile& profile);

// What the session metadata is made of, all known when the session's writer starts.
struct EegSessionStartFacts {
  EegChannelConfiguration configuration;  // locked to the session
  Json device = Json::object();           // the device controller's device map
  EegDeviceNegotiation negotiation;
  std::string sessionId;
  UtcTime startedAtUtc{};
  std::int64_t monotonicOriginMicros = 0;
  EegSessionInfo sessionInfo;
  std::optional<ImuDeviceInfo> imuInfo;
  bool imuStreamEnabled = false;
  bool autoMarkers = true;  // the setting; written as on only with the IMU stream on
  MotionDetectorConfig motionConfig;
  std::optional<PowerStatus> powerAtStart;
  int mainsNotchHz = 60;  // of the acquisition filter in use
  EegWelchProfile welchProfile{250.0};
};

// The session metadata, 21 keys from "schemaVersion" to "notices".
Json buildEegSessionMetadata(const EegSessionStartFacts& facts);

// The motion figures of one session.
struct EegSessionMotionFigures {
  std::int64_t eventCount = 0;
  std::int64_t movingSampleCount = 0;
  std::int64_t imuSampleCount = 0;
  std::int64_t markersPlaced = 0;
  std::int64_t markersFallback = 0;
  Json events = Json::array();  // MotionEvent::toJson() of the listed episodes
};

// What the stop summary is made of.
struct EegSessionStopFacts {
  bool knownDataLoss = false;
  std::string sessionId;
  std::optional<UtcTime> startedAtUtc;
  std::optional<UtcTime> endedAtUtc;  // when the stop began
  std::chrono::microseconds duration{0};
  std::optional<EegChannelConfiguration> configuration;
  Json device = Json::object();
  EegSessionInfo sessionInfo;
  bool imuStreamEnabled = false;
  std::optional<ImuDeviceInfo> imuInfo;
  std::optional<PowerStatus> powerAtStart;
  std::optional<PowerStatus> powerAtEnd;
  std::optional<int> minPercent;
  bool autoMarkers = true;  // the setting; written as on only with the IMU stream on
  EegSessionMotionFigures motion;
  Json acquisitionDiagnostics = Json::object();
  std::int64_t recordingSubmitFailureCount = 0;
};

// The stop summary, 15 keys from "state" to "nonDiagnosticNotice".
Json buildEegSessionSummary(const EegSessionStopFacts& facts);

// {"state": "cancelled", "sessionId", "startedAtUtc", "endedAtUtc"}.
Json eegCancelledStartSummary(const std::string& sessionId, UtcTime startedAtUtc,
                              UtcTime endedAtUtc);
// {"state": "startError", "sessionId", "error"}.
Json eegFailedStartSummary(const std::string& sessionId, const std::string& errorText);

// A recording is known to have lost data when a batch was refused, when the writer counted
// dropped, inserted, unrepresented or reordered samples or a sequence reset (skipped duplicates
// do not count), when the acquisition diagnostics count a loss ("payloadQueueDropCount",
// "missedSampleCount", "firmwareDropDelta", "unexpectedDisconnectCount",
// "notificationTimeoutRecoveryCount", "duplicateOrReorderedCount", "parserInvalidFrameCount"
// above 0), or when they say the graceful stop was not confirmed.
bool eegSessionHasKnownDataLoss(std::int64_t recordingSubmitFailureCount,
                                const std::optional<EegCsvWriterDiagnostics>& writerDiagnostics,
                                const Json& acquisitionDiagnostics);

}  // namespace sm

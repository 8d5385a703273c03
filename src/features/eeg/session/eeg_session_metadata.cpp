/*
 * Turns the facts of an EEG recording into the JSON stored with it: the metadata at the start, a
 * summary for a stopped, cancelled or failed session, the session id and the verdict on data loss.
 * Local helpers each build one section, and the two large builders assemble the sections. Device
 * values come from the negotiation where it holds device info and from fixed defaults where it
 * does not; an absent optional becomes null, so its key stays in the document. The loss verdict
 * has to be worked out before the stop summary, which takes it as a given fact.
 */
#include "features/eeg/session/eeg_session_metadata.h"

#include <cmath>
#include <cstdio>

#include "core/timestamps.h"
#include "features/eeg/analysis/eeg_acquisition_filter.h"
#include "features/eeg/analysis/eeg_signal_quality.h"
#include "features/eeg/topography/eeg_standard_1020_montage.h"
#include "features/eeg/topography/eeg_topography_engine.h"

namespace sm {

namespace {

// The ADC's positive full scale: a signed 24-bit count.
constexpr std::int64_t kAdcPositiveFullScaleCount = 8388607;
constexpr int kAdcBitDepth = 24;
constexpr int kFirmwareChannelCount = 8;
// This rate and the gain below apply only when the negotiation carries no device info. The gain is
// a double so that it is written as a real.
constexpr std::int64_t kDefaultSampleRateHz = 250;
constexpr double kDefaultGain = 24.0;

Json optionalTime(const std::optional<UtcTime>& time) {
  return time ? Json(isoUtcStandard(*time)) : Json(nullptr);
}

Json imuInfoJson(const std::optional<ImuDeviceInfo>& info) {
  return info ? info->toJson() : Json(nullptr);
}

Json markerPlacementText() {
  return "on the EEG row nearest to the episode start and end; \"(approximate)\" marks a "
         "fallback onto the newest row";
}

// Describes how a raw count becomes microvolts. The rate and gain follow the presence of device
// info, while "source" follows the negotiation mode, so the two choices are made separately.
Json scaleJson(const EegDeviceNegotiation& negotiation) {
  const auto& info = negotiation.deviceInfo;
  const bool negotiated = negotiation.mode == EegProtocolMode::negotiated;
  const double gain = info ? info->gain : kDefaultGain;
  const double volts = negotiation.referenceVoltageVolts();
  Json scale = Json::object();
  scale["sampleRateHz"] = info ? info->sampleRateHz : kDefaultSampleRateHz;
  scale["adcBitDepth"] = kAdcBitDepth;
  scale["signedFormat"] = "signed-int24-big-endian";
  scale["gain"] = gain;
  scale["referenceVoltageVolts"] = volts;
  scale["adcPositiveFullScaleCount"] = kAdcPositiveFullScaleCount;
  // One count is the reference voltage divided by the gain and by the positive full scale, then
  // taken from volts to microvolts. A 4.5 V reference at gain 24 gives 4.5 / 24 / 8388607 *
  // 1000000, about 0.02235 microvolts. The cast keeps the whole division in floating point.
  scale["microvoltsPerCount"] =
      volts / gain / static_cast<double>(kAdcPositiveFullScaleCount) * 1000000.0;
  if (negotiated) {
    // Negotiated mode without device info is written as protocol version 0, so the text can be
    // built in either case.
    scale["source"] = "Sermelique EEG protocol-v" +
                      std::to_string(info ? info->protocolVersion : 0) + " device handshake";
  } else {
    scale["source"] = "legacy firmware fallback defaults; device handshake unavailable";
  }
  return scale;
}

// Keeps an unknown value apart from a real zero: a mask of 0 is written as 0, an absent one as
// null.
Json optionalInt(const std::optional<int>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// Describes the packet link and what the channel mask acts on. The raw channel count is the
// firmware's fixed eight in both modes; a mask changes what the inactive channels hold, not how
// many are recorded.
Json transportJson(const EegDeviceNegotiation& negotiation) {
  const bool negotiated = negotiation.mode == EegProtocolMode::negotiated;
  Json transport = Json::object();
  transport["protocol"] = "OpenBCI-compatible 33-byte packet";
  transport["firmwareAlwaysTransmitsChannelCount"] = kFirmwareChannelCount;
  transport["activeChannelMaskAffects"] =
      negotiated ? "firmware-display-analysis-and-recording" : "display-and-analysis-only";
  transport["channelMaskMode"] = eegProtocolModeName(negotiation.mode);
  transport["requestedChannelMask"] = optionalInt(negotiation.requestedChannelMask);
  transport["appliedChannelMask"] = optionalInt(negotiation.appliedChannelMask);
  // A mask counts as verified only after a negotiation, so legacy mode writes false even when no
  // mismatch is reported.
  transport["maskVerified"] = negotiated && !negotiation.hasMaskMismatch();
  transport["rawRecordingChannelCount"] = kFirmwareChannelCount;
  transport["inactiveChannelRepresentation"] =
      negotiated ? "zero-filled-by-firmware" : "not-applicable";
  return transport;
}

// Starts from a default-constructed quality profile, not from anything in the session facts. The
// two keys set afterwards replace any of the same name that the profile wrote.
Json signalQualityJson() {
  Json quality = EegSignalQualityProfile{}.toJson();
  quality["kind"] = "software-only";
  quality["hardwareImpedanceAvailable"] = false;
  return quality;
}

// Takes versions, border figures and grid size from the constants of the montage and the engine,
// so a change there reaches new recordings without an edit here. The descriptive texts are
// literals and have to be kept in step by hand.
Json topographyJson() {
  Json topography = Json::object();
  topography["algorithmVersion"] = kEegTopographyAlgorithmVersion;
  topography["montageVersion"] = kEegMontageVersion;
  topography["coordinateSourceUrl"] = kEegMontageCoordinateSourceUrl;
  topography["projectionVersion"] = kEegTopViewProjectionVersion;
  topography["interpolation"] = "Delaunay piecewise-linear";
  topography["extrapolation"] = "head-boundary nearest-neighbour mean";
  topography["borderPointCount"] = kEegTopographyBorderPointCount;
  topography["borderNeighbourCount"] = kEegTopographyBorderNeighbourCount;
  topography["borderRadius"] = kEegTopographyBorderRadius;
  topography["mask"] = "normalized unit head circle";
  topography["gridResolution"] =
      std::to_string(kEegTopographyGridSize) + "x" + std::to_string(kEegTopographyGridSize);
  topography["minimumValidChannelCount"] = kEegTopographyMinimumValidSensorCount;
  topography["defaultValue"] = "relative band power percent";
  return topography;
}

Json referenceJson() {
  Json reference = Json::object();
  reference["mode"] = "device-original";
  reference["policy"] = "Device-original reference; REF/GND hardware policy is unconfirmed";
  reference["refGroundHardwareConfirmed"] = false;
  reference["userAcknowledgedProvisionalProfile"] = true;
  return reference;
}

// True only for a numeric entry greater than zero. A value that is not an object, a missing key
// and a non-numeric entry all read as no count; the type checks come first because a failed
// conversion would throw. Reading as double accepts integers and reals alike.
bool counterAboveZero(const Json& map, const char* key) {
  if (!map.is_object()) return false;
  const auto it = map.find(key);
  return it != map.end() && it->is_number() && it->get<double>() > 0;
}

}  // namespace

// Splits the time into a calendar day and the time since that midnight, then prints both with
// fixed-width, zero-padded fields. For four-digit years the ids therefore sort as text in order of
// time.
std::string eegSessionId(UtcTime startedAtUtc) {
  // Rounding down, not toward zero, keeps the remainder non-negative for times before 1970 as
  // well.
  const auto day = std::chrono::floor<std::chrono::days>(startedAtUtc);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss<Micros> time{startedAtUtc - day};
  char text[64];
  // The usual id takes 26 characters and a terminator, well within the buffer. The padding matters
  // most in the last field: 42 microseconds must print as 000042, not 42.
  std::snprintf(text, sizeof text, "eeg_%d%02u%02u_%02d%02d%02d_%06lld",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<long long>(time.subseconds().count()));
  return text;
}

Json eegSessionPowerJson(const std::optional<PowerStatus>& power) {
  if (!power) return nullptr;
  Json json = power->toJson();
  json["receivedAt"] = isoUtcStandard(power->receivedAt);
  return json;
}

// Mixes two sources: the lengths in seconds come from the profile, the lengths in samples from its
// rate alone. At 250 Hz the samples are 500 per segment, 250 of overlap, a hop of 250 and an FFT
// of 500.
Json eegWelchMetadata(const EegWelchProfile& profile) {
  const double rate = profile.sampleRateHz();
  // Two seconds and one second of the rate, whatever the profile's own lengths say.
  const auto nperseg = static_cast<std::int64_t>(std::llround(2.0 * rate));
  // Each length is rounded by itself, so a fractional rate can make the overlap differ from half a
  // segment: 250.5 Hz gives 501 and 251.
  const auto noverlap = static_cast<std::int64_t>(std::llround(rate));
  Json analysis = Json::object();
  analysis["algorithmVersion"] = "sermelique-eeg-welch-v2";
  analysis["input"] = "acquisition-filtered microvolts (the recorded chN_uv values)";
  analysis["sampleRateHz"] = rate;
  analysis["rollingWindowSeconds"] = profile.rollingWindowSeconds();
  analysis["segmentSeconds"] = profile.segmentSeconds();
  analysis["nperseg"] = nperseg;
  analysis["overlapSeconds"] = profile.overlapSeconds();
  analysis["noverlap"] = noverlap;
  // Taken from the rounded lengths so that hop and overlap always add up to the segment: 501 - 251
  // = 250.
  analysis["hopSamples"] = nperseg - noverlap;
  // Equal to the segment length, which means no zero padding; the frequency step is the rate over
  // this, 250 / 500 = 0.5 Hz.
  analysis["nfft"] = nperseg;
  analysis["window"] = "periodic Hann";
  analysis["detrend"] = "linear";
  analysis["spectrum"] = "one-sided";
  analysis["scaling"] = "density";
  analysis["average"] = "mean";
  analysis["defaultDisplay"] = "relativePercent";
  Json bands = Json::array();
  // Bands keep the profile's order. "includeUpper" records whether a frequency exactly at the
  // upper edge belongs to the band, which the two limits alone cannot tell.
  for (const auto& band : profile.bands()) {
    Json entry = Json::object();
    entry["key"] = band.key;
    entry["label"] = band.label;
    entry["lowerHz"] = band.lowerHz;
    entry["upperHz"] = band.upperHz;
    entry["includeUpper"] = band.includeUpper;
    bands.push_back(std::move(entry));
  }
  analysis["bands"] = std::move(bands);
  return analysis;
}

// Assembles the start document from the facts alone; no clock or device is read here, so the same
// facts give the same document.
Json buildEegSessionMetadata(const EegSessionStartFacts& facts) {
  // Motion markers need IMU samples, so the setting is written as off while the stream is off. The
  // stop summary applies the same rule, which keeps the two documents in agreement.
  const bool autoMarkers = facts.autoMarkers && facts.imuStreamEnabled;
  Json metadata = Json::object();
  metadata["schemaVersion"] = kEegSessionMetadataSchemaVersion;
  metadata["kind"] = kEegSessionMetadataKind;
  metadata["sessionId"] = facts.sessionId;
  metadata["appVersion"] = kEegSessionAppVersion;
  metadata["startedAtUtc"] = isoUtcStandard(facts.startedAtUtc);
  metadata["device"] = facts.device;
  metadata["deviceNegotiation"] = facts.negotiation.toJson();
  metadata["sessionInfo"] = facts.sessionInfo.toJson();

  Json imu = Json::object();
  // Presence means that device info is held, and is independent of the stream: an IMU can be
  // present with its stream disabled.
  imu["present"] = facts.imuInfo.has_value();
  imu["streamEnabled"] = facts.imuStreamEnabled;
  imu["deviceInfo"] = imuInfoJson(facts.imuInfo);
  metadata["imu"] = std::move(imu);

  Json motion = Json::object();
  motion["autoMarkers"] = autoMarkers;
  motion["markerLabels"] = Json::array({kMotionStartLabel, kMotionEndLabel});
  motion["markerPlacement"] = markerPlacementText();
  motion["config"] = facts.motionConfig.toJson();
  metadata["motion"] = std::move(motion);

  metadata["powerStatusAtStart"] = eegSessionPowerJson(facts.powerAtStart);
  metadata["channelConfiguration"] = facts.configuration.toJson();
  metadata["reference"] = referenceJson();
  metadata["scale"] = scaleJson(facts.negotiation);
  metadata["transport"] = transportJson(facts.negotiation);
  metadata["acquisitionFilter"] = eegAcquisitionFilterMetadata(facts.mainsNotchHz);
  metadata["analysis"] = eegWelchMetadata(facts.welchProfile);
  metadata["signalQuality"] = signalQualityJson();
  metadata["topography"] = topographyJson();

  Json timing = Json::object();
  // The same instant as "startedAtUtc", paired with the monotonic origin below so that receive
  // times can be placed in UTC: a stamp 2,500,000 microseconds past that origin lies 2.5 seconds
  // after the start.
  timing["timestampOriginUtc"] = isoUtcStandard(facts.startedAtUtc);
  timing["timestampOriginMonotonicMicroseconds"] = facts.monotonicOriginMicros;
  timing["receiveTimestampClock"] = "application monotonic acquisition clock";
  metadata["timing"] = std::move(timing);
  metadata["notices"] = Json::array({kEegSessionNotice});
  return metadata;
}

// Builds the summary of a session that ran. The end state and the "knownDataLoss" key come from
// the same flag, so they cannot disagree.
Json buildEegSessionSummary(const EegSessionStopFacts& facts) {
  Json summary = Json::object();
  summary["state"] = facts.knownDataLoss ? "completedWithLoss" : "completed";
  summary["sessionId"] = facts.sessionId;
  summary["startedAtUtc"] = optionalTime(facts.startedAtUtc);
  summary["endedAtUtc"] = optionalTime(facts.endedAtUtc);
  summary["durationMicroseconds"] = static_cast<std::int64_t>(facts.duration.count());
  summary["channelConfiguration"] =
      facts.configuration ? facts.configuration->toJson() : Json(nullptr);
  summary["device"] = facts.device;
  summary["sessionInfo"] = facts.sessionInfo.toJson();

  Json imu = Json::object();
  imu["streamEnabled"] = facts.imuStreamEnabled;
  imu["deviceInfo"] = imuInfoJson(facts.imuInfo);
  summary["imu"] = std::move(imu);

  Json power = Json::object();
  power["atStart"] = eegSessionPowerJson(facts.powerAtStart);
  power["atEnd"] = eegSessionPowerJson(facts.powerAtEnd);
  // Staleness is judged at the moment the session ended, not when the summary is built. Without an
  // end reading or an end time there is nothing to judge and the value is null, which differs from
  // false.
  power["atEndStale"] = facts.powerAtEnd && facts.endedAtUtc
                            ? Json(facts.powerAtEnd->isStale(*facts.endedAtUtc))
                            : Json(nullptr);
  power["minPercent"] = optionalInt(facts.minPercent);
  summary["power"] = std::move(power);

  const auto& m = facts.motion;
  Json motion = Json::object();
  motion["autoMarkers"] = facts.autoMarkers && facts.imuStreamEnabled;
  motion["eventCount"] = m.eventCount;
  motion["movingSampleCount"] = m.movingSampleCount;
  motion["imuSampleCount"] = m.imuSampleCount;
  // Share of IMU samples that were moving: 30 of 120 gives 0.25. With no samples it is 0, since 0
  // / 0 would be NaN, which JSON cannot hold. Both counts are cast because integer division would
  // drop the fraction.
  motion["movingFraction"] =
      m.imuSampleCount == 0
          ? Json(0)
          : Json(static_cast<double>(m.movingSampleCount) / static_cast<double>(m.imuSampleCount));
  motion["markersPlaced"] = m.markersPlaced;
  motion["markersFallback"] = m.markersFallback;
  motion["events"] = m.events;
  summary["motion"] = std::move(motion);

  summary["acquisitionDiagnostics"] = facts.acquisitionDiagnostics;
  summary["recordingSubmitFailureCount"] = facts.recordingSubmitFailureCount;
  summary["knownDataLoss"] = facts.knownDataLoss;
  summary["nonDiagnosticNotice"] = kEegSessionNotice;
  return summary;
}

// Both times are required here, unlike in the stop summary, so neither is ever null. Readers have
// to look at "state" before expecting further keys.
Json eegCancelledStartSummary(const std::string& sessionId, UtcTime startedAtUtc,
                              UtcTime endedAtUtc) {
  Json summary = Json::object();
  summary["state"] = "cancelled";
  summary["sessionId"] = sessionId;
  summary["startedAtUtc"] = isoUtcStandard(startedAtUtc);
  summary["endedAtUtc"] = isoUtcStandard(endedAtUtc);
  return summary;
}

// Carries the error text as handed in and no times at all.
Json eegFailedStartSummary(const std::string& sessionId, const std::string& errorText) {
  Json summary = Json::object();
  summary["state"] = "startError";
  summary["sessionId"] = sessionId;
  summary["error"] = errorText;
  return summary;
}

// Checks the sources in turn and returns at the first sign of loss. Absent evidence is not loss:
// missing writer diagnostics or missing keys leave the result false.
bool eegSessionHasKnownDataLoss(std::int64_t recordingSubmitFailureCount,
                                const std::optional<EegCsvWriterDiagnostics>& writerDiagnostics,
                                const Json& acquisitionDiagnostics) {
  if (recordingSubmitFailureCount > 0) return true;
  if (writerDiagnostics) {
    const auto& d = *writerDiagnostics;
    if (d.droppedSampleCount > 0 || d.insertedMissingSampleCount > 0 ||
        d.unrepresentedMissingSampleCount > 0 || d.skippedReorderedSampleCount > 0 ||
        d.sequenceResetCount > 0) {
      return true;
    }
  }
  for (const char* key : {"payloadQueueDropCount", "missedSampleCount", "firmwareDropDelta",
                          "unexpectedDisconnectCount", "notificationTimeoutRecoveryCount",
                          "duplicateOrReorderedCount", "parserInvalidFrameCount"}) {
    if (counterAboveZero(acquisitionDiagnostics, key)) return true;
  }
  if (acquisitionDiagnostics.is_object()) {
    const auto it = acquisitionDiagnostics.find("gracefulStopConfirmed");
    // Only an explicit false counts; a missing key or a non-boolean value is passed over.
    if (it != acquisitionDiagnostics.end() && it->is_boolean() && !it->get<bool>()) return true;
  }
  return false;
}

}  // namespace sm

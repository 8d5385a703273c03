/*
 * Turns grid rows and session counters into CSV text and JSON maps, without touching a file or
 * keeping state. The row index is the one source of time: both time columns are computed from it
 * and the grid interval, so they cannot drift apart. The prefix belongs at the top of the file,
 * since its header names the columns that rows then fill by position.
 */
#include "features/ppg/ppg_csv_format.h"

#include "core/number_text.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_sample_rate_comment.h"
#include "features/ppg/ppg_sample_grid.h"

namespace sm {

namespace {

constexpr int kDecimals = 3;
constexpr const char* kHeader =
    "timestamp_utc,elapsed_ms,PPG (a.u.),ACC x (m/s^2),ACC y (m/s^2),ACC z (m/s^2),"
    "Gyro x (d/s),Gyro y (d/s),Gyro z (d/s),Mag x (miT),Mag y (miT),Mag z (miT)";
constexpr std::int64_t kIntervalMilliseconds = kPpgGridIntervalMicros / 1000;

// Each value brings its own leading comma, so the column count follows the vector sizes: the
// header's twelve columns need three values in each of acc, gyro and mag.
void appendValues(std::string& line, const std::vector<double>& values) {
  for (double value : values) {
    line += ',';
    line += formatFixed(value, kDecimals);
  }
}

}  // namespace

std::string ppgCsvPrefix() {
  return eegCsvSampleRateComment(kPpgGridRateHz) + "\n" + kHeader + "\n";
}

std::string ppgCsvRow(const PpgCsvRowFields& fields) {
  const UtcTime time = fields.startedAtUtc + Micros(fields.rowIndex * kPpgGridIntervalMicros);
  std::string line = isoUtcMicroseconds(time);
  line += ',';
  // Row 3 gives 60, matching the 60,000 microseconds added to the start above.
  line += std::to_string(fields.rowIndex * kIntervalMilliseconds);
  line += ',';
  line += formatFixed(fields.ppgValue, kDecimals);
  appendValues(line, fields.acc);
  appendValues(line, fields.gyro);
  appendValues(line, fields.mag);
  line += '\n';
  return line;
}

Json ppgCsvSessionMetadata(UtcTime startedAtUtc) {
  Json timeline = Json::object();
  timeline["policy"] = "fixed-grid-linear-interpolation";
  // Lists the possible sources; the summary names the one actually used.
  timeline["timelineSources"] = Json::array({kPpgTimelineDeviceSequence, kPpgTimelineArrivalTime});
  timeline["firstElapsedMilliseconds"] = 0;
  timeline["sampleIntervalMilliseconds"] = kIntervalMilliseconds;
  timeline["timestampUtcPolicy"] = "startedAtUtc-plus-elapsed_ms";
  timeline["missingSampleRepresentation"] = "linear-interpolation";

  Json metadata = Json::object();
  metadata["kind"] = kPpgCsvKind;
  metadata["csvSchemaVersion"] = kPpgCsvSchemaVersion;
  metadata["startedAtUtc"] = isoUtcMicroseconds(startedAtUtc);
  metadata["sampleRateHz"] = kPpgGridRateHz;
  metadata["csvTimeline"] = std::move(timeline);
  return metadata;
}

Json ppgCsvSessionSummary(const PpgCsvSummaryFields& fields) {
  Json summary = Json::object();
  summary["startedAtUtc"] = isoUtcMicroseconds(fields.startedAtUtc);
  summary["endedAtUtc"] = isoUtcMicroseconds(fields.endedAtUtc);
  summary["rowCount"] = fields.rowCount;
  summary["receivedSampleCount"] = fields.received;
  summary["timelineSource"] = fields.timelineSource;
  summary["missingSampleCount"] = fields.missing;
  summary["droppedSampleCount"] = fields.dropped;
  // Counts a full interval for the last row too: 50 rows give 1000 ms, while the last elapsed_ms
  // is 980.
  summary["durationMilliseconds"] = fields.rowCount * kIntervalMilliseconds;
  return summary;
}

}  // namespace sm

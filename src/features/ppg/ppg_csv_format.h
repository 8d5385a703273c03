// The texts and maps of the PPG and motion CSV: the two prefix lines, one line per 50 Hz grid
// row, and the side file's metadata and summary.
//
// A row's time is the measurement's start (the first drained sample) plus index x 20 ms; row
// times follow the grid, not the arrival times. Every real is written with exactly three
// decimals ("NaN", "Infinity", "-Infinity"; magnitudes from 1e21 on in the shortest form).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "core/json.h"

namespace sm {

inline constexpr const char* kPpgCsvSessionSidecarKind = "sermelique.ppg.csv.session";
inline constexpr const char* kPpgCsvKind = "sermelique.ppg.csv";
inline constexpr int kPpgCsvSchemaVersion = 4;
inline constexpr const char* kPpgTimelineDeviceSequence = "device-sequence";
inline constexpr const char* kPpgTimelineArrivalTime = "arrival-time";

// "# sample_rate=50;\n" and the header line of twelve columns.
std::string ppgCsvPrefix();

struct PpgCsvRowFields {
  std::vector<double> acc;
  std::vector<double> gyro;
  std::vector<double> mag;
  std::int64_t rowIndex = 0;
  UtcTime startedAtUtc;
  double ppgValue = 0;
};
// One data line with its line feed.
std::string ppgCsvRow(const PpgCsvRowFields& fields);

Json ppgCsvSessionMetadata(UtcTime startedAtUtc);

struct PpgCsvSummaryFields {
  std::int64_t dropped = 0;
  UtcTime endedAtUtc;
  std::int64_t missing = 0;
  std::int64_t received = 0;
  std::int64_t rowCount = 0;
  UtcTime startedAtUtc;
  std::string timelineSource;  // "device-sequence" or "arrival-time"
};
Json ppgCsvSessionSummary(const PpgCsvSummaryFields& fields);

}  // namespace sm

/*
 * Pins the exact text of a PPG recording: the two-line CSV prefix, single data rows, and the JSON
 * metadata and summary. Each check compares a whole string, so a changed column, decimal count or
 * key order fails here. The cases share kStart and a 20 ms grid, from which timestamps, elapsed
 * times and durations follow.
 */
#include "features/ppg/ppg_csv_format.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "core/json.h"
#include "core/timestamps.h"

namespace sm {
namespace {

const UtcTime kStart = *parseIsoTime("2024-01-31T14:25:01.5Z");

TEST(PpgCsvFormat, PrefixIsTheRateLineAndTheHeader) {
  EXPECT_EQ(ppgCsvPrefix(),
            "# sample_rate=50;\n"
            "timestamp_utc,elapsed_ms,PPG (a.u.),ACC x (m/s^2),ACC y (m/s^2),ACC z (m/s^2),"
            "Gyro x (d/s),Gyro y (d/s),Gyro z (d/s),Mag x (miT),Mag y (miT),Mag z (miT)\n");
}

TEST(PpgCsvFormat, RowsFollowTheGridAndWriteThreeDecimals) {
  struct Case {
    PpgCsvRowFields fields;
    std::string line;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto& [fields, line] : {
           // A row's time comes from its index, not from a clock: index 9 gives 9 * 20 = 180 ms,
           // and 01.5 s plus 180 ms is 01.680. Empty axis lists add no cells, so the second row
           // ends after its single acceleration value.
           Case{{{0.5, -9.81, 0}, {1, 2, 3}, {-1, -2, -3}, 0, kStart, 1234},
                "2024-01-31T14:25:01.500000Z,0,1234.000,0.500,-9.810,0.000,1.000,2.000,3.000,"
                "-1.000,-2.000,-3.000\n"},
           Case{{{0.0005}, {}, {}, 9, kStart, 0.1234},
                "2024-01-31T14:25:01.680000Z,180,0.123,0.001\n"},
           Case{{{nan, inf, -inf}, {1e21}, {}, 50, kStart, 65535},
                "2024-01-31T14:25:02.500000Z,1000,65535.000,NaN,Infinity,-Infinity,1e+21\n"},
       }) {
    EXPECT_EQ(ppgCsvRow(fields), line);
  }
}

TEST(PpgCsvFormat, MetadataAndSummaryKeepTheirKeyOrder) {
  EXPECT_EQ(toCompactJson(ppgCsvSessionMetadata(kStart)),
            R"({"kind":"sermelique.ppg.csv","csvSchemaVersion":4,)"
            R"("startedAtUtc":"2024-01-31T14:25:01.500000Z","sampleRateHz":50,)"
            R"("csvTimeline":{"policy":"fixed-grid-linear-interpolation",)"
            R"("timelineSources":["device-sequence","arrival-time"],)"
            R"("firstElapsedMilliseconds":0,"sampleIntervalMilliseconds":20,)"
            R"("timestampUtcPolicy":"startedAtUtc-plus-elapsed_ms",)"
            R"("missingSampleRepresentation":"linear-interpolation"}})");
  // The duration counts rows, so 251 * 20 = 5020 ms, although the end lies only 5000 ms after the
  // start.
  EXPECT_EQ(toCompactJson(ppgCsvSessionSummary(
                {2, kStart + std::chrono::seconds(5), 3, 250, 251, kStart, "arrival-time"})),
            R"({"startedAtUtc":"2024-01-31T14:25:01.500000Z",)"
            R"("endedAtUtc":"2024-01-31T14:25:06.500000Z","rowCount":251,)"
            R"("receivedSampleCount":250,"timelineSource":"arrival-time",)"
            R"("missingSampleCount":3,"droppedSampleCount":2,"durationMilliseconds":5020})");
}

}  // namespace
}  // namespace sm

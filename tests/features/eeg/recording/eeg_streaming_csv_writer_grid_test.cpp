/*
 * Feeds EEG batches, markers and IMU packets into the row grid and checks the CSV text that comes
 * out. Samples become rows at a fixed interval: a forward step in the index is filled with
 * inserted rows, while duplicates and backward samples leave a note on an existing row. Full
 * blocks are sealed, then taken, encoded and finished in that order, and prepareFinalBlock seals
 * the rest and ends intake. Markers and IMU values are attached to rows still in memory, so the
 * order of submitting and draining decides many of the results.
 */
#include "features/eeg/recording/eeg_streaming_csv_writer_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

#include "core/errors.h"
#include "core/number_text.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_reconnect_gap.h"
#include "features/eeg/recording/eeg_streaming_csv_writer_rows.h"

namespace sm {
namespace {

const UtcTime kStart = *parseIsoTime("2026-03-01T09:15:02Z");

// Gives the channels different multiples of k, so a swapped column or a row with the wrong sample
// shows up. For k = 20 the first channel is 20.5 and the last is -5.
EegChannelValues valuesFor(double k) {
  EegChannelValues values{};
  for (std::size_t c = 0; c < 7; ++c) values[c] = k * static_cast<double>(c + 1) + 0.5;
  // Negative in every row, even for k = 0, where the product is minus zero and prints with its
  // sign. The test without IMU data relies on this.
  values[7] = -0.25 * k;
  return values;
}

// Builds one sample whose values follow from its index, or from its sample number when there is no
// index. Unless given, the sample number is the index's low byte, as in 300 giving 44.
OpenBciSample sampleAt(std::optional<std::uint32_t> index, int sampleNumber = -1) {
  OpenBciSample s;
  s.deviceSampleIndex = index;
  s.sampleNumber = sampleNumber >= 0 ? sampleNumber : static_cast<int>(index.value_or(0) & 0xFF);
  // Reads s.sampleNumber as the fallback, so that field has to be set first.
  s.eegMicrovolts =
      valuesFor(static_cast<double>(index.value_or(static_cast<std::uint32_t>(s.sampleNumber))));
  return s;
}

EegSampleBatch batchOf(std::vector<std::optional<std::uint32_t>> indexes,
                       std::int64_t receivedAt = 0, bool startsNewSegment = false) {
  EegSampleBatch batch;
  for (auto index : indexes) batch.samples.push_back(sampleAt(index));
  batch.receivedAtMicroseconds = receivedAt;
  batch.startsNewSegment = startsNewSegment;
  return batch;
}

// Makes consecutive samples; first + i wraps past the 32-bit end just as a device index does.
EegSampleBatch run(std::uint32_t first, std::uint32_t count, std::int64_t receivedAt = 0) {
  EegSampleBatch batch;
  for (std::uint32_t i = 0; i < count; ++i) batch.samples.push_back(sampleAt(first + i));
  batch.receivedAtMicroseconds = receivedAt;
  return batch;
}

EegCsvRowGridOptions optionsAt(double rate, std::int64_t holdback = 0, double imuRate = 104) {
  EegCsvRowGridOptions options;
  options.sampleRateHz = rate;
  options.startedAtUtc = kStart;
  options.imuSampleRateHz = imuRate;
  options.imuHoldbackSampleCount = holdback;
  // One block holds one second of rows, 250 at 250 Hz, which the block and backlog counts in the
  // tests depend on.
  options.blockRows = static_cast<std::int64_t>(std::round(rate));
  return options;
}

// Writes every sealed block as the drain would.
std::string writeSealed(EegCsvRowGrid& grid) {
  std::string text;
  // A block is finished before the next one is taken. Rows that are not sealed yet stay in the
  // grid and are missing from the result.
  while (grid.hasSealedBlock()) {
    EegCsvBlock block = grid.takeBlock();
    text += grid.encodeBlock(block);
    grid.finishBlock();
  }
  return text;
}

// Closes the grid as well as draining it: markers and IMU packets offered afterwards are refused,
// so this comes last in a test.
std::string writeAll(EegCsvRowGrid& grid) {
  grid.prepareFinalBlock();
  return writeSealed(grid);
}

// Splits CSV text into fields, treating commas inside quotes as text. The quotes themselves stay
// in the field, and a doubled quote flips the state twice, so it changes nothing. Working line by
// line is enough because line breaks in labels are replaced before they reach a row.
std::vector<std::vector<std::string>> parseRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::string field;
    bool quoted = false;
    for (char c : line) {
      if (c == '"') quoted = !quoted;
      if (c == ',' && !quoted) {
        fields.push_back(field);
        field.clear();
      } else {
        field += c;
      }
    }
    fields.push_back(field);
    rows.push_back(fields);
  }
  return rows;
}

// A row has 19 fields: UTC time, elapsed time, eight EEG channels from 2 to 9, eight IMU columns
// from 10 to 17, and the marker.
constexpr std::size_t kMarkerField = 18;
constexpr std::size_t kAccelXField = 10;
constexpr std::size_t kAccelMagnitudeField = 16;
constexpr std::size_t kGyroMagnitudeField = 17;

TEST(EegCsvRowTextTest, NumberAndElapsedForms) {
  // Channels get nine decimals and keep the sign of a value that rounds to zero. From 1e21 up the
  // short exponent form takes over, while 9.99999999999e20 is still written out in full.
  const std::pair<double, const char*> channels[] = {
      {-0.0, "-0.000000000"},
      {-1e-12, "-0.000000000"},
      {1e21, "1e+21"},
      {-1.5e22, "-1.5e+22"},
      {std::nan(""), "NaN"},
      {HUGE_VAL, "Infinity"},
      {-HUGE_VAL, "-Infinity"},
      {1234.567, "1234.567000000"},
      {-12.345678901, "-12.345678901"},
      {9.99999999999e20, "999999999999000051712.000000000"}};
  for (const auto& [value, text] : channels)
    EXPECT_EQ(formatEegCsvChannelValue(value), text) << text;

  // Microseconds become milliseconds without trailing zeros, so 4500 gives 4.5 and 4 gives 0.004.
  const std::pair<std::int64_t, const char*> elapsed[] = {
      {0, "0"},     {4000, "4"},  {1000000, "1000"},     {2000000, "2000"},   {4500, "4.5"},
      {4, "0.004"}, {10, "0.01"}, {1234567, "1234.567"}, {333333, "333.333"}, {-4, "-0.004"}};
  for (const auto& [micros, text] : elapsed)
    EXPECT_EQ(formatEegElapsedMilliseconds(micros), text) << text;

  std::string imu;
  // Precision differs by column: six decimals for the first three, four for the next three, then
  // two and three for the magnitudes. Each field brings its own leading comma.
  appendEegCsvImuFields(
      imu, {0.1234567, -0.0000004, 1e21, 1.23456, std::nan(""), -2.5, 12.3456, 0.0005});
  EXPECT_EQ(imu, ",0.123457,-0.000000,1e+21,1.2346,NaN,-2.5000,12.35,0.001");
}

TEST(EegCsvRowTextTest, RowsOffAWholeMillisecondGridKeepTheirMicroseconds) {
  EegCsvRowGrid grid(optionsAt(3));  // interval round(333 333.3) = 333 333 microseconds
  ASSERT_EQ(grid.sampleIntervalMicroseconds(), 333333);
  grid.submit(run(0, 4));
  const auto rows = parseRows(writeAll(grid));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1][0], "2026-03-01T09:15:02.333333Z");
  EXPECT_EQ(rows[1][1], "333.333");
  // Row 3 is at 3 * 333333 = 999999 microseconds; the rounded interval is multiplied and the lost
  // microsecond is not made up.
  EXPECT_EQ(rows[3][0], "2026-03-01T09:15:02.999999Z");
  EXPECT_EQ(rows[3][1], "999.999");
  for (const auto& row : rows) ASSERT_EQ(row.size(), 19u);
}

TEST(EegCsvRowTextTest, MarkerLabelsBecomeOneQuotedField) {
  // Lines are trimmed, empty ones are dropped and the rest are joined with " / ". Runs of
  // whitespace shrink to one space, and multi-byte UTF-8 spaces count as whitespace too.
  const std::pair<const char*, const char*> singleLine[] = {{"  start\r\n\r\nend  ", "start / end"},
                                                            {"a\tb   c", "a b c"},
                                                            {"first\nsecond", "first / second"},
                                                            {"\xC2\xA0x\xE3\x80\x80y ", "x y"},
                                                            {" \n ", ""}};
  for (const auto& [label, expected] : singleLine)
    EXPECT_EQ(eegCsvSingleLineLabel(label), expected);
  EXPECT_EQ(eegCsvMarkerField({}), "");
  EXPECT_EQ(eegCsvMarkerField({"A", "B"}), "A | B");
  // A comma or a quote in the joined text puts the whole field in quotes, with inner quotes
  // doubled; " | " alone needs none.
  EXPECT_EQ(eegCsvMarkerField({"a,b"}), "\"a,b\"");
  EXPECT_EQ(eegCsvMarkerField({"say \"hi\"", "x"}), "\"say \"\"hi\"\" | x\"");
}

// From 0xFFFFFFFF to 0 is a step of one, so nothing is inserted. Receive times do not shift the
// rows: the first is at 0 ms although it arrived at 9 s, and the fourth is at 3 * 4 = 12 ms.
TEST(EegCsvRowGridTest, FirstRowIsTheSessionStartAndIndexesWrap) {
  EegCsvRowGrid grid(optionsAt(250));
  EXPECT_TRUE(grid.submit(batchOf({0xFFFFFFFEu, 0xFFFFFFFFu}, 9000000)));
  EXPECT_TRUE(grid.submit(batchOf({0u, 1u}, 9999999)));
  const auto rows = parseRows(writeAll(grid));
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0][0], "2026-03-01T09:15:02.000000Z");
  EXPECT_EQ(rows[0][1], "0");
  EXPECT_EQ(rows[3][1], "12");
  EXPECT_EQ(rows[3][kMarkerField], "");
  EegCsvWriterDiagnostics d;
  grid.fillDiagnostics(d);
  EXPECT_EQ(d.insertedMissingSampleCount, 0);
}

TEST(EegCsvRowGridTest, SampleNumbersAloneDecideWithoutDeviceIndexes) {
  auto numbered = [](std::vector<int> numbers, bool restart = false) {
    EegSampleBatch batch;
    for (int n : numbers) batch.samples.push_back(sampleAt(std::nullopt, n));
    batch.startsNewSegment = restart;
    return batch;
  };
  EegCsvRowGrid grid(optionsAt(250));
  grid.submit(numbered({250}));
  // Sample numbers wrap at 256: 5 + 256 - 250 = 11.
  grid.submit(numbered({5}));    // step 11: ten inserted rows
  grid.submit(numbered({250}));  // backward, no restart: skipped
  EegCsvWriterDiagnostics d;
  grid.fillDiagnostics(d);
  EXPECT_EQ(d.insertedMissingSampleCount, 10);
  EXPECT_EQ(d.skippedReorderedSampleCount, 1);
  EXPECT_EQ(d.sequenceResetCount, 0);
  const auto rows = parseRows(writeAll(grid));
  ASSERT_EQ(rows.size(), 12u);
  EXPECT_EQ(rows[1][kMarkerField], "SYSTEM_DATA_GAP");
  // The skipped sample has no row of its own, so its note joins the newest row. The total is 1
  // first row, 10 inserted and 1 real.
  EXPECT_EQ(rows[11][kMarkerField], "SYSTEM_DATA_RESUME | SYSTEM_REORDERED_SAMPLE");
}

TEST(EegCsvRowGridTest, ReconnectGapEstimate) {
  // The estimate comes from receive times. In the sixth case 1020000 / 4000 is 255 intervals; less
  // the 5 samples trailing in the current batch this is 250, so 249 are missing. Receive times
  // less than half a second apart, or no previous time, give 0.
  struct Case {
    std::optional<std::int64_t> previous;
    std::int64_t previousTrailing, current, interval, currentTrailing, expected;
  };
  const Case cases[] = {
      {std::nullopt, 0, 5000000, 4000, 0, 0},
      {0, 0, 499999, 4000, 0, 0},
      {0, 0, 500000, 4000, 0, 124},
      {0, 0, 1000000, 4000, 0, 249},
      {0, 3, 1000000, 4000, 3, 249},  // trailing counts cancel
      {0, 0, 1000000 + 4000 * 5, 4000, 5, 249},
      {0, 0, 1000000, 0, 0, 0},      // no interval, no estimate
      {0, 0, 600000, 400000, 0, 1},  // 1.5 intervals round to 2: one missing
      {0, 0, 600000, 500000, 0, 0},  // 1.2 intervals round to 1: none
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimateReconnectGapSampleCount(c.previous, c.previousTrailing, c.current, c.interval,
                                              c.currentTrailing),
              c.expected)
        << c.current << " / " << c.interval;
  }
}

TEST(EegCsvRowGridTest, ReconnectAfterOneSecondAtTheFullRate) {
  EegCsvRowGrid grid(optionsAt(250));
  grid.submit(run(1000, 10, 1000000));
  // Its receive time of 0 must not replace the earlier 1000000, or the gap below would come out
  // far too long.
  grid.submit(batchOf({}, 0, true));  // an empty restart batch also marks the discontinuity
  // Received 1 s (plus the batch's own span) later: the device counter started over.
  EXPECT_TRUE(grid.submit(batchOf({3u, 4u}, 2000000 + 4000)));
  EegCsvWriterDiagnostics d;
  grid.fillDiagnostics(d);
  EXPECT_EQ(d.sequenceResetCount, 1);
  // (2004000 - 1000000) / 4000 = 251 intervals, less the one sample that follows index 3 in its
  // batch, gives 250: 249 missing rows and then the real one.
  EXPECT_EQ(d.insertedMissingSampleCount, 249);
  const auto rows = parseRows(writeAll(grid));
  ASSERT_EQ(rows.size(), 10u + 249u + 2u);
  EXPECT_EQ(rows[10][kMarkerField], "SYSTEM_DATA_GAP");
  EXPECT_EQ(rows[259][kMarkerField],
            "SYSTEM_RECONNECT | SYSTEM_SEQUENCE_RESET | SYSTEM_DATA_RESUME");
  EXPECT_EQ(rows[259][1], std::to_string((9 + 250) * 4));
}

TEST(EegCsvRowGridTest, DuplicateKeepsAPendingRestartAndStopNotesIt) {
  EegCsvRowGrid grid(optionsAt(250));
  grid.submit(run(10, 2));
  // Index 11 is already the newest row, so this adds none, and the restart has no sample to attach
  // to.
  EXPECT_TRUE(grid.submit(batchOf({11u}, 0, true)));  // a duplicate as the restart's first sample
  // With no further sample to carry the restart, closing the grid writes it on the last row, after
  // the duplicate note.
  grid.prepareFinalBlock();
  const auto rows = parseRows(writeSealed(grid));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1][kMarkerField], "SYSTEM_DUPLICATE_SAMPLE | SYSTEM_RECONNECT");
}

// Both steps leave more missing samples than the 7500-row backlog can hold. The grid then refuses
// further data instead of writing rows at wrong times, and what it already holds can still be
// written.
TEST(EegCsvRowGridTest, AnUnrepresentableGapClosesTheGridWithBoundedMemory) {
  for (std::uint32_t step : {8001u, 0x7FFFFFFFu}) {
    const std::uint32_t gapEnd = 11u + step;
    EegCsvRowGrid grid(optionsAt(250));
    int forced = 0;
    // Counts only the calls that pass true; two are expected by the end, matching the two refused
    // batches.
    grid.setCycleListener([&](bool f) { forced += f ? 1 : 0; });
    ASSERT_TRUE(grid.submit(run(9, 2)));
    // Index 11 still gets a row, but the two samples after the gap are lost, so the batch is
    // reported as refused.
    EXPECT_FALSE(grid.submit(batchOf({11u, gapEnd, gapEnd + 1})));
    EXPECT_EQ(grid.pendingRowCount(), 3u);  // the rows before the gap stay; nothing was inserted
    EXPECT_FALSE(grid.submit(run(gapEnd + 2, 5)));
    EXPECT_FALSE(grid.completeToDeviceSampleIndex(gapEnd + 10));
    EegCsvWriterDiagnostics d;
    grid.fillDiagnostics(d);
    // A step of n leaves n - 1 samples missing: 8001 gives 8000.
    EXPECT_EQ(d.unrepresentedMissingSampleCount, step == 8001u ? 8000 : 2147483646);
    EXPECT_EQ(d.droppedBatchCount, 2);
    EXPECT_EQ(d.droppedSampleCount, 2 + 5);
    EXPECT_EQ(d.lastDropReason, "CSV grid is incomplete after an unrepresentable device-index gap");
    EXPECT_EQ(forced, 2);
    EXPECT_LE(d.maximumBacklogSampleCount, grid.backlogLimit());
    const auto rows = parseRows(writeAll(grid));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2][kMarkerField], "SYSTEM_UNREPRESENTED_DATA_GAP | SYSTEM_STORAGE_WARNING");
  }
}

TEST(EegCsvRowGridTest, ABatchBeyondTheBacklogIsDroppedWholeAndWarnedOnTheNextRow) {
  EegCsvRowGrid grid(optionsAt(250));
  // Thirty seconds at 250 Hz.
  ASSERT_EQ(grid.backlogLimit(), 7500);
  ASSERT_TRUE(grid.submit(run(0, 7499)));
  // One of the two samples would fit, yet 7499 + 2 exceeds 7500 and the batch is refused as a
  // whole.
  EXPECT_FALSE(grid.submit(run(7499, 2)));
  EXPECT_FALSE(grid.submit(run(7501, 3)));  // the disk still stalls
  EegCsvWriterDiagnostics d;
  grid.fillDiagnostics(d);
  EXPECT_EQ(d.lastDropReason, "CSV backlog exceeded 7500 samples");
  EXPECT_EQ(d.droppedBatchCount, 2);
  EXPECT_EQ(d.droppedSampleCount, 5);
  EXPECT_EQ(grid.backlog(), 7499);
  const std::string written = writeSealed(grid);  // the disk catches up
  // Sealing stops at 250 pending rows or fewer, so 29 blocks leave 7499 - 7250 = 249 rows behind.
  EXPECT_EQ(parseRows(written).size(), 29u * 250u);
  // The last accepted index is 7498, so this step of 6 inserts five rows before the real one. That
  // puts the first inserted row sixth from the end.
  ASSERT_TRUE(grid.submit(run(7504, 1)));
  const auto rows = parseRows(writeAll(grid));
  // The dropped samples were a gap by the time the next one came; one warning for the run of
  // drops waits for the next real row.
  EXPECT_EQ(rows[rows.size() - 6][kMarkerField], "SYSTEM_DATA_GAP");
  EXPECT_EQ(rows.back()[kMarkerField], "SYSTEM_DATA_RESUME | SYSTEM_STORAGE_WARNING");
}

TEST(EegCsvRowGridTest, ALongImuHoldbackStillLeavesRoomForBlocks) {
  // 29.5 s of holdback at 250 Hz would leave less than one block under the 7500-row bound.
  EegCsvRowGrid grid(optionsAt(250, 7375));
  // Rows held back for IMU data cannot be sealed, so the request is cut to leave space for two
  // blocks.
  EXPECT_EQ(grid.imuHoldbackSampleCount(), 7500 - 2 * 250);
  std::size_t rows = 0;
  for (std::uint32_t first = 0; first < 40 * 250; first += 5) {
    ASSERT_TRUE(grid.submit(run(first, 5))) << first;
    rows += parseRows(writeSealed(grid)).size();  // the disk keeps up
  }
  EegCsvWriterDiagnostics d;
  grid.fillDiagnostics(d);
  EXPECT_EQ(d.droppedBatchCount, 0);
  EXPECT_LE(d.maximumBacklogSampleCount, grid.backlogLimit());
  EXPECT_EQ(rows + parseRows(writeAll(grid)).size(), 40u * 250u);
  // The usual one second is kept as asked.
  EXPECT_EQ(EegCsvRowGrid(optionsAt(250, 250)).imuHoldbackSampleCount(), 250);
}

// The end index is exclusive. After rows 19 and 20 the next index is 21, so ending at 21 adds
// nothing, ending at 25 adds 21 to 24, and ending at 20 lies behind what is written and fails.
TEST(EegCsvRowGridTest, CompletionToADeviceIndex) {
  struct Case {
    long long end;
    bool result;
    std::size_t rows;
    const char* lastMarker;
  };
  const Case cases[] = {
      {21, true, 2, ""},
      {25, true, 6, ""},
      {20, false, 2, "SYSTEM_UNREPRESENTED_DATA_GAP | SYSTEM_STORAGE_WARNING"},
  };
  for (const auto& c : cases) {
    EegCsvRowGrid grid(optionsAt(250));
    grid.submit(run(19, 2));
    EXPECT_EQ(grid.completeToDeviceSampleIndex(c.end), c.result) << c.end;
    EXPECT_EQ(grid.completeToDeviceSampleIndex(c.end), c.result);  // repeated: same answer
    // Refused in all three cases, since asking for completion ends intake even when it fails.
    EXPECT_FALSE(grid.submit(run(21, 1)));
    EegCsvWriterDiagnostics d;
    grid.fillDiagnostics(d);
    if (c.result) {
      EXPECT_FALSE(grid.completeToDeviceSampleIndex(c.end + 1));
      // These diagnostics were filled before the second completion attempt, so the reason belongs
      // to the sample refused above.
      EXPECT_EQ(d.lastDropReason, "CSV timeline was already completed");
    }
    const auto rows = parseRows(writeAll(grid));
    ASSERT_EQ(rows.size(), c.rows);
    EXPECT_EQ(rows.back()[kMarkerField], c.lastMarker);
    if (c.end == 25) {
      EXPECT_EQ(rows[2][kMarkerField], "SYSTEM_DATA_GAP");
      for (std::size_t r = 2; r < 6; ++r) {  // copies of the last sample's values
        for (std::size_t f = 2; f < 10; ++f) EXPECT_EQ(rows[r][f], rows[1][f]);
      }
      EXPECT_EQ(d.insertedMissingSampleCount, 4);
    }
  }

  EegCsvRowGrid grid(optionsAt(250));
  // The values just outside each end of the 32-bit range; the grid stays usable after throwing.
  for (long long bad : {-1LL, 4294967296LL}) {
    try {
      grid.completeToDeviceSampleIndex(bad);
      ADD_FAILURE();
    } catch (const ArgumentError& error) {
      EXPECT_EQ(error.name(), "endExclusiveIndex");
      EXPECT_EQ(error.message(), "must fit in an unsigned 32-bit integer");
    }
  }
  EXPECT_TRUE(grid.completeToDeviceSampleIndex(0));  // nothing written, nothing owed
}

TEST(EegCsvRowGridTest, MarkersFindTheNewestOrTheIndexedRow) {
  EegCsvRowGrid grid(optionsAt(8));
  // With no row yet, the label waits for the first one. A label with nothing but whitespace is
  // refused.
  EXPECT_TRUE(grid.submitMarker("before the first row"));
  EXPECT_FALSE(grid.submitMarker(" \r\n "));
  grid.submit(run(100, 12));  // one block of 8 sealed, 4 pending
  ASSERT_EQ(grid.sealedBlockCount(), 1u);
  // Indexes start at 100, so 102 is row 2. Its block is sealed but not yet taken, so the row can
  // still be changed.
  EXPECT_TRUE(grid.submitMarkerAtDeviceSampleIndex(102, "MOTION_START"));  // in a sealed block
  EXPECT_TRUE(grid.submitMarkerAtDeviceSampleIndex(110, "MOTION_END"));    // pending
  EXPECT_FALSE(grid.submitMarkerAtDeviceSampleIndex(150, "MOTION_END"));
  EXPECT_TRUE(grid.submitMarker("last"));
  // The index is reduced modulo 2^32, so this names 111, the newest row, and joins "last" there.
  EXPECT_TRUE(grid.submitMarkerAtDeviceSampleIndex(111 - 4294967296LL, "wrapped"));
  const auto rows = parseRows(writeAll(grid));
  EXPECT_FALSE(grid.submitMarker("after stop"));
  EXPECT_EQ(rows[0][kMarkerField], "before the first row");
  EXPECT_EQ(rows[2][kMarkerField], "MOTION_START");
  EXPECT_EQ(rows[10][kMarkerField], "MOTION_END");
  EXPECT_EQ(rows[11][kMarkerField], "last | wrapped");
}

// IMU and EEG at one rate: a one-sample packet with anchor A lands on device index A - 1.
ImuPacket imuAt(std::uint32_t imuIndex, std::int64_t row, int flags = 0,
                std::array<std::int16_t, 6> raw = {100, 200, 300, 40, 50, 60}) {
  ImuPacket packet;
  packet.flags = flags;
  packet.firstSampleIndex = imuIndex;
  packet.eegAnchorIndex = row + 1;
  ImuSample s;
  s.index = imuIndex;
  s.accelX = raw[0];
  s.accelY = raw[1];
  s.accelZ = raw[2];
  s.gyroX = raw[3];
  s.gyroY = raw[4];
  s.gyroZ = raw[5];
  // Raw counts are multiplied by these scales: 100 is written as 0.100000 for acceleration.
  s.accelScale = 0.001;
  s.gyroScale = 0.1;
  packet.samples.push_back(s);
  return packet;
}

TEST(EegCsvImuColumnsTest, CollisionsShiftOnceThenDrop) {
  // The holdback of 250 rows keeps all 30 rows open, so every placement below can still be made.
  EegCsvRowGrid grid(optionsAt(250, 250, 250));
  grid.submit(run(0, 30));
  grid.submitImuPacket(imuAt(5, 20));
  grid.submitImuPacket(imuAt(6, 20));  // newer than the holder: next row
  grid.submitImuPacket(imuAt(4, 20));  // older: previous row
  grid.submitImuPacket(imuAt(7, 20));  // newer, moves to 21, taken again: dropped
  grid.submitImuPacket(imuAt(5, 20));  // the same sample again
  grid.submitImuPacket(imuAt(8, 40));  // ahead of the newest row: waits
  auto d = grid.imuDiagnostics();
  EXPECT_EQ(d.packetCount, 6);
  // Shifted samples are also counted as placed, so 3 placed, 1 dropped, 1 duplicate and 1 waiting
  // account for the six packets.
  EXPECT_EQ(d.placedSampleCount, 3);
  EXPECT_EQ(d.shiftedSampleCount, 2);
  EXPECT_EQ(d.droppedSampleCount, 1);
  EXPECT_EQ(d.duplicateSampleCount, 1);
  EXPECT_EQ(d.waitingSampleCount, 1);
  // Extends the rows to 44, so the sample waiting for row 40 finds its place.
  grid.submit(run(30, 15));
  d = grid.imuDiagnostics();
  EXPECT_EQ(d.waitingSampleCount, 0);
  EXPECT_EQ(d.placedSampleCount, 4);

  const auto rows = parseRows(writeAll(grid));
  auto accelX = [&](std::size_t row) { return rows[row][kAccelXField]; };
  EXPECT_EQ(accelX(19), "0.100000");
  EXPECT_EQ(rows[0][kAccelXField], "0.100000");  // rows before the first sample repeat it
  EXPECT_EQ(rows[44][kGyroMagnitudeField],
            rows[40][kGyroMagnitudeField]);  // after the last: repeated
}

TEST(EegCsvImuColumnsTest, LateWaitingAndTheBoundedQueue) {
  EegCsvRowGrid grid(optionsAt(8, 8, 8));
  grid.submit(run(0, 17));               // block of rows 0..7 sealed, 9 pending
  EegCsvBlock block = grid.takeBlock();  // now being written
  // Row 3 belongs to the block just taken, so its text can no longer change and the sample is
  // counted as late.
  grid.submitImuPacket(imuAt(1, 3));
  EXPECT_EQ(grid.imuDiagnostics().lateSampleCount, 1);
  grid.encodeBlock(block);
  grid.finishBlock();

  ImuPacket ahead;
  ahead.eegAnchorIndex = 3000;
  ahead.firstSampleIndex = 100;
  // More samples than the waiting queue takes, all beyond the newest row: 1024 wait and the other
  // 6 are dropped at once.
  for (std::uint32_t i = 0; i < 1030; ++i) ahead.samples.push_back(imuAt(100 + i, 0).samples[0]);
  grid.submitImuPacket(ahead);
  const auto d = grid.imuDiagnostics();
  EXPECT_EQ(d.waitingSampleCount, 1024);
  EXPECT_EQ(d.droppedSampleCount, 6);
  grid.prepareFinalBlock();  // stop: the waiting ones are lost
  EXPECT_EQ(grid.imuDiagnostics().droppedSampleCount, 6 + 1024);
  EXPECT_EQ(grid.imuDiagnostics().waitingSampleCount, 0);
  EXPECT_FALSE(grid.submitImuPacket(imuAt(2000, 4)));
  // A packet after the stop is refused, and its sample is still counted as dropped.
  EXPECT_EQ(grid.imuDiagnostics().droppedSampleCount, 6 + 1024 + 1);
}

TEST(EegCsvImuColumnsTest, RowsBetweenTwoSamplesAreInterpolatedInAllColumns) {
  EegCsvRowGrid grid(optionsAt(250, 250, 250));
  grid.submit(run(0, 200));
  grid.submitImuPacket(imuAt(1, 100, 1, {1000, -2000, 0, 100, 0, 0}));
  grid.submitImuPacket(imuAt(2, 104, 0, {1400, -1000, 800, 300, -500, 200}));
  const auto rows = parseRows(writeAll(grid));
  // Covers the two magnitude columns too: they are interpolated between their own values, not
  // recomputed from the interpolated axes.
  for (std::size_t column = kAccelXField; column < kMarkerField; ++column) {
    const double first = *parseDecimal(rows[100][column]);
    const double second = *parseDecimal(rows[104][column]);
    for (int step = 1; step <= 3; ++step) {
      const double expected = first + (second - first) * step / 4.0;
      // One magnitude column has only two decimals, so rounding alone can shift a value by 0.005.
      EXPECT_NEAR(*parseDecimal(rows[100 + static_cast<std::size_t>(step)][column]), expected,
                  0.0051)
          << "column " << column << " row " << 100 + step;
    }
  }
  // Halfway from 1.0 to 1.4.
  EXPECT_EQ(rows[102][kAccelXField], "1.200000");
  EXPECT_EQ(rows[100][kAccelMagnitudeField], "0.00");  // first sample after a flagged packet
  // Needs no earlier sample: a raw 100 on one axis times 0.1 is 10, unlike the acceleration
  // magnitude, which starts at zero.
  EXPECT_EQ(rows[100][kGyroMagnitudeField], "10.000");
}

TEST(EegCsvImuColumnsTest, AFlaggedPacketRestartsTheMagnitudes) {
  EegCsvRowGrid grid(optionsAt(250, 250, 250));
  grid.submit(run(0, 50));
  grid.submitImuPacket(imuAt(1, 10, 0, {0, 0, 1000, 0, 0, 0}));
  grid.submitImuPacket(imuAt(2, 12, 0, {500, 0, 1000, 0, 0, 0}));
  // The raw values repeat those of the packet before; the flag makes the magnitude start over
  // without the earlier 500 in its average.
  grid.submitImuPacket(imuAt(3, 14, 2, {500, 0, 1000, 0, 0, 0}));  // discontinuity
  EXPECT_EQ(grid.imuDiagnostics().discontinuityCount, 1);
  const auto rows = parseRows(writeAll(grid));
  EXPECT_EQ(rows[12][kAccelMagnitudeField], "250.00");  // (0 + 500) / 2
  EXPECT_EQ(rows[14][kAccelMagnitudeField], "0.00");    // from scratch
}

TEST(EegCsvImuColumnsTest, WithoutImuEveryRowHasEightEmptyFields) {
  EegCsvRowGrid grid(optionsAt(250));
  grid.submit(run(0, 600));
  // The count goes 600, 350, 100, so two blocks are sealed.
  EXPECT_EQ(grid.sealedBlockCount(), 2u);  // 600 pending: sealed while more than 250 remain
  const std::string text = writeAll(grid);
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) ASSERT_NE(line.find(",-"), std::string::npos);
  for (const auto& row : parseRows(text)) {
    for (std::size_t f = kAccelXField; f < kMarkerField; ++f) ASSERT_EQ(row[f], "");
  }
  // The eight columns are described even when no IMU data is expected, matching the empty fields
  // that keep their place in every row.
  const Json metadata = eegCsvImuColumnMetadata(false, 104);
  EXPECT_EQ(metadata["expected"], false);
  EXPECT_EQ(metadata["columns"].size(), 8u);
  EXPECT_EQ(metadata.begin().key(), "columns");
}

}  // namespace
}  // namespace sm

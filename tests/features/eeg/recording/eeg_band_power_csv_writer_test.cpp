/*
 * Checks the CSV file of relative band powers written beside an EEG recording: its name, its
 * comment and header lines, the encoding of one row and the life of the writer. Synthetic
 * snapshots go first to the row encoder alone, then to a writer whose work is driven by a manual
 * event loop, so results can be read after the loop has run until idle. Time in a row comes from
 * the sample count and the start time, not from a clock.
 */
#include "features/eeg/recording/eeg_band_power_csv_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "core/executor.h"
#include "core/file_io.h"
#include "core/timestamps.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

const UtcTime kStart = *parseIsoTime("2025-01-02T03:04:05Z");

// Successive bands grow by 1.005, which makes a field traceable to its band. 1.005 has no exact
// double and lies slightly below, so it prints as "1.00", while 2.01 prints unchanged.
EegWelchBandPowerResult resultWith(double base) {
  EegWelchBandPowerResult result;
  result.windowComplete = true;
  double value = base;
  for (const auto& band : defaultEegFrequencyBands()) {
    result.bandValues.push_back(EegBandPowerValue{band, value});
    value += 1.005;
  }
  return result;
}

// Channel i starts at 10 * i, so the last band of the last channel is 70 + 4 * 1.005 = 74.02. All
// channels begin complete and of good quality; the cases then spoil single ones.
EegAnalysisSnapshot snapshotAt(int sampleCount) {
  EegAnalysisSnapshot snapshot;
  snapshot.sampleCount = sampleCount;
  for (int i = 0; i < kEegChannelCount; ++i) {
    snapshot.channelResults[static_cast<std::size_t>(i)] = resultWith(10.0 * i);
    snapshot.channelQuality[static_cast<std::size_t>(i)].status = EegSignalQualityStatus::good;
  }
  return snapshot;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, ',')) fields.push_back(field);
  // std::getline yields no field after a final comma, so a row ending in an empty value would seem
  // one field short.
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

TEST(EegBandPowerFileTest, TheFileSitsBesideTheRecording) {
  EXPECT_EQ(eegBandPowerFileFor("/r/eeg_20250102_030405_123456.csv"),
            fs::path("/r/eeg_20250102_030405_123456_band.csv"));
  // A .csv ending, also with .partial behind it, is replaced in any letter case; other endings
  // stay in the name.
  EXPECT_EQ(eegBandPowerFileFor("/r/a.CSV.Partial"), fs::path("/r/a_band.csv"));
  EXPECT_EQ(eegBandPowerFileFor("/r/a.txt"), fs::path("/r/a.txt_band.csv"));
  EXPECT_TRUE(isEegBandPowerPath("/r/A_BAND.CSV"));
  EXPECT_FALSE(isEegBandPowerPath("/r/a.csv"));
  // Two time columns plus 8 channels of 5 bands make 42, so band b of channel c, both from 0, sits
  // at field 2 + 5 * c + b.
  EXPECT_EQ(eegBandPowerCsvHeader().size(), 42u);
  EXPECT_EQ(eegBandPowerCsvHeader()[2], "ch1_delta_pct");
  EXPECT_EQ(eegBandPowerCsvHeader().back(), "ch8_gamma_pct");
}

TEST(EegBandPowerFileTest, TheCommentNamesEveryChannelAndLeavesUnassignedOnesBare) {
  EXPECT_EQ(EegBandPowerCsvWriter::commentLine({{0, "Fp1"}, {2, "C3"}}),
            "# band_power=relative_percent; window_s=8; hop_s=1; channels=CH1:Fp1 CH2: CH3:C3 "
            "CH4: CH5: CH6: CH7: CH8:");
}

struct RowCase {
  std::string name;
  std::function<void(EegAnalysisSnapshot&)> change;
  std::set<int> active;
  std::map<std::size_t, std::string> fields;  // index in the row -> text
  bool empty = false;
};

class EegBandPowerRowTest : public ::testing::TestWithParam<RowCase> {};

TEST_P(EegBandPowerRowTest, Row) {
  const auto& c = GetParam();
  // 2500 samples at 250 Hz are 10 seconds, hence 03:04:15 and 10000 milliseconds in the row.
  auto snapshot = snapshotAt(2500);
  if (c.change) c.change(snapshot);
  const std::string row = EegBandPowerCsvWriter::encodeRow(snapshot, c.active, kStart, 250.0);
  if (c.empty) {
    EXPECT_EQ(row, "");
    return;
  }
  const auto fields = split(row);
  ASSERT_EQ(fields.size(), 42u) << row;
  EXPECT_EQ(fields[0], "2025-01-02T03:04:15.000Z");
  EXPECT_EQ(fields[1], "10000");
  for (const auto& [index, text] : c.fields) EXPECT_EQ(fields[index], text) << "field " << index;
}

const std::set<int> kAll = {0, 1, 2, 3, 4, 5, 6, 7};

INSTANTIATE_TEST_SUITE_P(
    Cases, EegBandPowerRowTest,
    ::testing::ValuesIn(std::vector<RowCase>{
        {"EveryValueWithTwoDecimals",
         nullptr,
         kAll,
         {{2, "0.00"}, {3, "1.00"}, {4, "2.01"}, {7, "10.00"}, {41, "74.02"}}},
        {"ADetachedChannelGivesFiveEmptyFields",
         [](EegAnalysisSnapshot& s) {
           s.channelQuality[1].status = EegSignalQualityStatus::detached;
         },
         kAll,
         {{7, ""}, {11, ""}, {12, "20.00"}}},
        {"AnInactiveChannelGivesFiveEmptyFields", nullptr, {0}, {{2, "0.00"}, {7, ""}, {41, ""}}},
        {"AnIncompleteWindowOrANonFiniteValueIsEmpty",
         [](EegAnalysisSnapshot& s) {
           s.channelResults[0].windowComplete = false;
           // Channel 1, band 2 is field 2 + 5 + 2 = 9. Just the unusable values turn empty; the
           // channel's last band still gives 10 + 4.02 = 14.02.
           s.channelResults[1].bandValues[2].relativePercent =
               std::numeric_limits<double>::quiet_NaN();
           s.channelResults[1].bandValues[3].relativePercent = std::nullopt;
         },
         kAll,
         {{2, ""}, {6, ""}, {9, ""}, {10, ""}, {11, "14.02"}}},
        {"AllValuesUnavailableGiveNoRow",
         [](EegAnalysisSnapshot& s) {
           for (auto& r : s.channelResults) r.windowComplete = false;
         },
         kAll,
         {},
         true},
    }),
    [](const auto& info) { return info.param.name; });

class EegBandPowerWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { Executors::setIo(std::make_shared<InlineExecutor>()); }
  // The executor is global, so it must be removed again or it would leak into later tests.
  void TearDown() override { Executors::setIo(nullptr); }

  std::vector<std::string> lines() const {
    std::vector<std::string> result;
    std::istringstream in(readFileBytes(file));
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
  }

  testing::ManualEventLoop loop;
  testing::TempDir dir;
  // Must stay below dir, because members are initialised in the order of declaration.
  fs::path file = dir.path() / "eeg_x_band.csv";
};

TEST_F(EegBandPowerWriterTest, RowsReachTheFileAsTheyAreAddedAndCloseRunsOnce) {
  auto starting = EegBandPowerCsvWriter::start(kAll, {{0, "Fp1"}}, file, kStart, 250.0);
  loop.runUntilIdle();
  ASSERT_TRUE(starting.isDone());
  ASSERT_FALSE(starting.hasError()) << errorText(starting.error());
  auto writer = starting.value();
  auto warmingUp = snapshotAt(250);
  for (auto& r : warmingUp.channelResults) r.windowComplete = false;
  writer->add(warmingUp);
  // No samples means no row, even though the windows of this snapshot are marked complete.
  writer->add(snapshotAt(0));
  writer->add(snapshotAt(2000));
  writer->add(snapshotAt(2000));  // the same snapshot notified twice
  writer->add(snapshotAt(2250));
  loop.runUntilIdle();
  // Flushed row by row: both rows are in the file before it is closed.
  auto written = lines();
  // Comment line, header line and two rows: the warm-up, the empty snapshot and the repeated one
  // add nothing.
  ASSERT_EQ(written.size(), 4u);
  EXPECT_EQ(written[2].substr(0, 31), "2025-01-02T03:04:13.000Z,8000,0");
  EXPECT_EQ(written[3].substr(0, 29), "2025-01-02T03:04:14.000Z,9000");

  auto closing = writer->close();
  // A second close returns the same pending result and does not start another.
  EXPECT_TRUE(writer->close() == closing);
  writer->add(snapshotAt(2500));
  loop.runUntilIdle();
  EXPECT_FALSE(closing.hasError());
  EXPECT_EQ(lines().size(), 4u) << "nothing after close";
  EXPECT_EQ(writer->writtenRowCount(), 2);
}

TEST_F(EegBandPowerWriterTest, AFileThatCannotBeCreatedFailsTheStart) {
  auto starting =
      EegBandPowerCsvWriter::start(kAll, {}, dir.path() / "missing" / "x_band.csv", kStart, 250.0);
  loop.runUntilIdle();
  ASSERT_TRUE(starting.isDone());
  EXPECT_TRUE(starting.hasError());
}

}  // namespace
}  // namespace sm

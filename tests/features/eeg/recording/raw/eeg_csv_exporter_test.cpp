/*
 * Checks the conversion of raw EEG recordings into CSV files with a session sidecar. A test writes
 * a small version 2 raw file to a temporary directory, with an event journal beside it where
 * markers matter, runs the exporter and reads back the CSV text and the sidecar's summary. The
 * fixture shares one input path and one output path, so a second export in the same test needs the
 * first result removed. The failure tests compare the error text and check that no partial output
 * stays behind.
 */
#include "features/eeg/recording/raw/eeg_csv_exporter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/file_io.h"
#include "core/json.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "features/eeg/recording/raw/eeg_raw_format.h"
#include "support/eeg_raw_file_writer.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using testing::EegRawFileWriter;

// 250 Hz puts rows 4 ms apart, and at 0.5 microvolts per count a count of 100 is printed as
// 50.000000000. The origin given here becomes the timestamp of the first row.
const std::string kMetadata = R"({"kind":"sermelique.eeg.raw","sessionId":"s1",)"
                              R"("timing":{"timestampOriginUtc":"2026-01-01T00:00:00Z"},)"
                              R"("scale":{"sampleRateHz":250,"microvoltsPerCount":0.5}})";

// The writer derives counts from the index: channel c, counted from 0, of index i holds 10 * i +
// c. Index 10 therefore gives 100 to 107, or 50.0 to 53.5 microvolts at the scale in kMetadata.
EegRawSampleRecord sampleAt(std::int64_t index) {
  return EegRawFileWriter::batch(0, index, 1).samples[0];
}

EegRawBatchRecord batchOf(std::int64_t receivedAt, std::vector<std::int64_t> indexes,
                          bool reconnect = false) {
  EegRawBatchRecord batch;
  batch.receivedAtMicroseconds = receivedAt;
  batch.reconnect = reconnect;
  for (auto index : indexes) batch.samples.push_back(sampleAt(index));
  return batch;
}

class EegCsvExporterTest : public ::testing::Test {
 protected:
  fs::path raw(const std::vector<std::vector<EegRawBatchRecord>>& chunks,
               const std::string& metadata = kMetadata) {
    EegRawFileWriter::save(rawFile_, EegRawFileWriter::file(2, metadata, chunks));
    return rawFile_;
  }
  // The exporter takes no journal argument; it finds the markers through this name, the raw file's
  // path plus .events.jsonl, so the suffix has to match.
  void journal(const std::string& text) {
    EegRawFileWriter::save(withSuffix(rawFile_, ".events.jsonl"), text);
  }
  Json summary() const { return readEegCsvSessionSidecarSync(output_)->summary; }
  // Starts the search at size - 2 to step over the newline that ends the file; otherwise the
  // result would be empty. Needs a CSV of at least two bytes, and the returned line keeps its
  // newline.
  std::string lastLine() const {
    const std::string csv = readFileBytes(output_);
    const auto start = csv.rfind('\n', csv.size() - 2);
    return csv.substr(start + 1);
  }
  // Returns "converted" when nothing is thrown, so a missing failure shows up in the caller's
  // comparison. Exceptions outside Error are not caught here.
  std::string failureOf() {
    try {
      EegCsvExporter::exportFile(rawFile_, output_);
    } catch (const Error& e) {
      return e.text();
    }
    return "converted";
  }

  // Must stay declared before the two paths: members are initialised in declaration order, and
  // both paths are built from this directory.
  sm::testing::TempDir dir_;
  fs::path rawFile_ = dir_.path() / "rec.eegraw";
  fs::path output_ = dir_.path() / "out" / "rec.csv";
};

TEST_F(EegCsvExporterTest, GapDuplicateAndCarriedMarkerGolden) {
  // Going from index 10 to 14 leaves 11, 12 and 13 to fill, and the expected rows put them on the
  // straight line between: 50, 55, 60, 65, 70 in channel 1. The second 14 is dropped, so four
  // source samples count as three, while the file gets 3 + 3 = 6 rows.
  raw({{batchOf(1000000, {10, 14, 14})}, {batchOf(1004000, {15})}});
  // Timeline indexes match row numbers from 0: 4 is the row at 16 ms, and 5.7 is cut to 5, the row
  // at 20 ms. Index 99 lies past the end and counts as unmatched. The empty line, the broken line,
  // the note and the marker with a blank label count neither as events nor as unmatched. Within a
  // label, a run of line breaks becomes " / " and repeated spaces shrink to one.
  journal(
      "{\"kind\":\"eventMarker\",\"timelineIndex\":4,\"label\":\"  stim\\r\\n\\r\\nonset   A \"}\n"
      "\n"
      "not json\n"
      "{\"kind\":\"note\",\"timelineIndex\":4,\"label\":\"skipped\"}\n"
      "{\"kind\":\"eventMarker\",\"timelineIndex\":5.7,\"label\":\"dup\"}\n"
      "{\"kind\":\"eventMarker\",\"timelineIndex\":99,\"label\":\"never\"}\n"
      "{\"kind\":\"eventMarker\",\"timelineIndex\":6,\"label\":\" \\n \"}\n");
  const EegCsvExportResult result = EegCsvExporter::exportFile(rawFile_, output_);
  EXPECT_EQ(result.file, output_);
  EXPECT_EQ(result.sampleCount, 3);
  EXPECT_EQ(
      readFileBytes(output_),
      "# sample_rate=250;\n"
      "timestamp_utc,elapsed_ms,ch1_uv,ch2_uv,ch3_uv,ch4_uv,ch5_uv,ch6_uv,ch7_uv,ch8_uv,acc_x_g,"
      "acc_y_g,acc_z_g,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_mag_mg,gyro_mag_dps,event_marker\n"
      "2026-01-01T00:00:00.000000Z,0,50.000000000,50.500000000,51.000000000,51.500000000,52."
      "000000000,52.500000000,53.000000000,53.500000000,,,,,,,,,\n"
      "2026-01-01T00:00:00.004000Z,4,55.000000000,55.500000000,56.000000000,56.500000000,57."
      "000000000,57.500000000,58.000000000,58.500000000,,,,,,,,,SYSTEM_DATA_GAP\n"
      "2026-01-01T00:00:00.008000Z,8,60.000000000,60.500000000,61.000000000,61.500000000,62."
      "000000000,62.500000000,63.000000000,63.500000000,,,,,,,,,\n"
      "2026-01-01T00:00:00.012000Z,12,65.000000000,65.500000000,66.000000000,66.500000000,67."
      "000000000,67.500000000,68.000000000,68.500000000,,,,,,,,,\n"
      "2026-01-01T00:00:00.016000Z,16,70.000000000,70.500000000,71.000000000,71.500000000,72."
      "000000000,72.500000000,73.000000000,73.500000000,,,,,,,,,SYSTEM_DATA_RESUME | stim / onset "
      "A\n"
      "2026-01-01T00:00:00.020000Z,20,75.000000000,75.500000000,76.000000000,76.500000000,77."
      "000000000,77.500000000,78.000000000,78.500000000,,,,,,,,,dup\n");
  EXPECT_FALSE(fs::exists(withSuffix(output_, ".partial")));

  const EegCsvSessionSidecar side = *readEegCsvSessionSidecarSync(output_);
  EXPECT_EQ(side.csvSchemaVersion, 9);
  std::vector<std::string> keys;
  for (const auto& [key, value] : side.metadata.items()) keys.push_back(key);
  // Compares order as well as presence: the source keys keep their places and the exporter's own
  // keys follow. kind is overwritten where it stands, and its old value moves to
  // sourceMetadataKind.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"kind", "sessionId", "timing", "scale", "sourceMetadataKind",
                                      "csvSchemaVersion", "csvTimeline", "csvImu", "conversion"}));
  EXPECT_EQ(side.metadata["kind"], "sermelique.eeg.csv");
  EXPECT_EQ(side.metadata["sourceMetadataKind"], "sermelique.eeg.raw");
  EXPECT_EQ(side.metadata["conversion"]["sourceFileName"], "rec.eegraw");
  EXPECT_EQ(side.metadata["conversion"]["sourceFormatVersion"], 2);
  EXPECT_TRUE(side.metadata["csvImu"].contains("note"));

  const Json& s = side.summary;
  EXPECT_EQ(s["state"], "converted");
  EXPECT_EQ(s["sampleCount"], 3);
  EXPECT_EQ(s["sourceSampleCount"], 4);
  EXPECT_EQ(s["chunkCount"], 2);
  EXPECT_EQ(s["batchCount"], 2);
  EXPECT_EQ(s["eventMarkerCount"], 2);
  EXPECT_EQ(s["unmatchedEventMarkerCount"], 1);
  EXPECT_EQ(s["systemMarkerCount"], 2);
  EXPECT_EQ(s["durationMicroseconds"], 20000);
  EXPECT_EQ(s["microvoltsPerCount"], 0.5);
  const Json& d = s["writerDiagnostics"];
  EXPECT_EQ(d["writtenRowCount"], 6);
  EXPECT_EQ(d["insertedMissingSampleCount"], 3);
  EXPECT_EQ(d["skippedDuplicateSampleCount"], 1);
  EXPECT_EQ(d["writtenBlockCount"], 1);
  EXPECT_EQ(d["writtenByteCount"], static_cast<std::int64_t>(readFileBytes(output_).size()));
}

struct SequenceCase {
  const char* name;
  bool reconnect;
  std::int64_t pauseMicroseconds;
  std::int64_t secondIndex;
  std::string lastMarkerField;
  // Includes inserted rows: a reset after 600 ms gives 1 + 149 + 1 = 151, while one after 100 ms
  // gives just the two real samples.
  std::int64_t rows;
  std::int64_t sequenceResets;
  std::int64_t reordered;
};

class EegCsvExporterSequenceTest : public EegCsvExporterTest,
                                   public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(EegCsvExporterSequenceTest, BackwardsIndexes) {
  const SequenceCase& c = GetParam();
  raw({{batchOf(1000000, {100})},
       {batchOf(1000000 + c.pauseMicroseconds, {c.secondIndex}, c.reconnect)}});
  EegCsvExporter::exportFile(rawFile_, output_);
  // The IMU columns before event_marker are empty, so the last pair of commas ends right where the
  // marker field begins. With no marker, the remainder is just the newline.
  EXPECT_EQ(lastLine().substr(lastLine().rfind(",,") + 2), c.lastMarkerField + "\n");
  const Json d = summary()["writerDiagnostics"];
  EXPECT_EQ(d["writtenRowCount"], c.rows);
  EXPECT_EQ(d["sequenceResetCount"], c.sequenceResets);
  EXPECT_EQ(d["skippedReorderedSampleCount"], c.reordered);
}

// A step back from 100 to 50 is dropped as reordering unless the batch is flagged as a reconnect;
// then it counts as a sequence reset and the sample is written. A reconnect that moves forward to
// 101 adds its marker but no reset.
INSTANTIATE_TEST_SUITE_P(
    Table, EegCsvExporterSequenceTest,
    ::testing::Values(
        SequenceCase{"ReorderedWithoutReconnect", false, 4000, 50, "", 1, 0, 1},
        SequenceCase{"ResetAfterShortPause", true, 100000, 50,
                     "SYSTEM_RECONNECT | SYSTEM_SEQUENCE_RESET", 2, 1, 0},
        // 600 ms at 4 ms per sample: 149 samples missed.
        SequenceCase{"ResetAfterLongPause", true, 600000, 50,
                     "SYSTEM_RECONNECT | SYSTEM_SEQUENCE_RESET | SYSTEM_DATA_RESUME", 151, 1, 0},
        SequenceCase{"ReconnectMovingForward", true, 4000, 101, "SYSTEM_RECONNECT", 2, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EegCsvExporterTest, GapAboveTheLimitLeavesNoOutput) {
  // The gap is 1000002 - 0 - 1 = 1000001 missing samples, one more than the limit.
  raw({{batchOf(1000000, {0, 1000002})}});
  EXPECT_EQ(failureOf(),
            "FormatException: Device-index gap of 1000001 samples exceeds the safe CSV expansion "
            "limit of 1000000.");
  EXPECT_FALSE(fs::exists(withSuffix(output_, ".partial")));
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_FALSE(fs::exists(eegCsvSessionSidecarFile(output_)));
}

TEST_F(EegCsvExporterTest, DamagedChunkLeavesNoOutputAndTheRawFileUnchanged) {
  std::string bytes =
      EegRawFileWriter::file(2, kMetadata, {{batchOf(0, {1, 2})}, {batchOf(4000, {3})}});
  // The file ends with a 12-byte terminator, so this byte lies 8 bytes before it, in the payload
  // of the second chunk. The first chunk stays valid, so the damage follows good data.
  bytes[bytes.size() - 20] ^= 1;
  EegRawFileWriter::save(rawFile_, bytes);
  EXPECT_EQ(failureOf().substr(0, 46), "EegRawFormatException: chunkChecksumMismatch a");
  EXPECT_FALSE(fs::exists(withSuffix(output_, ".partial")));
  EXPECT_FALSE(fs::exists(output_));
  EXPECT_EQ(readFileBytes(rawFile_), bytes);
}

TEST_F(EegCsvExporterTest, DefaultScaleAndOriginAndAnEmptyRecording) {
  EegRawFileWriter::save(rawFile_, EegRawFileWriter::header(2, "{}", 1767225600000000LL) +
                                       EegRawCodec::encodeTerminator());
  EXPECT_EQ(EegCsvExporter::exportFile(rawFile_, output_).sampleCount, 0);
  const std::string csv = readFileBytes(output_);
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "# sample_rate=250;");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2);
  EXPECT_EQ(summary()["durationMicroseconds"], 0);
  EXPECT_NEAR(summary()["microvoltsPerCount"].get<double>(), 0.0223517, 1e-7);
  EXPECT_FALSE(readEegCsvSessionSidecarSync(output_)->metadata.contains("sourceMetadataKind"));

  // The exporter refuses an existing destination, so the first result must go before the second
  // export.
  fs::remove(output_);
  fs::remove(eegCsvSessionSidecarFile(output_));
  raw({{batchOf(0, {7})}}, "{}");
  EegCsvExporter::exportFile(rawFile_, output_);
  EXPECT_EQ(lastLine().substr(0, 28), "2026-01-01T00:00:00.000000Z,");
}

TEST_F(EegCsvExporterTest, RefusalsAndUnusableMetadata) {
  raw({{batchOf(0, {1})}});
  fs::create_directories(output_.parent_path());
  EegRawFileWriter::save(eegCsvSessionSidecarFile(output_), "{}");
  EXPECT_EQ(failureOf(), "Invalid argument(s) (outputFile): destination already exists");
  fs::remove(eegCsvSessionSidecarFile(output_));

  const fs::path temporary = withSuffix(output_, ".partial");
  EegRawFileWriter::save(temporary, "");
  EXPECT_EQ(failureOf(), "Invalid argument (outputFile): temporary destination already exists: \"" +
                             temporary.string() + "\"");
  fs::remove(temporary);

  struct Case {
    const char* metadata;
    const char* failure;
  } cases[] = {
      {R"({"scale":{"microvoltsPerCount":0}})",
       "FormatException: metadata microvoltsPerCount must be finite and non-zero"},
      {R"({"gain":0})", "FormatException: metadata contains an invalid EEG scale"},
      {R"({"scale":{"sampleRateHz":-250}})",
       "FormatException: metadata contains an invalid sample rate"},
  };
  for (const auto& c : cases) {
    raw({{batchOf(0, {1})}}, c.metadata);
    EXPECT_EQ(failureOf(), c.failure) << c.metadata;
    // A .partial file left by one case would make the next fail with the temporary destination
    // message instead of its own.
    EXPECT_FALSE(fs::exists(temporary));
  }

  fs::remove(rawFile_);
  EXPECT_EQ(failureOf(), "Invalid argument(s) (rawFile): source does not exist");
}

}  // namespace
}  // namespace sm

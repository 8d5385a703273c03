/*
 * Drives an EEG CSV writer from start to stop and checks the bytes, side files and counters it
 * leaves behind. Small helpers build sample batches whose values follow from their index, so
 * expected rows can be worked out by hand. A batch goes in through submit, the event loop is run
 * so the writer can seal and write blocks, and the partial file, its journal and the published
 * diagnostics are then read back. The fixture installs a process-wide I/O executor and may have a
 * file fault hook set, and both must be cleared between tests. The later thread tests bring their
 * own loop and executor, and poll the loop because completions come from another thread.
 */
#include "features/eeg/recording/eeg_streaming_csv_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <sstream>

#include "core/app_runtime.h"
#include "core/crc32.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_checkpoint.h"
#include "features/eeg/recording/eeg_csv_recovery.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

// Row 0 of a recording carries this time, and row n lies n / sampleRate seconds later. At 8 Hz,
// row 3 is 09:15:02.375.
const UtcTime kStart = *parseIsoTime("2026-03-01T09:15:02Z");

// Channels 1 to 7 get k * channel + 0.5 and channel 8 gets -0.25 * k, so k = 8 gives 8.5, 16.5 ...
// 56.5 and -2. These values, and eighth steps between them, are exact in binary, which lets the
// golden text be compared digit for digit. For k = 0, channel 8 is negative zero and prints as
// -0.000000000.
EegChannelValues valuesFor(double k) {
  EegChannelValues values{};
  for (std::size_t c = 0; c < 7; ++c) values[c] = k * static_cast<double>(c + 1) + 0.5;
  values[7] = -0.25 * k;
  return values;
}

// Indexes are taken in the order given, gaps and repeats included, which is how tests script a
// faulty stream. The arrival time belongs to the batch as a whole and matters when a new segment
// has to be placed after a reconnect.
EegSampleBatch batchOf(std::vector<std::uint32_t> indexes, std::int64_t receivedAt = 0,
                       bool startsNewSegment = false) {
  EegSampleBatch batch;
  for (auto index : indexes) {
    OpenBciSample s;
    s.deviceSampleIndex = index;
    // Keeps the low eight bits, so the number wraps while the device index runs on: index 256
    // gives 0.
    s.sampleNumber = static_cast<int>(index & 0xFF);
    s.eegMicrovolts = valuesFor(index);
    batch.samples.push_back(s);
  }
  batch.receivedAtMicroseconds = receivedAt;
  batch.startsNewSegment = startsNewSegment;
  return batch;
}

// Consecutive indexes from first up to first + count - 1, with arrival time 0 and no new segment.
// Calls that continue where the last one ended therefore form one stream without gaps.
EegSampleBatch run(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> indexes;
  for (std::uint32_t i = 0; i < count; ++i) indexes.push_back(first + i);
  return batchOf(indexes);
}

// A final newline adds no extra entry and empty text gives an empty list, so a CSV with two header
// lines and 250 rows counts as 252.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) result.push_back(line);
  return result;
}

// Tests use its byte length as the offset where the first block starts, so it must match the
// writer's header exactly, including the last newline.
const std::string kHeader250 =
    "# sample_rate=250;\n"
    "timestamp_utc,elapsed_ms,ch1_uv,ch2_uv,ch3_uv,ch4_uv,ch5_uv,ch6_uv,ch7_uv,ch8_uv,acc_x_g,"
    "acc_y_g,acc_z_g,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_mag_mg,gyro_mag_dps,event_marker\n";

class EegStreamingCsvWriterTest : public ::testing::Test {
 protected:
  // settle() runs the loop once and expects the result to be there. Work handed to a separate
  // thread could still be under way at that point.
  void SetUp() override { Executors::setIo(std::make_shared<InlineExecutor>()); }
  void TearDown() override {
    // The hook outlives the test body. A failed ASSERT returns early and would otherwise leave a
    // hook that throws in later tests or refers to locals that are gone.
    setFileFaultHook({});
    Executors::setIo(nullptr);
  }

  // Checks that the future is done but not how it ended, so callers can go on to look at either
  // the value or the error.
  template <class T>
  Future<T> settle(Future<T> future) {
    loop.runUntilIdle();
    EXPECT_TRUE(future.isDone());
    return future;
  }

  // The default holdback of 0 lets a block be sealed at 251 rows. The IMU rate is fixed at 104
  // because these tests send no IMU packets.
  std::shared_ptr<EegStreamingCsvWriter> start(std::string name = "session", double holdback = 0,
                                               double rate = 250, Json metadata = Json::object()) {
    auto future = settle(EegStreamingCsvWriter::start(name, metadata, dir.path() / "recordings",
                                                      kStart, holdback, 104, rate));
    return future.value();
  }

  // Turns the outcome into text so that refusals can be compared as strings. Arguments that are
  // accepted really start a recording and leave its partial file in the temporary folder itself,
  // not in the recordings folder.
  std::string startError(std::string name, double holdback, double imuRate, double rate) {
    auto future = settle(EegStreamingCsvWriter::start(name, Json::object(), dir.path(), kStart,
                                                      holdback, imuRate, rate));
    return future.hasError() ? errorText(future.error()) : "started";
  }

  fs::path stopped(const std::shared_ptr<EegStreamingCsvWriter>& writer,
                   Json summary = Json::object()) {
    auto future = settle(writer->stop(summary));
    return future.value();
  }

  testing::ManualEventLoop loop;
  testing::TempDir dir;
};

// One short session covers a gap, a duplicate, a late sample, a marker and a reconnect. At 8 Hz a
// block is 8 rows, so 17 rows are enough to show blocks being sealed both during the session and
// at stop.
TEST_F(EegStreamingCsvWriterTest, AScriptedSessionGivesTheGoldenCsv) {
  auto writer = start("golden", 0, 8);
  EXPECT_TRUE(writer->submit(batchOf({8, 9, 10}, 1000000, true)));
  EegEventMarker marker;
  // Comma, quotes and a line break together exercise the escaping: the field is quoted, inner
  // quotes are doubled and the line break becomes " / ", so a row stays on one line. The marker
  // lands on sample 10, the newest one when it is submitted.
  marker.label = "note, \"quoted\"\nsecond line";
  EXPECT_TRUE(writer->submitMarker(marker));
  // After 10 comes 14, so 11, 12 and 13 are filled in by linear interpolation. The second 14 and
  // the late 12 are skipped, and their events are noted on the row of 14, the last one written
  // before them.
  EXPECT_TRUE(writer->submit(batchOf({14, 14, 12, 15}, 1125000)));  // gap, duplicate, reorder
  // The index restarts, so the place on the grid comes from arrival times. The batches arrive
  // 1.125 s apart, which is 9 periods at 8 Hz: sample 15 ended on row 7, so sample 1 goes on row
  // 16 and sample 0 on row 15. Rows 8 to 14 are interpolated, channel 1 falling by 1.875 a row
  // from 15.5 to 0.5.
  EXPECT_TRUE(writer->submit(batchOf({0, 1}, 2250000, true)));      // reconnect after 1 s
  loop.runUntilIdle();
  const fs::path file = stopped(writer);
  EXPECT_EQ(file, dir.path() / "recordings" / "golden.csv");

  const std::string expected =
      "# sample_rate=8;\n"
      "timestamp_utc,elapsed_ms,ch1_uv,ch2_uv,ch3_uv,ch4_uv,ch5_uv,ch6_uv,ch7_uv,ch8_uv,acc_x_g,"
      "acc_y_g,acc_z_g,gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_mag_mg,gyro_mag_dps,event_marker\n"
      "2026-03-01T09:15:02.000000Z,0,8.500000000,16.500000000,24.500000000,32.500000000,40."
      "500000000,48.500000000,56.500000000,-2.000000000,,,,,,,,,\n"
      "2026-03-01T09:15:02.125000Z,125,9.500000000,18.500000000,27.500000000,36.500000000,45."
      "500000000,54.500000000,63.500000000,-2.250000000,,,,,,,,,\n"
      "2026-03-01T09:15:02.250000Z,250,10.500000000,20.500000000,30.500000000,40.500000000,50."
      "500000000,60.500000000,70.500000000,-2.500000000,,,,,,,,,\"note, \"\"quoted\"\" / second "
      "line\"\n"
      "2026-03-01T09:15:02.375000Z,375,11.500000000,22.500000000,33.500000000,44.500000000,55."
      "500000000,66.500000000,77.500000000,-2.750000000,,,,,,,,,SYSTEM_DATA_GAP\n"
      "2026-03-01T09:15:02.500000Z,500,12.500000000,24.500000000,36.500000000,48.500000000,60."
      "500000000,72.500000000,84.500000000,-3.000000000,,,,,,,,,\n"
      "2026-03-01T09:15:02.625000Z,625,13.500000000,26.500000000,39.500000000,52.500000000,65."
      "500000000,78.500000000,91.500000000,-3.250000000,,,,,,,,,\n"
      "2026-03-01T09:15:02.750000Z,750,14.500000000,28.500000000,42.500000000,56.500000000,70."
      "500000000,84.500000000,98.500000000,-3.500000000,,,,,,,,,SYSTEM_DATA_RESUME | "
      "SYSTEM_DUPLICATE_SAMPLE | SYSTEM_REORDERED_SAMPLE\n"
      "2026-03-01T09:15:02.875000Z,875,15.500000000,30.500000000,45.500000000,60.500000000,75."
      "500000000,90.500000000,105.500000000,-3.750000000,,,,,,,,,\n"
      "2026-03-01T09:15:03.000000Z,1000,13.625000000,26.750000000,39.875000000,53.000000000,66."
      "125000000,79.250000000,92.375000000,-3.281250000,,,,,,,,,SYSTEM_DATA_GAP\n"
      "2026-03-01T09:15:03.125000Z,1125,11.750000000,23.000000000,34.250000000,45.500000000,56."
      "750000000,68.000000000,79.250000000,-2.812500000,,,,,,,,,\n"
      "2026-03-01T09:15:03.250000Z,1250,9.875000000,19.250000000,28.625000000,38.000000000,47."
      "375000000,56.750000000,66.125000000,-2.343750000,,,,,,,,,\n"
      "2026-03-01T09:15:03.375000Z,1375,8.000000000,15.500000000,23.000000000,30.500000000,38."
      "000000000,45.500000000,53.000000000,-1.875000000,,,,,,,,,\n"
      "2026-03-01T09:15:03.500000Z,1500,6.125000000,11.750000000,17.375000000,23.000000000,28."
      "625000000,34.250000000,39.875000000,-1.406250000,,,,,,,,,\n"
      "2026-03-01T09:15:03.625000Z,1625,4.250000000,8.000000000,11.750000000,15.500000000,19."
      "250000000,23.000000000,26.750000000,-0.937500000,,,,,,,,,\n"
      "2026-03-01T09:15:03.750000Z,1750,2.375000000,4.250000000,6.125000000,8.000000000,9."
      "875000000,11.750000000,13.625000000,-0.468750000,,,,,,,,,\n"
      "2026-03-01T09:15:03.875000Z,1875,0.500000000,0.500000000,0.500000000,0.500000000,0."
      "500000000,0.500000000,0.500000000,-0.000000000,,,,,,,,,SYSTEM_RECONNECT | "
      "SYSTEM_SEQUENCE_RESET | SYSTEM_DATA_RESUME\n"
      "2026-03-01T09:15:04.000000Z,2000,1.500000000,2.500000000,3.500000000,4.500000000,5."
      "500000000,6.500000000,7.500000000,-0.250000000,,,,,,,,,\n";
  EXPECT_EQ(readFileBytes(file), expected);

  const auto d = writer->diagnostics();
  EXPECT_EQ(d.state, EegCsvWriterState::completed);
  EXPECT_EQ(d.submittedBatchCount, 3);
  // The counters must add up: 9 submitted samples are 7 written, 1 duplicate and 1 reordered. The
  // 17 rows are those 7 plus 10 inserted ones, 3 from the index gap and 7 from the reconnect.
  EXPECT_EQ(d.submittedSampleCount, 9);
  EXPECT_EQ(d.writtenSampleCount, 7);
  EXPECT_EQ(d.writtenRowCount, 17);
  EXPECT_EQ(d.writtenBatchCount, 3);
  EXPECT_EQ(d.writtenBlockCount, 3);  // 8 + 8 rows sealed during the session, 1 at stop
  EXPECT_EQ(d.writtenByteCount, static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(d.insertedMissingSampleCount, 10);
  EXPECT_EQ(d.skippedDuplicateSampleCount, 1);
  EXPECT_EQ(d.skippedReorderedSampleCount, 1);
  EXPECT_EQ(d.sequenceResetCount, 1);
}

// The same checks run with a one second holdback and without, under different names because start
// refuses a path that already exists.
TEST_F(EegStreamingCsvWriterTest, BlocksWaitForTheHoldbackAndEachGetsAJournalLine) {
  for (const double holdback : {1.0, 0.0}) {
    auto writer = start(holdback > 0 ? "with_imu" : "without_imu", holdback);
    // A block of 250 rows is sealed once the holdback and one further row lie behind it: 250 + 250
    // + 1 = 501 with the holdback, 250 + 0 + 1 = 251 without.
    const std::uint32_t threshold = holdback > 0 ? 501 : 251;
    EXPECT_EQ(writer->imuHoldbackSampleCount(), holdback > 0 ? 250 : 0);
    // Stops one row short of the threshold, so the data file must still hold just its header and
    // the journal must be empty.
    writer->submit(run(0, threshold - 1));
    loop.runUntilIdle();
    EXPECT_EQ(readFileBytes(writer->journalFile()), "");
    EXPECT_EQ(readFileBytes(writer->partialFile()), kHeader250);
    writer->submit(run(threshold - 1, 1));
    loop.runUntilIdle();

    const std::string csv = readFileBytes(writer->partialFile());
    const auto journal = lines(readFileBytes(writer->journalFile()));
    ASSERT_EQ(journal.size(), 1u);
    const auto record = EegCsvCheckpointRecord::fromJson(*parseJson(journal[0]));
    EXPECT_EQ(record.blockSequence, 0);
    EXPECT_EQ(record.startOffset, static_cast<std::int64_t>(kHeader250.size()));
    EXPECT_EQ(record.endOffset, static_cast<std::int64_t>(csv.size()));
    EXPECT_EQ(record.rowCount, 250);
    EXPECT_EQ(record.sampleCount, 250);
    EXPECT_EQ(record.missingSampleCount, 0);
    // Counts rows written to the file, not rows received: in the holdback case 501 samples have
    // come in by now.
    EXPECT_EQ(record.totalRowCount, 250);
    // The block checksum covers the rows of this block alone, while the file checksum runs from
    // byte 0 and so includes the header.
    EXPECT_EQ(record.blockCrc32, crc32Of(std::string_view(csv).substr(kHeader250.size())));
    EXPECT_EQ(record.fileCrc32, crc32Of(csv));
    EXPECT_EQ(lines(csv).size(), 2u + 250u);
    stopped(writer);
  }
}

TEST_F(EegStreamingCsvWriterTest, StopWritesTheLastRowsAsOneBlockAndTheSideFileVouchesForTheData) {
  Json session = Json::object();
  session["kind"] = "sermelique.eeg.session";
  session["csvSchemaVersion"] = 3;
  session["sessionId"] = "s1";
  auto writer = start("Session.CSV", 0, 250, session);
  // An extension typed by the user is recognised in any case and replaced by the lower case one,
  // not doubled.
  EXPECT_EQ(writer->file().filename(), "Session.csv");
  EXPECT_EQ(writer->partialFile().filename(), "Session.csv.partial");

  const auto partialSide = readEegCsvSessionSidecarSync(writer->partialFile());
  ASSERT_TRUE(partialSide);
  std::vector<std::string> keys;
  for (auto it = partialSide->metadata.begin(); it != partialSide->metadata.end(); ++it)
    keys.push_back(it.key());
  // Order matters here: the session's own keys keep their places and the writer's keys follow. The
  // writer replaces kind and csvSchemaVersion in place and keeps the former kind under
  // sourceMetadataKind.
  EXPECT_EQ(keys, (std::vector<std::string>{"kind", "csvSchemaVersion", "sessionId",
                                            "sourceMetadataKind", "csvTimeline", "csvImu"}));
  EXPECT_EQ(partialSide->metadata["kind"], "sermelique.eeg.csv");
  EXPECT_EQ(partialSide->metadata["csvSchemaVersion"], 10);
  EXPECT_EQ(partialSide->metadata["sourceMetadataKind"], "sermelique.eeg.session");
  // The summary is known at stop, so until then the side file of the partial recording carries an
  // empty one.
  EXPECT_TRUE(partialSide->summary.empty());

  // 290 rows seal one block of 250 and leave 40 for stop to write.
  writer->submit(run(0, 290));
  loop.runUntilIdle();
  // Just before the final side file is written the journal is complete: keep a copy of it.
  std::string journalAtFinish;
  // The journal is gone once stop has finished, so it has to be read from inside the operation.
  // The hook does not throw, which lets the write go on as usual.
  setFileFaultHook([&](FileOperation operation, const fs::path& path) {
    if (operation == FileOperation::write && path.filename() == "Session.csv.session.json.tmp") {
      journalAtFinish = readFileBytes(writer->journalFile());
    }
  });
  Json summary = Json::object();
  summary["stoppedBy"] = "operator";
  const fs::path file = stopped(writer, summary);
  setFileFaultHook({});

  const auto journal = lines(journalAtFinish);
  ASSERT_EQ(journal.size(), 2u);
  const auto last = EegCsvCheckpointRecord::fromJson(*parseJson(journal[1]));
  EXPECT_EQ(last.rowCount, 40);
  EXPECT_EQ(last.blockSequence, 1);
  EXPECT_EQ(last.totalRowCount, 290);

  const std::string csv = readFileBytes(file);
  const auto side = readEegCsvSessionSidecarSync(file);
  ASSERT_TRUE(side);
  // Three values must agree: the checksum in the side file, the running checksum of the last
  // journal line and one computed from the finished file. That ties the side file to these exact
  // bytes.
  EXPECT_EQ(side->summary["dataCrc32"], hex32(last.fileCrc32));
  EXPECT_EQ(side->summary["dataCrc32"], hex32(crc32Of(csv)));
  // The caller's entries come ahead of those the writer adds.
  EXPECT_EQ(side->summary.begin().key(), "stoppedBy");
  EXPECT_EQ(side->summary["writerDiagnostics"]["state"], "completed");
  EXPECT_EQ(side->summary["writerDiagnostics"]["writtenRowCount"], 290);
  EXPECT_EQ(side->summary["imuHoldbackSampleCount"], 0);
  EXPECT_EQ(side->summary["imuDiagnostics"].size(), 10u);
  EXPECT_EQ(side->metadata, partialSide->metadata);

  EXPECT_FALSE(fs::exists(writer->partialFile()));
  EXPECT_FALSE(fs::exists(writer->journalFile()));
  EXPECT_FALSE(fs::exists(eegCsvSessionSidecarFile(writer->partialFile())));

  // A second stop gets the same file and ignores its summary.
  Json other = Json::object();
  other["stoppedBy"] = "shutdown";
  EXPECT_EQ(stopped(writer, other), file);
  EXPECT_EQ(readEegCsvSessionSidecarSync(file)->summary["stoppedBy"], "operator");
  EXPECT_FALSE(writer->submit(run(290, 1)));
}

// Arguments are checked before a file is created, and an existing file is left as it was.
TEST_F(EegStreamingCsvWriterTest, StartRefusesBadArgumentsAndExistingFiles) {
  const std::string rateError = "Invalid argument (sampleRateHz): must be finite and positive: ";
  EXPECT_EQ(startError("a", 0, 104, 0), rateError + "0.0");
  EXPECT_EQ(startError("a", 0, 104, std::nan("")), rateError + "NaN");
  EXPECT_EQ(startError("a", 0, -HUGE_VAL, 250),
            "Invalid argument (imuSampleRateHz): must be finite and positive: -Infinity");
  // The backlog limit itself is excluded: 30.0 is refused here, while 29.9 is accepted at the end
  // of this test. The message goes on after this text, hence the search instead of a full
  // comparison.
  for (double holdback : {30.0, -0.5, std::nan("")}) {
    EXPECT_NE(startError("a", holdback, 104, 250)
                  .find("Invalid argument (imuHoldbackSeconds): must be at least 0 and below "
                        "maximumBacklogSeconds"),
              std::string::npos);
  }
  // The extension is taken off before the name is judged, so ".csv" leaves an empty name and
  // "...CSV" leaves "..". The message still quotes the name as it was given.
  for (const char* name : {"a/b", "a\\b", "", "  ", ".", "..", ".csv", "...CSV"}) {
    EXPECT_EQ(startError(name, 0, 104, 250),
              std::string("Invalid argument (baseName): must be a plain file name without path "
                          "separators: \"") +
                  name + "\"");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "a.csv.partial"));

  const fs::path finalFile = dir.path() / "taken.csv";
  // Each file that a recording may use blocks the start by itself. The file is removed again after
  // its turn, so that the next suffix is tested alone and the final start can succeed.
  for (const char* suffix :
       {"", ".partial", ".partial.checkpoints.jsonl", ".session.json", ".partial.session.json"}) {
    const fs::path existing = withSuffix(finalFile, suffix);
    writeFileInPlace(existing, "x");
    // The spaces and the extension are stripped, so this refers to the same recording as "taken".
    // The error names the final file whichever of the five paths was in the way.
    EXPECT_EQ(startError(" taken.csv ", 0, 104, 250),
              "EegCsvWriterException: recording path already exists: " + finalFile.string())
        << suffix;
    EXPECT_EQ(readFileBytes(existing), "x");
    fs::remove(existing);
  }
  EXPECT_EQ(startError("taken", 29.9, 104, 250.5), "started");
  EXPECT_EQ(lines(readFileBytes(dir.path() / "taken.csv.partial"))[0], "# sample_rate=250.5;");
}

TEST_F(EegStreamingCsvWriterTest, AFailedBlockWriteKeepsEveryPartialFileForRecovery) {
  auto writer = start("full_disk");
  std::vector<EegCsvWriterDiagnostics> published;
  auto subscription =
      writer->diagnosticUpdates().listen([&](const auto& d) { published.push_back(d); });
  writer->submit(run(0, 600));  // two blocks written
  loop.runUntilIdle();
  ASSERT_EQ(writer->diagnostics().writtenBlockCount, 2);

  setFileFaultHook([](FileOperation operation, const fs::path& path) {
    // Matches the data file alone. The journal ends in .jsonl and the side file in .json, so both
    // can still be written.
    if (operation == FileOperation::write && path.extension() == ".partial") {
      throw FileSystemError("Cannot write to file", path, 28);
    }
  });
  // 100 rows were still pending after two blocks, so there are now 300. That seals 250 and leaves
  // 50, and the failed write loses both parts.
  writer->submit(run(600, 200));  // seals the third block; its write fails
  loop.runUntilIdle();
  // Cleared before stop, so the error that stop reports comes from the earlier failure the writer
  // remembered and not from a new one.
  setFileFaultHook({});

  const auto d = writer->diagnostics();
  EXPECT_EQ(d.state, EegCsvWriterState::failed);
  ASSERT_TRUE(d.writerError);
  EXPECT_NE(d.writerError->find("Cannot write to file"), std::string::npos);
  EXPECT_EQ(d.droppedSampleCount, 250 + 50);  // the block being written and the pending rows
  EXPECT_EQ(d.droppedBatchCount, 1);
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back().state, EegCsvWriterState::failed);
  EXPECT_FALSE(writer->submit(run(800, 1)));
  EegEventMarker marker;
  marker.label = "late";
  EXPECT_FALSE(writer->submitMarker(marker));

  auto stop = settle(writer->stop(Json::object()));
  ASSERT_TRUE(stop.hasError());
  EXPECT_EQ(errorText(stop.error())
                .rfind("EegCsvWriterException: CSV recording could not be finalized; "
                       "partial file was retained: FileSystemException: Cannot write",
                       0),
            0u);
  EXPECT_TRUE(writer->diagnosticUpdates().isClosed());
  EXPECT_TRUE(fs::exists(writer->partialFile()));
  EXPECT_TRUE(fs::exists(writer->journalFile()));
  EXPECT_TRUE(fs::exists(eegCsvSessionSidecarFile(writer->partialFile())));
  EXPECT_FALSE(fs::exists(writer->file()));

  // Recovery relies on the journal: two checkpoints of 250 rows vouch for 500 samples.
  const auto candidate = EegStreamingCsvRecovery::inspectQuickSync(writer->partialFile());
  EXPECT_EQ(candidate.checkpointCount, 2);
  EXPECT_EQ(candidate.totalSampleCount, 500);
  const fs::path recovered = EegStreamingCsvRecovery::recoverSync(candidate, kStart);
  const auto rows = lines(readFileBytes(recovered));
  ASSERT_GE(rows.size(), 2u + 500u);
  const auto written = lines(readFileBytes(writer->partialFile()));
  // The recovered file may hold more than the vouched rows, but its two header lines and first 500
  // rows must equal those of the partial file.
  for (std::size_t i = 0; i < 2u + 500u; ++i) ASSERT_EQ(rows[i], written[i]) << i;
}

// Here the data is written in full and the failure comes later, at the final side file. The
// partial files must survive that too, because the recording has not yet taken its final name.
TEST_F(EegStreamingCsvWriterTest, AFailedFinalizationKeepsThePartialFiles) {
  auto writer = start("no_rename");
  writer->submit(run(0, 10));
  setFileFaultHook([](FileOperation operation, const fs::path& path) {
    if (operation == FileOperation::write && path.filename() == "no_rename.csv.session.json.tmp") {
      throw FileSystemError("Cannot write to file", path, 28);
    }
  });
  auto stop = settle(writer->stop(Json::object()));
  ASSERT_TRUE(stop.hasError());
  EXPECT_NE(errorText(stop.error())
                .find("CSV recording could not be finalized; partial file was retained"),
            std::string::npos);
  EXPECT_EQ(writer->diagnostics().state, EegCsvWriterState::failed);
  EXPECT_TRUE(fs::exists(writer->partialFile()));
  EXPECT_TRUE(fs::exists(writer->journalFile()));
  // Two header lines and the 10 rows that stop flushed before it reached the side file.
  EXPECT_EQ(lines(readFileBytes(writer->partialFile())).size(), 12u);  // the last block was written
}

TEST_F(EegStreamingCsvWriterTest, DiagnosticsArePublishedAtMostFourTimesASecondExceptForcedOnes) {
  auto writer = start("rates");
  int published = 0;
  auto subscription = writer->diagnosticUpdates().listen([&](const auto&) { ++published; });
  // Ten seconds of 250 Hz in batches of 5 samples every 20 ms.
  for (std::uint32_t batch = 0; batch < 500; ++batch) {
    writer->submit(run(batch * 5, 5));
    loop.advanceBy(std::chrono::milliseconds(20));
  }
  // Ten seconds at four a second make about 40 updates, and the range leaves room for the first
  // and last interval.
  EXPECT_GE(published, 38);
  EXPECT_LE(published, 41);
  const int before = published;
  // The index is an exclusive end: samples 0 to 2499 are in, so 2500 is the first one to be
  // dropped.
  EXPECT_TRUE(writer->completeToDeviceSampleIndex(2500));
  writer->submit(run(2500, 1));  // dropped: published at once
  // The loop is not run in between, so the update for a drop must reach the listener within the
  // submit call and not wait for the next interval.
  EXPECT_EQ(published, before + 1);
  stopped(writer);
  EXPECT_TRUE(writer->diagnosticUpdates().isClosed());
  // A timer left over after stop could still call into a writer that is finished.
  EXPECT_EQ(loop.activeTimerCount(), 0u);
}

}  // namespace
}  // namespace sm

namespace sm {
namespace {

// The real I/O thread: batches keep arriving while blocks are being written, and every block
// still lands in grid order with its journal line.
TEST(EegStreamingCsvWriterThreadTest, BlocksWrittenOnTheIoThreadStayInOrder) {
  testing::ManualEventLoop loop;
  testing::TempDir dir;
  Executors::setIo(std::make_shared<ThreadExecutor>(1));
  auto starting =
      EegStreamingCsvWriter::start("threaded", Json::object(), dir.path(), kStart, 1, 104, 250);
  while (!starting.isDone()) loop.runUntilIdle();
  auto writer = starting.value();
  std::string journalSeen;
  for (std::uint32_t batch = 0; batch < 400; ++batch) {
    ASSERT_TRUE(writer->submit(run(batch * 5, 5)));
    loop.runUntilIdle();  // the drain may or may not have finished its write meanwhile
  }
  while (writer->diagnostics().writtenBlockCount < 6) loop.runUntilIdle();
  // Must be read before stop, which removes the journal once the recording is complete.
  journalSeen = readFileBytes(writer->journalFile());
  auto stopping = writer->stop(Json::object());
  while (!stopping.isDone()) loop.runUntilIdle();
  Executors::setIo(nullptr);

  const std::string csv = readFileBytes(stopping.value());
  const auto rows = lines(csv);
  ASSERT_EQ(rows.size(), 2u + 2000u);
  for (std::size_t i = 1; i < 2000; ++i) {
    // The timestamp takes 27 characters and a comma, so elapsed_ms starts at column 28. A row
    // lasts 4 ms at 250 Hz, so row 3 must read 12, and a lost or swapped block would show up here.
    ASSERT_EQ(rows[2 + i].substr(28, rows[2 + i].find(',', 28) - 28), std::to_string(i * 4)) << i;
  }
  std::int64_t offset = static_cast<std::int64_t>(kHeader250.size());
  for (const auto& line : lines(journalSeen)) {
    const auto record = EegCsvCheckpointRecord::fromJson(*parseJson(line));
    // A block starts where the one before it ended, the first one right after the header, so the
    // journal leaves no hole or overlap.
    EXPECT_EQ(record.startOffset, offset);
    // The running checksum is compared with the same prefix of the finished file, which shows that
    // later blocks and the finalization left earlier bytes unchanged.
    EXPECT_EQ(record.fileCrc32,
              crc32Of(std::string_view(csv).substr(0, static_cast<std::size_t>(record.endOffset))));
    offset = record.endOffset;
  }
  EXPECT_EQ(readEegCsvSessionSidecarSync(stopping.value())->summary["dataCrc32"],
            hex32(crc32Of(csv)));
}

// The application exits while a block is on its way to the disk: the runtime lets the write
// finish, refuses the journal line that would follow, and the writer ends failed (so nothing can
// finish the file as if it were whole), with the partial file kept for recovery.
// An I/O thread whose jobs wait while it is held; the runtime's end opens it (and drains it).
class HeldIoExecutor final : public Executor {
 public:
  // Affects jobs that have not yet passed the gate. One already running goes on to its end.
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void execute(std::function<void()> work) override {
    // The wait happens on the worker thread, so the caller is not blocked. With a single thread,
    // later jobs queue behind the waiting one and keep their order.
    thread_.execute([this, work = std::move(work)] {
      {
        // The lock is released before the work runs, so hold() and drainAndJoin() do not have to
        // wait for a long write.
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [this] { return !held_; });
      }
      work();
    });
  }
  void drainAndJoin() override {
    {
      std::lock_guard lock(mutex_);
      // The gate must open before the join. A job still waiting at it would never end, and the
      // join would hang.
      held_ = false;
    }
    opened_.notify_all();
    thread_.drainAndJoin();
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool held_ = false;
  ThreadExecutor thread_{1};  // last: joined before the gate goes
};

TEST(EegStreamingCsvWriterThreadTest, AnExitWithABlockBeingWrittenLeavesTheWriterFailed) {
  testing::TempDir dir;
  // Declared outside the runtime's scope so that the writer can still be asked for its state after
  // the runtime has ended.
  std::shared_ptr<EegStreamingCsvWriter> writer;
  auto io = std::make_shared<HeldIoExecutor>();
  {
    AppRuntime runtime(std::make_unique<testing::ManualEventLoop>(), io,
                       std::make_shared<InlineExecutor>());
    auto& loop = static_cast<testing::ManualEventLoop&>(runtime.loop());
    auto starting =
        EegStreamingCsvWriter::start("exit", Json::object(), dir.path(), kStart, 1, 104, 250);
    while (!starting.isDone()) loop.runUntilIdle();
    writer = starting.value();
    io->hold();
    // 1000 rows are well past the 501 needed with this holdback, so at least one block is ready to
    // be written.
    ASSERT_TRUE(writer->submit(run(0, 1000)));
    loop.runUntilIdle();  // the drain has handed its first block to the held I/O thread
    // Confirms that the block is still waiting at the gate, since otherwise the exit would not
    // interrupt anything. The closing brace below then ends the runtime, which opens the gate.
    ASSERT_EQ(writer->diagnostics().writtenBlockCount, 0);
  }
  const auto d = writer->diagnostics();
  EXPECT_EQ(d.state, EegCsvWriterState::failed);
  EXPECT_EQ(d.writerError, "Bad state: " + std::string(kEegCsvBlockWriteAbandoned));
  EXPECT_TRUE(fs::exists(writer->partialFile()));
  EXPECT_FALSE(fs::exists(writer->file()));
  EXPECT_GT(fs::file_size(writer->partialFile()), kHeader250.size());  // the block reached it
}

// Comparing the whole text pins the key order as well as the values. Unset texts appear as null
// and are not left out, and writtenReceivedSampleCount repeats writtenSampleCount, so setting that
// one field to 7 shows up twice.
TEST(EegCsvWriterDiagnosticsTest, JsonKeysInTheirStoredOrder) {
  EegCsvWriterDiagnostics d;
  d.writtenSampleCount = 7;
  d.writerError = "disk full";
  EXPECT_EQ(d.toJson().dump(),
            "{\"state\":\"recording\",\"submittedBatchCount\":0,\"submittedSampleCount\":0,"
            "\"writtenBatchCount\":0,\"writtenSampleCount\":7,\"writtenReceivedSampleCount\":7,"
            "\"writtenRowCount\":0,\"writtenBlockCount\":0,\"writtenByteCount\":0,"
            "\"insertedMissingSampleCount\":0,\"unrepresentedMissingSampleCount\":0,"
            "\"skippedDuplicateSampleCount\":0,\"skippedReorderedSampleCount\":0,"
            "\"sequenceResetCount\":0,\"droppedBatchCount\":0,\"droppedSampleCount\":0,"
            "\"maximumBacklogSampleCount\":0,\"maximumWriteLatencyMicroseconds\":0,"
            "\"lastDropReason\":null,\"writerError\":\"disk full\"}");
  EXPECT_EQ(EegCsvImuDiagnostics{}.toJson().dump(),
            "{\"packetCount\":0,\"sampleCount\":0,\"placedSampleCount\":0,\"shiftedSampleCount\":0,"
            "\"duplicateSampleCount\":0,\"lateSampleCount\":0,\"droppedSampleCount\":0,"
            "\"waitingSampleCount\":0,\"discontinuityCount\":0,\"fifoOverrunCount\":0}");
}

}  // namespace
}  // namespace sm

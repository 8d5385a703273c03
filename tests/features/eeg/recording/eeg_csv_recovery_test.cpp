/*
 * Tests the recovery of an EEG recording cut short, where rows were written to a ".csv.partial"
 * file and a journal beside it holds offsets, counts and CRCs for each block. A small builder
 * makes the CSV and a matching journal in memory, a test may damage either, and save() puts both
 * on disk. A quick inspection then yields a candidate telling how many blocks hold up, and the
 * recovery turns that candidate into a new CSV file. Expected results are built from the undamaged
 * blocks, so the output is compared byte for byte. The later block tests leave the disk out and
 * hand rows straight to the row checker.
 */
#include "features/eeg/recording/eeg_csv_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/crc32.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/number_text.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_checkpoint.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

// The second line names 19 columns. Schema-10 rows must have as many, and the byte length of this
// text is where the first block starts.
const std::string kHeader =
    "# sample_rate=250;\n"
    "timestamp_utc,elapsed_ms,ch1_uv,ch2_uv,ch3_uv,ch4_uv,ch5_uv,ch6_uv,ch7_uv,ch8_uv,acc_x_g,acc_"
    "y_g,acc_z_g,"
    "gyro_x_dps,gyro_y_dps,gyro_z_dps,acc_mag_mg,gyro_mag_dps,event_marker\n";
// 2.004 s after the timestamp of row 0, and passed in or set on the test loop, so the summary text
// can be compared exactly.
const UtcTime kRecoveredAt = utcFromMicros(1772356502004000LL);  // 2026-03-01T09:15:02.004Z

// Builds row k of a 250 Hz recording: rows are 4 ms apart, so k = 250 has elapsed 1000 and a
// timestamp one second after row 0. The marker goes in unescaped, which lets a test pass a bare
// quote or an extra comma to make a malformed row.
std::string schema10Row(int k, const std::string& marker = "") {
  std::string row = isoUtcMicroseconds(utcFromMicros(1772356500000000LL + k * 4000LL)) + "," +
                    std::to_string(k * 4);
  // The offset of 1.25 per channel gives the eight channels different values: k = 2 starts with
  // 1.000000000, then -0.250000000.
  for (int c = 0; c < 8; ++c) row += "," + formatFixed(k * 0.5 - c * 1.25, 9);
  // Nine commas after the eighth channel leave eight empty motion columns and then the marker: 2 +
  // 8 + 8 + 1 = 19.
  return row + ",,,,,,,,," + marker + "\n";
}

// A partial recording as the writer leaves it: header, blocks of rows and the journal lines
// that vouch for them.
struct PartialRecording {
  fs::path partial;
  // What save() writes as the recording. A damage function edits this text or the journal, while
  // `blocks` keeps the original bytes.
  std::string csv = kHeader;
  std::string journal;
  std::vector<std::string> blocks;
  std::vector<EegCsvCheckpointRecord> records;
  // Runs over the header and every block added so far, unlike the CRC of a single block. Only this
  // one can reveal a change in the header.
  Crc32Accumulator fileCrc;

  explicit PartialRecording(const fs::path& folder, const std::string& base = "recording")
      : partial(folder / (base + ".csv.partial")) {
    fileCrc.add(kHeader);
  }

  // Appends a block of rows and its journal line; the last `inserted` rows count as inserted.
  void addBlock(const std::string& bytes, std::int64_t rows, std::int64_t inserted = 0,
                std::int64_t schema = 10) {
    // The counts are taken from the caller and never compared with the rows in `bytes`, so a test
    // can journal a false claim whose CRCs are still right.
    EegCsvCheckpointRecord r;
    r.schemaVersion = schema;
    r.blockSequence = static_cast<std::int64_t>(records.size());
    // Offsets are positions in the whole file, so this must run before the bytes are appended
    // below. The first block starts right after the header and each later one where the previous
    // block ended.
    r.startOffset = static_cast<std::int64_t>(csv.size());
    r.endOffset = r.startOffset + static_cast<std::int64_t>(bytes.size());
    r.rowCount = rows;
    r.missingSampleCount = inserted;
    r.sampleCount = rows - inserted;
    // Totals carry on from the previous line. Blocks of 250, 250 and 40 rows give 250, 500 and
    // 540. They count received samples only, so inserted rows raise totalRowCount but not this
    // value.
    r.totalSampleCount = (records.empty() ? 0 : records.back().totalSampleCount) + r.sampleCount;
    r.totalRowCount = (records.empty() ? 0 : records.back().totalRowCount) + rows;
    r.totalMissingSampleCount = r.totalRowCount - r.totalSampleCount;
    r.blockCrc32 = crc32Of(bytes);
    fileCrc.add(bytes);
    // Read after this block was added, so the line vouches for the file from its first byte up to
    // endOffset.
    r.fileCrc32 = fileCrc.value();
    csv += bytes;
    journal += r.toJsonLine();
    blocks.push_back(bytes);
    records.push_back(r);
  }

  // Rewrites the journal from the records, with totals that follow on from each line's own
  // counts: a journal that is consistent in itself whatever its lines claim about their blocks.
  void rewriteJournal() {
    // Offsets and CRCs stay as they were, because the CSV bytes do not change here. With the
    // second of three lines claiming 300 rows instead of 250, the row totals become 250, 550 and
    // 590, and only counting the rows of the block exposes the lie.
    journal.clear();
    std::int64_t samples = 0, rows = 0;
    for (auto& r : records) {
      r.sampleCount = r.rowCount - r.missingSampleCount;
      r.totalSampleCount = samples += r.sampleCount;
      r.totalRowCount = rows += r.rowCount;
      r.totalMissingSampleCount = rows - samples;
      journal += r.toJsonLine();
    }
  }

  void addRows(int first, int count) {
    std::string bytes;
    for (int k = first; k < first + count; ++k) bytes += schema10Row(k);
    addBlock(bytes, count);
  }

  // Must come after any damage, since it writes the texts as they are now. It leaves exactly two
  // files in the folder, and the tests of failed recoveries count on that number.
  void save() const {
    writeFileInPlace(partial, csv);
    writeFileInPlace(eegCsvCheckpointJournalFile(partial), journal);
  }
  void saveSidecar(const Json& metadata) const { writeEegCsvSessionSidecarSync(partial, metadata); }

  // Header plus the first n blocks: what recovery must reproduce byte for byte.
  std::string firstBlocks(std::size_t n) const {
    // Built from the stored blocks and not from `csv`, so it still gives the right answer after a
    // test has damaged the CSV text.
    std::string text = kHeader;
    for (std::size_t i = 0; i < n; ++i) text += blocks[i];
    return text;
  }
};

// The usual starting point: 540 rows in journal lines numbered 0 to 2, the last block shorter than
// the others.
PartialRecording threeBlockRecording(const fs::path& folder) {
  PartialRecording recording(folder);
  recording.addRows(0, 250);
  recording.addRows(250, 250);
  recording.addRows(500, 40);
  return recording;
}

// Turns the outcome into text. A recovery that succeeds by mistake returns "recovered", which then
// shows up in the failed comparison.
std::string recoveryErrorOf(const EegCsvRecoveryCandidate& candidate) {
  try {
    EegStreamingCsvRecovery::recoverSync(candidate, kRecoveredAt);
  } catch (const Error& error) {
    return error.text();
  }
  return "recovered";
}

std::vector<std::string> folderListing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before they are compared with
  // a list.
  std::sort(names.begin(), names.end());
  return names;
}

// With a side file present, the recovered CSV is an exact copy of the rows and the summary goes
// into the output's own side file.
TEST(EegCsvRecoveryTest, RecoversEveryBlockWithTheSideFileAndLeavesThePartialUntouched) {
  testing::TempDir dir;
  auto recording = threeBlockRecording(dir.path());
  recording.save();
  const Json metadata = Json::object({{"kind", "sermelique.eeg.csv"}, {"sessionId", "recording"}});
  recording.saveSidecar(metadata);
  // Read before the recovery, so the check further down can prove that the partial's side file did
  // not change.
  const std::string partialSidecar = readFileBytes(eegCsvSessionSidecarFile(recording.partial));

  const auto candidate = EegStreamingCsvRecovery::inspectQuickSync(recording.partial);
  EXPECT_EQ(candidate.checkpointFile, dir.path() / "recording.csv.partial.checkpoints.jsonl");
  EXPECT_EQ(candidate.checkpointCount, 3);
  EXPECT_EQ(candidate.totalSampleCount, 540);
  EXPECT_EQ(candidate.validByteLength, static_cast<std::int64_t>(recording.csv.size()));
  EXPECT_EQ(candidate.reason, std::nullopt);

  const fs::path target = EegStreamingCsvRecovery::recoverSync(candidate, kRecoveredAt);
  EXPECT_EQ(target, dir.path() / "recording_recovered.csv");
  EXPECT_EQ(readFileBytes(target), recording.csv);
  const auto sidecar = readEegCsvSessionSidecarSync(target);
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->csvSchemaVersion, 10);
  EXPECT_EQ(sidecar->metadata, metadata);
  // The comparison is on text, so it also fixes the order of the keys. dataCrc32 covers the whole
  // output here, because no summary line is added to the CSV.
  EXPECT_EQ(
      toCompactJson(sidecar->summary),
      R"({"state":"recoveredWithPotentialLoss","recoveredAtUtc":"2026-03-01T09:15:02.004Z",)"
      R"("sourceFileName":"recording.csv.partial","knownDataLoss":true,)"
      R"("notice":"Only fully checkpointed, CRC-valid CSV blocks were kept.","dataCrc32":")" +
          hex32(crc32Of(recording.csv)) +
          R"(","writerDiagnostics":{"state":"recovered","writtenSampleCount":540,"writtenReceivedSampleCount":540,)"
          R"("writtenRowCount":540,"insertedMissingSampleCount":0,"writtenBlockCount":3,"writtenByteCount":)" +
          std::to_string(recording.csv.size()) + R"(,"droppedSampleCount":0}})");
  EXPECT_EQ(readFileBytes(recording.partial), recording.csv);
  EXPECT_EQ(readFileBytes(eegCsvCheckpointJournalFile(recording.partial)), recording.journal);
  EXPECT_EQ(readFileBytes(eegCsvSessionSidecarFile(recording.partial)), partialSidecar);
  EXPECT_EQ(
      folderListing(dir.path()),
      (std::vector<std::string>{"recording.csv.partial", "recording.csv.partial.checkpoints.jsonl",
                                "recording.csv.partial.session.json", "recording_recovered.csv",
                                "recording_recovered.csv.session.json"}));

  // A second recovery of the same partial takes the next free name. The ".partial" output of a
  // recovery cut short is removed and its name used again, so no stray file stays behind.
  EXPECT_EQ(EegStreamingCsvRecovery::recoverSync(candidate, kRecoveredAt),
            dir.path() / "recording_recovered_2.csv");
  writeFileInPlace(dir.path() / "recording_recovered_3.csv.partial", "left over");
  EXPECT_EQ(EegStreamingCsvRecovery::recoverSync(candidate, kRecoveredAt),
            dir.path() / "recording_recovered_3.csv");
  EXPECT_FALSE(fs::exists(dir.path() / "recording_recovered_3.csv.partial"));
}

TEST(EegCsvRecoveryTest, WithoutASideFileTheSummaryBecomesTheLastLine) {
  testing::TempDir dir;
  PartialRecording recording(dir.path(), "s");
  // This block holds rows 0 to 9, all received. The next one has four rows, two of them journalled
  // as inserted, so the summary must show 10 + 4 = 14 rows and 14 - 2 = 12 samples.
  recording.addRows(0, 10);
  std::string withGap;
  // None of these rows has NaN channels, so in this schema-10 recording the two missing samples
  // are known from the journal line alone. Older schemas are compared with the NaN rows of the
  // block instead.
  for (int k = 10; k < 14; ++k) withGap += schema10Row(k, k == 11 ? "SYSTEM_DATA_GAP" : "");
  recording.addBlock(withGap, 4, 2);
  recording.save();
  const fs::path target = EegStreamingCsvRecovery::recoverSync(
      EegStreamingCsvRecovery::inspectQuickSync(recording.partial), kRecoveredAt);
  const std::string text = readFileBytes(target);
  // rfind(x, 0) only looks at position 0, so a result of 0 means "starts with x". The same idiom
  // is used throughout the tests.
  ASSERT_EQ(text.rfind(recording.csv, 0), 0u);
  const std::string last = text.substr(recording.csv.size());
  ASSERT_EQ(last.rfind("# session_summary_json=", 0), 0u);
  ASSERT_EQ(last.back(), '\n');
  // The prefix "# session_summary_json=" is 23 bytes long. Taking 24 off the length drops the
  // prefix and the final line feed, leaving the bare JSON.
  const Json summary = decodeJson(last.substr(23, last.size() - 24));
  // dataCrc32 is the CRC of everything before the summary line.
  EXPECT_EQ(summary["dataCrc32"], hex32(crc32Of(recording.csv)));
  EXPECT_EQ(summary["writerDiagnostics"]["writtenSampleCount"], 12);
  EXPECT_EQ(summary["writerDiagnostics"]["writtenRowCount"], 14);
  EXPECT_EQ(summary["writerDiagnostics"]["insertedMissingSampleCount"], 2);
  EXPECT_FALSE(fs::exists(eegCsvSessionSidecarFile(target)));
}

// The damaged journals and files a crash or a bad disk leaves behind.
TEST(EegCsvRecoveryTest, DamagedJournalsAndBlocksKeepExactlyTheTrustworthyPrefix) {
  // One kind of damage and what both steps must make of it: the inspection stops at the first line
  // it cannot accept and says why, and the recovery keeps the blocks before it.
  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas in the table cannot capture anything and work only
    // on the recording they are given.
    void (*damage)(PartialRecording&);
    std::int64_t inspected;       // accepted journal lines
    std::string reasonStart;      // empty: no reason
    std::size_t recoveredBlocks;  // 0: recovery fails
    // The text differs with the cause. With no usable first journal line there are "no
    // checkpointed sample blocks", followed by the reason if there is one. A first line that
    // decodes but whose block is refused gives "no CSV block passed CRC validation".
    std::string failure;
  };
  // Three blocks are on hand in each case, so an expected count of 2 means the last was refused
  // and 1 means the second was, with a sound third block given up too. Cutting 50 bytes tears the
  // third journal line, and cutting one CSV byte puts that line's endOffset past the end of the
  // file. The flipped header byte lies outside every block, so the block CRC still matches and
  // only the file CRC fails.
  const Case cases[] = {
      {"torn third journal line",
       [](PartialRecording& r) { r.journal.resize(r.journal.size() - 50); }, 2,
       "checkpoint could not be decoded: FormatException: ", 2, ""},
      {"CSV shorter than the last line's endOffset",
       [](PartialRecording& r) { r.csv.resize(r.csv.size() - 1); }, 2,
       "checkpoint sequence, offsets, or sample totals are invalid", 2, ""},
      {"a flipped byte in the second block",
       [](PartialRecording& r) {
         // 100 bytes past the start of the second block is well inside its rows, so the first
         // block and its CRCs stay valid.
         r.csv[static_cast<std::size_t>(r.records[1].startOffset) + 100] ^= 0x01;
       },
       1, "checkpoint block CRC-32 does not match", 1, ""},
      {"a flipped byte in the header", [](PartialRecording& r) { r.csv[5] ^= 0x20; }, 0,
       "checkpoint file CRC-32 does not match", 0,
       "EegCsvRecoveryException: no CSV block passed CRC validation"},
      {"an empty journal", [](PartialRecording& r) { r.journal.clear(); }, 0, "", 0,
       "EegCsvRecoveryException: the partial CSV has no checkpointed sample blocks"},
      {"invalid UTF-8 in the third journal line",
       [](PartialRecording& r) {
         const auto third = r.journal.find("{\"schemaVersion\":10,\"blockSequence\":2");
         // 0xC3 opens a two-byte UTF-8 sequence, but a plain letter follows it. The offset 5 in
         // the expected message is counted from the start of this journal line, not of the
         // journal.
         r.journal[third + 5] = '\xC3';
       },
       2, "checkpoint could not be decoded: FormatException: Invalid UTF-8 byte (at offset 5)", 2,
       ""},
      {"invalid UTF-8 in the first journal line",
       [](PartialRecording& r) { r.journal.insert(0, "\x80\n"); }, 0,
       "checkpoint could not be decoded: FormatException: Invalid UTF-8 byte (at offset 0)", 0,
       "EegCsvRecoveryException: the partial CSV has no checkpointed sample blocks: checkpoint "
       "could not be decoded: "
       "FormatException: Invalid UTF-8 byte (at offset 0)"},
      {"a journal line about a block that never reached the disk",
       [](PartialRecording& r) {
         r.csv.resize(static_cast<std::size_t>(r.records[2].startOffset));
         // Zero bytes fill the block's place, so the file has the length the journal promises and
         // the offset check passes. Only the block CRC can tell that the rows are not there.
         r.csv += std::string(
             static_cast<std::size_t>(r.records[2].endOffset - r.records[2].startOffset), '\0');
       },
       2, "checkpoint block CRC-32 does not match", 2, ""},
      {"a journal line nested too deep to decode",
       [](PartialRecording& r) {
         r.journal = r.records[0].toJsonLine() + std::string(1 << 20, '[') + "\n";
       },
       1,
       "checkpoint could not be decoded: FormatException: JSON nests deeper than 256 levels (at "
       "offset 256)",
       1, ""},
      // Journals whose lines add up among themselves but not with the rows of their blocks.
      {"the second line claims 300 rows for its block of 250",
       [](PartialRecording& r) {
         r.records[1].rowCount = 300;
         // Without new totals the journal would contradict itself, and the case would no longer
         // reach the comparison with the block's rows.
         r.rewriteJournal();
       },
       1, "checkpoint row or missing-sample counts disagree with the block's rows", 1, ""},
      {"the last line claims one row less than its block holds",
       [](PartialRecording& r) {
         r.records[2].rowCount = 39;
         r.rewriteJournal();
       },
       2, "checkpoint row or missing-sample counts disagree with the block's rows", 2, ""},
      {"the first line claims 300 rows",
       [](PartialRecording& r) {
         r.records[0].rowCount = 300;
         r.rewriteJournal();
       },
       0, "checkpoint row or missing-sample counts disagree with the block's rows", 0,
       "EegCsvRecoveryException: no CSV block passed CRC validation"},
      {"a schema-3 block with an all-NaN row journalled as no missing sample",
       [](PartialRecording& r) {
         // Starts again with an empty recording in the same folder. The default base name gives
         // the same partial file, which the checks after the damage rely on.
         r = PartialRecording(r.partial.parent_path());
         const std::string real = "2026-03-01T09:15:00.000000Z,0,1,2,3,4,5,6,7,8,\n";
         const std::string missing =
             "2026-03-01T09:15:00.004000Z,4,NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,\n";
         r.addBlock(real + missing, 2, 1, 3);
         // Claims no missing sample although its first row is all NaN. The lines before and after
         // it are correct, so the count must stop at one block.
         r.addBlock(missing + real, 2, 0, 3);
         r.addBlock(real + real, 2, 0, 3);
       },
       1, "checkpoint row or missing-sample counts disagree with the block's rows", 1, ""},
      {"a schema-3 line claims a missing sample its block does not hold",
       [](PartialRecording& r) {
         r = PartialRecording(r.partial.parent_path());
         const std::string real = "2026-03-01T09:15:00.000000Z,0,1,2,3,4,5,6,7,8,\n";
         r.addBlock(real + real, 2, 0, 3);
         // The opposite error: one missing sample is claimed, but both rows hold numbers. A
         // difference in either direction ends the accepted part.
         r.addBlock(real + real, 2, 1, 3);
       },
       1, "checkpoint row or missing-sample counts disagree with the block's rows", 1, ""},
      {"a stray quote inside a CRC-valid block",
       [](PartialRecording& r) {
         r = PartialRecording(r.partial.parent_path());
         r.addRows(0, 5);
         // The CRCs are computed from these very bytes and therefore match, so only parsing the
         // row finds the quote in the middle of an unquoted field.
         r.addBlock(schema10Row(5, "a\"b"), 1);
         r.addRows(6, 5);
       },
       1,
       "checkpoint block is malformed: FormatException: CSV checkpoint row contains an unexpected "
       "quote",
       1, ""},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto recording = threeBlockRecording(dir.path());
    // The damage has to be done before save(), because inspection and recovery read the files and
    // not this object.
    c.damage(recording);
    recording.save();
    const auto candidate = EegStreamingCsvRecovery::inspectQuickSync(recording.partial);
    EXPECT_EQ(candidate.checkpointCount, c.inspected) << c.what;
    if (c.reasonStart.empty()) {
      EXPECT_EQ(candidate.reason, std::nullopt) << c.what;
    } else {
      ASSERT_TRUE(candidate.reason) << c.what;
      EXPECT_EQ(candidate.reason->rfind(c.reasonStart, 0), 0u)
          << c.what << ": " << *candidate.reason;
    }
    if (c.recoveredBlocks == 0) {
      EXPECT_EQ(recoveryErrorOf(candidate), c.failure) << c.what;
      // The two files are the partial and its journal, so neither an output nor a temporary file
      // may have stayed behind.
      EXPECT_EQ(folderListing(dir.path()).size(), 2u)
          << c.what << ": a failed recovery leaves nothing behind";
      continue;
    }
    const fs::path target = EegStreamingCsvRecovery::recoverSync(candidate, kRecoveredAt);
    const std::string expected = recording.firstBlocks(c.recoveredBlocks);
    const std::string text = readFileBytes(target);
    ASSERT_EQ(text.rfind(expected, 0), 0u) << c.what;
    // Searching from the end of the kept blocks, the first line feed must be the last byte of the
    // file, so exactly one line follows the rows.
    EXPECT_EQ(text.find('\n', expected.size()), text.size() - 1)
        << c.what << ": one summary line follows";
    // Skips the 23-byte prefix. The line feed at the end stays in the text, since JSON allows
    // white space after the value.
    const Json summary = decodeJson(text.substr(expected.size() + 23));
    EXPECT_EQ(summary["knownDataLoss"], true);
    EXPECT_EQ(summary["dataCrc32"], hex32(crc32Of(expected))) << c.what;
    EXPECT_EQ(summary["writerDiagnostics"]["writtenBlockCount"], c.recoveredBlocks) << c.what;
    EXPECT_EQ(summary["writerDiagnostics"]["writtenByteCount"], expected.size()) << c.what;
    // The candidate promised exactly what came back.
    EXPECT_EQ(summary["writerDiagnostics"]["writtenBlockCount"], candidate.checkpointCount)
        << c.what;
    EXPECT_EQ(summary["writerDiagnostics"]["writtenSampleCount"], candidate.totalSampleCount)
        << c.what;
    EXPECT_EQ(summary["writerDiagnostics"]["writtenByteCount"], candidate.validByteLength)
        << c.what;
  }
}

// A hostile side file nests its metadata 60,000 levels deep (about 120 KB): reading it is a
// format error, and recovery fails without a crash and without a ".partial" left behind.
TEST(EegCsvRecoveryTest, ADeeplyNestedSideFileFailsTheRecoveryCleanly) {
  testing::TempDir dir;
  auto recording = threeBlockRecording(dir.path());
  recording.save();
  const std::string deep =
      R"({"kind":"sermelique.eeg.csv.session","csvSchemaVersion":10,"metadata":{"a":)" +
      std::string(60000, '[') + std::string(60000, ']') + "}}";
  writeFileInPlace(eegCsvSessionSidecarFile(recording.partial), deep);
  // The text before the brackets is 75 bytes long and already opens two objects. That leaves 254
  // brackets up to level 256, at offsets 75 to 328, so the one at offset 329 is the first too
  // deep.
  const std::string tooDeep = "FormatException: JSON nests deeper than 256 levels (at offset 329)";
  try {
    readEegCsvSessionSidecarSync(recording.partial);
    ADD_FAILURE() << "the side file was read";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.text(), tooDeep);
  }
  const auto candidate = EegStreamingCsvRecovery::inspectQuickSync(recording.partial);
  // The second attempt must fail with the same words and leave the same three files, which shows
  // that the first one left nothing that changes the next.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(recoveryErrorOf(candidate),
              "EegCsvRecoveryException: CSV recovery failed: " + tooDeep);
    EXPECT_EQ(folderListing(dir.path()),
              (std::vector<std::string>{"recording.csv.partial",
                                        "recording.csv.partial.checkpoints.jsonl",
                                        "recording.csv.partial.session.json"}));
  }
}

TEST(EegCsvRecoveryTest, ABlockWithValidCrcsButBrokenRowsEndsTheCopy) {
  testing::TempDir dir;
  PartialRecording recording(dir.path());
  recording.addRows(0, 5);
  // The second row has 5 columns instead of 19, yet the count of 2 and both CRCs are right. The
  // rows from 7 on are intact but lost all the same, because recovery keeps an unbroken run of
  // blocks from the start.
  recording.addBlock(schema10Row(5) + "2026-03-01T09:15:00Z,24,1,2,3\n", 2);
  recording.addRows(7, 5);
  recording.save();
  const fs::path target = EegStreamingCsvRecovery::recoverSync(
      EegStreamingCsvRecovery::inspectQuickSync(recording.partial), kRecoveredAt);
  EXPECT_EQ(readFileBytes(target).rfind(recording.firstBlocks(1) + "# session_summary_json=", 0),
            0u);
}

TEST(EegCsvRecoveryTest, RefusesWhatIsNoPartialCsvAndReportsMissingFiles) {
  testing::TempDir dir;
  auto recording = threeBlockRecording(dir.path());
  recording.save();

  // Only the path is filled in and no inspection was made. The file name alone decides this
  // refusal.
  EegCsvRecoveryCandidate notPartial;
  notPartial.partialFile = dir.path() / "recording.csv";
  EXPECT_EQ(recoveryErrorOf(notPartial),
            "EegCsvRecoveryException: only a .csv.partial recording can be recovered");
  // The suffix is accepted in capitals too, so the error is the later one about the file. The
  // reason in it shows that the recovery looks at the disk itself and does not depend on an
  // earlier inspection.
  EegCsvRecoveryCandidate upperCase;
  upperCase.partialFile = dir.path() / "RECORDING.CSV.PARTIAL";
  EXPECT_EQ(recoveryErrorOf(upperCase),
            "EegCsvRecoveryException: the partial CSV has no checkpointed sample blocks: partial "
            "CSV does not exist");

  EXPECT_EQ(EegStreamingCsvRecovery::inspectQuickSync(dir.path() / "none.csv.partial").reason,
            "partial CSV does not exist");
  // A header without a journal: no block is vouched for, but the candidate still names the place
  // where the journal would be.
  writeFileInPlace(dir.path() / "lonely.csv.partial", kHeader);
  const auto lonely = EegStreamingCsvRecovery::inspectQuickSync(dir.path() / "lonely.csv.partial");
  EXPECT_EQ(lonely.reason, "checkpoint sidecar is missing");
  EXPECT_EQ(lonely.checkpointCount, 0);
  EXPECT_EQ(lonely.checkpointFile, dir.path() / "lonely.csv.partial.checkpoints.jsonl");

  std::string huge = recording.journal;
  // Pads the valid journal with line feeds to one byte over the limit. Without its last byte it is
  // exactly at the limit and must be read again, with the blank lines not counted as checkpoints.
  huge.append(kEegCsvCheckpointJournalMaxBytes + 1 - huge.size(), '\n');
  writeFileInPlace(eegCsvCheckpointJournalFile(recording.partial), huge);
  const auto tooLarge = EegStreamingCsvRecovery::inspectQuickSync(recording.partial);
  EXPECT_EQ(tooLarge.reason, "checkpoint sidecar exceeds the safety limit");
  EXPECT_EQ(tooLarge.checkpointCount, 0);
  huge.pop_back();
  writeFileInPlace(eegCsvCheckpointJournalFile(recording.partial), huge);
  EXPECT_EQ(EegStreamingCsvRecovery::inspectQuickSync(recording.partial).checkpointCount, 3);
}

TEST(EegCsvRecoveryTest, AFailureWhileWritingLeavesNoOutputAndNamesTheCause) {
  testing::TempDir dir;
  auto recording = threeBlockRecording(dir.path());
  recording.save();
  const auto candidate = EegStreamingCsvRecovery::inspectQuickSync(recording.partial);
  // The fault strikes only when the temporary output is flushed, that is, once the recovery has
  // begun to write its file. Reading the recording and its journal works as usual.
  auto previous = setFileFaultHook([](FileOperation op, const fs::path& p) {
    if (op == FileOperation::flush && p.filename() == "recording_recovered.csv.partial")
      throw FileSystemError("Cannot flush file", p, 28);
  });
  const std::string failure = recoveryErrorOf(candidate);
  // The hook is set for the whole process, so the previous one is put back before any check and
  // before the next recovery in this test.
  setFileFaultHook(previous);
  EXPECT_EQ(
      failure.rfind(
          "EegCsvRecoveryException: CSV recovery failed: FileSystemException: Cannot flush file",
          0),
      0u)
      << failure;
  EXPECT_EQ(folderListing(dir.path()).size(), 2u);

  // A side file that cannot be read fails the recovery the same way.
  writeFileInPlace(eegCsvSessionSidecarFile(recording.partial), "[]");
  // "[]" is valid JSON but no object. The recovery fails instead of falling back to a summary
  // line, which is only for recordings without a side file.
  EXPECT_EQ(recoveryErrorOf(candidate),
            "EegCsvRecoveryException: CSV recovery failed: FormatException: session sidecar root "
            "must be a JSON object");
  // The third file is the side file written by this test, so again no output remains.
  EXPECT_EQ(folderListing(dir.path()).size(), 3u);
}

TEST(EegCsvRecoveryTest, AsyncFormsRunOnTheIoExecutor) {
  testing::ManualEventLoop loop;
  // The async form takes no time argument, so the loop's clock supplies the recoveredAtUtc value
  // checked below.
  loop.setUtcBase(kRecoveredAt);
  Executors::setIo(std::make_shared<InlineExecutor>());
  testing::TempDir dir;
  auto recording = threeBlockRecording(dir.path());
  recording.save();
  auto inspected = EegStreamingCsvRecovery::inspectQuick(recording.partial);
  // The loop must run before the result is read, since the next step needs the inspected
  // candidate.
  loop.runUntilIdle();
  auto recovered = EegStreamingCsvRecovery::recover(inspected.value());
  EegCsvRecoveryCandidate missing;
  missing.partialFile = dir.path() / "missing.csv.partial";
  auto failed = EegStreamingCsvRecovery::recover(missing);
  loop.runUntilIdle();
  // Reset before the first ASSERT, which on failure would leave the test at once and keep this
  // executor set for the tests after it.
  Executors::setIo(nullptr);
  ASSERT_FALSE(recovered.hasError()) << errorText(recovered.error());
  EXPECT_EQ(
      readFileBytes(recovered.value())
          .rfind(
              recording.csv +
                  "# session_summary_json={\"state\":"
                  "\"recoveredWithPotentialLoss\",\"recoveredAtUtc\":\"2026-03-01T09:15:02.004Z\"",
              0),
      0u);
  EXPECT_EQ(errorText(failed.error()),
            "EegCsvRecoveryException: the partial CSV has no checkpointed sample blocks: partial "
            "CSV does not exist");

  // On the real I/O thread the steps complete through the loop's cross-thread queue.
  Executors::setIo(std::make_shared<ThreadExecutor>(1));
  // The same candidate is used again. The first recovery already took "recording_recovered.csv",
  // so this one must end in "_2".
  auto onThread = EegStreamingCsvRecovery::recover(inspected.value());
  while (!onThread.isDone()) loop.runUntilIdle();
  Executors::setIo(nullptr);
  ASSERT_FALSE(onThread.hasError()) << errorText(onThread.error());
  EXPECT_EQ(onThread.value(), dir.path() / "recording_recovered_2.csv");
  EXPECT_EQ(readFileBytes(onThread.value()).rfind(recording.csv + "# session_summary_json=", 0),
            0u);
}

// The layouts differ in width: 12 columns in schema 1, 11 in schema 3, 27 in schema 8 and 19 in
// schema 10. The same row can therefore be valid under one version and refused under another.
TEST(EegCsvBlockTest, RowsAreCheckedAgainstTheLayoutOfTheirSchemaVersion) {
  const std::string nanRow = "2026-03-01T09:15:00.000000Z,4,NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,\n";
  const std::string schema3Row = "2026-03-01T09:15:00.000000Z,0.5,1,2,3,4,5,6,7,-8.25e1,\n";
  struct Case {
    const char* what;
    std::string block;
    std::int64_t schema;
    std::string error;  // empty: valid
    // Compared only when the block is valid, so the failing cases leave both counts at zero.
    std::int64_t rows = 0;
    std::int64_t missing = 0;
  };
  // Several rows are spliced: timestamp, comma and a one-digit elapsed value take 27 + 1 + 1 = 29
  // bytes, so substr(29) starts at the comma before the first channel. The index in schema 1 may
  // go up to 4294967295, and one more is refused. Taking two bytes off a row removes its last
  // comma and line feed, leaving 18 columns. In the UTF-8 case 39 bytes come before the cut-off
  // sequence, hence the offset in its message.
  const Case cases[] = {
      {"schema 10 rows", schema10Row(0) + schema10Row(1), 10, "", 2, 0},
      {"schema 3 with an all-NaN row", schema3Row + nanRow, 3, "", 2, 1},
      {"quoted marker with commas and doubled quotes",
       schema10Row(0, "\"a, b | \"\"quoted\"\"\"") + schema10Row(1, "\"\""), 10, "", 2, 0},
      {"CRLF line ends", "2026-03-01T09:15:00Z,0,1,2,3,4,5,6,7,8,\r\n" + schema3Row, 3, "", 2, 0},
      {"schema 1 integer coordinates", "2026-03-01T09:15:00Z,17,4294967295,1,2,3,4,5,6,7,8,x\n", 1,
       "", 1, 0},
      {"schema 8 has 27 columns",
       "2026-03-01T09:15:00Z,0,1,2,3,4,5,6,7,8" + std::string(17, ',') + "\n", 8, "", 1, 0},
      // Rows in the writer's own form, whose dates are checked once and times row by row.
      {"the date changes between rows",
       schema10Row(0) + "2026-03-02T00:00:00.000000Z,4" + schema10Row(1).substr(29), 10, "", 2, 0},
      {"minute 60 on a row of the same date",
       schema10Row(0) + "2026-03-01T09:60:00.004000Z,4" + schema10Row(1).substr(29), 10,
       "CSV checkpoint row contains an invalid sample coordinate"},
      {"hour 24", "2026-03-01T24:00:00.000000Z,0" + schema10Row(0).substr(29), 10,
       "CSV checkpoint row contains an invalid sample coordinate"},
      {"February 30", "2026-02-30T09:15:00.000000Z,0" + schema10Row(0).substr(29), 10,
       "CSV checkpoint row contains an invalid sample coordinate"},
      {"one column short", schema10Row(0).substr(0, schema10Row(0).size() - 2) + "\n", 10,
       "CSV checkpoint row does not contain 19 columns"},
      {"one column too many", schema10Row(0, ",") + schema10Row(1), 10,
       "CSV checkpoint row does not contain 19 columns"},
      {"an all-NaN row in the writer's form",
       "2026-03-01T09:15:00.000000Z,0,NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,,,,,,,,,\n", 10, "", 1, 1},
      {"NaN beside a number",
       "2026-03-01T09:15:00.000000Z,0,NaN,NaN,NaN,NaN,NaN,NaN,NaN,1,,,,,,,,,\n", 10,
       "CSV checkpoint row mixes missing and received channel values"},
      {"no final line feed", schema10Row(0).substr(0, 50), 10,
       "CSV checkpoint block is not line-complete"},
      {"empty", "", 10, "CSV checkpoint block is not line-complete"},
      {"blank row", schema10Row(0) + "\n" + schema10Row(1), 10,
       "CSV checkpoint block contains a blank row"},
      {"wrong column count", schema3Row, 10, "CSV checkpoint row does not contain 19 columns"},
      {"bad timestamp", "yesterday,0.5,1,2,3,4,5,6,7,8,\n", 3,
       "CSV checkpoint row contains an invalid sample coordinate"},
      {"negative elapsed", "2026-03-01T09:15:00Z,-4,1,2,3,4,5,6,7,8,\n", 3,
       "CSV checkpoint row contains an invalid sample coordinate"},
      {"elapsed NaN", "2026-03-01T09:15:00Z,NaN,1,2,3,4,5,6,7,8,\n", 3,
       "CSV checkpoint row contains an invalid sample coordinate"},
      {"schema 1 index out of range", "2026-03-01T09:15:00Z,17,4294967296,1,2,3,4,5,6,7,8,x\n", 1,
       "CSV checkpoint row contains an invalid sample coordinate"},
      {"schema 2 decimal sample number", "2026-03-01T09:15:00Z,1.5,4,1,2,3,4,5,6,7,8,x\n", 2,
       "CSV checkpoint row contains an invalid sample coordinate"},
      {"mixed NaN", "2026-03-01T09:15:00Z,0,NaN,2,3,4,5,6,7,8,\n", 3,
       "CSV checkpoint row mixes missing and received channel values"},
      {"channel not a number", "2026-03-01T09:15:00Z,0,1,2,3,4,x5,6,7,8,\n", 3,
       "CSV checkpoint row contains an invalid channel value"},
      {"channel infinite", "2026-03-01T09:15:00Z,0,1,2,3,4,Infinity,6,7,8,\n", 3,
       "CSV checkpoint row contains an invalid channel value"},
      {"quote inside a field", "2026-03-01T09:15:00Z,0,1,2,3,4,5,6,7,8,a\"b\n", 3,
       "CSV checkpoint row contains an unexpected quote"},
      {"text after a closing quote", "2026-03-01T09:15:00Z,0,1,2,3,4,5,6,7,8,\"a\"b\n", 3,
       "CSV checkpoint row contains characters after a closing quote"},
      {"unterminated quote", "2026-03-01T09:15:00Z,0,1,2,3,4,5,6,7,8,\"a,b\n", 3,
       "CSV checkpoint row contains an unterminated quote"},
      {"invalid UTF-8", "2026-03-01T09:15:00Z,0,1,2,3,4,5,6,7,8,\xE2\x82\n", 3,
       "Invalid UTF-8 byte (at offset 39)"},
  };
  for (const Case& c : cases) {
    try {
      const auto counts = inspectEegCsvBlock(c.block, c.schema);
      // Reached only if nothing was thrown, so a block that was wrongly accepted fails here.
      EXPECT_EQ(c.error, "") << c.what;
      EXPECT_EQ(counts.rows, c.rows) << c.what;
      EXPECT_EQ(counts.missingRows, c.missing) << c.what;
    } catch (const FormatError& error) {
      // message() is the bare text. The text() used in the recovery tests puts "FormatException: "
      // in front of it.
      EXPECT_EQ(error.message(), c.error) << c.what;
    }
  }
}

// The writer's row form is checked many bytes at a time when enough of the block follows the
// row: a field one byte away from that form must get the same verdict as field by field.
TEST(EegCsvBlockTest, NumbersNearTheWritersFormGetTheFieldByFieldVerdict) {
  // Places the two values as elapsed time and fourth channel among plain numbers that fill the 19
  // columns. A lone NaN therefore counts as a mixed row, and the value "1.5,9" makes 20 columns.
  const auto row = [](const std::string& elapsed, const std::string& channel) {
    return "2026-03-01T09:15:00.000000Z," + elapsed + ",1.5,-2.25,3," + channel +
           ",5.000000001,-6,7,8,0.1,0.2,0.3,1,2,3,4,5,\n";
  };
  const std::string invalidChannel = "CSV checkpoint row contains an invalid channel value";
  const std::string invalidCoordinate = "CSV checkpoint row contains an invalid sample coordinate";
  struct Case {
    std::string elapsed;
    std::string channel;
    std::string error;  // empty: valid
  };
  // Each pair is off the usual form by very little: a second point, a sign in the wrong place,
  // nothing before or after the point. The last value is 150 + 1 + 60 = 211 bytes long and must
  // still pass as one number.
  const Case cases[] = {
      {"4", "-12.5", ""},
      {"4.5", "0", ""},
      {"4", "1.2.3", invalidChannel},
      {"4", "1.", ""},  // other decimal forms stay valid, as the field-by-field check reads them
      {"4", ".5", ""},
      {"4", "1e3", ""},
      {"4", "-", invalidChannel},
      {"4", "--1", invalidChannel},
      {"4", "1-2", invalidChannel},
      {"4", "-.5", ""},
      {"4", "", invalidChannel},
      {"4", "12..5", invalidChannel},
      {"4", "NaN", "CSV checkpoint row mixes missing and received channel values"},
      {"-4", "1", invalidCoordinate},
      {"4.5.1", "1", invalidCoordinate},
      {"4.", "1", ""},
      {"", "1", invalidCoordinate},
      {"4", "1.5,9", "CSV checkpoint row does not contain 19 columns"},
      {"4", std::string(150, '7') + "." + std::string(60, '1'), ""},
  };
  // Three ordinary rows follow the one under test, so enough bytes come after it for the fast
  // check to be used. A valid block thus counts 1 + 3 = 4 rows.
  std::string following;
  for (int k = 1; k < 4; ++k) following += schema10Row(k);
  for (const Case& c : cases) {
    const std::string block = row(c.elapsed, c.channel) + following;
    try {
      const auto counts = inspectEegCsvBlock(block, 10);
      EXPECT_EQ(c.error, "") << c.elapsed << " " << c.channel;
      EXPECT_EQ(counts.rows, 4);
    } catch (const FormatError& error) {
      EXPECT_EQ(error.message(), c.error) << c.elapsed << " " << c.channel;
    }
  }
}

TEST(EegCsvRecoveryTest, OlderSchemasCountMissingRowsFromTheBlock) {
  testing::TempDir dir;
  PartialRecording recording(dir.path());
  // Two rows, one of them inserted, in schema 3. The second row is all NaN, so the block bears out
  // the journal's claim and the summary must show one sample and one missing.
  recording.addBlock(
      "2026-03-01T09:15:00.000000Z,0,1,2,3,4,5,6,7,8,\n"
      "2026-03-01T09:15:00.004000Z,4,NaN,NaN,NaN,NaN,NaN,NaN,NaN,NaN,\n",
      2, 1, 3);
  recording.save();
  const fs::path target = EegStreamingCsvRecovery::recoverSync(
      EegStreamingCsvRecovery::inspectQuickSync(recording.partial), kRecoveredAt);
  const std::string text = readFileBytes(target);
  const Json summary = decodeJson(text.substr(recording.csv.size() + 23));
  EXPECT_EQ(summary["writerDiagnostics"]["writtenSampleCount"], 1);
  EXPECT_EQ(summary["writerDiagnostics"]["insertedMissingSampleCount"], 1);
}

}  // namespace
}  // namespace sm

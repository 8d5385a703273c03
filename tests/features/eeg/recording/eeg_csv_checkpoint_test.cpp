/*
 * Exercises the checkpoint journal kept beside a streaming EEG CSV: how one record is written and
 * parsed, when a record may follow another, and how much of a whole journal is accepted.
 * threeBlocks() supplies three linked records, the last ending at byte 3200, and the failure cases
 * spoil copies of them or of their journal text. Single records go out through toJson() or
 * toJsonLine() and back through fromJson(), while followsOn() judges the chain. The prefix tests
 * join such lines into a journal and expect the good records before the first bad line, together
 * with the reason for stopping there.
 */
#include "features/eeg/recording/eeg_csv_checkpoint.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "core/file_io.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

// Three consecutive blocks after a 200-byte header, the second with two inserted rows.
std::vector<EegCsvCheckpointRecord> threeBlocks() {
  // The blocks cover bytes 200-1200, 1200-2200 and 2200-3200. The running totals come to 250, 498
  // and 748 samples against 250, 500 and 750 rows, which leaves 0, 2 and 2 missing. Tests below
  // hard-code these numbers, so a change here has to be carried into them.
  std::vector<EegCsvCheckpointRecord> records;
  std::int64_t offset = 200, samples = 0, rows = 0;
  for (std::int64_t i = 0; i < 3; ++i) {
    EegCsvCheckpointRecord r;
    r.blockSequence = i;
    r.startOffset = offset;
    r.endOffset = offset + 1000;
    r.rowCount = 250;
    r.missingSampleCount = i == 1 ? 2 : 0;
    r.sampleCount = r.rowCount - r.missingSampleCount;
    samples += r.sampleCount;
    rows += r.rowCount;
    r.totalSampleCount = samples;
    r.totalRowCount = rows;
    r.totalMissingSampleCount = rows - samples;
    // Made-up checksums that differ from block to block. The chain and prefix checks are handed a
    // CSV length rather than CSV bytes, so these values only have to survive the round trip.
    r.blockCrc32 = 0x0000abcdu + static_cast<std::uint32_t>(i);
    r.fileCrc32 = 0xfedc0000u + static_cast<std::uint32_t>(i);
    offset = r.endOffset;
    records.push_back(r);
  }
  return records;
}

std::string journalOf(const std::vector<EegCsvCheckpointRecord>& records) {
  std::string text;
  // toJsonLine() ends each line with its own newline, so plain concatenation already gives a
  // well-formed journal.
  for (const auto& r : records) text += r.toJsonLine();
  return text;
}

TEST(EegCsvCheckpointRecordTest, WritesTheJournalLineInKeyOrderAndParsesItBack) {
  // The second block is the telling one: its own counts differ from the running totals (248
  // against 498 samples) and its missing count is not zero, so a swapped pair of keys would show.
  // Its block checksum 0xabce also proves the padding to eight lower-case digits.
  const auto record = threeBlocks()[1];
  EXPECT_EQ(
      record.toJsonLine(),
      R"({"schemaVersion":10,"blockSequence":1,"startOffset":1200,"endOffset":2200,"sampleCount":248,)"
      R"("totalSampleCount":498,"rowCount":250,"totalRowCount":500,"missingSampleCount":2,)"
      R"("totalMissingSampleCount":2,"blockCrc32":"0000abce","fileCrc32":"fedc0001"})"
      "\n");
  EXPECT_EQ(EegCsvCheckpointRecord::fromJson(record.toJson()), record);
  EXPECT_EQ(eegCsvCheckpointJournalFile("/rec/s.csv.partial"),
            fs::path("/rec/s.csv.partial.checkpoints.jsonl"));
}

TEST(EegCsvCheckpointRecordTest, SchemaOneCountsEveryRowAsReceived) {
  // Schema 1 lines carry no row or missing counts, so the parser has to fill them in: rows equal
  // samples and nothing is missing. The checksums show that upper-case digits and fewer than eight
  // digits are accepted on input, although the writer pads and uses lower case.
  const auto record = EegCsvCheckpointRecord::fromJson(decodeJson(
      R"({"schemaVersion":1,"blockSequence":0,"startOffset":40,"endOffset":90,"sampleCount":3,)"
      R"("totalSampleCount":3,"blockCrc32":"FFFFFFFF","fileCrc32":"0"})"));
  EXPECT_EQ(record.rowCount, 3);
  EXPECT_EQ(record.totalRowCount, 3);
  EXPECT_EQ(record.missingSampleCount, 0);
  EXPECT_EQ(record.totalMissingSampleCount, 0);
  EXPECT_EQ(record.blockCrc32, 0xFFFFFFFFu);
  EXPECT_EQ(record.fileCrc32, 0u);
  // A block may end exactly at the CSV's length; here both are 90.
  EXPECT_TRUE(record.followsOn(nullptr, 0, 90));
}

TEST(EegCsvCheckpointRecordTest, ParsingNamesTheFirstBadKeyInOrder) {
  struct Case {
    const char* change;  // a JSON fragment merged over a valid line
    const char* text;
  };
  // The rows with two bad keys fix the order of checks: the version comes first, and sampleCount
  // and rowCount are both reported before blockSequence. Integers must be integers in the JSON
  // itself, so 10.0, 1e3 and true are refused, as is 18446744073709551615, which does not fit a
  // signed 64-bit value. A checksum must be a string of hexadecimal digits that fits 32 bits, so
  // the nine digits of 100000000 are too many.
  const Case cases[] = {
      {R"({"schemaVersion":"10"})", "schemaVersion is not an integer"},
      {R"({"schemaVersion":10.0})", "schemaVersion is not an integer"},
      {R"({"schemaVersion":11})", "unsupported checkpoint schema version 11"},
      {R"({"schemaVersion":0,"sampleCount":null})", "unsupported checkpoint schema version 0"},
      {R"({"sampleCount":null,"blockSequence":null})", "sampleCount is not an integer"},
      {R"({"totalSampleCount":1.5})", "totalSampleCount is not an integer"},
      {R"({"rowCount":"250","blockSequence":"x"})", "rowCount is not an integer"},
      {R"({"totalMissingSampleCount":18446744073709551615})",
       "totalMissingSampleCount is not an integer"},
      {R"({"blockSequence":true})", "blockSequence is not an integer"},
      {R"({"endOffset":1e3})", "endOffset is not an integer"},
      {R"({"blockCrc32":12345678})", "blockCrc32 is not hexadecimal"},
      {R"({"blockCrc32":"12g45678"})", "blockCrc32 is not a CRC-32 value"},
      {R"({"blockCrc32":"100000000"})", "blockCrc32 is not a CRC-32 value"},
      {R"({"fileCrc32":""})", "fileCrc32 is not a CRC-32 value"},
      {R"({"fileCrc32":"-1"})", "fileCrc32 is not a CRC-32 value"},
  };
  for (const Case& c : cases) {
    // Each case begins again from a valid line, so the keys in its fragment are the sole source of
    // the error.
    Json line = threeBlocks()[0].toJson();
    const Json change = decodeJson(c.change);
    for (const auto& [key, value] : change.items()) line[key] = value;
    try {
      EegCsvCheckpointRecord::fromJson(line);
      // Reached only when parsing accepted the spoiled line.
      ADD_FAILURE() << c.change;
    } catch (const FormatError& error) {
      EXPECT_EQ(error.message(), c.text) << c.change;
    }
  }
  Json line = threeBlocks()[0].toJson();
  line.erase("rowCount");
  EXPECT_THROW(EegCsvCheckpointRecord::fromJson(line), FormatError);
  line["schemaVersion"] = 1;  // version 1 has no row counts to miss
  EXPECT_NO_THROW(EegCsvCheckpointRecord::fromJson(line));
}

TEST(EegCsvCheckpointRecordTest, ALineFollowsOnOnlyWhenSequenceOffsetsAndTotalsAgree) {
  const auto blocks = threeBlocks();
  // The arguments are the record before (null for the first), the sequence number expected and the
  // CSV's length. The third block ends at 3200, the largest offset that this length allows.
  EXPECT_TRUE(blocks[0].followsOn(nullptr, 0, 3200));
  EXPECT_TRUE(blocks[1].followsOn(&blocks[0], 1, 3200));
  EXPECT_TRUE(blocks[2].followsOn(&blocks[1], 2, 3200));

  struct Case {
    const char* what;
    void (*change)(EegCsvCheckpointRecord&);
  };
  // Related fields are moved together where one check would otherwise hide another. The offset gap
  // shifts both ends and so keeps a length of 1000 bytes; -1 samples and 251 missing still add up
  // to 250 rows; the sample total goes to 499 with 1 missing, still 500 rows, but no longer equals
  // 250 + 248. In the overflow case INT64_MAX + 1 would wrap to INT64_MIN, the very row count
  // given, so a wrapping sum must not pass as a match.
  const Case cases[] = {
      {"sequence skips", [](EegCsvCheckpointRecord& r) { r.blockSequence = 2; }},
      {"schema changes", [](EegCsvCheckpointRecord& r) { r.schemaVersion = 9; }},
      {"offset gap",
       [](EegCsvCheckpointRecord& r) {
         r.startOffset += 1;
         r.endOffset += 1;
       }},
      {"empty block", [](EegCsvCheckpointRecord& r) { r.endOffset = r.startOffset; }},
      {"past the file", [](EegCsvCheckpointRecord& r) { r.endOffset = 3201; }},
      {"no rows",
       [](EegCsvCheckpointRecord& r) {
         r.rowCount = 0;
         r.sampleCount = 0;
         r.missingSampleCount = 0;
       }},
      {"negative samples",
       [](EegCsvCheckpointRecord& r) {
         r.sampleCount = -1;
         r.missingSampleCount = 251;
       }},
      {"row sum", [](EegCsvCheckpointRecord& r) { r.missingSampleCount = 3; }},
      {"sample total",
       [](EegCsvCheckpointRecord& r) {
         r.totalSampleCount += 1;
         r.totalMissingSampleCount -= 1;
       }},
      {"row total", [](EegCsvCheckpointRecord& r) { r.totalRowCount += 1; }},
      {"overflowing sum",
       [](EegCsvCheckpointRecord& r) {
         r.sampleCount = INT64_MAX;
         r.missingSampleCount = 1;
         r.rowCount = INT64_MIN;
       }},
  };
  for (const Case& c : cases) {
    auto second = blocks[1];
    c.change(second);
    EXPECT_FALSE(second.followsOn(&blocks[0], 1, 3200)) << c.what;
  }
  auto first = blocks[0];
  first.startOffset = 0;
  EXPECT_FALSE(first.followsOn(nullptr, 0, 3200)) << "the header comes before any block";
}

TEST(EegCsvCheckpointPrefixTest, StopsAtTheFirstLineThatCannotBeTrustedAndSaysWhy) {
  const auto blocks = threeBlocks();
  const std::string whole = journalOf(blocks);
  const std::string firstTwo = journalOf({blocks[0], blocks[1]});
  struct Case {
    const char* what;
    std::string journal;
    std::uint64_t csvLength;
    std::size_t accepted;
    std::string reasonStart;  // empty: read to the end
  };
  // Reading stops at the first bad line even when a good one follows, as in the surrogate case,
  // where block 1 comes after the bad line and is not accepted. Offsets in the UTF-8 messages
  // count from the start of the line: the surrogate sits behind the six characters that open the
  // object and its string, hence offset 6. A tab with a no-break space counts as a blank line, and
  // a bare CR ends a line like LF or CRLF.
  const Case cases[] = {
      {"whole", whole, 3200, 3, ""},
      {"empty", "", 3200, 0, ""},
      {"blank lines, CRLF and CR",
       "\n  \r\n" + toCompactJson(blocks[0].toJson()) + "\r\n" + toCompactJson(blocks[1].toJson()) +
           "\r" + journalOf({blocks[2]}) + "\t\xC2\xA0\n",
       3200, 3, ""},
      {"torn third line", firstTwo + whole.substr(firstTwo.size(), 40), 3200, 2,
       "checkpoint could not be decoded: FormatException: parse error"},
      {"offset past the end", whole, 3199, 2,
       "checkpoint sequence, offsets, or sample totals are invalid"},
      {"root is a list", firstTwo + "[1]\n", 3200, 2, "checkpoint root is not a JSON object"},
      {"bad key", firstTwo + R"({"schemaVersion":10})" + "\n", 3200, 2,
       "checkpoint could not be decoded: FormatException: sampleCount is not an integer"},
      {"invalid UTF-8", firstTwo + "\xff\xfe" + whole.substr(firstTwo.size()), 3200, 2,
       "checkpoint could not be decoded: FormatException: Invalid UTF-8 byte (at offset 0)"},
      {"surrogate in a string",
       journalOf({blocks[0]}) + "{\"x\":\"\xED\xA0\x80\"}\n" + journalOf({blocks[1]}), 3200, 1,
       "checkpoint could not be decoded: FormatException: Invalid UTF-8 byte (at offset 6)"},
      {"repeated line", journalOf({blocks[0], blocks[0]}), 3200, 1,
       "checkpoint sequence, offsets, or sample totals are invalid"},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    // The same journal goes through the in-memory parser and the file reader, and both must give
    // the same records and reason.
    const auto fromText = parseEegCsvCheckpointPrefix(c.journal, c.csvLength);
    writeFileInPlace(dir.path() / "j.jsonl", c.journal);
    const auto fromFile = readEegCsvCheckpointPrefix(dir.path() / "j.jsonl", c.csvLength);
    for (const auto* prefix : {&fromText, &fromFile}) {
      ASSERT_EQ(prefix->records.size(), c.accepted) << c.what;
      for (std::size_t i = 0; i < c.accepted; ++i)
        EXPECT_EQ(prefix->records[i], blocks[i]) << c.what;
      if (c.reasonStart.empty()) {
        EXPECT_EQ(prefix->reason, std::nullopt) << c.what;
      } else {
        ASSERT_TRUE(prefix->reason) << c.what;
        // rfind with position 0 is a starts-with test, which leaves the rest of the decoder's
        // message free to vary.
        EXPECT_EQ(prefix->reason->rfind(c.reasonStart, 0), 0u) << c.what << ": " << *prefix->reason;
      }
    }
  }
  // A missing journal is an error for the file reader, unlike an empty one, which gives no records
  // and no reason.
  EXPECT_THROW(readEegCsvCheckpointPrefix(dir.path() / "missing.jsonl", 10), FileSystemError);
}

TEST(EegCsvCheckpointPrefixTest, ACarriageReturnSplitAcrossReadChunksEndsOneLine) {
  // The file reader works in 64 KiB pieces: put a CRLF exactly on the boundary.
  const auto blocks = threeBlocks();
  // The spaces fill bytes 0 to 65534, so the CR is byte 65535, the last of the first 65536-byte
  // piece, and the LF opens the next. The line of spaces is blank and is skipped, which leaves the
  // one record after it.
  std::string journal(65535, ' ');
  journal += "\r\n" + blocks[0].toJsonLine();
  testing::TempDir dir;
  writeFileInPlace(dir.path() / "j.jsonl", journal);
  const auto prefix = readEegCsvCheckpointPrefix(dir.path() / "j.jsonl", 3200);
  EXPECT_EQ(prefix.records.size(), 1u);
  EXPECT_EQ(prefix.reason, std::nullopt);
}

}  // namespace
}  // namespace sm

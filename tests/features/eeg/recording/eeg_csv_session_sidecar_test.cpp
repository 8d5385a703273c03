/*
 * Writes, reads and damages the JSON side file that sits next to a recording's CSV, using real
 * files in a temporary folder. A write takes the CSV path plus metadata and returns the side
 * file's path; a read takes the same CSV path and gives the parsed document, nothing when there is
 * no side file, or an exception when the file is unusable. The async forms are checked for the
 * same results through futures, and the timeline metadata is compared as compact JSON text.
 */
#include "features/eeg/recording/eeg_csv_session_sidecar.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/executor.h"
#include "core/file_io.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

// Gives the text of the FormatError a read raises. Other exception types pass through and fail the
// calling test, and a read that finds no side file also counts as "no error".
std::string formatErrorOf(const fs::path& csv) {
  try {
    readEegCsvSessionSidecarSync(csv);
  } catch (const FormatError& error) {
    return error.text();
  }
  return "no error";
}

TEST(EegCsvSessionSidecarTest, WritesTheCompactDocumentInKeyOrderAndReadsItBack) {
  testing::TempDir dir;
  const fs::path csv = dir.path() / "s1.csv";
  Json metadata = Json::object();
  metadata["kind"] = "sermelique.eeg.csv";
  metadata["participant"] = "P-07";
  // The suffix is added to the whole file name, so ".csv" stays in it.
  EXPECT_EQ(eegCsvSessionSidecarFile(csv), dir.path() / "s1.csv.session.json");

  EXPECT_EQ(writeEegCsvSessionSidecarSync(csv, metadata), eegCsvSessionSidecarFile(csv));
  EXPECT_EQ(readFileBytes(eegCsvSessionSidecarFile(csv)),
            R"({"kind":"sermelique.eeg.csv.session","csvSchemaVersion":10,)"
            R"("metadata":{"kind":"sermelique.eeg.csv","participant":"P-07"}})");
  // A successful write must leave no temporary sibling behind.
  EXPECT_FALSE(fs::exists(withSuffix(eegCsvSessionSidecarFile(csv), ".tmp")));

  Json summary = Json::object();
  summary["dataCrc32"] = "0a1b2c3d";
  // This replaces the file written above. The document's own kind and version come from the
  // options and leave the metadata's kind alone, and "summary" appears now that one is given; the
  // first document had no such member.
  writeEegCsvSessionSidecarSync(
      csv, metadata,
      {.kind = "sermelique.ppg.csv.session", .schemaVersion = 4, .summary = summary});
  EXPECT_EQ(
      readFileBytes(eegCsvSessionSidecarFile(csv)),
      R"({"kind":"sermelique.ppg.csv.session","csvSchemaVersion":4,)"
      R"("metadata":{"kind":"sermelique.eeg.csv","participant":"P-07"},"summary":{"dataCrc32":"0a1b2c3d"}})");
  const auto read = readEegCsvSessionSidecarSync(csv);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->csvSchemaVersion, 4);
  EXPECT_EQ(read->metadata, metadata);
  EXPECT_EQ(read->summary, summary);
}

TEST(EegCsvSessionSidecarTest, ReadingIsLenientAboutMembersAndStrictAboutTheDocument) {
  testing::TempDir dir;
  const fs::path csv = dir.path() / "r.csv";
  const fs::path sidecar = eegCsvSessionSidecarFile(csv);
  // No side file yet: an ordinary empty result, not an error.
  EXPECT_EQ(readEegCsvSessionSidecarSync(csv), std::nullopt);

  struct Case {
    const char* document;
    std::int64_t schema;
    bool metadataEmpty;
  };
  // Members of the wrong type fall back instead of failing: a non-number version reads as 0, and
  // metadata or a summary that is not an object reads as an empty object. Fractions are cut toward
  // zero, so 9.8 gives 9 and -3.5 gives -3.
  for (const Case& c : {Case{R"({"kind":"x"})", 0, true},
                        Case{R"({"csvSchemaVersion":9.8,"metadata":[1]})", 9, true},
                        Case{R"({"csvSchemaVersion":"10","metadata":{"a":1}})", 0, false},
                        Case{R"({"csvSchemaVersion":-3.5,"summary":5})", -3, true}}) {
    writeFileInPlace(sidecar, c.document);
    const auto read = readEegCsvSessionSidecarSync(csv);
    ASSERT_TRUE(read) << c.document;
    EXPECT_EQ(read->csvSchemaVersion, c.schema) << c.document;
    EXPECT_EQ(read->metadata.empty(), c.metadataEmpty) << c.document;
    EXPECT_TRUE(read->summary.is_object() && read->summary.empty()) << c.document;
  }

  writeFileInPlace(sidecar, "[1,2]");
  EXPECT_EQ(formatErrorOf(csv), "FormatException: session sidecar root must be a JSON object");
  // The closing brace is absent, so the parser itself fails; only the start of its message is
  // compared.
  writeFileInPlace(sidecar, R"({"kind":"x")");
  EXPECT_EQ(formatErrorOf(csv).rfind("FormatException: parse error", 0), 0u) << formatErrorOf(csv);
  // The byte 0xff can never occur in UTF-8, so this must be refused even though the JSON structure
  // is complete.
  writeFileInPlace(sidecar, "{\"kind\":\"\xff\"}");
  EXPECT_EQ(formatErrorOf(csv).rfind("FormatException: ", 0), 0u);

  // The size limit is checked before anything is parsed.
  std::string limit = R"({"pad":")";
  // Leaves room for the two closing characters, so the document is exactly 4194304 bytes long and
  // must still be read.
  limit.append(kEegCsvSessionSidecarMaxBytes - limit.size() - 2, 'x');
  limit += "\"}";
  writeFileInPlace(sidecar, limit);
  EXPECT_TRUE(readEegCsvSessionSidecarSync(csv));
  // A trailing space is legal JSON, so the one extra byte can fail on size alone.
  writeFileInPlace(sidecar, limit + " ");
  EXPECT_EQ(formatErrorOf(csv), "FormatException: session sidecar exceeds 4194304 bytes");
}

TEST(EegCsvSessionSidecarTest, ASideFileThatCannotBeExaminedFailsInsteadOfReadingAsNone) {
  testing::TempDir dir;
  const fs::path csv = dir.path() / "r.csv";
  // A symlink to itself: stat fails with a loop error, not with "no such file".
  fs::create_symlink(eegCsvSessionSidecarFile(csv).filename(), eegCsvSessionSidecarFile(csv));
  EXPECT_THROW(readEegCsvSessionSidecarSync(csv), FileSystemError);
}

TEST(EegCsvSessionSidecarTest, AFailedReplacementKeepsThePreviousSideFile) {
  testing::TempDir dir;
  const fs::path csv = dir.path() / "k.csv";
  writeEegCsvSessionSidecarSync(csv, Json::object({{"v", 1}}));
  // Makes the flush fail as a full disk would, while other file operations go on normally.
  auto previous = setFileFaultHook([](FileOperation op, const fs::path& p) {
    if (op == FileOperation::flush) throw FileSystemError("No space left on device", p, 28);
  });
  EXPECT_THROW(writeEegCsvSessionSidecarSync(csv, Json::object({{"v", 2}})), FileSystemError);
  // The hook is shared by the whole process, so the earlier one goes back before anything else
  // uses files.
  setFileFaultHook(previous);
  EXPECT_EQ(readEegCsvSessionSidecarSync(csv)->metadata, Json::object({{"v", 1}}));
}

TEST(EegCsvSessionSidecarTest, AsyncFormsRunOnTheIoExecutor) {
  testing::ManualEventLoop loop;
  // The work needs no thread of its own here; the loop still has to run before the futures are
  // examined.
  Executors::setIo(std::make_shared<InlineExecutor>());
  testing::TempDir dir;
  const fs::path csv = dir.path() / "a.csv";
  auto written = writeEegCsvSessionSidecar(csv, Json::object({{"k", "v"}}));
  loop.runUntilIdle();
  EXPECT_EQ(written.value(), eegCsvSessionSidecarFile(csv));
  auto read = readEegCsvSessionSidecar(csv);
  writeFileInPlace(dir.path() / "bad.csv.session.json", "7");
  auto bad = readEegCsvSessionSidecar(dir.path() / "bad.csv");
  loop.runUntilIdle();
  EXPECT_EQ(read.value()->metadata, Json::object({{"k", "v"}}));
  // The failure arrives in the future instead of being thrown at the caller, with the same text as
  // the synchronous form.
  EXPECT_EQ(errorText(bad.error()), "FormatException: session sidecar root must be a JSON object");
  Executors::setIo(nullptr);
}

TEST(EegCsvTimelineMetadataTest, GivesTheGridPolicyAndTheIntervalInMilliseconds) {
  EXPECT_EQ(
      toCompactJson(eegCsvTimelineMetadata(250)),
      R"({"policy":"device-index-logical-grid","firstElapsedMilliseconds":0,"sampleIntervalMilliseconds":4,)"
      R"("timestampUtcPolicy":"startedAtUtc-plus-elapsed_ms","missingSampleRepresentation":"linear-interpolation",)"
      R"("duplicateSamplePolicy":"discard","reorderedSamplePolicy":"discard-unless-discontinuity-confirms-counter-reset",)"
      R"("receiveTimestampsAffectGrid":false})");
  // 1000 / 256 is 3.90625 ms, written with three decimals; whole values such as 1000 / 1000 carry
  // no decimal point.
  EXPECT_EQ(toCompactJson(eegCsvTimelineMetadata(256)["sampleIntervalMilliseconds"]), "3.906");
  EXPECT_EQ(toCompactJson(eegCsvTimelineMetadata(1000)["sampleIntervalMilliseconds"]), "1");
  EXPECT_EQ(toCompactJson(eegCsvTimelineMetadata(1600)["sampleIntervalMilliseconds"]), "0.625");
}

}  // namespace
}  // namespace sm

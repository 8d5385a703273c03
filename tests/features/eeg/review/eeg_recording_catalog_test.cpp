/*
 * Checks how a recording folder is turned into a list of entries and how entries are then deleted,
 * exported or recovered. The fixture builds real CSV and raw files in a temporary folder, with
 * side files and journals where a case needs them. Single files are inspected synchronously, while
 * folder scans and actions return futures that finish when the manual event loop is run. The I/O
 * executor and the file system are process-wide settings, so the fixture installs the one and
 * resets both after each test.
 */
#include "features/eeg/review/eeg_recording_catalog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_checkpoint.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "features/eeg/recording/eeg_streaming_csv_writer.h"
#include "support/eeg_raw_file_writer.h"
#include "support/manual_event_loop.h"
#include "support/native_file_system_forwarder.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using Status = EegRecordingCatalogStatus;
using testing::EegRawFileWriter;

const UtcTime kStart = *parseIsoTime("2026-03-01T09:15:02Z");
// EegRawFileWriter's default creation time.
const UtcTime kRawCreated = utcFromMicros(1767225600000000LL);

// Read back, this list must give only {1: FP1, 2: F8}. Channel 1 has an empty cap label and falls
// back to the normalized one, and channel 2 is listed twice, so the later F8 replaces Fp2. Channel
// 9, the fractional 1.5 and channel 3 without a label are dropped.
Json channelConfiguration() {
  return Json{
      {"assignments", Json::array({Json{{"channelNumber", 2}, {"electrodeCapLabel", " Fp2 "}},
                                   Json{{"channelNumber", 1},
                                        {"electrodeCapLabel", ""},
                                        {"normalizedElectrodeLabel", "FP1"}},
                                   Json{{"channelNumber", 9}, {"electrodeCapLabel", "Oz"}},
                                   Json{{"channelNumber", 1.5}, {"electrodeCapLabel", "Cz"}},
                                   Json{{"channelNumber", 3}},
                                   Json{{"channelNumber", 2}, {"electrodeCapLabel", "F8"}}})}};
}

// The device index runs on without a break while the sample number wraps after 255, so index 256
// carries number 0. Values repeat every seven samples.
EegSampleBatch run(std::uint32_t first, std::uint32_t count) {
  EegSampleBatch batch;
  for (std::uint32_t i = first; i < first + count; ++i) {
    OpenBciSample s;
    s.deviceSampleIndex = i;
    s.sampleNumber = static_cast<int>(i & 0xFF);
    s.eegMicrovolts.fill(static_cast<double>(i % 7));
    batch.samples.push_back(s);
  }
  return batch;
}

std::string rawMetadata(const std::string& sessionId) {
  return toCompactJson(Json{{"sessionId", sessionId},
                            {"scale", {{"sampleRateHz", 250}}},
                            {"channelConfiguration", channelConfiguration()}});
}

// Two chunks of 125 samples, the second starting 500000 microseconds in, make 250 samples or one
// second at 250 Hz. Without the terminator the same chunks stand for a recording that was never
// closed.
std::string rawFile(bool terminated, const std::string& sessionId = "raw-session") {
  return EegRawFileWriter::file(
      2, rawMetadata(sessionId),
      {{EegRawFileWriter::batch(0, 0, 125)}, {EegRawFileWriter::batch(500000, 125, 125)}},
      terminated);
}

class EegRecordingCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Executors::setIo(std::make_shared<InlineExecutor>());
    fs::create_directories(folder);
  }
  // One test installs its own file system. Resetting it here keeps it from reaching the tests that
  // run afterwards.
  void TearDown() override {
    setFileSystem(nullptr);
    Executors::setIo(nullptr);
  }

  fs::path put(const std::string& name, const std::string& bytes) {
    fs::path file = folder / name;
    writeFileInPlace(file, bytes);
    return file;
  }

  // Converts from the system clock to the file clock. The modification time matters because it
  // becomes the start time of a CSV whose metadata gives no usable one.
  void setTime(const fs::path& file, UtcTime time) {
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(time));
  }

  // A finished CSV with its side file: metadata and summary as the session writes them.
  fs::path finishedCsv(const std::string& name, UtcTime started, Json summary) {
    fs::path file = put(name, "# sample_rate=250;\nelapsed_ms,ch1_uv\n0,1\n");
    writeEegCsvSessionSidecarSync(file,
                                  Json{{"sessionId", "id-" + name},
                                       {"startedAtUtc", isoUtcStandard(started)},
                                       {"csvSchemaVersion", 10},
                                       {"channelConfiguration", channelConfiguration()}},
                                  {.summary = std::move(summary)});
    return file;
  }

  // What a killed writer leaves: a partial CSV with journalled blocks and its partial side file.
  fs::path killedWriter(const std::string& base, std::uint32_t samples) {
    auto starting = EegStreamingCsvWriter::start(
        base, Json{{"sessionId", "killed-" + base}, {"startedAtUtc", isoUtcStandard(kStart)}},
        folder, kStart, 0, 104, 250);
    // Starting is asynchronous, so the loop has to run before the writer can be taken from the
    // future.
    loop.runUntilIdle();
    auto writer = starting.value();
    // The writer is dropped without being finished. Only full blocks of 250 rows reach the
    // journal, so 600 or 620 samples leave 500 recoverable, and 10 leave none.
    writer->submit(run(0, samples));
    loop.runUntilIdle();
    return writer->partialFile();
  }

  // The folder is copied into the provider, so the catalog does not refer back to the fixture.
  // Every call builds a new catalog, which means no state carries over from one action to the
  // next.
  std::shared_ptr<EegRecordingCatalog> catalog() {
    const fs::path at = folder;
    return std::make_shared<EegRecordingCatalog>([at] { return Future<fs::path>::ready(at); });
  }

  // Runs the loop until nothing is queued, by which time the future must be done. An error is
  // recorded as a test failure together with its text.
  template <class T>
  T settled(Future<T> future) {
    loop.runUntilIdle();
    EXPECT_TRUE(future.isDone());
    if (future.hasError()) ADD_FAILURE() << errorText(future.error());
    return future.value();
  }

  // The counterpart for actions that must be refused: if the action succeeds, "no error" is
  // returned and the comparison with the expected message fails.
  template <class T>
  std::string failure(Future<T> future) {
    loop.runUntilIdle();
    return future.hasError() ? errorText(future.error()) : "no error";
  }

  testing::ManualEventLoop loop;
  testing::TempDir dir;
  // Initialized from dir, so it must stay declared after it.
  fs::path folder = dir.path() / "EEG";
};

// Twelve names go into the folder and six come out. The band file, the upper-case .EEGRAW, the
// directory named like a CSV, the lone side file, the text file and the link are left out, while
// the upper-case .CSV is listed.
TEST_F(EegRecordingCatalogTest, AMixedFolderListsExactlyTheRecordingsInOrder) {
  finishedCsv("complete.csv", kStart + std::chrono::hours(3),
              Json{{"durationMicroseconds", 10000000.7},
                   {"writerDiagnostics", {{"writtenReceivedSampleCount", 2500}}}});
  put("complete_band.csv", "timestamp_utc,elapsed_ms\n");
  killedWriter("partial", 600);
  const fs::path corrupt = put("corrupt.csv", "elapsed_ms,ch1_uv\n");
  // An undecodable side file makes the recording corrupt but keeps it in the list. With no session
  // id to read, the base name "corrupt" stands in.
  writeFileInPlace(eegCsvSessionSidecarFile(corrupt), "{not json");
  // With neither side file nor comment lines this still counts as complete, but it is not
  // finalized because nothing supplies a summary.
  setTime(put("foreign.CSV", "a,b\n1,2\n"), kStart + std::chrono::hours(1));
  put("raw.eegraw", rawFile(true));
  // Both raw files carry the same header time, so the path decides between them. In descending
  // order 'p' comes before '.', which puts rawpart ahead of raw.
  put("rawpart.eegraw.partial", rawFile(false, "raw-partial"));
  put("UPPER.EEGRAW", rawFile(true));
  fs::create_directories(folder / "folder.csv");
  put("lonely.csv.session.json", "{}");
  put("notes.txt", "hello");
  // A link is not followed, even to a recording.
  writeFileInPlace(dir.path() / "elsewhere.csv", "elapsed_ms,ch1_uv\n");
  fs::create_symlink(dir.path() / "elsewhere.csv", folder / "link.csv");

  const auto entries = settled(catalog()->scan());
  struct Expected {
    std::string name;
    Status status;
    std::string sessionId;
    bool finalized, canExport, canRecover;
  };
  // complete (03:00 later), foreign (01:00 later), the partial's side file start, corrupt (its
  // mtime: now), then the two raw files at their header time, descending by path.
  const std::vector<Expected> expected = {
      {"corrupt.csv", Status::corrupt, "corrupt", false, false, false},
      {"complete.csv", Status::complete, "id-complete.csv", true, false, false},
      {"foreign.CSV", Status::complete, "foreign", false, false, false},
      {"partial.csv.partial", Status::incomplete, "killed-partial", false, false, true},
      {"rawpart.eegraw.partial", Status::incomplete, "raw-partial", false, false, true},
      {"raw.eegraw", Status::complete, "raw-session", true, true, false},
  };
  // Must be fatal: the loop and the fixed indexes further down would read past the end of a
  // shorter list.
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& e = entries[i];
    const auto& x = expected[i];
    EXPECT_EQ(e.file.filename().string(), x.name) << i;
    EXPECT_EQ(eegRecordingCatalogStatusText(e.status), eegRecordingCatalogStatusText(x.status))
        << x.name;
    EXPECT_EQ(e.sessionId, x.sessionId) << x.name;
    EXPECT_EQ(e.finalized, x.finalized) << x.name;
    EXPECT_EQ(e.canExportCsv(), x.canExport) << x.name;
    EXPECT_EQ(e.canRecover(), x.canRecover) << x.name;
  }

  const auto& complete = entries[1];
  EXPECT_EQ(complete.sampleCount, 2500);
  // The fraction of 10000000.7 is cut off in the entry, while the manifest below keeps the value
  // as it was written.
  EXPECT_EQ(complete.durationMicroseconds, 10000000);
  EXPECT_EQ(complete.startedAtUtc, kStart + std::chrono::hours(3));
  EXPECT_EQ(complete.channelLabels, (std::map<int, std::string>{{1, "FP1"}, {2, "F8"}}));
  EXPECT_EQ(complete.manifest.data->at("durationMicroseconds"), 10000000.7);
  EXPECT_EQ(complete.manifest.data->at("sessionId"), "id-complete.csv");

  const auto& corruptEntry = entries[0];
  ASSERT_TRUE(corruptEntry.issue.has_value());
  EXPECT_EQ(corruptEntry.issue->code, EegRawReadErrorCode::invalidMetadata);
  // Searching backwards from position 0 makes this a prefix check, so the parser's own wording
  // after it is left open.
  EXPECT_EQ(corruptEntry.issue->message.rfind("CSV metadata could not be read: FormatException", 0),
            0u)
      << corruptEntry.issue->message;
  // The side file is on disk, but since it could not be decoded the entry does not report a
  // manifest.
  EXPECT_FALSE(corruptEntry.manifest.exists);

  const auto& partial = entries[3];
  EXPECT_EQ(partial.sampleCount, 500);  // two journalled blocks of 250 rows
  EXPECT_GT(partial.validByteLength, 0);
  EXPECT_EQ(partial.startedAtUtc, kStart);

  const auto& raw = entries[5];
  ASSERT_TRUE(raw.rawHeader.has_value());
  EXPECT_EQ(raw.startedAtUtc, kRawCreated);
  EXPECT_EQ(raw.sampleCount, 250);
  EXPECT_EQ(raw.durationMicroseconds, 1000000);  // 250 samples at 250 Hz
  EXPECT_EQ(raw.channelLabels.size(), 2u);
  EXPECT_FALSE(raw.manifest.exists);
}

// Each row writes a side file next to the same CSV and checks what the entry derives from it. A
// summary with content makes the recording finalized even if its fields are unusable, and an empty
// one does not.
TEST_F(EegRecordingCatalogTest, SampleCountsAndStartTimesFollowTheSideFile) {
  struct Case {
    const char* name;
    Json metadata;
    Json summary;
    std::int64_t samples;
    bool finalized;
  };
  // 100.9 is cut to 100. Under the older schema the 30 inserted rows are taken off, giving 70,
  // while schema 10 keeps 100. In the clamped case 5 - 9 would be -4 and becomes 0.
  const Json written = {{"writtenSampleCount", 100.9}, {"insertedMissingSampleCount", 30}};
  const Case cases[] = {
      {"schema 1 subtracts inserted rows",
       Json::object(),
       {{"writerDiagnostics", written}},
       70,
       true},
      {"schema 10 counts every written row",
       {{"csvSchemaVersion", 10}},
       {{"writerDiagnostics", written}},
       100,
       true},
      {"clamped at zero",
       Json::object(),
       {{"writerDiagnostics", {{"writtenSampleCount", 5}, {"insertedMissingSampleCount", 9}}}},
       0,
       true},
      {"wrong types read as nothing",
       {{"sessionId", 7}, {"startedAtUtc", "yesterday"}},
       {{"writerDiagnostics", "many"}, {"sessionId", "from-summary"}},
       0,
       true},
      {"no summary", Json::object(), Json::object(), 0, false},
  };
  for (const auto& c : cases) {
    const fs::path file = put("s.csv", "elapsed_ms,ch1_uv\n");
    // Has to follow the write above, which sets a new modification time. The rows have no usable
    // startedAtUtc, so this is the time the entry must report.
    setTime(file, kStart);
    writeEegCsvSessionSidecarSync(file, c.metadata, {.summary = c.summary});
    const auto entry = EegRecordingCatalog::inspectSync(file);
    EXPECT_EQ(entry.sampleCount, c.samples) << c.name;
    EXPECT_EQ(entry.finalized, c.finalized) << c.name;
    // A sessionId key in the metadata is the one that counts, even when unusable.
    EXPECT_EQ(entry.sessionId, "s") << c.name;
    EXPECT_EQ(entry.startedAtUtc, kStart) << c.name;
    EXPECT_EQ(entry.status, Status::complete) << c.name;
  }
}

TEST_F(EegRecordingCatalogTest, CommentLinesServeWhenThereIsNoSideFile) {
  // Several metadata lines are given on purpose. The last one holding an object wins, so
  // "comment-id" replaces "first", and the later array is passed over without making the file
  // corrupt.
  std::string text = "# sample_rate=250;\n# metadata_json={\"sessionId\":\"first\"}\n";
  text +=
      "# metadata_json={\"sessionId\":\"comment-id\",\"startedAtUtc\":\"2026-03-01T10:00:00Z\"}\n";
  text += "# metadata_json=[1]\nelapsed_ms,ch1_uv\n";
  // Puts about 540 KB of rows between the header and the summary lines, so the summary is found
  // only if the end of a long file is looked at as well. 30000 rows at 4 ms match the 120000000
  // microseconds given last.
  for (int k = 0; k < 30000; ++k) text += std::to_string(k * 4) + ",1.000000000\n";
  text += "# session_summary_json={\"durationMicroseconds\":5}\n";
  text += "# session_summary_json={\"durationMicroseconds\":120000000}\n";
  const auto entry = EegRecordingCatalog::inspectSync(put("comments.csv", text));
  EXPECT_EQ(entry.sessionId, "comment-id");
  EXPECT_EQ(entry.startedAtUtc, *parseIsoTime("2026-03-01T10:00:00Z"));
  EXPECT_EQ(entry.durationMicroseconds, 120000000);
  EXPECT_TRUE(entry.finalized);
  EXPECT_EQ(entry.status, Status::complete);

  // A summary line that does not decode: corrupt, with the metadata found before it.
  const auto broken = EegRecordingCatalog::inspectSync(
      put("broken.csv",
          "# metadata_json={\"sessionId\":\"kept\"}\nelapsed_ms,ch1_uv\n"
          "# session_summary_json={oops\n"));
  EXPECT_EQ(broken.status, Status::corrupt);
  EXPECT_EQ(broken.sessionId, "kept");
  EXPECT_FALSE(broken.finalized);
}

// Something that fails while one file is inspected becomes that entry's issue; the others are
// listed as usual.
class GhostFileSystem final : public testing::NativeFileSystemForwarder {
 public:
  explicit GhostFileSystem(fs::path ghost) : ghost_(std::move(ghost)) {}
  // Lists a file that is gone by the time it is read.
  std::vector<DirectoryEntry> listDirectory(const fs::path& folder) override {
    auto entries = NativeFileSystemForwarder::listDirectory(folder);
    entries.push_back({ghost_, FileKind::regular});
    return entries;
  }

 private:
  fs::path ghost_;
};

TEST_F(EegRecordingCatalogTest, AFileThatCannotBeInspectedBecomesAnIssueAndTheListingGoesOn) {
  finishedCsv("good.csv", kStart, Json{{"writerDiagnostics", {{"writtenSampleCount", 1}}}});
  const fs::path journalless = killedWriter("journal", 300);
  fs::remove(eegCsvCheckpointJournalFile(journalless));
  // A directory under the journal's name makes reading it fail, even though the path exists. The
  // real journal has to be removed first to free the name.
  fs::create_directories(eegCsvCheckpointJournalFile(journalless));  // unreadable journal
  const fs::path badSide = put("badside.csv.partial", "elapsed_ms,ch1_uv\n");
  writeFileInPlace(eegCsvSessionSidecarFile(badSide), "nope");
  put("badside.csv.partial.checkpoints.jsonl", "");
  // Installed after the setup, so the folder holds three real recordings and the listing adds a
  // fourth that does not exist.
  setFileSystem(std::make_shared<GhostFileSystem>(folder / "ghost.csv"));

  const auto entries = settled(catalog()->scan());
  ASSERT_EQ(entries.size(), 4u);
  std::map<std::string, EegRecordingCatalogEntry> byName;
  for (const auto& e : entries) byName[e.file.filename().string()] = e;
  EXPECT_EQ(byName.at("good.csv").status, Status::complete);

  const auto& ghost = byName.at("ghost.csv");
  EXPECT_EQ(ghost.status, Status::corrupt);
  ASSERT_TRUE(ghost.issue.has_value());
  EXPECT_EQ(ghost.issue->message.rfind("unable to inspect recording: FileSystemException", 0), 0u)
      << ghost.issue->message;
  // Nothing could be read, not even a modification time, so the start stays at the epoch and sorts
  // below every other entry.
  EXPECT_EQ(ghost.startedAtUtc, UtcTime{});
  EXPECT_EQ(entries.back().file.filename(), "ghost.csv");  // no time: listed last

  const auto& journal = byName.at("journal.csv.partial");
  EXPECT_EQ(journal.status, Status::incomplete);
  ASSERT_TRUE(journal.issue.has_value());
  EXPECT_NE(journal.issue->message.find("Cannot read file"), std::string::npos);
  // Being incomplete is not enough for recovery. Without a readable journal there are no confirmed
  // blocks to recover from.
  EXPECT_FALSE(journal.canRecover());

  const auto& side = byName.at("badside.csv.partial");
  EXPECT_EQ(side.status, Status::incomplete);  // partial, whatever its side file says
  EXPECT_EQ(side.issue->message.rfind("CSV metadata could not be read: ", 0), 0u);
  EXPECT_FALSE(side.canRecover());
}

TEST_F(EegRecordingCatalogTest, RawManifestFastPathAndFallbacks) {
  // A manifest with the written count and a clean terminator: listed from the manifest alone,
  // even though the data behind the header are damaged.
  std::string damaged = rawFile(true);
  // The terminator takes the last 12 bytes, so this byte lies in the data just before it. The
  // terminator itself stays intact, which the fast path needs.
  damaged[damaged.size() - 20] ^= 0x55;
  const fs::path fast = put("fast.eegraw", damaged);
  const Json manifest = {{"sessionId", " manifest-id "},
                         {"startedAtUtc", "2026-03-02T00:00:00Z"},
                         {"durationMicroseconds", -5.5},
                         {"writerDiagnostics", {{"writtenSampleCount", 1234}}}};
  writeFileInPlace(eegCsvSessionSidecarFile(fast), toCompactJson(manifest));
  const auto entry = EegRecordingCatalog::inspectSync(fast);
  EXPECT_EQ(entry.status, Status::complete);
  EXPECT_EQ(entry.sampleCount, 1234);
  // The padded id is trimmed. Below, -5.5 becomes -5, since the fraction is cut towards zero and
  // not rounded down.
  EXPECT_EQ(entry.sessionId, "manifest-id");
  EXPECT_EQ(entry.durationMicroseconds, -5);
  EXPECT_EQ(entry.validByteLength, static_cast<std::int64_t>(damaged.size()) - 12);
  // No header in the entry shows that the raw file was not scanned. A scan would have met the
  // damaged data.
  EXPECT_FALSE(entry.rawHeader.has_value());

  struct Case {
    const char* name;
    std::string manifest;
    bool terminated;
    std::string error;
  };
  // Each row takes away one thing the fast path needs, either the written count, the terminator or
  // a usable manifest. All of them must then get 250 samples from the raw file, not 1234 from the
  // manifest.
  const Case cases[] = {
      {"no written count", toCompactJson(Json{{"sessionId", "m"}}), true, ""},
      {"no terminator", toCompactJson(manifest), false, ""},
      {"root not an object", "[1]", true, "FormatException: manifest root must be a JSON object"},
      {"not JSON", "{", true, "FormatException"},
  };
  for (const auto& c : cases) {
    const fs::path file = put("slow.eegraw", c.terminated ? rawFile(true) : rawFile(false));
    writeFileInPlace(eegCsvSessionSidecarFile(file), c.manifest);
    const auto slow = EegRecordingCatalog::inspectSync(file);
    EXPECT_TRUE(slow.rawHeader.has_value()) << c.name;  // scanned in full
    EXPECT_EQ(slow.sampleCount, 250) << c.name;
    // An unterminated file under the final name is corrupt, not incomplete. Only a .partial name
    // marks a recording as still open.
    EXPECT_EQ(slow.status, c.terminated ? Status::complete : Status::corrupt) << c.name;
    EXPECT_EQ(slow.manifest.error.value_or("").rfind(c.error, 0), 0u) << c.name;
  }

  // A partial name does not help when the content has no readable header: the entry is corrupt,
  // cannot be recovered and takes its id from the file name.
  const auto garbage = EegRecordingCatalog::inspectSync(put("junk.eegraw.partial", "garbage"));
  EXPECT_EQ(garbage.status, Status::corrupt);
  EXPECT_FALSE(garbage.canRecover());
  EXPECT_EQ(garbage.sessionId, "junk");
}

TEST_F(EegRecordingCatalogTest, DeleteRemovesExactlyTheRecordingsFiles) {
  const fs::path csv = finishedCsv("x.csv", kStart, Json{{"state", "completed"}});
  put("x_band.csv", "b");
  const fs::path partial = killedWriter("y", 300);
  put("y_band.csv", "b");
  const fs::path raw = put("r.eegraw", rawFile(true));
  put("r.eegraw.session.json", "{}");
  put("x.csv.other", "keep");

  for (const auto& file : {csv, partial, raw}) {
    const auto entry = EegRecordingCatalog::inspectSync(file);
    settled(catalog()->remove(entry));
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"x.csv.other"});
}

TEST_F(EegRecordingCatalogTest, ActionsNeverReachOutsideTheRecordingFolder) {
  const fs::path outside = dir.path() / "outside.csv";
  writeFileInPlace(outside, "elapsed_ms,ch1_uv\n");
  const fs::path inside = finishedCsv("in.csv", kStart, Json{{"state", "completed"}});
  const fs::path outsideRaw = dir.path() / "outside.eegraw";
  writeFileInPlace(outsideRaw, rawFile(true));

  auto viaDotDot = EegRecordingCatalog::inspectSync(outside);
  // Entries are plain data that a caller can change after inspection. This path begins with the
  // recording folder but leads out of it, so comparing the start of the path would not be enough.
  viaDotDot.file = folder / ".." / "outside.csv";
  auto notARecording = EegRecordingCatalog::inspectSync(inside);
  // Lies inside the folder, but its name is that of a side file and not of a recording.
  notARecording.file = inside.string() + ".session.json";
  auto foreignManifest = EegRecordingCatalog::inspectSync(inside);
  // The recording itself is valid here and only the manifest path points elsewhere. Deleting
  // removes the manifest too, so that path needs its own check.
  foreignManifest.manifest.file = outside;
  auto rawOutside = EegRecordingCatalog::inspectSync(outsideRaw);
  auto partialOutside = rawOutside;
  // No file is created under this name, and the expected refusal is still the one about the
  // folder.
  partialOutside.file = dir.path() / "outside.eegraw.partial";

  const std::string refused =
      "Invalid argument(s) (entry): the recording is not a recording of the recording folder";
  EXPECT_EQ(failure(catalog()->remove(viaDotDot)), refused);
  EXPECT_EQ(failure(catalog()->remove(EegRecordingCatalog::inspectSync(outside))), refused);
  EXPECT_EQ(failure(catalog()->remove(notARecording)), refused);
  EXPECT_EQ(failure(catalog()->remove(foreignManifest)),
            "Invalid argument(s) (entry): the manifest is not the recording's side file");
  EXPECT_EQ(failure(catalog()->exportCsv(rawOutside)), refused);
  EXPECT_EQ(failure(catalog()->recover(partialOutside)), refused);
  // A refusal must come before any deletion, so even the valid recording with the foreign manifest
  // keeps both of its files.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(inside));
  EXPECT_TRUE(fs::exists(eegCsvSessionSidecarFile(inside)));
  EXPECT_FALSE(fs::exists(dir.path() / "outside.csv.session.json"));
}

// Numbering starts at 2, so with x.csv taken the first export becomes x_2.csv. A name counts as
// free only if neither the CSV nor its side file exists.
TEST_F(EegRecordingCatalogTest, ExportNumbersTheTargetPastTakenNames) {
  const fs::path raw = put("x.eegraw", rawFile(true));
  const auto entry = EegRecordingCatalog::inspectSync(raw);
  ASSERT_TRUE(entry.canExportCsv());
  put("x.csv", "taken");
  const auto second = settled(catalog()->exportCsv(entry));
  EXPECT_EQ(second.file, folder / "x_2.csv");
  EXPECT_EQ(second.sampleCount, 250);
  fs::remove(folder / "x_2.csv");  // the side file of x_2.csv alone still takes the name
  const auto third = settled(catalog()->exportCsv(entry));
  EXPECT_EQ(third.file, folder / "x_3.csv");
  EXPECT_EQ(readFileBytes(folder / "x.csv"), "taken");

  // An existing CSV cannot be exported again, and a raw recording must be terminated first. Both
  // are refused with the same message.
  EXPECT_EQ(failure(catalog()->exportCsv(EegRecordingCatalog::inspectSync(folder / "x.csv"))),
            "Bad state: CSV export requires a complete finalized EEG recording.");
  const auto partial = EegRecordingCatalog::inspectSync(put("p.eegraw.partial", rawFile(false)));
  EXPECT_EQ(failure(catalog()->exportCsv(partial)),
            "Bad state: CSV export requires a complete finalized EEG recording.");
}

// Of 620 samples two blocks of 250 were journalled, so 500 come back and the last 120 are lost. A
// recovered CSV gets a _recovered name, while a raw file just loses its .partial ending.
TEST_F(EegRecordingCatalogTest, RecoveringWhatAKilledWriterLeftGivesACompleteEntry) {
  const fs::path partial = killedWriter("killed", 620);
  const auto entry = EegRecordingCatalog::inspectSync(partial);
  ASSERT_TRUE(entry.canRecover());
  const std::string before = readFileBytes(partial);
  const auto recovered = settled(catalog()->recover(entry));
  EXPECT_EQ(recovered.file, folder / "killed_recovered.csv");
  EXPECT_EQ(recovered.status, Status::complete);
  EXPECT_TRUE(recovered.finalized);
  EXPECT_EQ(recovered.sampleCount, 500);
  EXPECT_EQ(recovered.sessionId, "killed-killed");
  EXPECT_EQ(readFileBytes(partial), before);

  const auto rawPartial = EegRecordingCatalog::inspectSync(put("r.eegraw.partial", rawFile(false)));
  const auto rawRecovered = settled(catalog()->recover(rawPartial));
  EXPECT_EQ(rawRecovered.file, folder / "r.eegraw");
  EXPECT_EQ(rawRecovered.status, Status::complete);
  EXPECT_TRUE(rawRecovered.canExportCsv());

  EXPECT_EQ(failure(catalog()->recover(rawRecovered)),
            "Bad state: Only a partial EEG recording can be recovered.");
  // Ten samples do not fill a block, so the journal confirms nothing. Asking for recovery anyway
  // has to fail with the reason.
  const auto empty = EegRecordingCatalog::inspectSync(killedWriter("empty", 10));
  EXPECT_FALSE(empty.canRecover());
  EXPECT_EQ(
      failure(catalog()->recover(empty))
          .rfind("EegCsvRecoveryException: the partial CSV has no checkpointed sample blocks", 0),
      0u);
  // The copied entry still describes a recoverable recording and only its path is changed, so the
  // refusal has to come from the content of the file now being named.
  auto headerless = rawPartial;
  headerless.file = put("h.eegraw.partial", "SMEEG");
  EXPECT_EQ(failure(catalog()->recover(headerless)),
            "EegRawRecoveryException: the partial file has no CRC-validated recording prefix");
}

// A folder that does not exist yet is created along with its parents and then lists as empty. An
// error from the folder provider arrives through the returned future.
TEST_F(EegRecordingCatalogTest, ResolvingCreatesTheFolderAndProviderFailuresReachTheCaller) {
  const fs::path nested = dir.path() / "a" / "b";
  EegRecordingCatalog creating([nested] { return Future<fs::path>::ready(nested); });
  EXPECT_EQ(settled(creating.resolveDirectory()), nested);
  EXPECT_TRUE(fs::is_directory(nested));
  EXPECT_TRUE(settled(creating.scan()).empty());

  EegRecordingCatalog failing(
      [] { return Future<fs::path>::failed(std::make_exception_ptr(StateError("no folder"))); });
  EXPECT_EQ(failure(failing.scan()), "Bad state: no folder");
}

// The .csv ending, with or without .partial, is matched in any letter case, the .eegraw ending
// only in lower case. An unrecognized ending stays in the base name, as in "a.EEGRAW". Band files
// are not recordings but still lose their .csv, and a backslash separates folders just as a slash
// does.
TEST(EegRecordingCatalogNamesTest, RecordingPathsAndBaseNames) {
  struct Case {
    const char* path;
    bool recording;
    const char* base;
  };
  const Case cases[] = {
      {"/d/a.csv", true, "a"},
      {"/d/a.CSV", true, "a"},
      {"/d/a.Csv.Partial", true, "a"},
      {"/d/a_band.csv", false, "a_band"},
      {"/d/a_BAND.CSV", false, "a_BAND"},
      {"/d/a.eegraw", true, "a"},
      {"/d/a.eegraw.partial", true, "a"},
      {"/d/a.EEGRAW", false, "a.EEGRAW"},
      {"/d/a.eegraw.PARTIAL", false, "a.eegraw.PARTIAL"},
      {"/d/a.csv.session.json", false, "a.csv.session.json"},
      {"/d/a\\b.csv", true, "b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isEegRecordingPath(c.path), c.recording) << c.path;
    EXPECT_EQ(eegRecordingBaseName(c.path), c.base) << c.path;
  }
}

}  // namespace
}  // namespace sm

/*
 * Exercises turning a partial raw EEG file into a finished recording inside a temporary folder.
 * Each test writes bytes under the partial name, scans them into a candidate (path, header, valid
 * length) and hands that to the recovery scanner. Successful runs are checked by reading the
 * result back or comparing its bytes. Refused runs are checked by their error text and by what is
 * left in the folder: no destination, no staging file, and earlier content unchanged.
 */
#include "features/eeg/recording/raw/eeg_raw_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/file_io.h"
#include "features/eeg/recording/raw/eeg_raw_reader.h"
#include "support/eeg_raw_file_writer.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using testing::EegRawFileWriter;

const std::string kMetadata = R"({"kind":"sermelique.eeg.raw"})";

// Two chunks of three samples, the second starting at sample 3, so a cut in the second chunk still
// leaves one whole chunk to recover.
std::string completeFile() {
  return EegRawFileWriter::file(
      2, kMetadata, {{EegRawFileWriter::batch(100, 0, 3)}, {EegRawFileWriter::batch(200, 3, 3)}});
}

class EegRawRecoveryTest : public ::testing::Test {
 protected:
  // The name is the same on every call, so a second call within a test replaces the partial file
  // while recordings recovered earlier stay beside it.
  fs::path partial(const std::string& bytes) {
    const fs::path path = dir_.path() / "rec.eegraw.partial";
    EegRawFileWriter::save(path, bytes);
    return path;
  }

  // The header and length are a snapshot taken now. Changing the file afterwards makes the
  // candidate stale, which the refusal test relies on.
  static EegRawRecoveryCandidate candidateOf(const fs::path& file) {
    const EegRawScanResult scan = EegRawReader::inspect(file);
    return {file, scan.header, scan.validByteLength};
  }

  // Only the recovery exception is turned into text. Any other exception type escapes and fails
  // the test, and "accepted" can never equal an expected message.
  std::string expectRefused(const EegRawRecoveryCandidate& candidate) {
    try {
      EegRawRecoveryScanner::recover(candidate);
    } catch (const EegRawRecoveryException& e) {
      return e.text();
    }
    return "accepted";
  }

  sm::testing::TempDir dir_;
};

TEST_F(EegRawRecoveryTest, FileCutMidChunkRecoversItsValidChunks) {
  const std::string full = completeFile();
  // The last 12 bytes are the terminator, so dropping 40 more ends the file inside the second
  // chunk and only the batch starting at sample 0 survives.
  const std::string cutBytes = full.substr(0, full.size() - 12 - 40);
  const fs::path file = partial(cutBytes);
  const fs::path recovered = EegRawRecoveryScanner::recover(candidateOf(file));
  EXPECT_EQ(recovered, dir_.path() / "rec.eegraw");
  const EegRawRecording recording = EegRawReader::read(recovered);
  EXPECT_EQ(recording.batches, std::vector<EegRawBatchRecord>{EegRawFileWriter::batch(100, 0, 3)});
  EXPECT_EQ(readFileBytes(file), cutBytes);  // the partial file is never changed
  EXPECT_FALSE(fs::exists(withSuffix(recovered, ".recovering")));
}

TEST_F(EegRawRecoveryTest, CompleteFileRecoversToTheSameBytes) {
  const fs::path file = partial(completeFile());
  EXPECT_EQ(readFileBytes(EegRawRecoveryScanner::recover(candidateOf(file))), completeFile());

  // Stray bytes after the terminator are left out; a header alone gets its terminator.
  const fs::path stray = partial(completeFile() + "junk");
  // rec.eegraw already exists from the first recovery, so the test follows the returned path
  // instead of assuming a name.
  EXPECT_EQ(readFileBytes(EegRawRecoveryScanner::recover(candidateOf(stray))), completeFile());
  const fs::path headerOnly = partial(EegRawFileWriter::header(2, kMetadata));
  const fs::path recovered = EegRawRecoveryScanner::recover(candidateOf(headerOnly));
  EXPECT_TRUE(EegRawReader::read(recovered).batches.empty());
}

TEST_F(EegRawRecoveryTest, TakenDestinationsGetNumberedNames) {
  const fs::path file = partial(completeFile());
  EegRawFileWriter::save(dir_.path() / "rec.eegraw", "taken");
  EXPECT_EQ(EegRawRecoveryScanner::recover(candidateOf(file)),
            dir_.path() / "rec.recovered1.eegraw");
  // The source stays in place after a recovery, so the same file can be recovered again, and this
  // time the first numbered name is taken too.
  EXPECT_EQ(EegRawRecoveryScanner::recover(candidateOf(file)),
            dir_.path() / "rec.recovered2.eegraw");
  EXPECT_EQ(readFileBytes(dir_.path() / "rec.eegraw"), "taken");
}

TEST_F(EegRawRecoveryTest, RefusalsLeaveTheFolderAsItWas) {
  const fs::path file = partial(completeFile());
  const EegRawRecoveryCandidate good = candidateOf(file);

  EXPECT_EQ(expectRefused({file, std::nullopt, good.validByteLength}),
            "EegRawRecoveryException: the partial file has no valid Sermelique EEG header");
  // A valid length of zero is refused like a missing header, even though a header is supplied.
  EXPECT_EQ(expectRefused({file, good.header, 0}),
            "EegRawRecoveryException: the partial file has no valid Sermelique EEG header");

  const fs::path staging = dir_.path() / "rec.eegraw.recovering";
  EegRawFileWriter::save(staging, "left by a crash");
  EXPECT_EQ(expectRefused(good),
            "EegRawRecoveryException: recovery staging path already exists: " + staging.string());
  EXPECT_EQ(readFileBytes(staging), "left by a crash");
  fs::remove(staging);

  // One byte less than the candidate promises is enough for the refusal, so the stale length is
  // noticed before anything is written to the destination.
  fs::resize_file(file, static_cast<std::uintmax_t>(good.validByteLength - 1));
  EXPECT_EQ(expectRefused(good),
            "EegRawRecoveryException: the partial file changed after it was scanned");
  EXPECT_FALSE(fs::exists(dir_.path() / "rec.eegraw"));
  EXPECT_FALSE(fs::exists(staging));
}

TEST_F(EegRawRecoveryTest, PrefixThatDoesNotReadBackLeavesNothing) {
  const fs::path file = partial(completeFile());
  EegRawRecoveryCandidate candidate = candidateOf(file);
  candidate.validByteLength -= 40;  // ends inside the second chunk
  // The file is long enough for this length, so the error is a format error and not a recovery
  // refusal. Neither the destination nor the staging file may outlive it.
  EXPECT_THROW(EegRawRecoveryScanner::recover(candidate), EegRawFormatException);
  EXPECT_FALSE(fs::exists(dir_.path() / "rec.eegraw"));
  EXPECT_FALSE(fs::exists(dir_.path() / "rec.eegraw.recovering"));
}

TEST_F(EegRawRecoveryTest, RecordingThatTakesTheNameMeanwhileIsNotReplaced) {
  const fs::path file = partial(completeFile());
  const fs::path destination = dir_.path() / "rec.eegraw";
  // The hook fires when the staging file is flushed, after the destination name was found free,
  // and creates a file under that name at that moment.
  const FileFaultHook previous =
      setFileFaultHook([&](FileOperation operation, const fs::path& path) {
        if (operation == FileOperation::flush && path.extension() == ".recovering") {
          EegRawFileWriter::save(destination, "another recording");
        }
      });
  EXPECT_EQ(expectRefused(candidateOf(file)),
            "EegRawRecoveryException: recovery destination appeared while recovering: " +
                destination.string());
  // The hook refers to this test's local destination path, so it must be taken out before the test
  // returns.
  setFileFaultHook(previous);
  EXPECT_EQ(readFileBytes(destination), "another recording");
  EXPECT_FALSE(fs::exists(withSuffix(destination, ".recovering")));
}

}  // namespace
}  // namespace sm

// Crash safety of the streaming CSV, proven on a real process: a helper program records
// deterministic data through the real writer and is killed with SIGKILL at random points of its
// progress; each time, what it left must recover to exactly the rows it had journalled.
//
// SERMELIQUE_KILL_ITERATIONS sets the number of kills (50 by default), SERMELIQUE_KILL_SEED the
// seed of the kill points.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/crc32.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_checkpoint.h"
#include "features/eeg/recording/eeg_csv_recovery.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "support/temp_dir.h"

extern char** environ;

namespace sm {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBlocks = "40";
const UtcTime kRecoveredAt = utcFromMicros(1772360000000000LL);

long long environmentNumber(const char* name, long long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoll(text) : fallback;
}

// The writer program, running, with its progress on a pipe.
class WriterProcess {
 public:
  explicit WriterProcess(const fs::path& folder) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string tool = std::string(SERMELIQUE_TEST_TOOLS_DIR) + "/eeg_csv_kill_writer";
    const std::string folderText = folder.string();
    char* argv[] = {const_cast<char*>(tool.c_str()), const_cast<char*>(folderText.c_str()),
                    const_cast<char*>(kBlocks), nullptr};
    const int spawned = posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    progress_ = fds[0];
    if (spawned != 0) {
      ::close(progress_);
      throw std::runtime_error("cannot start " + tool);
    }
  }
  ~WriterProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (progress_ >= 0) ::close(progress_);
  }
  WriterProcess(const WriterProcess&) = delete;
  WriterProcess& operator=(const WriterProcess&) = delete;

  // Reads up to `steps` progress bytes; fewer when the program ends first. Returns those read.
  long long awaitProgress(long long steps) {
    long long seen = 0;
    char buffer[256];
    while (seen < steps) {
      const auto want = static_cast<std::size_t>(std::min<long long>(steps - seen, sizeof buffer));
      const auto got = ::read(progress_, buffer, want);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      seen += got;
    }
    return seen;
  }

  void kill() { ::kill(pid_, SIGKILL); }

  // The wait status once the program has ended.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int progress_ = -1;
};

struct Outcomes {
  int nothingOnDisk = 0;
  int nothingJournalled = 0;
  int recovered = 0;
  int finished = 0;
};

// Checks what one killed run left behind against the finished run's file.
void checkLeftovers(const fs::path& folder, const std::string& reference, Outcomes& outcomes) {
  const fs::path finalFile = folder / "kill.csv";
  const fs::path partial = folder / "kill.csv.partial";
  if (!fs::exists(partial)) {
    if (fs::exists(finalFile)) {
      // Killed after the rename: the finished file is whole.
      EXPECT_EQ(readFileBytes(finalFile), reference);
      ++outcomes.finished;
    } else {
      ++outcomes.nothingOnDisk;
    }
    return;
  }
  // Whatever reached the partial file, journalled or not, is what the writer produced.
  const std::string partialBytes = readFileBytes(partial);
  ASSERT_EQ(reference.compare(0, partialBytes.size(), partialBytes), 0)
      << "the partial CSV is no prefix of the run";

  // Every complete journal line vouches for bytes on disk; only a torn last line may be refused.
  const std::string journal = tryReadFileBytes(eegCsvCheckpointJournalFile(partial)).value_or("");
  const auto completeLines =
      static_cast<std::size_t>(std::count(journal.begin(), journal.end(), '\n'));
  const auto prefix = parseEegCsvCheckpointPrefix(journal, partialBytes.size());
  ASSERT_EQ(prefix.records.size(), completeLines) << prefix.reason.value_or("");
  if (journal.empty() || journal.back() == '\n') {
    EXPECT_EQ(prefix.reason, std::nullopt);
  }

  const auto candidate = EegStreamingCsvRecovery::inspectQuickSync(partial);
  if (prefix.records.empty()) {
    try {
      EegStreamingCsvRecovery::recoverSync(candidate, kRecoveredAt);
      ADD_FAILURE() << "recovered a partial CSV without journalled blocks";
    } catch (const EegCsvRecoveryException& error) {
      EXPECT_EQ(error.message(), "the partial CSV has no checkpointed sample blocks");
    }
    EXPECT_FALSE(fs::exists(folder / "kill_recovered.csv"));
    EXPECT_FALSE(fs::exists(folder / "kill_recovered.csv.partial"));
    ++outcomes.nothingJournalled;
    return;
  }

  const auto& last = prefix.records.back();
  EXPECT_EQ(candidate.checkpointCount, static_cast<std::int64_t>(prefix.records.size()));
  EXPECT_EQ(candidate.totalSampleCount, last.totalSampleCount);
  const fs::path target = EegStreamingCsvRecovery::recoverSync(candidate, kRecoveredAt);
  EXPECT_EQ(target, folder / "kill_recovered.csv");
  const std::string expected = reference.substr(0, static_cast<std::size_t>(last.endOffset));
  const std::string recovered = readFileBytes(target);
  Json summary;
  if (const auto partialSidecar = readEegCsvSessionSidecarSync(partial)) {
    ASSERT_EQ(recovered, expected);
    const auto sidecar = readEegCsvSessionSidecarSync(target);
    ASSERT_TRUE(sidecar);
    EXPECT_EQ(sidecar->metadata, partialSidecar->metadata);
    summary = sidecar->summary;
  } else {
    // Killed before the partial side file existed: the summary is the file's last line.
    ASSERT_EQ(recovered.compare(0, expected.size(), expected), 0);
    const std::string tail = recovered.substr(expected.size());
    ASSERT_EQ(tail.rfind("# session_summary_json=", 0), 0u);
    summary = decodeJson(tail.substr(23));
  }
  // The loss is reported as it is: exactly what the journal vouched for, flagged as recovered.
  EXPECT_EQ(summary["state"], "recoveredWithPotentialLoss");
  EXPECT_EQ(summary["knownDataLoss"], true);
  EXPECT_EQ(summary["dataCrc32"], hex32(last.fileCrc32));
  EXPECT_EQ(summary["dataCrc32"], hex32(crc32Of(expected)));
  const Json& diagnostics = summary["writerDiagnostics"];
  EXPECT_EQ(diagnostics["writtenSampleCount"], last.totalSampleCount);
  EXPECT_EQ(diagnostics["writtenRowCount"], last.totalRowCount);
  EXPECT_EQ(diagnostics["insertedMissingSampleCount"], last.totalMissingSampleCount);
  EXPECT_EQ(diagnostics["writtenBlockCount"], prefix.records.size());
  EXPECT_EQ(diagnostics["writtenByteCount"], last.endOffset);
  ++outcomes.recovered;
}

TEST(EegCsvKillTest, EveryKilledRecordingRecoversToItsJournalledRows) {
  // A run that is not killed gives the reference file and the length of its progress.
  testing::TempDir referenceDir;
  WriterProcess referenceRun(referenceDir.path());
  const long long totalProgress = referenceRun.awaitProgress(1LL << 40);
  const int referenceStatus = referenceRun.wait();
  ASSERT_TRUE(WIFEXITED(referenceStatus) && WEXITSTATUS(referenceStatus) == 0)
      << "status " << referenceStatus;
  const std::string reference = readFileBytes(referenceDir.path() / "kill.csv");
  ASSERT_EQ(readEegCsvSessionSidecarSync(referenceDir.path() / "kill.csv")->summary["dataCrc32"],
            hex32(crc32Of(reference)));
  ASSERT_GT(totalProgress, 100);

  const long long iterations = environmentNumber("SERMELIQUE_KILL_ITERATIONS", 50);
  const auto seed = static_cast<std::uint32_t>(environmentNumber("SERMELIQUE_KILL_SEED", 20261219));
  std::mt19937 random(seed);
  std::uniform_int_distribution<long long> killPoint(0, totalProgress);
  std::uniform_int_distribution<int> extraSpin(0, 50000);
  Outcomes outcomes;
  for (long long i = 0; i < iterations; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i) + " of seed " + std::to_string(seed));
    testing::TempDir dir;
    {
      WriterProcess writer(dir.path());
      const long long point = killPoint(random);
      writer.awaitProgress(point);
      // A little further at a random pace, so kills also land inside writes and flushes.
      volatile int spin = extraSpin(random);
      while (spin > 0) spin = spin - 1;
      writer.kill();
      const int status = writer.wait();
      ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                  (WIFEXITED(status) && WEXITSTATUS(status) == 0))
          << "status " << status;
    }
    checkLeftovers(dir.path(), reference, outcomes);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::printf("kills: %lld; nothing on disk %d, nothing journalled %d, recovered %d, finished %d\n",
              iterations, outcomes.nothingOnDisk, outcomes.nothingJournalled, outcomes.recovered,
              outcomes.finished);
  EXPECT_GT(outcomes.recovered, 0) << "no kill landed while blocks were being journalled";
}

}  // namespace
}  // namespace sm

#endif  // !_WIN32

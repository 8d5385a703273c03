// Crash safety of the streaming CSV, proven on a real process: a helper program records
// deterministic data through the real writer and is killed with SIGKILL at random points of its
// progress, spread evenly over three phases (recording, stopping up to the final rename, after
// the rename), with and without IMU packets; each time, what it left must recover to exactly the
// rows it had journalled, and to at least every row the writer had acknowledged to the test. A
// quarter of the kills also start a recovery of what was left and kill it part-way: a second
// recovery must still succeed and leave no stray files.
//
// SERMELIQUE_KILL_ITERATIONS sets the number of kills (24 by default, a few seconds),
// SERMELIQUE_KILL_SEED the seed of the kill points.
#include <gtest/gtest.h>

#if !defined(_WIN32)

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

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

constexpr const char* kBlocks = "12";
const UtcTime kRecoveredAt = utcFromMicros(1772360000000000LL);

long long environmentNumber(const char* name, long long fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoll(text) : fallback;
}

// The writer program, running, with its progress on a pipe.
class WriterProcess {
 public:
  explicit WriterProcess(std::vector<std::string> arguments) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string tool = std::string(SERMELIQUE_TEST_TOOLS_DIR) + "/eeg_csv_kill_writer";
    arguments.insert(arguments.begin(), tool);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, tool.c_str(), &actions, nullptr, argv.data(), environ);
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

  // Reads until `steps` progress markers have arrived (fewer when the program ends first).
  // Returns those seen.
  long long awaitProgress(long long steps) {
    while (seen_ < steps && readMore()) {
    }
    return seen_;
  }

  // Everything the program wrote, once it has ended.
  const std::string& drain() {
    while (readMore()) {
    }
    return output_;
  }

  // The highest row count the writer acknowledged in what was read so far.
  std::int64_t acknowledged() const {
    std::int64_t highest = 0;
    for (std::size_t at = output_.find('a'); at != std::string::npos;
         at = output_.find('a', at + 1)) {
      const auto end = output_.find(';', at);
      if (end == std::string::npos) break;
      highest = std::max<std::int64_t>(highest, std::stoll(output_.substr(at + 1, end - at - 1)));
    }
    return highest;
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
  // One read from the pipe; false at its end.
  bool readMore() {
    char buffer[4096];
    for (;;) {
      const auto got = ::read(progress_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      for (std::size_t i = 0; i < static_cast<std::size_t>(got); ++i) {
        const char c = buffer[i];
        if (inNumber_) {
          inNumber_ = c != ';';
        } else if (c == 'a') {
          inNumber_ = true;
        } else {
          ++seen_;
        }
      }
      output_.append(buffer, static_cast<std::size_t>(got));
      return true;
    }
  }

  pid_t pid_ = -1;
  int progress_ = -1;
  std::string output_;
  long long seen_ = 0;
  bool inNumber_ = false;
};

// Progress markers only, as awaitProgress() counts them.
std::string markersOf(const std::string& output) {
  std::string markers;
  bool inNumber = false;
  for (const char c : output) {
    if (inNumber)
      inNumber = c != ';';
    else if (c == 'a')
      inNumber = true;
    else
      markers.push_back(c);
  }
  return markers;
}

struct Outcomes {
  int nothingOnDisk = 0;
  int nothingJournalled = 0;
  int recovered = 0;
  int finished = 0;
  int recoveriesKilled = 0;
};

// The finished run of one kind (with or without IMU packets).
struct Reference {
  std::string csv;
  std::string markers;  // its progress markers
  bool imu = false;
};

// A row's timestamp, elapsed time and eight channels: what must match whatever the IMU
// placement (which may shift with the drain's timing).
std::string eegPart(const std::string& row) {
  std::size_t at = 0;
  for (int field = 0; field < 10; ++field) {
    at = row.find(',', at);
    if (at == std::string::npos) return row;
    ++at;
  }
  return row.substr(0, at);
}

std::vector<std::string> eegRowsOf(const std::string& csv) {
  std::vector<std::string> rows;
  std::istringstream in(csv);
  std::string line;
  for (int number = 0; std::getline(in, line); ++number)
    if (number >= 2 && !line.starts_with("#")) rows.push_back(eegPart(line));
  return rows;
}

void expectSameRows(const std::string& csv, const Reference& reference) {
  const auto rows = eegRowsOf(csv);
  const auto expected = eegRowsOf(reference.csv);
  ASSERT_LE(rows.size(), expected.size());
  EXPECT_TRUE(std::equal(rows.begin(), rows.end(), expected.begin()))
      << "the rows are no prefix of the finished run's rows";
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Checks what one killed run left behind against the finished run's file: the rows it had
// journalled and at least the `acknowledged` rows come back. `recoveryKilled` tells that a
// recovery of the partial CSV was killed part-way before.
void checkLeftovers(const fs::path& folder, const Reference& reference, std::int64_t acknowledged,
                    bool recoveryKilled, Outcomes& outcomes) {
  const fs::path finalFile = folder / "kill.csv";
  const fs::path partial = folder / "kill.csv.partial";
  if (!fs::exists(partial)) {
    if (fs::exists(finalFile)) {
      // Killed after the rename: the finished file is whole.
      if (reference.imu)
        expectSameRows(readFileBytes(finalFile), reference);
      else
        EXPECT_EQ(readFileBytes(finalFile), reference.csv);
      ++outcomes.finished;
    } else {
      EXPECT_EQ(acknowledged, 0) << "acknowledged rows are gone";
      ++outcomes.nothingOnDisk;
    }
    return;
  }
  // Whatever reached the partial file, journalled or not, is what the writer produced.
  const std::string partialBytes = readFileBytes(partial);
  if (!reference.imu) {
    ASSERT_EQ(reference.csv.compare(0, partialBytes.size(), partialBytes), 0)
        << "the partial CSV is no prefix of the run";
  }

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
    EXPECT_EQ(acknowledged, 0) << "acknowledged rows without a journalled block";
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
  const bool earlierRecoveryFinished = fs::exists(folder / "kill_recovered.csv");
  EXPECT_TRUE(recoveryKilled || !earlierRecoveryFinished);
  const fs::path target = EegStreamingCsvRecovery::recoverSync(candidate, kRecoveredAt);
  EXPECT_EQ(target,
            folder / (earlierRecoveryFinished ? "kill_recovered_2.csv" : "kill_recovered.csv"));
  const std::string expected = partialBytes.substr(0, static_cast<std::size_t>(last.endOffset));
  const std::string recovered = readFileBytes(target);
  Json summary;
  const auto partialSidecar = readEegCsvSessionSidecarSync(partial);
  if (partialSidecar) {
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
  expectSameRows(recovered, reference);
  // The loss is reported as it is: exactly what the journal vouched for, flagged as recovered.
  EXPECT_EQ(summary["state"], "recoveredWithPotentialLoss");
  EXPECT_EQ(summary["knownDataLoss"], true);
  EXPECT_EQ(summary["dataCrc32"], hex32(last.fileCrc32));
  EXPECT_EQ(summary["dataCrc32"], hex32(crc32Of(expected)));
  const Json& diagnostics = summary["writerDiagnostics"];
  EXPECT_EQ(diagnostics["writtenSampleCount"], last.totalSampleCount);
  EXPECT_GE(last.totalSampleCount, acknowledged)
      << "recovery gave back fewer rows than the writer had acknowledged";
  EXPECT_EQ(diagnostics["writtenRowCount"], last.totalRowCount);
  EXPECT_EQ(diagnostics["insertedMissingSampleCount"], last.totalMissingSampleCount);
  EXPECT_EQ(diagnostics["writtenBlockCount"], prefix.records.size());
  EXPECT_EQ(diagnostics["writtenByteCount"], last.endOffset);

  // Nothing but the partial recording (with what a stop cut short leaves: the final side file
  // and its ".tmp" are written before the rename) and whole recovered files with their side files.
  std::vector<std::string> expectedFiles = {"kill.csv.partial",
                                            "kill.csv.partial.checkpoints.jsonl"};
  if (partialSidecar) expectedFiles.push_back("kill.csv.partial.session.json");
  for (const std::string name : {"kill.csv.session.json", "kill.csv.session.json.tmp"})
    if (fs::exists(folder / name)) expectedFiles.push_back(name);
  for (const std::string name : {"kill_recovered.csv", "kill_recovered_2.csv"}) {
    if (!fs::exists(folder / name)) continue;
    expectedFiles.push_back(name);
    if (partialSidecar) expectedFiles.push_back(name + ".session.json");
  }
  std::sort(expectedFiles.begin(), expectedFiles.end());
  EXPECT_EQ(filesIn(folder), expectedFiles);
  ++outcomes.recovered;
}

Reference referenceRun(bool imu) {
  testing::TempDir dir;
  std::vector<std::string> arguments = {dir.path().string(), kBlocks};
  if (imu) arguments.push_back("imu");
  WriterProcess run(arguments);
  Reference reference;
  reference.imu = imu;
  reference.markers = markersOf(run.drain());
  const int status = run.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  reference.csv = readFileBytes(dir.path() / "kill.csv");
  EXPECT_EQ(readEegCsvSessionSidecarSync(dir.path() / "kill.csv")->summary["dataCrc32"],
            hex32(crc32Of(reference.csv)));
  return reference;
}

TEST(EegCsvKillTest, EveryKilledRecordingRecoversItsAcknowledgedRows) {
  // A run that is not killed gives the reference file and its progress markers.
  const Reference references[2] = {referenceRun(false), referenceRun(true)};
  if (::testing::Test::HasFailure()) return;

  const long long iterations = environmentNumber("SERMELIQUE_KILL_ITERATIONS", 24);
  const auto seed = static_cast<std::uint32_t>(environmentNumber("SERMELIQUE_KILL_SEED", 20261219));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> extraSpin(0, 50000);
  Outcomes outcomes;
  int phaseCounts[3] = {0, 0, 0};
  for (long long i = 0; i < iterations; ++i) {
    const Reference& reference = references[i % 2];
    // The phases get equal shares of the kills: recording, the stop up to the final rename
    // (its "r" marker), and after the rename.
    const auto& markers = reference.markers;
    const auto stopAt = static_cast<long long>(markers.find('S'));
    const auto renameAt = static_cast<long long>(markers.rfind('r'));
    ASSERT_TRUE(stopAt > 1 && renameAt > stopAt);
    const int phase = static_cast<int>((i / 2) % 3);
    ++phaseCounts[phase];
    const long long from = phase == 0 ? 1 : phase == 1 ? stopAt : renameAt + 1;
    const long long to = phase == 0   ? stopAt - 1
                         : phase == 1 ? renameAt + 1
                                      : static_cast<long long>(markers.size());
    const long long point = std::uniform_int_distribution<long long>(from, to)(random);
    const bool killRecovery = i % 4 == 3;
    SCOPED_TRACE("kill " + std::to_string(i) + " of seed " + std::to_string(seed) + " at " +
                 std::to_string(point) + " of " + std::to_string(markers.size()) +
                 (reference.imu ? ", with IMU" : ""));
    testing::TempDir dir;
    std::int64_t acknowledged = 0;
    {
      std::vector<std::string> arguments = {dir.path().string(), kBlocks};
      if (reference.imu) arguments.push_back("imu");
      WriterProcess writer(arguments);
      writer.awaitProgress(point);
      // A little further at a random pace, so kills also land inside writes and flushes.
      volatile int spin = extraSpin(random);
      while (spin > 0) spin = spin - 1;
      writer.kill();
      // Every acknowledgement the writer sent before it died counts.
      writer.drain();
      acknowledged = writer.acknowledged();
      const int status = writer.wait();
      ASSERT_TRUE((WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ||
                  (WIFEXITED(status) && WEXITSTATUS(status) == 0))
          << "status " << status;
    }
    const fs::path partial = dir.path() / "kill.csv.partial";
    bool recoveryKilled = false;
    if (killRecovery && fs::exists(partial) &&
        EegStreamingCsvRecovery::inspectQuickSync(partial).totalSampleCount > 0) {
      WriterProcess recovery({"recover", partial.string()});
      recovery.awaitProgress(std::uniform_int_distribution<long long>(0, 12)(random));
      volatile int spin = extraSpin(random);
      while (spin > 0) spin = spin - 1;
      recovery.kill();
      recovery.drain();
      recovery.wait();
      recoveryKilled = true;
      ++outcomes.recoveriesKilled;
    }
    checkLeftovers(dir.path(), reference, acknowledged, recoveryKilled, outcomes);
    if (::testing::Test::HasFatalFailure()) return;
  }
  std::printf(
      "kills: %lld (recording %d, stopping %d, after the rename %d); nothing on disk %d, nothing "
      "journalled %d, recovered %d, finished %d, recoveries killed %d\n",
      iterations, phaseCounts[0], phaseCounts[1], phaseCounts[2], outcomes.nothingOnDisk,
      outcomes.nothingJournalled, outcomes.recovered, outcomes.finished, outcomes.recoveriesKilled);
  EXPECT_GT(outcomes.recovered, 0) << "no kill landed while blocks were being journalled";
  EXPECT_GT(outcomes.finished, 0) << "no kill landed after the rename";
}

}  // namespace
}  // namespace sm

#endif  // !_WIN32

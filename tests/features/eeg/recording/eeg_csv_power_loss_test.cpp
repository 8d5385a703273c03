// What the streaming CSV writer calls written must survive a power cut, proven by cutting the
// power before every file operation of a short recording (PowerLossFileSystem): afterwards the
// finished CSV is whole, or recovery gives back at least every acknowledged row, byte for byte,
// and never a row the recording did not write. The same holds for a recovery cut short (a
// second recovery succeeds and leaves no stray files), for failing disks, and for the presets
// file's swap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "core/executor.h"
#include "core/file_io.h"
#include "core/timestamps.h"
#include "features/eeg/configuration/file_eeg_channel_preset_repository.h"
#include "features/eeg/recording/eeg_csv_checkpoint.h"
#include "features/eeg/recording/eeg_csv_recovery.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "features/eeg/recording/eeg_streaming_csv_writer.h"
#include "support/manual_event_loop.h"
#include "support/native_file_system_forwarder.h"
#include "support/power_loss_file_system.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using testing::FileEvent;
using testing::FileFault;
using testing::PowerLossFileSystem;
using CutMode = PowerLossFileSystem::CutMode;

// Fixed times, because a finished CSV is compared byte for byte with that of another run; a clock
// reading in the output would make two good runs differ.
const UtcTime kStart = *parseIsoTime("2026-03-01T09:15:02Z");
const UtcTime kRecoveredAt = *parseIsoTime("2026-03-01T10:00:00Z");
constexpr int kBatches = 140;  // 1400 samples at 250 Hz: five full blocks and a last one
constexpr int kSamplesPerBatch = 10;

// What is recorded, with or without IMU packets alongside the EEG batches. The name also becomes
// part of the test's name.
struct Scenario {
  const char* name;
  bool imu;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name instead of the
// raw bytes of the struct.
void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

// What one recording run reported.
struct RunReport {
  // Stays false when the writer could not start, for example after a very early cut; the other
  // fields then keep their defaults.
  bool started = false;
  // Set only when stop() completed without an error, so it stands for a promise that the final CSV
  // exists.
  std::optional<fs::path> finished;
  std::int64_t acknowledged = 0;  // the highest writtenSampleCount the writer reported
  // Empty unless stop() completed with an error.
  std::string stopError;
};

// Builds a batch from its number alone, so that repeated runs submit identical data. Ten samples
// at 250 Hz span 40 ms, hence the step of 40000 microseconds between batches.
EegSampleBatch batchAt(int number) {
  EegSampleBatch batch;
  batch.receivedAtMicroseconds = 1000000 + number * 40000LL;
  batch.startsNewSegment = number == 0;
  for (int i = 0; i < kSamplesPerBatch; ++i) {
    // The index runs on across batches: sample 4 of batch 3 has index 34. With no gaps in it,
    // sample counts and CSV rows can be compared directly in the checks below.
    const auto index = static_cast<std::uint32_t>(number * kSamplesPerBatch + i);
    OpenBciSample sample;
    sample.deviceSampleIndex = index;
    // The sample number keeps the low eight bits and wraps from 255 to 0, while the device index
    // goes on counting.
    sample.sampleNumber = static_cast<int>(index & 0xFF);
    for (std::size_t c = 0; c < 8; ++c)
      sample.eegMicrovolts[c] = static_cast<double>(index % 333) * 0.731 - static_cast<double>(c);
    batch.samples.push_back(sample);
  }
  return batch;
}

// One packet of four samples goes with each EEG batch. Its anchor is the index just past that
// batch: packet 0 has anchor 10, after samples 0 to 9. Like batchAt(), it depends on nothing but
// the number.
ImuPacket imuPacketAt(int number) {
  ImuPacket packet;
  packet.flags = number == 0 ? 0x01 : 0;
  packet.firstSampleIndex = number * 4;
  packet.eegAnchorIndex = (number + 1) * kSamplesPerBatch;
  for (int i = 0; i < 4; ++i) {
    ImuSample sample;
    sample.index = static_cast<std::uint32_t>(number * 4 + i);
    sample.accelX = static_cast<std::int16_t>(100 + number);
    sample.gyroZ = static_cast<std::int16_t>(-7 * i);
    packet.samples.push_back(sample);
  }
  return packet;
}

// Records the scenario's session into folder through whatever file system is installed.
RunReport record(const fs::path& folder, const Scenario& scenario) {
  // Nothing queued on this loop runs until the function drives it, so the order of the writer's
  // work is the same in each run. The caller must install the file system before calling.
  testing::ManualEventLoop loop;
  RunReport report;
  Json metadata = Json::object();
  metadata["kind"] = "sermelique.eeg.session";
  auto starting = EegStreamingCsvWriter::start("power", metadata, folder, kStart,
                                               scenario.imu ? 1 : 0, 104, 250);
  loop.runUntilIdle();
  // A failed start is an expected outcome of an early cut, so it is reported through started
  // rather than as a test failure.
  if (!starting.isDone() || starting.hasError()) return report;
  report.started = true;
  auto writer = starting.value();
  // Acknowledgements are gathered from the update stream as well as by polling diagnostics()
  // below, so a count published by either route is held against the writer later.
  auto subscription = writer->diagnosticUpdates().listen([&](const EegCsvWriterDiagnostics& d) {
    report.acknowledged = std::max(report.acknowledged, d.writtenSampleCount);
  });
  // The loop does not stop when the power has gone: the writer keeps receiving input after its
  // file operations begin to fail and has to cope with that up to stop().
  for (int number = 0; number < kBatches; ++number) {
    writer->submit(batchAt(number));
    if (scenario.imu) writer->submitImuPacket(imuPacketAt(number));
    // True for batches 20, 70 and 120. The label holds a comma and quotes, characters that a CSV
    // field can carry only when it is quoted.
    if (number % 50 == 20) {
      EegEventMarker marker;
      marker.label = "tone, \"a\"";
      writer->submitMarker(marker);
    }
    // Queued work is finished before the clock moves on by the 40 ms that one batch covers.
    loop.runUntilIdle();
    loop.advanceBy(std::chrono::milliseconds(40));
    report.acknowledged = std::max(report.acknowledged, writer->diagnostics().writtenSampleCount);
  }
  // Stopping is attempted after a failure too, since that is where the writer has to report it.
  // The count is read once more afterwards, because stopping may still write samples: 1400 is five
  // blocks of 250 and a rest of 150.
  auto stopping = writer->stop(Json::object());
  loop.runUntilIdle();
  report.acknowledged = std::max(report.acknowledged, writer->diagnostics().writtenSampleCount);
  if (stopping.isDone() && !stopping.hasError())
    report.finished = stopping.value();
  else if (stopping.isDone())
    report.stopError = errorText(stopping.error());
  return report;
}

std::vector<std::string> dataRows(const std::string& csv) {
  std::vector<std::string> rows;
  std::istringstream in(csv);
  std::string line;
  // Skips the first two lines by number and any line starting with #, which leaves the sample rows
  // as whole lines of text.
  for (int number = 0; std::getline(in, line); ++number)
    if (number >= 2 && !line.starts_with("#")) rows.push_back(line);
  return rows;
}

std::vector<std::string> filesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted to compare equal as lists.
  std::sort(names.begin(), names.end());
  return names;
}

// The recording of a cut run against the finished reference: the finished CSV is whole, or
// recovery gives back every acknowledged row and only rows of the reference. Returns the rows
// recovered (-1 when nothing was left to recover).
std::int64_t checkSurvivor(const fs::path& folder, const RunReport& report,
                           const std::string& reference) {
  const fs::path finalFile = folder / "power.csv";
  const fs::path partial = folder / "power.csv.partial";
  // A file under the final name has to be complete whatever the run reported, because a cut can
  // fall after the rename but before the writer could announce it. It is then checked alone,
  // without a recovery.
  if (fs::exists(finalFile)) {
    EXPECT_EQ(readFileBytes(finalFile), reference) << "the finished CSV is not whole";
    return static_cast<std::int64_t>(dataRows(reference).size());
  }
  // From here on the final CSV is absent, which a run reported as finished must not allow.
  EXPECT_FALSE(report.finished) << "a recording reported as finished is gone";
  if (!fs::exists(partial)) {
    // A successful start promises that the partial CSV outlasts a power cut, so its absence is
    // acceptable only for a run that never got that far.
    EXPECT_FALSE(report.started) << "a started recording left no partial CSV";
    EXPECT_EQ(report.acknowledged, 0);
    return -1;
  }
  const auto candidate = EegStreamingCsvRecovery::inspectQuickSync(partial);
  // Without a journalled sample there is nothing to recover, and recovery is not tried. The result
  // 0 tells this apart from -1, where not even a partial file was left.
  if (candidate.totalSampleCount < 1) {
    EXPECT_EQ(report.acknowledged, 0) << "acknowledged rows without a journalled block";
    return 0;
  }
  const fs::path recovered = EegStreamingCsvRecovery::recoverSync(candidate, kRecoveredAt);
  const auto rows = dataRows(readFileBytes(recovered));
  const auto referenceRows = dataRows(reference);
  // More rows than acknowledged are fine: a block can be durable before its acknowledgement is
  // sent. Fewer would break the writer's promise.
  EXPECT_GE(static_cast<std::int64_t>(rows.size()), report.acknowledged)
      << "recovery gave back fewer rows than the writer acknowledged";
  EXPECT_LE(rows.size(), referenceRows.size());
  // The size checks above do not end the function when they fail, so the loop is bounded by the
  // shorter list.
  for (std::size_t i = 0; i < std::min(rows.size(), referenceRows.size()); ++i) {
    if (rows[i] != referenceRows[i]) {
      ADD_FAILURE() << "recovered row " << i << " differs:\n"
                    << rows[i] << "\n"
                    << referenceRows[i];
      // One differing row is enough to diagnose; later ones would often be consequences of the
      // same shift.
      break;
    }
  }
  return static_cast<std::int64_t>(rows.size());
}

std::string traceOf(const std::vector<FileEvent>& events, std::int64_t cut) {
  std::string text = "power cut before operation " + std::to_string(cut);
  // A cut equal to the number of events lies behind the last operation and has none to describe.
  if (cut < static_cast<std::int64_t>(events.size()))
    text += " (" + events[static_cast<std::size_t>(cut)].text() + ")";
  return text;
}

class PowerLossTest : public ::testing::Test {
 protected:
  // File work runs through this executor in the tests. The sweep over cuts relies on operation n
  // being the same in each run, which background threads would not guarantee.
  void SetUp() override { Executors::setIo(std::make_shared<InlineExecutor>()); }
  void TearDown() override { Executors::setIo(nullptr); }

  // The finished CSV of an uninterrupted run and the file operations it took.
  std::pair<std::string, std::vector<FileEvent>> referenceRun(const Scenario& scenario) {
    testing::TempDir dir;
    auto files = std::make_shared<PowerLossFileSystem>(dir.path());
    testing::ScopedFileSystem installed(files);
    const auto report = record(dir.path(), scenario);
    EXPECT_TRUE(report.finished) << report.stopError;
    return {readFileBytes(dir.path() / "power.csv"), files->events()};
  }
};

class PowerLossRecordingTest : public PowerLossTest,
                               public ::testing::WithParamInterface<std::tuple<Scenario, CutMode>> {
};

TEST_P(PowerLossRecordingTest, EveryCutKeepsEveryAcknowledgedRow) {
  const auto [scenario, mode] = GetParam();
  const auto [reference, events] = referenceRun(scenario);
  // Guards against a sweep that passes because hardly any operations were recorded.
  ASSERT_GT(events.size(), 30u);
  int finished = 0, recovered = 0;
  // The upper bound is included on purpose: with cut equal to events.size() the recording runs to
  // its end, and the power goes only afterwards. That run shows that a reported finish is durable.
  for (std::int64_t cut = 0; cut <= static_cast<std::int64_t>(events.size()); ++cut) {
    SCOPED_TRACE(traceOf(events, cut));
    testing::TempDir dir;
    RunReport report;
    {
      auto files = std::make_shared<PowerLossFileSystem>(dir.path());
      files->cutPowerBefore(cut, mode);
      testing::ScopedFileSystem installed(files);
      report = record(dir.path(), scenario);
      // Must come after the recording and before the check. Leaving the block then restores the
      // usual file system, so checkSurvivor() reads and recovers what the cut left on disk.
      files->applyPowerLoss();
    }
    const auto rows = checkSurvivor(dir.path(), report, reference);
    // Recovery writes under another name, so power.csv still tells whether the recording itself
    // was finished.
    if (fs::exists(dir.path() / "power.csv")) ++finished;
    if (rows > 0 && !fs::exists(dir.path() / "power.csv")) ++recovered;
    // Stops at the first failing cut, since its neighbours would tend to repeat the same failure
    // many times.
    if (HasFailure()) return;
  }
  // Both outcomes must have occurred at least once, otherwise the sweep missed either the
  // recording or the time after the final rename.
  EXPECT_GT(finished, 0);
  EXPECT_GT(recovered, 0);
}

// Two scenarios times two cut modes give four tests. The lambda builds names such as
// eegLosingUnsyncedBytes from letters alone, as GoogleTest does not take arbitrary characters
// there.
INSTANTIATE_TEST_SUITE_P(
    , PowerLossRecordingTest,
    ::testing::Combine(::testing::Values(Scenario{"eeg", false}, Scenario{"withImu", true}),
                       ::testing::Values(CutMode::loseUnsynced, CutMode::tornLastWrite)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == CutMode::loseUnsynced ? "LosingUnsyncedBytes"
                                                               : "TearingTheLastWrite");
    });

// Leaves a partial recording (power cut after the third block's journal line) in folder.
std::int64_t partialRecordingIn(const fs::path& folder, const std::vector<FileEvent>& events) {
  // Finds the third sync of the journal in the reference run's events. Those events must come from
  // the same scenario without IMU, or the index would point at another operation.
  std::int64_t journalSyncs = 0, cut = 0;
  for (; cut < static_cast<std::int64_t>(events.size()); ++cut) {
    const auto& event = events[static_cast<std::size_t>(cut)];
    if (event.kind == FileEvent::Kind::sync && event.path.extension() == ".jsonl" &&
        ++journalSyncs == 3)
      break;
  }
  auto files = std::make_shared<PowerLossFileSystem>(folder);
  // The cut is placed one operation later so that the third sync itself still takes effect: if it
  // is operation 20, the power goes before operation 21.
  files->cutPowerBefore(cut + 1, CutMode::loseUnsynced);
  testing::ScopedFileSystem installed(files);
  const auto report = record(folder, Scenario{"eeg", false});
  files->applyPowerLoss();
  return report.acknowledged;
}

TEST_F(PowerLossTest, ARecoveryCutShortIsRepeatedWithoutStrayFiles) {
  const auto [reference, events] = referenceRun(Scenario{"eeg", false});
  testing::TempDir source;
  const std::int64_t acknowledged = partialRecordingIn(source.path(), events);
  // Three blocks of 250 samples. The row counts expected after each second recovery below rest on
  // this number.
  ASSERT_EQ(acknowledged, 750);
  const auto sourceFiles = filesIn(source.path());

  std::vector<FileEvent> recoveryEvents;
  {
    testing::TempDir dir;
    // Recoveries work on copies, so each one starts from the same untouched leftovers. This first
    // one runs uncut, just to list the operations that the sweep will cut.
    fs::copy(source.path(), dir.path(), fs::copy_options::recursive);
    auto files = std::make_shared<PowerLossFileSystem>(dir.path());
    testing::ScopedFileSystem installed(files);
    EegStreamingCsvRecovery::recoverSync(
        EegStreamingCsvRecovery::inspectQuickSync(dir.path() / "power.csv.partial"), kRecoveredAt);
    recoveryEvents = files->events();
  }
  ASSERT_GT(recoveryEvents.size(), 5u);

  for (const CutMode mode : {CutMode::loseUnsynced, CutMode::tornLastWrite}) {
    for (std::int64_t cut = 0; cut <= static_cast<std::int64_t>(recoveryEvents.size()); ++cut) {
      SCOPED_TRACE(traceOf(recoveryEvents, cut) + (mode == CutMode::loseUnsynced ? "" : ", torn"));
      testing::TempDir dir;
      fs::copy(source.path(), dir.path(), fs::copy_options::recursive);
      const fs::path partial = dir.path() / "power.csv.partial";
      // Records whether the first recovery returned normally. An EegCsvRecoveryException is the
      // accepted answer to a cut; another type of exception would fail the test.
      bool firstFinished = false;
      {
        auto files = std::make_shared<PowerLossFileSystem>(dir.path());
        files->cutPowerBefore(cut, mode);
        testing::ScopedFileSystem installed(files);
        try {
          EegStreamingCsvRecovery::recoverSync(EegStreamingCsvRecovery::inspectQuickSync(partial),
                                               kRecoveredAt);
          firstFinished = true;
        } catch (const EegCsvRecoveryException&) {
        }
        files->applyPowerLoss();
      }
      // The partial recording itself is never touched.
      for (const auto& name : sourceFiles)
        EXPECT_EQ(readFileBytes(dir.path() / name), readFileBytes(source.path() / name)) << name;
      // Can be true although the first recovery threw, when the cut came after the file was
      // durable under its final name. That is why the next name is chosen from this flag and not
      // from firstFinished.
      const bool firstSurvived = fs::exists(dir.path() / "power_recovered.csv");
      if (firstFinished) {
        EXPECT_TRUE(firstSurvived) << "a finished recovery is gone";
      }

      // Runs on the restored file system, as the user's next attempt after the power is back.
      const fs::path again = EegStreamingCsvRecovery::recoverSync(
          EegStreamingCsvRecovery::inspectQuickSync(partial), kRecoveredAt);
      EXPECT_EQ(again.filename(), firstSurvived ? "power_recovered_2.csv" : "power_recovered.csv");
      const auto rows = dataRows(readFileBytes(again));
      // Fatal on a mismatch, because the comparison below reads as many reference rows as there
      // are recovered ones.
      ASSERT_EQ(rows.size(), 750u);
      const auto referenceRows = dataRows(reference);
      EXPECT_TRUE(std::equal(rows.begin(), rows.end(), referenceRows.begin()));

      // The folder may hold the original leftovers and whole recoveries, each with its side file.
      // A temporary file left by the interrupted attempt would make the lists differ.
      auto expected = sourceFiles;
      for (const std::string name : {"power_recovered.csv", "power_recovered_2.csv"}) {
        if (!fs::exists(dir.path() / name)) continue;
        expected.push_back(name);
        expected.push_back(name + ".session.json");
      }
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(filesIn(dir.path()), expected);
      if (HasFailure()) return;
    }
  }
}

// The native file system, except that the given names look free when first checked: as if
// each appeared between that check and the open.
class RacingFileSystem final : public testing::NativeFileSystemForwarder {
 public:
  explicit RacingFileSystem(std::vector<fs::path> appearing) : appearing_(std::move(appearing)) {}
  bool exists(const fs::path& path) override {
    // Paths are compared as given, so a listed name has to be spelled the way the tested code
    // builds it.
    if (const auto it = std::find(appearing_.begin(), appearing_.end(), path);
        it != appearing_.end()) {
      // The false answer is given once per listed name; from then on, checks of that path see the
      // real disk.
      appearing_.erase(it);
      return false;
    }
    return nativeFileSystem().exists(path);
  }

 private:
  // Names whose first check is still to come.
  std::vector<fs::path> appearing_;
};

TEST_F(PowerLossTest, ANameThatAppearsAfterItsCheckIsNeverWrittenOver) {
  testing::TempDir dir;
  const fs::path folder = dir.path();
  for (const std::string taken : {"power.csv.partial", "power.csv.partial.checkpoints.jsonl"}) {
    SCOPED_TRACE(taken);
    // Empties the folder between rounds, so that the second name is tested without the first one
    // also being taken.
    for (const auto& entry : fs::directory_iterator(folder)) fs::remove(entry.path());
    // Written before the racing file system is installed, so the file is really there while the
    // writer's first check says it is not. Only the way the file is opened can then protect it.
    writeFileInPlace(folder / taken, "someone else's");
    testing::ScopedFileSystem installed(
        std::make_shared<RacingFileSystem>(std::vector<fs::path>{folder / taken}));
    testing::ManualEventLoop loop;
    auto starting =
        EegStreamingCsvWriter::start("power", Json::object(), folder, kStart, 0, 104, 250);
    loop.runUntilIdle();
    // Fatal, because the next check reads the error, which exists only if the start failed.
    ASSERT_TRUE(starting.hasError());
    EXPECT_EQ(
        errorText(starting.error()),
        "EegCsvWriterException: recording path already exists: " + (folder / "power.csv").string());
    EXPECT_EQ(readFileBytes(folder / taken), "someone else's");
  }

  // Recovery's output moves on to the next free name.
  const auto [reference, events] = referenceRun(Scenario{"eeg", false});
  testing::TempDir source;
  // Leaves a recording with three journalled blocks; the acknowledged count is of no interest
  // here.
  partialRecordingIn(source.path(), events);
  const fs::path taken = source.path() / "power_recovered.csv.partial";
  writeFileInPlace(withSuffix(taken, ".checkpoints.jsonl"), "");  // a writer's, not a leftover
  writeFileInPlace(taken, "someone else's");
  testing::ScopedFileSystem installed(
      std::make_shared<RacingFileSystem>(std::vector<fs::path>{taken}));
  // Recovery sees the first output name as free, then finds it taken on opening. Unlike the
  // writer, which gives up, it goes on to the next number.
  const fs::path recovered = EegStreamingCsvRecovery::recoverSync(
      EegStreamingCsvRecovery::inspectQuickSync(source.path() / "power.csv.partial"), kRecoveredAt);
  EXPECT_EQ(recovered.filename(), "power_recovered_2.csv");
  EXPECT_EQ(readFileBytes(taken), "someone else's");
}

// One failing disk per row; the power is cut right after the failure, so only what was made
// durable before it counts.
struct DiskFault {
  const char* name;
  // Asked about file operations; it returns the fault to inject, or nothing to let the operation
  // proceed.
  PowerLossFileSystem::FaultRule rule;
  // False for faults that strike while the finished file is put in place. The sample blocks are
  // durable by then, so all rows must come back.
  bool failsDuringRecording;
};

// The nth operation of a kind on a file whose name ends with suffix.
PowerLossFileSystem::FaultRule nth(FileEvent::Kind kind, std::string suffix, int n,
                                   FileFault fault) {
  // The counter is shared because the rule is copied, and the lambda's own captures are constant.
  // All copies advance one count, so a rule serves a single recording.
  auto seen = std::make_shared<int>(0);
  return [=](const FileEvent& event) -> std::optional<FileFault> {
    if (event.kind != kind) return std::nullopt;
    // A rename is matched by its target, since the new name is what sets the final rename apart.
    const std::string name = (kind == FileEvent::Kind::rename ? event.to : event.path).string();
    // The count grows only for events of the right kind and suffix, and the fault fires exactly
    // once, at the nth. The suffix .csv.partial does not match the journal, whose longer name ends
    // in .jsonl.
    if (!name.ends_with(suffix) || ++*seen != n) return std::nullopt;
    return fault;
  };
}

// From the nth write on, every write fails with ENOSPC after landing half its bytes.
PowerLossFileSystem::FaultRule fullDiskFrom(int n) {
  auto seen = std::make_shared<int>(0);
  return [=](const FileEvent& event) -> std::optional<FileFault> {
    // Counts writes to any file and, unlike nth(), keeps failing once n is reached, as a full disk
    // would.
    if (event.kind != FileEvent::Kind::write || ++*seen < n) return std::nullopt;
    // A write of 1000 bytes leaves 500 behind, so the torn tail has to be dealt with as well as
    // the error.
    return FileFault{ENOSPC, event.bytes / 2};
  };
}

void PrintTo(const DiskFault& fault, std::ostream* out) {
  *out << fault.name;
}

class FailingDiskTest : public PowerLossTest, public ::testing::WithParamInterface<DiskFault> {};

TEST_P(FailingDiskTest, FailsLoudlyAndKeepsEveryDurableBlock) {
  const auto [reference, events] = referenceRun(Scenario{"eeg", false});
  testing::TempDir dir;
  RunReport report;
  {
    auto files = std::make_shared<PowerLossFileSystem>(dir.path());
    files->setFaultRule(GetParam().rule);
    testing::ScopedFileSystem installed(files);
    report = record(dir.path(), Scenario{"eeg", false});
    files->applyPowerLoss();
  }
  // The faults are all placed after the start, so a run that did not start would not have met its
  // fault.
  ASSERT_TRUE(report.started);
  EXPECT_FALSE(report.finished) << "a failed recording was reported as finished";
  EXPECT_TRUE(
      report.stopError.starts_with("EegCsvWriterException: " + std::string(kEegCsvNotFinalized)))
      << report.stopError;
  const auto rows = checkSurvivor(dir.path(), report, reference);
  if (GetParam().failsDuringRecording) {
    // A fault during recording must hold the acknowledged count below the full 1400 rows; reaching
    // it would mean that lost samples had been reported as written.
    EXPECT_LT(report.acknowledged, static_cast<std::int64_t>(dataRows(reference).size()));
  } else {
    EXPECT_EQ(rows, static_cast<std::int64_t>(dataRows(reference).size()));
  }
}

INSTANTIATE_TEST_SUITE_P(
    , FailingDiskTest,
    ::testing::Values(
        DiskFault{"JournalWriteFails", nth(FileEvent::Kind::write, ".jsonl", 3, {ENOSPC}), true},
        DiskFault{"JournalSyncFails", nth(FileEvent::Kind::sync, ".jsonl", 2, {EIO}), true},
        DiskFault{"CsvSyncFailsMidRecording", nth(FileEvent::Kind::sync, ".csv.partial", 4, {EIO}),
                  true},
        DiskFault{"ShortCsvWriteThenError",
                  nth(FileEvent::Kind::write, ".csv.partial", 3, {ENOSPC, 1000}), true},
        DiskFault{"DiskFull", fullDiskFrom(6), true},
        DiskFault{"FinalRenameFails", nth(FileEvent::Kind::rename, "power.csv", 1, {EIO}), false},
        DiskFault{"FolderSyncAfterTheFinalRenameFails",
                  [](const FileEvent& event) -> std::optional<FileFault> {
                    // Picks out the folder sync by its effect: power.csv is there only once the
                    // rename has been done, so earlier syncs of the folder pass.
                    if (event.kind == FileEvent::Kind::syncDirectory &&
                        fs::exists(event.path / "power.csv"))
                      return FileFault{EIO};
                    return std::nullopt;
                  },
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// The presets file is swapped through ".tmp" and ".bak": after a power cut at any point of a
// save, the next read finds the old collection or the new one, the new one once the save
// reported success.
TEST_F(PowerLossTest, APresetSaveCutAnywhereLeavesTheOldOrTheNewCollection) {
  const auto preset = [](const std::string& name) {
    // One fixed time for both timestamps, so that presets differ by name alone.
    const UtcTime at = utcFromMicros(1767323045000000LL);
    return EegChannelPreset(
        EegChannelConfiguration({{EegPhysicalChannel::ch3, EegElectrodePosition::t3}}), at, name,
        at);
  };
  const auto names = [](const std::vector<EegChannelPreset>& presets) {
    std::vector<std::string> result;
    for (const auto& p : presets) result.push_back(p.name());
    return result;
  };
  for (const bool replacing : {false, true}) {
    // The collections expected before and after the save, in listing order. The first save starts
    // from no file at all, while the replacing save has an old file to preserve.
    const std::vector<std::string> before =
        replacing ? std::vector<std::string>{"Lab"} : std::vector<std::string>{};
    const std::vector<std::string> after =
        replacing ? std::vector<std::string>{"Home", "Lab"} : std::vector<std::string>{"Home"};
    // Has no upper bound, because no reference run counts the operations. The loop ends at the
    // first save that completes without reaching its cut.
    for (std::int64_t cut = 0;; ++cut) {
      SCOPED_TRACE((replacing ? "replacing, cut " : "first save, cut ") + std::to_string(cut));
      testing::ManualEventLoop loop;
      testing::TempDir dir;
      const auto documents = dir.path();
      // Makes a new repository for each call, so a listing cannot be answered from what an earlier
      // object remembered and has to come from the disk. The temporary object is destroyed before
      // the loop runs, so pending work must not depend on it.
      auto repository = [&] {
        return std::make_unique<FileEegChannelPresetRepository>([documents] { return documents; });
      };
      if (replacing) {
        // The old collection is saved before the power-loss file system is installed, so its
        // operations are neither counted nor cut.
        auto saving = repository()->savePreset(preset("Lab"));
        loop.runUntilIdle();
        ASSERT_FALSE(saving.hasError());
      }
      bool saved = false;
      bool cutHappened = false;
      {
        auto files = std::make_shared<PowerLossFileSystem>(dir.path());
        files->cutPowerBefore(cut, CutMode::loseUnsynced);
        testing::ScopedFileSystem installed(files);
        auto saving = repository()->savePreset(preset("Home"));
        loop.runUntilIdle();
        saved = saving.isDone() && !saving.hasError();
        // Read before the loss is applied, to learn whether the save itself ran into the cut.
        cutHappened = files->powerIsCut();
        files->applyPowerLoss();
      }
      auto listing = repository()->listPresets();
      loop.runUntilIdle();
      // Whatever state the swap was left in, the next read has to succeed; an error here would
      // mean that the presets are out of reach.
      ASSERT_FALSE(listing.hasError()) << errorText(listing.error());
      const auto listed = names(listing.value());
      if (saved) {
        EXPECT_EQ(listed, after);
      } else {
        // A failed save may still have taken effect, if the cut came after the swap, so both
        // collections are accepted. A mixture or an empty list in place of the old one is not.
        EXPECT_TRUE(listed == before || listed == after) << ::testing::PrintToString(listed);
      }
      if (!cutHappened) break;
    }
  }
}

}  // namespace
}  // namespace sm

/*
 * Runs whole measurements on a manually advanced event loop and checks the files they leave on
 * disk. A drain moves samples from the controller into the recorder's queue, timed writes carry
 * the queue into the CSV, and closing adds a JSON side file with the grid's counts. The fixture
 * points the known folders at a temporary directory, and a fault hook makes chosen file operations
 * throw. Time passes only through the loop, so a future is checked after advancing it.
 */
#include "features/ppg/ppg_csv_recorder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/executor.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/known_folders.h"
#include "core/timestamps.h"
#include "features/ppg/ppg_csv_format.h"
#include "features/ppg/ppg_live_drain.h"
#include "support/ppg_controller_fixture.h"
#include "support/temp_dir.h"

namespace sm::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Empty paths stand for a system that offers no usable folder, which makes the preparation fail
// before there is a file.
class NoDocumentsFolder final : public KnownFolders {
 public:
  fs::path documentsDirectory() override { return {}; }
  fs::path applicationSupportDirectory() override { return {}; }
};

// The newline that ends the last row adds no empty entry, so a file holding only the prefix gives
// exactly two lines.
std::vector<std::string> linesOf(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream text(readFileBytes(file));
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

Json sideFileOf(const fs::path& csv) {
  return decodeJson(readFileBytes(withSuffix(csv, ".session.json")));
}

// One measurement as the measure screen runs it: the recorder's preparation right after the
// start, the 40 ms drain, and at the stop one last drain, the wait for the preparation, one last
// write and the closing.
struct Measurement {
  std::shared_ptr<PpgCsvRecorder> recorder = PpgCsvRecorder::create();
  PpgLiveDrain drain;
  PpgHeartRateEstimator heartRate;
  std::vector<PpgResampledRow> displayRows;
  TimerHandle drainTimer;
  Future<void> preparation;

  // The callbacks here capture this, so a Measurement must stay at its address while the loop can
  // still run them. Timed writes begin only once the preparation has succeeded; the drain starts
  // at once, so samples that arrive earlier wait in the recorder's queue.
  void start(ManualEventLoop& loop, const std::shared_ptr<BleController>& controller) {
    drain.reset();
    preparation = recorder->prepare();
    preparation.onComplete([this] {
      if (!preparation.hasError()) recorder->startPeriodicWrites();
    });
    drainTimer =
        loop.startPeriodic(kPpgDrainPeriod, [this, controller] { drainOnce(*controller); });
    heartRate.startAnalysis();
  }
  void drainOnce(BleController& controller) {
    drain.drainIncomingSamples(controller, {&displayRows, recorder.get(), &heartRate});
  }
  // The drain comes before the cancel: samples that arrived since the last 40 ms tick would
  // otherwise never reach the queue or the grid counts.
  Future<void> stop(BleController& controller) {
    drainOnce(controller);
    drainTimer.cancel();
    heartRate.stopAnalysis();
    return finish();
  }
  // A coroutine that uses this across its waits, so the Measurement must outlive the returned
  // future. An error from the last write or from closing reaches the caller through that future; a
  // failed write also skips the steps after it.
  Future<void> finish() {
    auto preparing = preparation;
    // Swallows the preparation's error, so a measurement that never got a file can still be
    // stopped. The future is passed by value and therefore lives in the coroutine's own frame.
    auto settled = [](Future<void> f) -> Future<void> {
      try {
        co_await f;
      } catch (...) {
      }
    };
    auto waiting = settled(preparing);
    co_await waiting;
    auto writing = recorder->writeRows();
    co_await writing;
    recorder->stopPeriodicWrites();
    // The counts are taken here because the grid is final only after the last drain.
    auto closing = recorder->close(PpgCsvGridCounts::of(drain.grid()));
    co_await closing;
  }
};

class PpgCsvRecorderTest : public PpgControllerFixture {
 protected:
  // The base fixture goes first, since the loop it provides is used below. The fixed UTC base
  // makes start times, and with them file names, repeatable.
  void SetUp() override {
    PpgControllerFixture::SetUp();
    KnownFolders::install(std::make_shared<FixedKnownFolders>(temp_.path()));
    Executors::setIo(std::make_shared<InlineExecutor>());
    loop.setUtcBase(*parseIsoTime("2026-12-19T10:00:00Z"));
  }
  // The hook, the executor and the folders are installed globally, so they are cleared here to
  // keep them from leaking into the next test.
  void TearDown() override {
    setFileFaultHook({});
    Executors::setIo(nullptr);
    KnownFolders::install(nullptr);
    PpgControllerFixture::TearDown();
  }
  fs::path folder() const { return temp_.path() / "Documents" / "Sermelique" / "PPG-MOTION"; }

  TempDir temp_;
};

TEST_F(PpgCsvRecorderTest, AFiveSecondRunWritesTheCsvAndItsSideFile) {
  makeController();
  connectSensor();
  Measurement measurement;
  sendStartSequence();
  measurement.start(loop, controller);
  loop.advanceBy(5s);
  EXPECT_GT(measurement.recorder->queuedRowCount(), 0U) << "rows wait between timed writes";
  // Read before the loop moves again: the sensor could send more during the next 100 ms, when the
  // drain no longer runs, and the counts would then differ.
  const std::int64_t sent = sensor->samplesSent();
  auto stopping = measurement.stop(*controller);
  loop.advanceBy(100ms);
  ASSERT_EQ(failureText(stopping), "");
  EXPECT_EQ(measurement.recorder->state().get(), PpgCsvRecorderState::idle);

  ASSERT_TRUE(measurement.recorder->file());
  const fs::path csv = *measurement.recorder->file();
  EXPECT_EQ(csv.parent_path(), folder());
  EXPECT_EQ(consoleLines.front(), "File created at: " + csv.string());
  const auto lines = linesOf(csv);
  const auto& grid = measurement.drain.grid();
  // Two prefix lines, then one line for each grid row.
  ASSERT_EQ(static_cast<std::int64_t>(lines.size()), 2 + grid.rowCount());
  EXPECT_EQ(lines[0], "# sample_rate=50;");
  EXPECT_EQ(lines[1] + "\n", ppgCsvPrefix().substr(std::string("# sample_rate=50;\n").size()));
  EXPECT_GE(grid.rowCount(), 240);
  EXPECT_EQ(grid.receivedSampleCount(), sent);
  EXPECT_EQ(grid.missingSampleCount(), 0);

  const Json side = sideFileOf(csv);
  EXPECT_EQ(side["kind"], "sermelique.ppg.csv.session");
  EXPECT_EQ(side["csvSchemaVersion"], 4);
  EXPECT_EQ(side["metadata"]["kind"], "sermelique.ppg.csv");
  const Json& summary = side["summary"];
  EXPECT_EQ(summary["rowCount"], grid.rowCount());
  EXPECT_EQ(summary["receivedSampleCount"], grid.receivedSampleCount());
  EXPECT_EQ(summary["timelineSource"], "device-sequence");
  EXPECT_EQ(summary["durationMilliseconds"], grid.rowCount() * 20);
  EXPECT_EQ(summary["startedAtUtc"], isoUtcMicroseconds(*measurement.drain.startedAtUtc()));
  // The first row is the measurement's start; rows then follow the grid.
  EXPECT_EQ(lines[2].substr(0, lines[2].find(',')), summary["startedAtUtc"].get<std::string>());
  EXPECT_EQ(lines[2].substr(28, 2), "0,");
  EXPECT_EQ(lines[11].substr(28, 4), "180,");
  EXPECT_TRUE(lines[2].ends_with(",0.500,-9.750,0.250,1.000,-2.000,0.500,20.000,-5.000,40.000"))
      << lines[2];
  // The sensor's 1.2 Hz pulse, seen through the grid.
  EXPECT_NEAR(measurement.heartRate.heartRate().get(), 72.0, 1.5);
}

// No sensor is connected, so both files hold only the prefix. Each run lasts 200 ms on the loop,
// which keeps both starts within one second; the second name then needs the _2 suffix to leave the
// first file untouched.
TEST_F(PpgCsvRecorderTest, TwoStartsWithinOneSecondGiveTwoFiles) {
  makeController();
  std::vector<fs::path> files;
  for (int run = 0; run < 2; ++run) {
    Measurement measurement;
    measurement.start(loop, controller);
    loop.advanceBy(100ms);
    auto stopping = measurement.stop(*controller);
    loop.advanceBy(100ms);
    ASSERT_EQ(failureText(stopping), "");
    files.push_back(*measurement.recorder->file());
  }
  ASSERT_NE(files[0], files[1]);
  const std::string first = files[0].stem().string();
  EXPECT_EQ(files[1].filename().string(), first + "_2.csv");
  for (const auto& file : files) {
    EXPECT_EQ(linesOf(file).size(), 2U) << "each file holds one measurement: " << file;
    const Json side = sideFileOf(file);
    EXPECT_FALSE(side.contains("summary")) << "no sample was drained";
  }
}

TEST_F(PpgCsvRecorderTest, NoDocumentsFolderFailsThePreparation) {
  KnownFolders::install(std::make_shared<NoDocumentsFolder>());
  makeController();
  Measurement measurement;
  measurement.start(loop, controller);
  loop.advanceBy(100ms);
  EXPECT_EQ(failureText(measurement.preparation), "Exception: Unable to find a suitable directory");
  EXPECT_EQ(measurement.recorder->state().get(), PpgCsvRecorderState::idle);
  auto stopping = measurement.stop(*controller);
  loop.advanceBy(100ms);
  EXPECT_EQ(failureText(stopping), "") << "the stop goes on without a file";
}

// A fault hits one kind of operation on paths that end in pathEnd. duringTimedWrite lets a
// periodic write meet it before the stop.
struct DiskFault {
  std::string name;
  FileOperation operation;
  std::string pathEnd;
  bool duringTimedWrite = false;
};

class PpgCsvRecorderDiskFaultTest : public PpgCsvRecorderTest,
                                    public ::testing::WithParamInterface<DiskFault> {};

TEST_P(PpgCsvRecorderDiskFaultTest, LeavesTheRecorderIdleWithTheError) {
  const auto& fault = GetParam();
  makeController();
  connectSensor();
  sendStartSequence();
  Measurement measurement;
  measurement.start(loop, controller);
  loop.advanceBy(1s);
  ASSERT_EQ(failureText(measurement.preparation), "");
  // Installed only after the preparation has succeeded, so creating the file is not affected. The
  // hook holds its own copy of the fault.
  setFileFaultHook([fault](FileOperation operation, const fs::path& path) {
    if (operation == fault.operation && path.string().ends_with(fault.pathEnd)) {
      throw FileSystemError("Disk full", path, ENOSPC);
    }
  });
  // A timed write has no caller waiting for it, so its failure shows as lastError, a log line and
  // the idle state. The stop afterwards need only finish; its result is not checked in this case.
  if (fault.duringTimedWrite) {
    loop.advanceBy(200ms);
    EXPECT_EQ(measurement.recorder->state().get(), PpgCsvRecorderState::idle);
    ASSERT_TRUE(measurement.recorder->lastError());
    EXPECT_TRUE(errorText(measurement.recorder->lastError()).starts_with("FileSystemException: "));
    EXPECT_TRUE(logged("Unable to write the PPG recording: FileSystemException: Disk full"));
  }
  auto stopping = measurement.stop(*controller);
  loop.advanceBy(100ms);
  ASSERT_TRUE(stopping.isDone());
  if (!fault.duringTimedWrite) {
    EXPECT_TRUE(failureText(stopping).starts_with("FileSystemException: Disk full"))
        << failureText(stopping);
  }
  EXPECT_EQ(measurement.recorder->state().get(), PpgCsvRecorderState::idle);
  // The next measurement starts afresh.
  setFileFaultHook({});
  // The same recorder is used again, which shows that the earlier error leaves nothing behind that
  // blocks a new file.
  auto again = measurement.recorder->prepare();
  loop.advanceBy(100ms);
  EXPECT_EQ(failureText(again), "");
  EXPECT_EQ(measurement.recorder->state().get(), PpgCsvRecorderState::recording);
  auto closing = measurement.recorder->close({});
  loop.advanceBy(100ms);
}

// Without the flag the loop stands still between installing the hook and the stop, so LastWrite
// hits the write that finish() makes. The side file is matched by its temporary name, which does
// not end in .csv.
INSTANTIATE_TEST_SUITE_P(
    Faults, PpgCsvRecorderDiskFaultTest,
    ::testing::Values(DiskFault{"FlushAtClosing", FileOperation::flush, ".csv"},
                      DiskFault{"LastWrite", FileOperation::write, ".csv"},
                      DiskFault{"SideFileAtClosing", FileOperation::write, ".session.json.tmp"},
                      DiskFault{"TimedWrite", FileOperation::write, ".csv", true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sm::testing

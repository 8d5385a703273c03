// The session controller on the manual loop: its states through start, stop and cancellation,
// the filter routing of every batch, and what reaches the recording (markers, motion markers,
// band-power rows, the data-loss end state).
#include "features/eeg/session/eeg_session_controller.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/executor.h"
#include "core/file_io.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "support/held_executor.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeldInlineExecutor;
using testing::ManualEventLoop;
using testing::TempDir;

// Drives a session controller through emitted batches, motion events and power readings, with time
// and file work moved by hand. The fixture owns the event streams, the folder and the held io
// executor, and the controller is created on top of them. A test starts a session, calls settle()
// so that file jobs and loop callbacks run, emits samples, stops, and settles again. Results are
// then read from the controller and from the CSV and sidecar on disk. Parameterized suites reuse
// the fixture for lifecycle, filter routing and motion markers. Session ids and timestamps in the
// expectations derive from this start time.
const UtcTime kStart = *parseIsoTime("2026-03-01T09:15:02.123456Z");

// Builds count consecutive samples from device index first. The sample number is the low byte of
// the index, so index 256 carries number 0 again. Each channel gets a 10 µV sine shifted by its
// channel number, which makes values differ between samples and channels and lets a mix-up show in
// a comparison.
EegSampleBatch run(std::uint32_t first, std::uint32_t count, bool startsNewSegment = false) {
  EegSampleBatch batch;
  batch.startsNewSegment = startsNewSegment;
  for (std::uint32_t i = 0; i < count; ++i) {
    OpenBciSample sample;
    sample.deviceSampleIndex = first + i;
    sample.sampleNumber = static_cast<int>((first + i) & 0xFF);
    for (std::size_t c = 0; c < sample.eegMicrovolts.size(); ++c) {
      sample.eegMicrovolts[c] = 10.0 * std::sin(0.1 * (first + i) + static_cast<double>(c));
    }
    batch.samples.push_back(sample);
  }
  return batch;
}

// Describes a device that applied exactly the mask it was asked for: 0xFF in the request, the
// answer and the device info, one bit for each of the eight channels.
EegDeviceNegotiation negotiated() {
  EegDeviceNegotiation negotiation;
  negotiation.mode = EegProtocolMode::negotiated;
  negotiation.requestedChannelMask = 0xFF;
  negotiation.appliedChannelMask = 0xFF;
  negotiation.deviceInfo =
      EegDeviceInfo{3, "1.4.2", 250, 8, 24.0, 4500, 0xFF, EegDeviceConfigurationStatus::ok};
  return negotiation;
}

// Splits at line feeds, so a newline at the very end of the file adds no empty last line.
std::vector<std::string> fileLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFileBytes(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The marker field of each data row of a final CSV, by row position.
std::vector<std::string> markerColumn(const fs::path& csv) {
  // Skips blank lines, '#' lines and the column header, so position 0 is the first data row. The
  // marker is whatever follows the last comma, which holds as long as the marker is the last
  // column and its text has no comma itself.
  std::vector<std::string> markers;
  for (const auto& line : fileLines(csv)) {
    if (line.empty() || line[0] == '#' || line.rfind("timestamp_utc", 0) == 0) continue;
    markers.push_back(line.substr(line.rfind(',') + 1));
  }
  return markers;
}

// Public members: the lifecycle table's scenarios drive the fixture from outside.
class EegSessionControllerTest : public ::testing::Test {
 public:
  // The clock base and both executors are in place before the controller is created. The power and
  // folder lambdas read the fixture's members when they are called, so a test can change power or
  // folderGate later and the controller sees the new value.
  void SetUp() override {
    loop.setUtcBase(kStart);
    Executors::setIo(io);
    Executors::setBackground(std::make_shared<InlineExecutor>());
    controller = EegSessionController::create(
        {source, imuPackets, &motionEvents, &episodeStarts, [this] { return power; }, nullptr});
    controller->setRecordingDirectoryProvider([this] {
      if (folderGate) return folderGate->future();
      return Future<fs::path>::ready(folder.path());
    });
    listener = controller->addListener([this] { ++notifications; });
  }

  // Disposing may leave a stop in progress, so the loop is settled while the io executor is still
  // installed, and only then are the global executors cleared for the next test. A test that has
  // already disposed the controller gets here too, which makes this a second dispose.
  void TearDown() override {
    controller->dispose();
    settle();
    Executors::setIo(nullptr);
    Executors::setBackground(nullptr);
  }

  // Releases held file jobs first and runs the loop afterwards, so that callbacks waiting on those
  // jobs can run too. A test that wants to look at a session with file work pending calls
  // loop.runUntilIdle() instead.
  void settle() {
    io->release();
    loop.runUntilIdle();
  }

  // Returns the future without running the loop, so a caller can still stop the session or hold
  // its file work before the start gets further.
  Future<void> start(bool imuEnabled = true) {
    return controller->startSession(EegChannelConfiguration::defaultMontage(),
                                    Json{{"name", "Sermelique EEG 01"}}, negotiated(), std::nullopt,
                                    imuEnabled, EegSessionInfo{"P01", "30", ""}, 1234);
  }

  // A recording that has started and holds rows from device index 0 on.
  void startRecording(bool imuEnabled = true) {
    // A failed ASSERT leaves this helper but not the test that called it.
    auto started = start(imuEnabled);
    settle();
    ASSERT_TRUE(started.isDone());
    ASSERT_FALSE(started.hasError()) << errorText(started.error());
    ASSERT_EQ(controller->state(), EegSessionState::recording);
  }

  // Gives nullopt both when there was nothing to save and when the stop failed, but a failed stop
  // also records a test failure. The default diagnostics confirm a graceful stop, because an
  // unconfirmed one counts as data loss and would change the end state.
  std::optional<fs::path> stop(Json diagnostics = Json{{"gracefulStopConfirmed", true}}) {
    auto stopped = controller->stopSession(std::move(diagnostics));
    settle();
    EXPECT_TRUE(stopped.isDone());
    if (stopped.hasError()) {
      ADD_FAILURE() << errorText(stopped.error());
      return std::nullopt;
    }
    return stopped.value();
  }

  // Counts the direct entries of the folder, whatever their kind, so 0 means that not even a
  // partial file was left behind.
  std::size_t filesInFolder() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
  }

  // Members are destroyed from the bottom up: the listener and the fixture's controller reference
  // go before the streams and the power value the controller was given, and the folder and loop go
  // last. Keep the controller below what it points to.
  ManualEventLoop loop;
  TempDir folder;
  std::shared_ptr<HeldInlineExecutor> io = std::make_shared<HeldInlineExecutor>();
  EventStream<EegSampleBatch> source;
  EventStream<ImuPacket> imuPackets;
  EventStream<MotionEvent> motionEvents;
  EventStream<MotionEpisodeStart> episodeStarts;
  std::optional<PowerStatus> power;
  // While this holds an uncompleted promise, a start waits in its folder lookup. When empty, the
  // lookup is answered at once with the temporary folder.
  std::optional<Promise<fs::path>> folderGate;
  std::shared_ptr<EegSessionController> controller;
  Subscription listener;
  // Raised once per listener call; the dispose test compares it before and after the stop
  // finishes.
  int notifications = 0;
};

// ---- states, start and stop ----

struct LifecycleCase {
  // Becomes part of the test name, so it has to be unique and made of letters, digits and
  // underscores.
  std::string name;
  std::function<void(EegSessionControllerTest&)> scenario;
};

// Adds the parameter interface alone, because the fixture already derives from ::testing::Test and
// TestWithParam would bring in that base a second time.
class EegSessionLifecycleTest : public EegSessionControllerTest,
                                public ::testing::WithParamInterface<LifecycleCase> {};

// Each case gets a fresh fixture, with SetUp and TearDown around it. An ASSERT inside a scenario
// ends the lambda, and with it the test, as nothing follows the call.
TEST_P(EegSessionLifecycleTest, Scenario) {
  GetParam().scenario(*this);
}

const LifecycleCase kLifecycleCases[] = {
    {"StopBeforeAnyStartAnswersNoneAndStaysIdle",
     [](EegSessionControllerTest& t) {
       EXPECT_EQ(t.stop(), std::nullopt);
       EXPECT_EQ(t.controller->state(), EegSessionState::idle);
       EXPECT_EQ(t.controller->elapsed(), Micros(0));
     }},
    {"StopDuringTheFolderLookupCancelsTheStartWithoutAFile",
     [](EegSessionControllerTest& t) {
       // The gate has to exist before start(), since the provider looks at it when the controller
       // asks for the folder. With the promise open, settling leaves the session in preparing.
       t.folderGate.emplace();
       auto started = t.start();
       t.settle();
       EXPECT_EQ(t.controller->state(), EegSessionState::preparing);
       auto stopped = t.controller->stopSession(Json::object());
       // The stop is already requested when the folder arrives, so the resumed start finds itself
       // cancelled: its future fails, the stop answers no file, and the state returns to idle
       // rather than error.
       t.folderGate->complete(t.folder.path());
       t.settle();
       ASSERT_TRUE(started.hasError());
       EXPECT_EQ(errorText(started.error()),
                 errorText(std::make_exception_ptr(EegSessionStartCancelled())));
       EXPECT_EQ(stopped.value(), std::nullopt);
       EXPECT_EQ(t.controller->state(), EegSessionState::idle);
       EXPECT_EQ(t.filesInFolder(), 0u);
     }},
    {"StopWhileTheWriterStartsSavesACancelledRecording",
     [](EegSessionControllerTest& t) {
       // Holding before the start catches the writer's first file job. The loop is run directly
       // afterwards because settle() would release that job.
       t.io->hold();
       auto started = t.start();
       t.loop.runUntilIdle();
       ASSERT_GT(t.io->heldJobCount(), 0u) << "the writer's file work is on its way";
       auto stopped = t.controller->stopSession(Json::object());
       t.settle();
       ASSERT_TRUE(started.hasError());
       ASSERT_TRUE(stopped.isDone());
       ASSERT_TRUE(stopped.value().has_value());
       // The controller's state and the sidecar differ on purpose here: the controller reports
       // completed because a file was saved, while the summary records that the start was
       // cancelled.
       EXPECT_EQ(t.controller->state(), EegSessionState::completed);
       EXPECT_EQ(t.controller->savedFile(), stopped.value());
       const auto sidecar = readEegCsvSessionSidecarSync(*stopped.value());
       ASSERT_TRUE(sidecar);
       EXPECT_EQ(sidecar->summary["state"], "cancelled");
       EXPECT_EQ(sidecar->summary["startedAtUtc"], "2026-03-01T09:15:02.123456Z");
     }},
    {"TwoStopsShareOneFutureAndOneSummary",
     [](EegSessionControllerTest& t) {
       t.startRecording();
       t.source.emit(run(0, 250));
       auto first = t.controller->stopSession(Json{{"gracefulStopConfirmed", true}});
       auto second = t.controller->stopSession(Json{{"gracefulStopConfirmed", true}});
       // Compared before the loop runs, so the second call has to join the stop in progress
       // instead of beginning another.
       EXPECT_TRUE(first == second);
       t.settle();
       ASSERT_TRUE(first.isDone());
       ASSERT_FALSE(first.hasError()) << errorText(first.error());
       EXPECT_EQ(t.controller->state(), EegSessionState::completed);
       const auto sidecar = readEegCsvSessionSidecarSync(*first.value());
       EXPECT_EQ(sidecar->summary["state"], "completed");
       EXPECT_EQ(t.stop(), first.value()) << "a later stop answers the same file";
     }},
    {"StartDuringStoppingIsRefusedAndAcceptedAfterwards",
     [](EegSessionControllerTest& t) {
       t.startRecording();
       // The hold comes after the recording has started, so it is the file work of the stop that
       // waits and keeps the controller in stopping.
       t.io->hold();
       auto stopped = t.controller->stopSession(Json::object());
       t.loop.runUntilIdle();
       ASSERT_EQ(t.controller->state(), EegSessionState::stopping);
       auto refused = t.start();
       // The refusal is there as soon as start() returns, with no turn of the loop, and the
       // pending stop still finishes below.
       ASSERT_TRUE(refused.hasError());
       EXPECT_EQ(errorText(refused.error()), "Bad state: An EEG session is already active.");
       t.settle();
       ASSERT_TRUE(stopped.isDone());
       // Ids are spelled from the UTC start time. One second later the id has 091503 where the
       // first has 091502; with the clock unmoved both recordings would share one id.
       t.loop.advanceBy(1s);  // a new start gets a new session id
       t.startRecording();
       EXPECT_EQ(t.stop().has_value(), true);
     }},
    {"AnUnconfirmedGracefulStopEndsCompletedWithLoss",
     [](EegSessionControllerTest& t) {
       t.startRecording();
       // The samples run from 0 to 499 without a gap, so the false flag in the diagnostics is the
       // sole cause of the loss.
       t.source.emit(run(0, 500));
       const auto file = t.stop(Json{{"gracefulStopConfirmed", false}});
       EXPECT_EQ(t.controller->state(), EegSessionState::completedWithLoss);
       const auto sidecar = readEegCsvSessionSidecarSync(*file);
       EXPECT_EQ(sidecar->summary["state"], "completedWithLoss");
       EXPECT_EQ(sidecar->summary["knownDataLoss"], true);
     }},
    {"AFolderLookupFailureFailsTheStartIntoError",
     [](EegSessionControllerTest& t) {
       // The provider's own error reaches the caller of start() unchanged, and the state becomes
       // error, unlike a cancelled lookup, which goes back to idle.
       t.controller->setRecordingDirectoryProvider(
           [] { return Future<fs::path>::failedWith(StateError("no documents folder")); });
       auto started = t.start();
       t.settle();
       ASSERT_TRUE(started.hasError());
       EXPECT_EQ(errorText(started.error()), "Bad state: no documents folder");
       EXPECT_EQ(t.controller->state(), EegSessionState::error);
       t.controller->setRecordingDirectoryProvider(
           [&t] { return Future<fs::path>::ready(t.folder.path()); });
       t.startRecording();  // accepted after error
     }},
    {"ElapsedFreezesAtStopAndIsZeroWhileANewSessionPrepares",
     [](EegSessionControllerTest& t) {
       t.startRecording();
       t.loop.advanceBy(5s);
       EXPECT_EQ(t.controller->elapsed(), Micros(5s));
       t.stop();
       t.loop.advanceBy(3s);
       EXPECT_EQ(t.controller->elapsed(), Micros(5s));
       // The open gate holds the second session in preparing. There elapsed() has to drop the 5 s
       // of the finished session and read 0, although the new one has not started recording.
       t.folderGate.emplace();
       auto next = t.start();
       t.loop.runUntilIdle();
       EXPECT_EQ(t.controller->elapsed(), Micros(0));
       t.folderGate->complete(t.folder.path());
       t.settle();
       EXPECT_FALSE(next.hasError());
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, EegSessionLifecycleTest, ::testing::ValuesIn(kLifecycleCases),
                         [](const auto& info) { return info.param.name; });

// The start time 09:15:02.123456 on 2026-03-01 gives 20260301_091502_123456, and the same id names
// the locked channel configuration, the CSV and the band file. The band file exists even though no
// sample was emitted.
TEST_F(EegSessionControllerTest, TheSessionIdAndLockFollowTheStartTime) {
  startRecording();
  EXPECT_EQ(controller->sessionId(), "eeg_20260301_091502_123456");
  ASSERT_TRUE(controller->channelConfiguration());
  EXPECT_EQ(controller->channelConfiguration()->sessionId(), "eeg_20260301_091502_123456");
  const auto file = stop();
  ASSERT_TRUE(file);
  EXPECT_EQ(file->filename(), "eeg_20260301_091502_123456.csv");
  EXPECT_TRUE(fs::exists(folder.path() / "eeg_20260301_091502_123456_band.csv"));
}

TEST_F(EegSessionControllerTest, TheNotchReplacesTheFilterOnlyWhenItChanges) {
  // No session is running: the filter works on incoming batches from the moment the controller
  // exists, and ten samples are enough to prime it.
  source.emit(run(0, 10));
  const auto* before = &controller->acquisitionFilter();
  EXPECT_TRUE(before->channel(0).isPrimed());
  controller->setMainsNotchHz(60);
  EXPECT_EQ(&controller->acquisitionFilter(), before);
  EXPECT_TRUE(controller->acquisitionFilter().channel(0).isPrimed()) << "the same value keeps it";
  // The primed state is checked here instead of the address, because a new object may be placed
  // where the old one was. A filter with a new notch starts without history, so it is unprimed
  // until the next sample.
  controller->setMainsNotchHz(50);
  EXPECT_EQ(controller->mainsNotchHz(), 50);
  EXPECT_FALSE(controller->acquisitionFilter().channel(0).isPrimed()) << "a new, unprimed filter";
}

// Automatic markers are switched on, but the session starts without the IMU stream. The packet,
// the episode start and the event below therefore leave the figures at zero, and both sidecar
// documents report autoMarkers as false.
TEST_F(EegSessionControllerTest, WithoutTheImuStreamNothingMotionIsSubscribed) {
  controller->setAutoMarkers(true);
  startRecording(false);
  source.emit(run(0, 500));
  ImuPacket packet;
  packet.samples.resize(10);
  imuPackets.emit(packet);
  episodeStarts.emit(MotionEpisodeStart{0, 10.0});
  motionEvents.emit(MotionEvent{0, 20, 10.0, 60.0, 200, 30, 104});
  const auto file = stop();
  EXPECT_EQ(controller->motionFigures().eventCount, 0);
  EXPECT_EQ(controller->motionFigures().imuSampleCount, 0);
  const auto sidecar = readEegCsvSessionSidecarSync(*file);
  EXPECT_EQ(sidecar->metadata["motion"]["autoMarkers"], false);
  EXPECT_EQ(sidecar->summary["motion"]["autoMarkers"], false);
  // With no IMU samples there is nothing to divide by, and the fraction is written as the integer
  // 0, not 0.0.
  EXPECT_EQ(sidecar->summary["motion"]["movingFraction"].dump(), "0");
  EXPECT_EQ(sidecar->metadata["csvImu"]["expected"], false);
}

// ---- filter routing ----

struct FilterCase {
  std::string name;
  std::vector<EegSampleBatch> batches;
  // The expected restart flag of each sample, counted across batch borders; its length has to
  // equal the total number of samples.
  std::vector<bool> restarts;  // per sample, in order
};

// Makes one sample per listed index, so gaps, repeats and reversals can be written out directly.
// Without withIndex the device index is removed but the sample number stays, leaving the
// controller only the 8-bit counter to judge by.
EegSampleBatch ofIndexes(std::vector<std::uint32_t> indexes, bool startsNewSegment = false,
                         bool withIndex = true) {
  EegSampleBatch batch;
  batch.startsNewSegment = startsNewSegment;
  for (auto index : indexes) {
    EegSampleBatch one = run(index, 1);
    if (!withIndex) one.samples[0].deviceSampleIndex.reset();
    batch.samples.push_back(one.samples[0]);
  }
  return batch;
}

class EegSessionFilterRoutingTest : public EegSessionControllerTest,
                                    public ::testing::WithParamInterface<FilterCase> {};

// Runs the raw input through a second filter with the controller's default 60 Hz notch and the
// restarts the case expects. The outputs are compared exactly, so one missed or extra restart
// shows up as different values. Batches arrive during emit(), which is why the loop is not run.
TEST_P(EegSessionFilterRoutingTest, EveryBreakRestartsTheFilter) {
  const auto& c = GetParam();
  std::vector<EegSampleBatch> out;
  auto subscription = controller->filteredBatches().listen(
      [&](const EegSampleBatch& batch) { out.push_back(batch); });
  for (const auto& batch : c.batches) source.emit(batch);

  EegMultiChannelAcquisitionFilter reference(250.0, 60);
  std::size_t n = 0;
  ASSERT_EQ(out.size(), c.batches.size());
  for (std::size_t b = 0; b < out.size(); ++b) {
    EXPECT_EQ(out[b].startsNewSegment, c.batches[b].startsNewSegment);
    ASSERT_EQ(out[b].samples.size(), c.batches[b].samples.size());
    for (std::size_t i = 0; i < out[b].samples.size(); ++i, ++n) {
      const auto& in = c.batches[b].samples[i];
      const auto expected = reference.processFrame(in.eegMicrovolts, c.restarts.at(n));
      EXPECT_EQ(out[b].samples[i].eegMicrovolts, expected) << "sample " << n;
      EXPECT_EQ(out[b].samples[i].eegRawMicrovolts, in.eegMicrovolts);
      EXPECT_EQ(out[b].samples[i].deviceSampleIndex, in.deviceSampleIndex);
    }
  }
  EXPECT_EQ(n, c.restarts.size());
}

// A sample restarts the filter unless it directly follows the one before. In 0, 1, 1, 2 the
// repeated 1 restarts and 2 then follows it; in 0, 2, 1 both 2 and 1 restart. Without indexes 255
// to 0 is the normal wrap of the counter, while 0 to 2 is a gap. The very first sample has no
// predecessor and does not count as a restart.
INSTANTIATE_TEST_SUITE_P(
    Cases, EegSessionFilterRoutingTest,
    ::testing::ValuesIn(std::vector<FilterCase>{
        {"FirstSampleEverAndARunDoNotRestart",
         {ofIndexes({0, 1}), ofIndexes({2, 3})},
         {false, false, false, false}},
        {"ANewSegmentRestartsEvenWhenItsIndexContinues",
         {ofIndexes({0, 1}), ofIndexes({2, 3}, true)},
         {false, false, true, false}},
        {"ADuplicateRestarts", {ofIndexes({0, 1, 1, 2})}, {false, false, true, false}},
        {"AGapRestarts", {ofIndexes({0, 1}), ofIndexes({9, 10})}, {false, false, true, false}},
        {"AReorderingRestarts", {ofIndexes({0, 2, 1})}, {false, true, true}},
        {"WithoutIndexesTheSampleNumberDecides",
         {ofIndexes({254, 255, 0}, false, false), ofIndexes({2}, false, false)},
         {false, false, false, true}},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(EegSessionControllerTest, AnEmptyBatchPassesUnchangedAndAFilteredCopyKeepsItsRawValues) {
  std::vector<EegSampleBatch> out;
  auto subscription = controller->filteredBatches().listen(
      [&](const EegSampleBatch& batch) { out.push_back(batch); });
  EegSampleBatch empty;
  empty.receivedAtMicroseconds = 77;
  empty.startsNewSegment = true;
  source.emit(empty);
  EegSampleBatch withRaw = run(0, 1);
  // Channel 0 of this sample is 10·sin(0) = 0, so 123 can survive in the output only if the raw
  // values already present are kept and not overwritten with the filter's input.
  EegChannelValues raw{};
  raw[0] = 123.0;
  withRaw.samples[0].eegRawMicrovolts = raw;
  source.emit(withRaw);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], empty);
  EXPECT_EQ(out[1].samples[0].eegRawMicrovolts, raw);
}

// ---- recording routes: markers, motion markers, band power ----

struct MotionCase {
  std::string name;
  bool autoMarkers = true;
  // Device index of row 0. Episodes are given in device indexes and rowMarkers in row positions,
  // so with 1000 here index 1300 is row 300.
  std::uint32_t firstRecordedIndex = 0;
  std::function<void(EegSessionControllerTest&)> events;  // after 500 samples were submitted
  std::map<std::size_t, std::string> rowMarkers;          // row position -> marker field
  std::int64_t eventCount = 0;
  std::int64_t placed = 0;
  // Markers that could not go to their own row and went to the newest one; they are not included
  // in placed.
  std::int64_t fallback = 0;
};

class EegSessionMotionTest : public EegSessionControllerTest,
                             public ::testing::WithParamInterface<MotionCase> {};

// The samples are submitted and settled before the events, so the rows the episodes refer to are
// already with the recording. Rows without an entry in the case have to be empty, which also
// catches a marker written twice or on a neighbouring row.
TEST_P(EegSessionMotionTest, EpisodesBecomeMotionMarkers) {
  const auto& c = GetParam();
  controller->setAutoMarkers(c.autoMarkers);
  startRecording(true);
  source.emit(run(c.firstRecordedIndex, 500));
  settle();
  c.events(*this);
  const auto file = stop();
  ASSERT_TRUE(file);
  const auto markers = markerColumn(*file);
  for (std::size_t row = 0; row < markers.size(); ++row) {
    const auto it = c.rowMarkers.find(row);
    EXPECT_EQ(markers[row], it == c.rowMarkers.end() ? "" : it->second) << "row " << row;
  }
  EXPECT_EQ(controller->motionFigures().eventCount, c.eventCount);
  EXPECT_EQ(controller->motionFigures().markersPlaced, c.placed);
  EXPECT_EQ(controller->motionFigures().markersFallback, c.fallback);
}

// In the last case the recording covers indexes 1000 to 1499. The start at 990 has no row, so it
// goes to the newest row, 499, marked approximate; the end at 1300 has one and goes to row 300.
// That makes one placed marker and one fallback.
INSTANTIATE_TEST_SUITE_P(
    Cases, EegSessionMotionTest,
    ::testing::ValuesIn(std::vector<MotionCase>{
        {"AnAnnouncedStartIsNotWrittenAgainWhenTheEpisodeCloses",
         true,
         0,
         [](EegSessionControllerTest& t) {
           // Positions are rounded to the nearest row: 300.4 gives row 300 and 420.5 gives 421.
           // The closing event carries the same 7 as the announcement, so it adds just the end
           // marker, for two placed in total.
           t.episodeStarts.emit(MotionEpisodeStart{7, 300.4});
           t.motionEvents.emit(MotionEvent{7, 40, 300.4, 420.5, 300, 40, 104});
         },
         {{300, "MOTION_START"}, {421, "MOTION_END"}},
         1,
         2,
         0},
        {"AnEpisodeThatEndedBeforeTheFirstRecordedSampleIsIgnored",
         true,
         1000,
         [](EegSessionControllerTest& t) {
           // The episode ends at 990, before the first recorded index 1000, so it is neither
           // marked nor counted.
           t.motionEvents.emit(MotionEvent{1, 5, 900.0, 990.0, 300, 40, 104});
         },
         {},
         0,
         0,
         0},
        {"WithAutomaticMarkersOffEpisodesAreCountedOnly",
         false,
         0,
         [](EegSessionControllerTest& t) {
           // Both the announcement and the closing event arrive, yet they count as one episode and
           // leave no marker.
           t.episodeStarts.emit(MotionEpisodeStart{7, 300.0});
           t.motionEvents.emit(MotionEvent{7, 40, 300.0, 420.0, 300, 40, 104});
         },
         {},
         1,
         0,
         0},
        {"ARowNoLongerHeldGetsTheApproximateFallbackOnTheNewestRow",
         true,
         1000,
         [](EegSessionControllerTest& t) {
           // The episode began before the recording's first row.
           t.motionEvents.emit(MotionEvent{7, 40, 990.0, 1300.0, 300, 40, 104});
         },
         {{300, "MOTION_END"}, {499, "MOTION_START (approximate)"}},
         1,
         1,
         1},
    }),
    [](const auto& info) { return info.param.name; });

TEST_F(EegSessionControllerTest, The501stEpisodeIsCountedButNotListed) {
  startRecording(true);
  controller->setAutoMarkers(false);
  source.emit(run(0, 250));
  for (std::uint32_t i = 0; i < 501; ++i) {
    // Each episode spans IMU samples i·10 to i·10+4 with both ends included, which is 5 samples.
    // The total of 501·5 = 2505 shows that the episode beyond the 500-entry list still adds to the
    // sums.
    motionEvents.emit(MotionEvent{i * 10, i * 10 + 4, 10.0, 20.0, 300, 40, 104});
  }
  const auto file = stop();
  const auto sidecar = readEegCsvSessionSidecarSync(*file);
  EXPECT_EQ(sidecar->summary["motion"]["eventCount"], 501);
  EXPECT_EQ(sidecar->summary["motion"]["events"].size(), 500u);
  EXPECT_EQ(sidecar->summary["motion"]["movingSampleCount"], 501 * 5);
}

TEST_F(EegSessionControllerTest, OperatorMarkersLandOnTheNewestRowAndBatteryIsWatched) {
  power = PowerStatus::make(80, 4000, PowerSource::battery, 0, kStart);
  startRecording(false);
  source.emit(run(0, 100));
  ASSERT_TRUE(controller->waveformStore().addMarker("Eyes closed"));
  // The 71 % reading is replaced before the next batch is emitted, so it can become the minimum
  // only if the controller reads the power while time advances. The 75 % reading set afterwards is
  // the one found at the stop.
  power = PowerStatus::make(71, 3900, PowerSource::battery, 0, kStart + 1s);
  loop.advanceBy(1s);
  power = PowerStatus::make(75, 3950, PowerSource::battery, 0, kStart + 2s);
  source.emit(run(100, 100));
  const auto file = stop();
  const auto markers = markerColumn(*file);
  ASSERT_EQ(markers.size(), 200u);
  // 100 rows existed when the marker was added, so the newest was row 99; the later batch does not
  // move it.
  EXPECT_EQ(markers[99], "Eyes closed");
  const auto sidecar = readEegCsvSessionSidecarSync(*file);
  EXPECT_EQ(sidecar->summary["power"]["minPercent"], 71);
  EXPECT_EQ(sidecar->summary["power"]["atEnd"]["percent"], 75);
  EXPECT_EQ(sidecar->summary["power"]["atEnd"]["receivedAt"], "2026-03-01T09:15:04.123456Z");
  EXPECT_EQ(sidecar->summary["power"]["atEndStale"], false);
}

TEST_F(EegSessionControllerTest, ARefusedBatchIsCountedAndMakesTheLoss) {
  startRecording(false);
  source.emit(run(0, 100));
  // More than 30 s of samples at once are dropped whole by the writer.
  source.emit(run(100, 7600));
  const auto file = stop();
  // Failures count batches, not samples: 7600 samples at 250 Hz are 30.4 s, just over the limit,
  // and add 1. The first batch of 100 was accepted.
  EXPECT_EQ(controller->recordingSubmitFailureCount(), 1);
  EXPECT_EQ(controller->state(), EegSessionState::completedWithLoss);
  const auto sidecar = readEegCsvSessionSidecarSync(*file);
  EXPECT_EQ(sidecar->summary["recordingSubmitFailureCount"], 1);
}

TEST_F(EegSessionControllerTest, DisposeDuringARecordingStillSavesIt) {
  startRecording(false);
  source.emit(run(0, 300));
  controller->dispose();
  // Taken after dispose(), so a notification sent by dispose() itself would not matter; what
  // counts is that finishing the file sends none.
  const int before = notifications;
  settle();
  EXPECT_EQ(notifications, before) << "the stop goes on without notifying";
  EXPECT_TRUE(fs::exists(folder.path() / "eeg_20260301_091502_123456.csv"));
  EXPECT_TRUE(controller->waveformStore().isDisposed());
  auto refused = start();
  EXPECT_TRUE(refused.hasError());
}

}  // namespace
}  // namespace sm

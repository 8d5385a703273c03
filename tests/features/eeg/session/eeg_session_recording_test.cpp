// A whole recording on the manual loop: the simulated headset streams through the real device
// controller, motion monitor and session controller for a minute of virtual time, with a gap on
// the air, a dropped link that reconnects by itself, a head turn and three operator markers; the
// stop answers the saved CSV, and the files on disk are checked against the row grid.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "bluetooth/ble_transport.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/log.h"
#include "core/service_registry.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/recording/eeg_band_power_csv_writer.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "features/eeg/session/eeg_session_controller.h"
#include "features/imu/motion_monitor.h"
#include "l10n/app_locale_controller.h"
#include "support/manual_event_loop.h"
#include "support/simulated_headset.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::SimulatedHeadset;
using testing::SimulatedHeadsetOptions;

// A head turn from IMU sample 2000 to 2029 (about 20 s into the stream at 100 Hz).
std::array<std::int16_t, 6> headTurn(std::uint32_t index) {
  // Alters one channel of thirty samples, which is 0.3 s at 100 Hz, and leaves the others as the
  // simulator gives them. The test expects one motion start and one motion end, so the altered
  // samples have to stay in a single run.
  auto values = SimulatedHeadset::imuValuesFor(index);
  if (index >= 2000 && index < 2030) values[3] = 20000;
  return values;
}

// The two CSV columns that the test compares: the second field and the last one.
struct CsvRow {
  double elapsedMs = 0;
  std::string marker;
};

// Splits the whole file at line feeds. A line feed at the very end adds no empty last line, so the
// line counts taken from the result hold.
std::vector<std::string> fileLines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(readFileBytes(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Keeps the sample rows, so that the index in the result is the row number on the grid. The marker
// is what follows the last comma; the labels placed by this test therefore contain no comma.
std::vector<CsvRow> dataRows(const fs::path& csv) {
  std::vector<CsvRow> rows;
  for (const auto& line : fileLines(csv)) {
    // rfind with position 0 can match at the start of the line alone, so it works as a starts-with
    // test.
    if (line.empty() || line[0] == '#' || line.rfind("timestamp_utc", 0) == 0) continue;
    const auto first = line.find(',');
    const auto second = line.find(',', first + 1);
    // For the line "t,8.0,5,x" the commas found are at 1 and 5, so three characters from position
    // 2 give "8.0"; the last comma is at 7 and leaves "x". Text that is not a number makes stod
    // throw, which fails the test.
    rows.push_back(
        {std::stod(line.substr(first + 1, second - first - 1)), line.substr(line.rfind(',') + 1)});
  }
  return rows;
}

// Returns the names in the object's own iteration order. The key checks below depend on that being
// the order of writing, as their lists are not alphabetical.
std::vector<std::string> keys(const Json& object) {
  std::vector<std::string> names;
  for (auto it = object.begin(); it != object.end(); ++it) names.push_back(it.key());
  return names;
}

// Puts process-wide services in place for one test and takes them away again afterwards. A test
// calls build first, then drives the controller and moves virtual time with the loop; what it
// starts makes progress while the loop advances.
class EegSessionRecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceRegistry::instance().put(std::make_shared<AppLocaleController>(AppLanguage::en));
    // The sink writes into this fixture's member, so the earlier sink is kept here and has to be
    // back before the fixture is destroyed.
    previousSink_ = setLogSink([this](const std::string& line) { logs.push_back(line); });
    Executors::setIo(std::make_shared<InlineExecutor>());
    Executors::setBackground(std::make_shared<InlineExecutor>());
  }

  // Closes the controller, lets a minute of virtual time pass so that pending work can end, and
  // then gives up the fixture's reference. If the weak pointer is still alive after that,
  // something else owns the controller. A test that did not call build has nothing to close.
  void TearDown() override {
    if (controller) {
      controller->onClose();
      loop.advanceBy(60s);
      std::weak_ptr<EegBleController> weak = controller;
      controller.reset();
      EXPECT_TRUE(weak.expired()) << "a coroutine still holds the controller";
    }
    // Comes after the controller is released, so that its closing work still meets the executors
    // and the log sink that SetUp installed.
    Executors::setIo(nullptr);
    Executors::setBackground(nullptr);
    setLogSink(previousSink_);
    ServiceRegistry::instance().remove<AppLocaleController>();
  }

  // Wires headset, transport and controller together and waits 100 ms for onInit. The recording
  // directory is set last, through the session controller, and has to be in place before a
  // measurement starts.
  void build(SimulatedHeadsetOptions options) {
    headset = std::make_shared<SimulatedHeadset>(std::move(options));
    transport = std::make_shared<PluginBleTransport>(std::shared_ptr<BleClient>(headset));
    controller = EegBleController::create({transport, {}, makeEegSessionController});
    controller->onInit();
    loop.advanceBy(100ms);
    // The controller hands out its session controller by a more general type; the cast reaches the
    // concrete one that makeEegSessionController creates. The pointer is borrowed and ends with
    // the controller.
    session = dynamic_cast<EegSessionController*>(&controller->sessionController());
    ASSERT_NE(session, nullptr);
    session->setRecordingDirectoryProvider(
        [this] { return Future<fs::path>::ready(folder.path()); });
  }

  // Members are destroyed in reverse order, so the loop and the temporary folder outlive the
  // headset, the transport and the controller declared after them.
  testing::ManualEventLoop loop;
  testing::TempDir folder;
  std::shared_ptr<SimulatedHeadset> headset;
  std::shared_ptr<PluginBleTransport> transport;
  std::shared_ptr<EegBleController> controller;
  EegSessionController* session = nullptr;
  std::vector<std::string> logs;

 private:
  LogSink previousSink_;
};

// Counted from the call to startMeasurement, the markers are placed at 10, 25 and 41 s, the
// samples are skipped at 15 s, the link drops at 31 s and the stop comes at 60 s. The expected row
// times below follow from this schedule, so a changed advance has to be carried over to them.
TEST_F(EegSessionRecordingTest, AMinuteWithAGapAReconnectAHeadTurnAndThreeMarkers) {
  SimulatedHeadsetOptions options;
  options.imuValues = headTurn;
  build(std::move(options));
  controller->connectToDevice(
      {headset->deviceId(), headset->options().advertisedName, headset->options().rssi});
  loop.advanceBy(2s);
  ASSERT_EQ(controller->stage().get(), EegBleStage::ready);
  // The IMU is switched on before the measurement, because the motion markers checked at the end
  // come from its samples.
  auto imuOn = controller->setImuEnabled();
  loop.advanceBy(100ms);
  ASSERT_FALSE(imuOn.hasError());

  auto started = controller->startMeasurement(EegChannelConfiguration::defaultMontage(),
                                              EegSessionInfo{"P01", "30", "eyes open"});
  loop.advanceBy(1s);
  // A result is read in a fixed order: done, then free of error, then its value. If it is not done
  // yet, the virtual time given was too short.
  ASSERT_TRUE(started.isDone());
  ASSERT_FALSE(started.hasError()) << errorText(started.error());
  ASSERT_EQ(session->state(), EegSessionState::recording);

  // A marker goes on the row of the newest sample received when it is placed.
  std::vector<std::uint32_t> markerIndexes;
  // The loop does not advance between placing the marker and reading the index, so no new sample
  // can arrive and both refer to the same row.
  const auto mark = [&](const std::string& label) {
    ASSERT_TRUE(session->waveformStore().addMarker(label));
    markerIndexes.push_back(*session->waveformStore().latestDeviceSampleIndex());
  };

  loop.advanceBy(9s);
  mark("Eyes closed");
  loop.advanceBy(5s);
  // Fifty samples on the 4 ms grid make a hole of 200 ms.
  headset->skipSamples(50);  // lost on the air
  loop.advanceBy(10s);
  mark("Task start");
  loop.advanceBy(6s);
  // Nothing below asks for a new connection, so the streaming stage ten seconds later has to come
  // from the controller's own retry.
  headset->dropLink();
  loop.advanceBy(10s);
  ASSERT_EQ(controller->stage().get(), EegBleStage::streaming) << "reconnected by itself";
  mark("Task end");
  loop.advanceBy(19s);

  auto stopped = controller->stopMeasurement();
  loop.advanceBy(5s);
  ASSERT_TRUE(stopped.isDone());
  ASSERT_FALSE(stopped.hasError()) << errorText(stopped.error());
  const std::optional<fs::path> csv = stopped.value();
  ASSERT_TRUE(csv);
  EXPECT_EQ(csv->filename(), *session->sessionId() + ".csv");
  EXPECT_EQ(session->state(), EegSessionState::completedWithLoss);

  // The row grid: one row per device sample index, every row on the 4 ms grid.
  const auto rows = dataRows(*csv);
  // Indexes start at 0, so the next index equals the number of samples: if it is 15000, the rows
  // run from 0 to 14999. Lost samples count too, since they have rows of their own.
  EXPECT_EQ(static_cast<std::int64_t>(rows.size()),
            static_cast<std::int64_t>(headset->nextSampleIndex()))
      << "the grid is completed to the device's last sample";
  // Row 3 must read 12 ms. The fatal assertion stops at the first row off the grid, where a plain
  // expectation would report thousands of them.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    ASSERT_DOUBLE_EQ(rows[k].elapsedMs, 4.0 * static_cast<double>(k)) << "row " << k;
  }
  std::vector<std::size_t> gapRows, resumeRows, reconnectRows, motionStartRows, motionEndRows;
  std::map<std::string, std::size_t> markerRows;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    // The cell is searched for each text, not compared as a whole, so other text beside a marker
    // does no harm. Rows are visited in ascending order, which makes the first entry of each list
    // the earliest.
    const auto& m = rows[k].marker;
    if (m.find("SYSTEM_DATA_GAP") != std::string::npos) gapRows.push_back(k);
    if (m.find("SYSTEM_DATA_RESUME") != std::string::npos) resumeRows.push_back(k);
    if (m.find("SYSTEM_RECONNECT") != std::string::npos) reconnectRows.push_back(k);
    if (m.find("MOTION_START") != std::string::npos) motionStartRows.push_back(k);
    if (m.find("MOTION_END") != std::string::npos) motionEndRows.push_back(k);
    for (const char* label : {"Eyes closed", "Task start", "Task end"}) {
      if (m.find(label) != std::string::npos) markerRows[label] = k;
    }
  }
  ASSERT_FALSE(gapRows.empty());
  // The samples were skipped 15 s after the start call, so the row may lie between 14 and 16 s.
  // The later link drop can bring a gap of its own, which is why the number of gap rows is left
  // open.
  EXPECT_NEAR(rows[gapRows[0]].elapsedMs, 14000.0 + 1000.0, 1000.0);
  ASSERT_FALSE(resumeRows.empty());
  // If the gap begins at row 3750 (15000 ms), rows 3750 to 3799 are filled in and the resume
  // stands on row 3800.
  EXPECT_EQ(resumeRows[0], gapRows[0] + 50) << "50 interpolated rows, then the resume";
  ASSERT_EQ(reconnectRows.size(), 1u);
  // The link dropped at 31 s; the wider margin of 3 s leaves room for the time it takes to
  // reconnect.
  EXPECT_NEAR(rows[reconnectRows[0]].elapsedMs, 30000.0 + 1000.0, 3000.0);
  EXPECT_EQ(motionStartRows.size(), 1u);
  EXPECT_EQ(motionEndRows.size(), 1u);
  ASSERT_EQ(markerRows.size(), 3u);
  const char* labels[] = {"Eyes closed", "Task start", "Task end"};
  for (std::size_t i = 0; i < 3; ++i) {
    // The labels are listed in the order they were placed, to match markerIndexes. The size check
    // above matters here, since looking up an absent label would insert it with row 0.
    EXPECT_EQ(markerRows[labels[i]], markerIndexes[i]) << labels[i];
  }

  // The side file: the metadata's keys first in their order, then the writer's; the summary
  // with the outage figures.
  const auto sidecar = readEegCsvSessionSidecarSync(*csv);
  ASSERT_TRUE(sidecar);
  const auto metadataKeys = keys(sidecar->metadata);
  const std::vector<std::string> expectedMetadataKeys = {
      "schemaVersion", "kind",          "sessionId",          "appVersion",
      "startedAtUtc",  "device",        "deviceNegotiation",  "sessionInfo",
      "imu",           "motion",        "powerStatusAtStart", "channelConfiguration",
      "reference",     "scale",         "transport",          "acquisitionFilter",
      "analysis",      "signalQuality", "topography",         "timing",
      "notices"};
  // Makes sure there are at least the 21 listed keys before an iterator is moved that far. Keys
  // added after them are accepted; a new key among them means changing both the list and the
  // number.
  ASSERT_GE(metadataKeys.size(), expectedMetadataKeys.size());
  EXPECT_EQ(std::vector<std::string>(metadataKeys.begin(), metadataKeys.begin() + 21),
            expectedMetadataKeys);
  EXPECT_EQ(sidecar->metadata["motion"]["autoMarkers"], true);
  EXPECT_EQ(sidecar->metadata["powerStatusAtStart"]["percent"], 80);
  const Json& summary = sidecar->summary;
  const std::vector<std::string> expectedSummaryKeys = {"state",
                                                        "sessionId",
                                                        "startedAtUtc",
                                                        "endedAtUtc",
                                                        "durationMicroseconds",
                                                        "channelConfiguration",
                                                        "device",
                                                        "sessionInfo",
                                                        "imu",
                                                        "power",
                                                        "motion",
                                                        "acquisitionDiagnostics",
                                                        "recordingSubmitFailureCount",
                                                        "knownDataLoss",
                                                        "nonDiagnosticNotice"};
  const auto summaryKeys = keys(summary);
  ASSERT_GE(summaryKeys.size(), expectedSummaryKeys.size());
  EXPECT_EQ(std::vector<std::string>(summaryKeys.begin(), summaryKeys.begin() + 15),
            expectedSummaryKeys);
  EXPECT_EQ(summary["state"], "completedWithLoss");
  EXPECT_EQ(summary["knownDataLoss"], true);
  EXPECT_EQ(summary["acquisitionDiagnostics"]["unexpectedDisconnectCount"], 1);
  // Fifty samples were skipped on purpose; the link outage may add to them, so this is a lower
  // bound.
  EXPECT_GE(summary["acquisitionDiagnostics"]["missedSampleCount"].get<std::int64_t>(), 50);
  EXPECT_EQ(summary["acquisitionDiagnostics"]["gracefulStopConfirmed"], true);
  EXPECT_GE(summary["writerDiagnostics"]["insertedMissingSampleCount"].get<std::int64_t>(), 50);
  EXPECT_EQ(summary["motion"]["eventCount"], 1);
  // One turn gives a start and an end marker. Either may count as placed or as fallback, so the
  // sum is what is fixed.
  EXPECT_EQ(summary["motion"]["markersPlaced"].get<int>() +
                summary["motion"]["markersFallback"].get<int>(),
            2);
  // The age was given as the text "30" and comes back as a number.
  EXPECT_EQ(summary["sessionInfo"]["age"], 30);

  // The band-power file: a row a second once the Welch window is full, times ascending.
  const auto bandLines = fileLines(eegBandPowerFileFor(*csv));
  ASSERT_GE(bandLines.size(), 2u);
  EXPECT_EQ(bandLines[0].rfind(
                "# band_power=relative_percent; window_s=8; hop_s=1; channels=CH1:Fp1 ", 0),
            0u);
  EXPECT_EQ(bandLines[1].rfind("timestamp_utc,elapsed_ms,ch1_delta_pct,", 0), 0u);
  // Two lines are the description and the column names. Of 60 s, the first 8 fill the window,
  // leaving about 52 rows at best; the bound of 30 allows for the gap and the outage.
  EXPECT_GE(bandLines.size() - 2, 30u);
  // Below any valid time, so a first row at 0 ms would pass too. The comparison is strict and
  // rejects a repeated time.
  double previous = -1;
  for (std::size_t i = 2; i < bandLines.size(); ++i) {
    const auto first = bandLines[i].find(',');
    const double elapsed =
        std::stod(bandLines[i].substr(first + 1, bandLines[i].find(',', first + 1) - first - 1));
    EXPECT_GT(elapsed, previous);
    previous = elapsed;
  }
}

}  // namespace
}  // namespace sm

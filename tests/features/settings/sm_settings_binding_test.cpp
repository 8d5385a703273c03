// The settings binding over a real session controller and motion monitor on the manual loop:
// held back while a recording runs, applied once its stop has begun, updateConfig only on a real
// change, the first load's edits kept, and the folder lookup that outlives dispose().
#include "features/settings/sm_settings_binding.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/executor.h"
#include "core/file_io.h"
#include "core/known_folders.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "features/eeg/session/eeg_session_controller.h"
#include "features/imu/motion_monitor.h"
#include "support/held_executor.h"
#include "support/manual_event_loop.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

// The requested and applied masks agree, so a recording starts with the same eight mask bits on
// both sides.
EegDeviceNegotiation negotiated() {
  EegDeviceNegotiation negotiation;
  negotiation.mode = EegProtocolMode::negotiated;
  negotiation.requestedChannelMask = 0xFF;
  negotiation.appliedChannelMask = 0xFF;
  negotiation.deviceInfo =
      EegDeviceInfo{3, "1.4.2", 250, 8, 24.0, 4500, 0xFF, EegDeviceConfigurationStatus::ok};
  return negotiation;
}

// Wires one session controller, one motion monitor and one settings store together. Nothing queued
// on the loop runs until a helper calls runUntilIdle(), so each test decides when a load, save,
// start or stop moves on.
class SmSettingsBindingTest : public ::testing::Test {
 protected:
  SmSettingsBindingTest() {
    // The folders and executors are process-wide, so they are replaced before the session is
    // created and put back in the destructor.
    KnownFolders::install(std::make_shared<FixedKnownFolders>(dir_.path()));
    Executors::setIo(io_);
    Executors::setBackground(std::make_shared<InlineExecutor>());
    EegSessionController::Inputs inputs{
        batches_, imuPackets_, &monitor_->events(), &monitor_->episodeStarts(), nullptr, monitor_};
    session_ = EegSessionController::create(std::move(inputs));
    // Tests read this count as the number of times the monitor took a new configuration.
    monitorChanges_ = monitor_->addListener([this] { ++monitorUpdates_; });
  }
  ~SmSettingsBindingTest() override {
    // The binding goes first, while the session and monitor it acts on are still usable. A test
    // that has disposed it already makes this the second call.
    if (binding_) binding_->dispose();
    session_->dispose();
    monitor_->dispose();
    // A test may end with file work still held. It is let go and the loop drained while the
    // executors are still installed.
    io_->release();
    loop_.runUntilIdle();
    Executors::setIo(nullptr);
    Executors::setBackground(nullptr);
    KnownFolders::install(nullptr);
  }

  // Kept out of the constructor so a test can start a load before the binding exists.
  void bind() { binding_ = SmSettingsBinding::create(session_, monitor_, store_); }
  // The changes are captured by value because the store may apply the function again later, on top
  // of a value it has just loaded.
  void edit(const SmSettings::Changes& changes) {
    (void)store_->edit([changes](const SmSettings& s) { return s.copyWith(changes); });
    loop_.runUntilIdle();
  }
  // Returns void because ASSERT macros need it. A fatal failure leaves this helper but not the
  // calling test.
  void startRecording() {
    auto started = session_->startSession(EegChannelConfiguration::defaultMontage(),
                                          Json{{"name", "Sermelique EEG 01"}}, negotiated(),
                                          std::nullopt, true, EegSessionInfo{"P01", "30", ""}, 0);
    loop_.runUntilIdle();
    ASSERT_TRUE(started.isDone());
    ASSERT_FALSE(started.hasError()) << errorText(started.error());
    ASSERT_EQ(session_->state(), EegSessionState::recording);
  }
  // Uses EXPECT since it has to return a value. An empty path means that the stop did not finish,
  // failed or gave no file, so callers can tell it from a saved recording.
  fs::path stopRecording() {
    auto stopped = session_->stopSession(Json::object());
    loop_.runUntilIdle();
    EXPECT_TRUE(stopped.isDone());
    EXPECT_FALSE(stopped.hasError());
    return stopped.isDone() && !stopped.hasError() ? stopped.value().value_or(fs::path())
                                                   : fs::path();
  }
  fs::path settingsFile() const {
    return dir_.path() / "Documents" / "Sermelique" / "settings.json";
  }

  testing::TempDir dir_;
  testing::ManualEventLoop loop_;
  // Shared by the store and the session through Executors. The first-load test holds it so that
  // the file read cannot finish early.
  std::shared_ptr<testing::HeldInlineExecutor> io_ =
      std::make_shared<testing::HeldInlineExecutor>();
  EventStream<EegSampleBatch> batches_;
  EventStream<ImuPacket> imuPackets_;
  // Must stay below imuPackets_, which its initialiser uses.
  std::shared_ptr<MotionMonitor> monitor_ = std::make_shared<MotionMonitor>(imuPackets_);
  std::shared_ptr<EegSessionController> session_;
  std::shared_ptr<SmSettingsStore> store_ = std::make_shared<SmSettingsStore>();
  // Null until bind() is called, which is why the destructor tests it.
  std::shared_ptr<SmSettingsBinding> binding_;
  Subscription monitorChanges_;
  int monitorUpdates_ = 0;
};

// The defaults of 60 Hz, 120 milli-g and automatic markers on must stay in force while the
// recording runs, although the store already holds the new values.
TEST_F(SmSettingsBindingTest, ChangesDuringARecordingWaitForItsStop) {
  bind();
  startRecording();
  // The address identifies the filter object, so a replacement shows even if its settings were
  // equal.
  const auto* filterDuringRecording = &session_->acquisitionFilter();

  edit({.motionAccelThresholdMilliG = 300.0, .motionAutoMarkers = false, .mainsNotchHz = 50});
  EXPECT_TRUE(binding_->isPending());
  EXPECT_EQ(session_->mainsNotchHz(), 60);
  EXPECT_EQ(&session_->acquisitionFilter(), filterDuringRecording) << "the running filter stays";
  EXPECT_TRUE(session_->autoMarkers());
  EXPECT_EQ(session_->motionConfig().accelThresholdMilliG, 120.0);
  EXPECT_EQ(monitorUpdates_, 0);

  const fs::path saved = stopRecording();
  EXPECT_FALSE(binding_->isPending());
  EXPECT_EQ(session_->mainsNotchHz(), 50);
  EXPECT_FALSE(session_->autoMarkers());
  EXPECT_EQ(session_->motionConfig().accelThresholdMilliG, 300.0);
  EXPECT_EQ(monitor_->config().accelThresholdMilliG, 300.0);
  // The three waiting changes reach the monitor as one update, not one for each field.
  EXPECT_EQ(monitorUpdates_, 1);

  // The summary describes the recording as it ran, not the settings that waited for its end.
  ASSERT_FALSE(saved.empty());
  const auto sidecar = readEegCsvSessionSidecarSync(saved);
  ASSERT_TRUE(sidecar);
  // The session's own flag is false by now, but the file keeps the value that was in force while
  // samples were recorded.
  EXPECT_EQ(sidecar->summary["motion"]["autoMarkers"], true);
}

// The steps build on each other, since the store and monitor are not reset between them.
TEST_F(SmSettingsBindingTest, TheMonitorIsRebuiltOnlyForAConfigurationThatDiffers) {
  bind();
  EXPECT_EQ(monitorUpdates_, 0) << "the defaults already match the monitor";
  struct Step {
    const char* what;
    SmSettings::Changes changes;
    // A running total: the notch step expects 2 because the two earlier threshold changes are
    // still counted.
    int monitorUpdates;  // after this step
    bool filterReplaced;
  };
  // A gyroscope threshold of 1.0 is raised to 5.0, which differs from the default 25.0 and so
  // updates the monitor once. Giving 5.0 next changes nothing, because the comparison is made on
  // the clamped value.
  const Step steps[] = {
      {"quick-marker labels only", {.quickMarkerLabels = std::vector<std::string>{"A"}}, 0, false},
      {"automatic markers only", {.motionAutoMarkers = false}, 0, false},
      {"the same threshold given again", {.motionAccelThresholdMilliG = 120.0}, 0, false},
      {"a new accelerometer threshold", {.motionAccelThresholdMilliG = 150.0}, 1, false},
      {"a threshold below the limit twice", {.motionGyroThresholdDps = 1.0}, 2, false},
      {"the clamped value again", {.motionGyroThresholdDps = 5.0}, 2, false},
      {"a new notch", {.mainsNotchHz = 0}, 2, true},
  };
  for (const Step& step : steps) {
    // Taken again for every step, so the check concerns this edit alone.
    const auto* filter = &session_->acquisitionFilter();
    edit(step.changes);
    EXPECT_EQ(monitorUpdates_, step.monitorUpdates) << step.what;
    EXPECT_EQ(&session_->acquisitionFilter() != filter, step.filterReplaced) << step.what;
    EXPECT_EQ(session_->motionConfig(), store_->value().motionConfig()) << step.what;
    EXPECT_EQ(session_->autoMarkers(), store_->value().motionAutoMarkers) << step.what;
  }
  EXPECT_EQ(session_->mainsNotchHz(), 0);
  EXPECT_EQ(monitor_->config().gyroThresholdDps, 5.0);
}

// The file says 50 Hz and 300 milli-g, and the edit made during the load says 0 Hz. Afterwards the
// notch must come from the edit and the threshold from the file.
TEST_F(SmSettingsBindingTest, AnEditDuringTheFirstLoadSurvivesIt) {
  fs::create_directories(settingsFile().parent_path());
  SmSettings stored;
  stored.mainsNotchHz = 50;
  stored.motionAccelThresholdMilliG = 300.0;
  writeFileInPlace(settingsFile(), toPrettyJson(Json{{"kind", "sermelique.settings"},
                                                     {"settings", stored.toJson()}}));

  // Held before load() is called; otherwise the read could finish before the edit is made.
  io_->hold();
  auto loading = store_->load();
  bind();
  // edit() drains the loop, but the read is still held, so this change lands on the defaults
  // first.
  edit({.mainsNotchHz = 0});
  EXPECT_EQ(session_->mainsNotchHz(), 0) << "the edit is shown at once";

  io_->release();
  loop_.runUntilIdle();
  ASSERT_TRUE(loading.isDone());
  EXPECT_EQ(session_->mainsNotchHz(), 0) << "the loaded value did not replace the edit";
  // Shows that the file was really read; without it, the notch check alone would also pass if the
  // load had been lost.
  EXPECT_EQ(session_->motionConfig().accelThresholdMilliG, 300.0);
  EXPECT_EQ(monitor_->config().accelThresholdMilliG, 300.0);
}

// Disposing the binding stops notch changes from reaching the session, yet the folder is still
// looked up in the store when a recording starts. A folder chosen after dispose() therefore
// applies to the next recording.
TEST_F(SmSettingsBindingTest, AfterDisposeOnlyTheRecordingFolderFollowsTheStore) {
  bind();
  binding_->dispose();
  const fs::path custom = dir_.path() / "custom" / "eeg";
  // Starts from the current value so that the whole-value update changes just the two fields set
  // here.
  SmSettings next = store_->value();
  next.recordingDirectory = custom.string();
  next.mainsNotchHz = 50;
  (void)store_->update(next);
  loop_.runUntilIdle();
  EXPECT_EQ(session_->mainsNotchHz(), 60);

  startRecording();
  const fs::path saved = stopRecording();
  EXPECT_EQ(saved.parent_path(), custom);

  // A folder of only spaces is none: the default EEG folder again.
  next.recordingDirectory = "   ";
  (void)store_->update(next);
  loop_.runUntilIdle();
  // The same session records a second time, so the folder is looked up for each start and not kept
  // from the first.
  startRecording();
  EXPECT_EQ(stopRecording().parent_path(), dir_.path() / "Documents" / "Sermelique" / "EEG");
}

}  // namespace
}  // namespace sm

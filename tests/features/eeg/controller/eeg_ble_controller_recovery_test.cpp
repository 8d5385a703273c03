// Supervision and automatic recovery of the EEG device controller, against the simulated headset
// on virtual time.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/log.h"
#include "core/service_registry.h"
#include "features/eeg/controller/eeg_acquisition_keep_alive.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "l10n/app_locale_controller.h"
#include "support/eeg_controller_doubles.h"
#include "support/eeg_controller_fixture.h"
#include "support/manual_event_loop.h"
#include "support/simulated_headset.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using testing::BleOperation;
using testing::EegControllerDoubles;
using ::testing::HasSubstr;
using testing::ManualEventLoop;
using testing::SimulatedHeadset;
using testing::SimulatedHeadsetOptions;
using ::testing::StartsWith;

// kExhausted closes an error message, below the last failure; kStopped opens one, above the
// timeout that caused it. Both are compared word for word.
constexpr std::string_view kExhausted = "Automatic reconnect attempts exhausted.";
constexpr std::string_view kStopped =
    "Automatic reconnect stopped: a previous BLE operation did not finish.";

class EegBleControllerRecoveryTest : public testing::EegControllerFixture {
 protected:
  // The timer baseline is taken before a connection exists. Tests compare against it after a
  // recovery or a stop to show that no timer was left behind.
  void build(SimulatedHeadsetOptions options = {}) {
    makeController(std::move(options));
    idleTimerCount = loop.activeTimerCount();
  }

  // Two virtual seconds cover the whole connect. A failed ASSERT here returns from this helper
  // only, so the test body runs on after it.
  void connect() {
    controller->connectToDevice(headsetRecord());
    loop.advanceBy(2s);
    ASSERT_EQ(controller->stage().get(), EegBleStage::ready);
  }

  // Starts a preview stream and runs until data flows.
  void startStreaming() {
    controller->startStream();
    loop.advanceBy(1s);
    ASSERT_EQ(controller->stage().get(), EegBleStage::streaming);
  }

  // Counts log lines that begin with prefix: rfind with position 0 can match at the start and
  // nowhere else. A prefix that ends after the source name also counts lines whose reason differs.
  int count(std::string_view prefix) const {
    return static_cast<int>(std::count_if(logs.begin(), logs.end(), [&](const std::string& line) {
      return line.rfind(prefix, 0) == 0;
    }));
  }

  std::size_t idleTimerCount = 0;
};

TEST_F(EegBleControllerRecoveryTest, ALinkLostWhileReadyIsRestoredAfterTheCleanUpAndThePause) {
  build();
  connect();
  headset->dropLink(std::string("Device disconnected"));
  loop.runUntilIdle();
  EXPECT_EQ(controller->stage().get(), EegBleStage::reconnecting);
  // The attempt is counted as soon as the drop is handled, before its connect call is made. It
  // reads 1 while the connect count below is still 1 from the first connection.
  EXPECT_EQ(controller->reconnectAttempt().get(), 1);
  EXPECT_EQ(controller->lastRecoveryReason().get(), "Device disconnected");
  EXPECT_EQ(controller->errorMessage().get(), "Device disconnected");
  EXPECT_EQ(controller->unexpectedDisconnectCount().get(), 1);
  EXPECT_EQ(controller->lastRecoveryTrigger().get(), "platform-link-event");
  EXPECT_EQ(controller->lastDisconnectReason().get(), "Device disconnected");
  EXPECT_EQ(count("EEG recovery trigger: source=platform-link-event, reason=Device disconnected, "
                  "stage=ready, rawSilenceMs=0"),
            1);

  // The clean-up releases the old link; the first try waits for the 1 s pause.
  loop.advanceBy(900ms);
  EXPECT_FALSE(controller->isConnected());
  EXPECT_EQ(headset->callCount(BleOperation::connect), 1);
  loop.advanceBy(2s);
  EXPECT_EQ(headset->callCount(BleOperation::connect), 2);
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
  EXPECT_TRUE(controller->isConnected());
  EXPECT_EQ(controller->reconnectAttempt().get(), 0) << "no stream wanted: the count returns";
  EXPECT_EQ(controller->lastRecoveryReason().get(), "");
  EXPECT_FALSE(controller->isRecovering());
  EXPECT_TRUE(controller->hasSermeliqueService());
  EXPECT_EQ(loop.activeTimerCount(), idleTimerCount);
}

// Records the platform calls of the keep-alive binding.
class RecordingKeepAlive final : public PlatformAcquisitionKeepAlive {
 public:
  Future<void> invoke(std::string_view method) const override {
    calls.emplace_back(method);
    return Future<void>::ready();
  }
  mutable std::vector<std::string> calls;
};

TEST_F(EegBleControllerRecoveryTest, ARecoveryWithoutAWantedStreamKeepsNothingAlive) {
  build();
  auto bridge = std::make_shared<RecordingKeepAlive>();
  EegAcquisitionKeepAliveBinding binding(controller, bridge);
  connect();
  headset->dropLink();
  loop.advanceBy(3s);
  ASSERT_EQ(controller->stage().get(), EegBleStage::ready);
  // Not even stopKeepAlive is expected: reconnecting with no stream wanted does not switch the
  // binding on, so there is nothing to switch off.
  EXPECT_TRUE(bridge->calls.empty());
  binding.dispose();
  EXPECT_TRUE(bridge->calls.empty());
}

TEST_F(EegBleControllerRecoveryTest, ADropDuringATryFailsThatTryAndTheSameAttemptTriesAgain) {
  build();
  connect();
  headset->dropLink();
  loop.runUntilIdle();
  // Set after the drop, so the first connection's discovery went through and the try's discovery
  // is the one that hangs. At 1100 ms the 1 s pause is over and the try has got as far as
  // discovering.
  headset->hangCalls(BleOperation::discoverServices);
  loop.advanceBy(1100ms);
  ASSERT_EQ(controller->stage().get(), EegBleStage::discovering);
  headset->dropLink();
  loop.runUntilIdle();
  EXPECT_EQ(controller->stage().get(), EegBleStage::reconnecting);
  EXPECT_EQ(controller->reconnectAttempt().get(), 1) << "a drop inside an attempt is no new one";
  EXPECT_EQ(controller->unexpectedDisconnectCount().get(), 2);
  // The try ends when its hung discovery finally answers.
  headset->answerHungCalls();
  loop.advanceBy(100ms);
  EXPECT_THAT(controller->errorMessage().get(), StartsWith("EEG reconnect attempt failed: "));
  EXPECT_EQ(controller->stage().get(), EegBleStage::reconnecting);
  loop.advanceBy(3s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
  // One call from the first connection, one for the try that lost its link, one for the try that
  // succeeded.
  EXPECT_EQ(headset->callCount(BleOperation::connect), 3);
  EXPECT_EQ(controller->reconnectAttempt().get(), 0);
}

TEST_F(EegBleControllerRecoveryTest, FiveFailedAttemptsGiveTheLinkUpWithTheExhaustedSentence) {
  build();
  connect();
  // The fault starts after the first connection, so that one succeeds and is the 1 in the sum of
  // connect calls below.
  headset->failCalls(BleOperation::connect, BleError("ConnectFailed", std::string("out of range")),
                     SimulatedHeadset::kAlways);
  headset->dropLink();
  std::vector<int> attempts;
  auto watch = controller->reconnectAttempt().listen([&](const int& n) { attempts.push_back(n); });
  std::vector<EegBleStage> stages;
  auto stageWatch = controller->stage().listen([&](const EegBleStage& s) { stages.push_back(s); });
  loop.advanceBy(60s);

  // No 0 follows the 5: giving up leaves the count where it was, and it reads 0 again after the
  // operator's next connect.
  EXPECT_EQ(attempts, (std::vector<int>{1, 2, 3, 4, 5}));
  // Each of the five attempts makes three connect calls, so 15 are added to the first one and 16
  // are expected.
  EXPECT_EQ(headset->callCount(BleOperation::connect), 1 + 5 * 3);
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
  ASSERT_GE(stages.size(), 2u);
  // The controller passes through disconnecting before it reports the failure, so error is the
  // last stage an observer sees.
  EXPECT_EQ(stages[stages.size() - 2], EegBleStage::disconnecting);
  EXPECT_EQ(
      controller->errorMessage().get(),
      "EEG reconnect failed: BleError(ConnectFailed, out of range)\n" + std::string(kExhausted));
  EXPECT_EQ(controller->selectedDevice().get(), std::nullopt);
  EXPECT_FALSE(controller->isRecovering());
  EXPECT_EQ(loop.activeTimerCount(), idleTimerCount);

  // The operator may connect again at once.
  headset->clearCallFaults();
  EXPECT_TRUE(controller->canConnectDevice());
  connect();
  EXPECT_EQ(controller->reconnectAttempt().get(), 0);
}

// One way for a plug-in call to hang. name becomes part of the test name, so it must be unique and
// hold only letters, digits and underscores; timeout is the second line of the expected error
// message.
struct HungCallCase {
  const char* name;
  BleOperation operation;
  bool beforeTheDrop;  // the call hangs before the link drops, else during the clean-up
  std::string timeout;
};

class EegBleControllerHungCallTest : public EegBleControllerRecoveryTest,
                                     public ::testing::WithParamInterface<HungCallCase> {};

TEST_P(EegBleControllerHungCallTest, AHangingPlugInCallStopsRecoveryForGood) {
  build();
  connect();
  const auto& param = GetParam();
  if (param.beforeTheDrop) {
    // Switching the IMU on issues a notification-mode call that gets no answer, so it is still
    // pending when the link drops.
    headset->hangCalls(param.operation);
    controller->serviceLink().setImuEnabled();
    loop.advanceBy(10ms);
    ASSERT_EQ(controller->pendingNativeTaskCount().get(), 1);
  }
  headset->dropLink();
  loop.runUntilIdle();
  // Set only after the drop was handled, so the call that hangs is the disconnect made by the
  // clean-up.
  if (!param.beforeTheDrop) headset->hangCalls(param.operation);
  // Both waits are bounded at 20 s: at 19 s recovery still waits, at 21 s it has given up.
  loop.advanceBy(19s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::reconnecting);
  loop.advanceBy(2s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
  EXPECT_EQ(controller->errorMessage().get(), std::string(kStopped) + "\n" + param.timeout);
  EXPECT_EQ(controller->selectedDevice().get(), std::nullopt);
  EXPECT_EQ(headset->callCount(BleOperation::connect), 1) << "no try while the call hangs";
  loop.advanceBy(60s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::error) << "for good";
  EXPECT_FALSE(controller->canConnectDevice()) << "the call still runs";
  // Giving up ended the wait but not the call, so the gate on new connections opens only with this
  // answer.
  headset->answerHungCalls();
  loop.advanceBy(100ms);
  EXPECT_TRUE(controller->canConnectDevice());
}

// The first case gives up waiting for a call made before the drop, the second waiting for the
// clean-up's own disconnect, which is why the two timeout texts name different steps.
INSTANTIATE_TEST_SUITE_P(
    Calls, EegBleControllerHungCallTest,
    ::testing::Values(HungCallCase{"earlier_call", BleOperation::setNotificationMode, true,
                                   "TimeoutException after 0:00:20.000000: Timed out during EEG "
                                   "BLE pending native operations"},
                      HungCallCase{"cleanup_disconnect", BleOperation::disconnect, false,
                                   "TimeoutException after 0:00:20.000000: Timed out during EEG "
                                   "BLE reconnect disconnect"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EegBleControllerRecoveryTest, ShutdownDuringARecoveryCompletesOnce) {
  // 500 ms falls before the first try; 1020 ms is just past the 1 s pause, when the try's connect
  // is under way and its link can come up after shutdown began.
  for (const Micros at : {Micros(500ms), Micros(1020ms)}) {
    SCOPED_TRACE(at.count());
    build();
    connect();
    headset->dropLink();
    loop.advanceBy(at);
    auto first = controller->shutdown();
    auto second = controller->shutdown();
    // The second call joins the running shutdown by getting the same future, so the session is
    // shut down once.
    EXPECT_TRUE(first == second);
    loop.advanceBy(5s);
    EXPECT_TRUE(first.isDone());
    EXPECT_FALSE(first.hasError());
    EXPECT_FALSE(controller->isRecovering());
    EXPECT_EQ(controller->stage().get(), EegBleStage::disconnecting);
    EXPECT_EQ(doubles.sessionController->shutdownDiagnostics.size(), 1u);
    EXPECT_FALSE(headset->isConnected()) << "a link that came up late is closed again";
    // Rebuilds the fixture by hand for the next pass. The old controller is released between the
    // two calls, and ending on SetUp leaves gtest's own closing TearDown a fixture to take down.
    TearDown();
    controller.reset();
    SetUp();
  }
}

// ---- supervision of a running stream ----

TEST_F(EegBleControllerRecoveryTest, SilenceStallsAtFiveSecondsAndRecoversAfterTheGrace) {
  build();
  connect();
  startStreaming();
  headset->setSilent(true);
  const std::int64_t silentFrom = loop.monotonicMicros();
  std::optional<std::int64_t> stalledAt;
  std::optional<std::int64_t> recoveringAt;
  auto watch = controller->stage().listen([&](const EegBleStage& stage) {
    if (stage == EegBleStage::stalled && !stalledAt) stalledAt = loop.monotonicMicros();
    if (stage == EegBleStage::reconnecting && !recoveringAt) recoveringAt = loop.monotonicMicros();
  });
  // 7.6 s lies beyond the latest recovery allowed below: 5 s of silence for the stall, 2 s of
  // grace and up to 0.5 s until it is noticed.
  loop.advanceBy(7600ms);
  ASSERT_TRUE(stalledAt && recoveringAt);
  // The last notification came less than one notification period before the silence began.
  EXPECT_GE(*stalledAt - silentFrom, 4'980'000);
  EXPECT_LE(*stalledAt - silentFrom, 5'250'000);
  EXPECT_GE(*recoveringAt - silentFrom, 6'980'000);
  EXPECT_LE(*recoveringAt - silentFrom, 7'500'000);
  EXPECT_EQ(controller->reconnectAttempt().get(), 1);
  EXPECT_THAT(controller->lastRecoveryReason().get(),
              ::testing::MatchesRegex("EEG notification timeout \\(7\\.[0-5]s without data\\)"));
  EXPECT_EQ(controller->notificationTimeoutRecoveryCount().get(), 1);
  // A silent link is counted as a notification timeout and not as an unexpected disconnect.
  EXPECT_EQ(controller->unexpectedDisconnectCount().get(), 0);
  EXPECT_EQ(controller->lastRecoveryTrigger().get(), "notification-timeout");
  EXPECT_EQ(count("EEG recovery trigger: source=notification-timeout"), 1);

  // The headset comes back: the stream restarts and its first batch opens a new segment.
  headset->setSilent(false);
  const auto before = doubles.sessionController->batches.size();
  loop.advanceBy(4s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::streaming);
  auto& batches = doubles.sessionController->batches;
  // At least two batches must follow the recovery, else back() would be batches[before] itself and
  // the two checks below would contradict each other.
  ASSERT_GT(batches.size(), before + 1);
  EXPECT_TRUE(batches[before].startsNewSegment);
  EXPECT_FALSE(batches.back().startsNewSegment);
  EXPECT_EQ(controller->reconnectAttempt().get(), 1) << "until 20 s of stable data";
}

TEST_F(EegBleControllerRecoveryTest, TwentySecondsOfStableDataResetTheAttemptCount) {
  struct Case {
    Micros runFor;
    int nextAttempt;
  };
  // Data restarts about 2.3 s after the first drop. With 19 s the second drop comes at 3 + 18.3 =
  // 21.3 s, after 19 s of data, so the count goes on to 2. With 21 s it comes at 23.3 s, after 21
  // s of data; the count was back at 0 and the drop makes it 1.
  for (const Case c : {Case{19s, 2}, Case{21s, 1}}) {
    SCOPED_TRACE(c.runFor.count());
    build();
    connect();
    startStreaming();
    headset->dropLink();
    loop.advanceBy(3s);
    ASSERT_EQ(controller->stage().get(), EegBleStage::streaming);
    ASSERT_EQ(controller->reconnectAttempt().get(), 1);
    // Measured from the restart's first start write, about 2.3 s after the drop.
    loop.advanceBy(c.runFor - 700ms);
    headset->dropLink();
    loop.runUntilIdle();
    EXPECT_EQ(controller->reconnectAttempt().get(), c.nextAttempt);
    loop.advanceBy(3s);
    EXPECT_EQ(controller->stage().get(), EegBleStage::streaming);
    TearDown();
    controller.reset();
    SetUp();
  }
}

TEST_F(EegBleControllerRecoveryTest, AnHourWithADropEveryFewMinutesRecoversEveryTimeWithoutLeaks) {
  build();
  connect();
  startStreaming();
  loop.advanceBy(30s);
  // The baselines are taken with the stream running, so a timer or listener that a recovery adds
  // and keeps would raise the figures compared after the loop.
  const std::size_t streamingTimers = loop.activeTimerCount();
  const std::size_t connectionListeners = transport->connectionChanges().listenerCount();
  const std::size_t valueListeners = transport->valueChanges().listenerCount();
  const std::size_t stageListeners = controller->stage().listenerCount();

  int drops = 0;
  std::int64_t lostOnTheAir = 0;
  // Rounds start at 30 s, 210 s and so on up to 3270 s. The next would start at 3450 s and end
  // past 3600 s, which gives 19 rounds.
  for (std::int64_t elapsed = 30; elapsed + 180 <= 3600; elapsed += 180) {
    // Samples the headset produces while the link is down never arrive.
    headset->skipSamples(25 + drops);
    // The gap grows by one sample per drop, from 25 to 43, so the total is 646.
    lostOnTheAir += 25 + drops;
    headset->dropLink();
    ++drops;
    loop.advanceBy(5s);
    ASSERT_EQ(controller->stage().get(), EegBleStage::streaming) << "drop " << drops;
    ASSERT_EQ(controller->reconnectAttempt().get(), 1) << "drop " << drops;
    // 5 s plus 175 s fill the round. The 20 s of stable data that clear the count pass within it,
    // so the next drop starts at attempt 1 again.
    loop.advanceBy(175s);
    ASSERT_EQ(controller->reconnectAttempt().get(), 0) << "drop " << drops;
  }
  EXPECT_EQ(drops, 19);
  EXPECT_EQ(loop.activeTimerCount(), streamingTimers);
  EXPECT_EQ(transport->connectionChanges().listenerCount(), connectionListeners);
  EXPECT_EQ(transport->valueChanges().listenerCount(), valueListeners);
  EXPECT_EQ(controller->stage().listenerCount(), stageListeners);
  EXPECT_EQ(controller->pendingNativeTaskCount().get(), 0);

  const Json diagnostics = controller->acquisitionDiagnostics();
  // Frames sent and samples parsed agree, so the recoveries themselves lose nothing; the missed
  // count is made up of the skipped samples alone.
  EXPECT_EQ(diagnostics["parsedSampleCount"].get<std::int64_t>(), headset->framesSent());
  EXPECT_EQ(diagnostics["missedSampleCount"].get<std::int64_t>(), lostOnTheAir);
  EXPECT_EQ(diagnostics["duplicateOrReorderedCount"].get<std::int64_t>(), 0);
  EXPECT_EQ(diagnostics["unexpectedDisconnectCount"].get<int>(), drops);
  EXPECT_EQ(diagnostics["notificationTimeoutRecoveryCount"].get<int>(), 0);
  std::size_t segments = 0;
  // Adds a bool, so a batch that opens a segment counts as 1. The total is one for the first start
  // and one for each restart, 20 here.
  for (const auto& batch : doubles.sessionController->batches) segments += batch.startsNewSegment;
  EXPECT_EQ(segments, static_cast<std::size_t>(drops + 1));

  auto stopped = controller->stopStream();
  loop.advanceBy(2s);
  EXPECT_TRUE(stopped.isDone());
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
  EXPECT_EQ(loop.activeTimerCount(), idleTimerCount) << "only the supervision tick is left";
}

TEST_F(EegBleControllerRecoveryTest, ARecordingOutlivesARecoveryAndShutdownDuringItSavesItOnce) {
  build();
  connect();
  auto started = controller->startMeasurement(EegChannelConfiguration::defaultMontage(),
                                              EegSessionInfo{"P01", "30", ""});
  loop.advanceBy(2s);
  ASSERT_TRUE(started.isDone());
  ASSERT_FALSE(started.hasError()) << errorText(started.error());
  ASSERT_TRUE(doubles.sessionController->recording);

  headset->dropLink();
  loop.advanceBy(4s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::streaming);
  EXPECT_TRUE(doubles.sessionController->recording) << "recovery never stops a recording";
  // Nothing has been saved so far, so the single entry expected at the end comes from the
  // shutdown.
  EXPECT_TRUE(doubles.sessionController->stopDiagnostics.empty());

  headset->dropLink();
  loop.advanceBy(500ms);
  ASSERT_EQ(controller->stage().get(), EegBleStage::reconnecting);
  auto first = controller->shutdown();
  EXPECT_TRUE(first == controller->shutdown());
  loop.advanceBy(30s);
  EXPECT_TRUE(first.isDone());
  EXPECT_FALSE(first.hasError());
  EXPECT_EQ(doubles.sessionController->stopDiagnostics.size(), 1u) << "saved once";
  EXPECT_FALSE(doubles.sessionController->recording);
  EXPECT_FALSE(controller->isRecovering());
  EXPECT_FALSE(headset->isConnected());
}

TEST_F(EegBleControllerRecoveryTest, TheKeepAliveFollowsAStreamThroughARecoveryAndAStop) {
  build();
  auto bridge = std::make_shared<RecordingKeepAlive>();
  EegAcquisitionKeepAliveBinding binding(controller, bridge);
  connect();
  startStreaming();
  EXPECT_EQ(bridge->calls, (std::vector<std::string>{"keepAlive"}));
  headset->dropLink();
  loop.advanceBy(4s);
  ASSERT_EQ(controller->stage().get(), EegBleStage::streaming);
  // Reconnecting with a stream wanted keeps acquisition alive; the try's discovering,
  // subscribing and ready stages do not, and the restart's starting turns it on again.
  EXPECT_EQ(bridge->calls, (std::vector<std::string>{"keepAlive", "stopKeepAlive", "keepAlive"}));

  // The operator stops the stream during a recovery: off, and the link ends up ready.
  headset->dropLink();
  loop.advanceBy(200ms);
  ASSERT_EQ(controller->stage().get(), EegBleStage::reconnecting);
  // Takes back the wish for a stream while the link is being restored. The recovery goes on but
  // ends at ready instead of restarting the stream, and the attempt count returns to 0 without
  // waiting for 20 s of data.
  auto stopped = controller->stopStream();
  loop.advanceBy(5s);
  EXPECT_TRUE(stopped.isDone());
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
  EXPECT_EQ(controller->reconnectAttempt().get(), 0);
  EXPECT_EQ(bridge->calls.back(), "stopKeepAlive");
  const auto callsAfterStop = bridge->calls.size();
  binding.dispose();
  EXPECT_EQ(bridge->calls.size(), callsAfterStop);
}

}  // namespace
}  // namespace sm

// Every operation of the controller ends in a state it can leave: a cancelled connect, a stop
// whose answer never comes or whose command fails, a shutdown over hanging calls, and calls
// whose platform answer is lost for good.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "support/eeg_controller_fixture.h"
#include "support/simulated_headset.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using testing::BleOperation;
using ::testing::HasSubstr;
using testing::SimulatedHeadsetOptions;

// Text to compare with an expected failure. A future without an error gives the placeholder, so a
// mismatch prints something readable and error() is not read when there is none.
std::string failureText(const Future<void>& future) {
  return future.hasError() ? errorText(future.error()) : std::string("<no failure>");
}

class EegBleControllerSettleTest : public testing::EegControllerFixture {
 protected:
  void connectReady(SimulatedHeadsetOptions options = {}) {
    makeController(std::move(options));
    controller->connectToDevice(headsetRecord());
    loop.advanceBy(2s);
    ASSERT_EQ(controller->stage().get(), EegBleStage::ready);
  }

  // Compares the whole write with the one-byte stop command, so a graceful stop and a plain one
  // both count. Begin and end come from two calls, which needs commandWrites to return a reference
  // to one and the same list.
  int stopWrites() const {
    return static_cast<int>(std::count(headset->commandWrites().begin(),
                                       headset->commandWrites().end(), BleBytes{0x73}));
  }

  bool logged(std::string_view fragment) const {
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) {
      return line.find(fragment) != std::string::npos;
    });
  }

  // A new connect reaches ready: nothing of the earlier operation holds a gate.
  void expectAFreshConnectSucceeds() {
    EXPECT_TRUE(controller->canConnectDevice());
    controller->connectToDevice(headsetRecord());
    loop.advanceBy(2s);
    EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
  }
};

// ---- a cancelled connect ----

struct CancelCase {
  std::string name;
  bool scanFirst;
  Micros cancelAfter;  // after the connect began
};

class EegConnectCancelTest : public EegBleControllerSettleTest,
                             public ::testing::WithParamInterface<CancelCase> {};

TEST_P(EegConnectCancelTest, StopScanDuringAConnectEndsIdleWithoutASelectedDevice) {
  makeController();
  if (GetParam().scanFirst) {
    controller->startScan();
    loop.advanceBy(500ms);
    ASSERT_EQ(controller->stage().get(), EegBleStage::scanning);
  }
  // With a scan running, the connect first has to stop it, and a wait of 0 lands the cancel in
  // that step.
  auto connecting = controller->connectToDevice(headsetRecord());
  loop.advanceBy(GetParam().cancelAfter);
  // Guards against a cancel that comes too late: a finished connect would not exercise this path.
  ASSERT_NE(controller->stage().get(), EegBleStage::ready);
  controller->stopScan();
  loop.advanceBy(2s);
  EXPECT_TRUE(connecting.isDone());
  // A cancelled connect counts as a normal end, with no error in its future and none in
  // errorMessage.
  EXPECT_FALSE(connecting.hasError());
  EXPECT_EQ(controller->stage().get(), EegBleStage::idle);
  EXPECT_EQ(controller->selectedDevice().get(), std::nullopt);
  EXPECT_EQ(controller->errorMessage().get(), "");
  EXPECT_FALSE(headset->isConnected()) << "a link that came up late is closed again";
  EXPECT_TRUE(controller->canStartScan());
  expectAFreshConnectSucceeds();
}

// The 20 ms and 56 ms depend on how long the simulated headset takes for each step. If those
// delays change, the moments must be chosen again; the check for ready inside the test only
// notices a cancel that comes after the whole connect.
INSTANTIATE_TEST_SUITE_P(Moments, EegConnectCancelTest,
                         ::testing::Values(CancelCase{"whileTheScanStops", true, Micros(0)},
                                           CancelCase{"duringTheConnectCall", false, 20ms},
                                           CancelCase{"duringDiscovery", false, 56ms}),
                         [](const auto& info) { return info.param.name; });

// ---- stops that do not go as planned ----

TEST_F(EegBleControllerSettleTest, AStopWhoseAnswerNeverComesSendsAPlainStopAndEndsReady) {
  SimulatedHeadsetOptions options;
  options.stopAnswer = testing::SimulatedStopAnswer::silent;
  connectReady(options);
  controller->startStream();
  loop.advanceBy(1s);
  ASSERT_EQ(controller->stage().get(), EegBleStage::streaming);
  auto stopped = controller->stopStream();
  loop.advanceBy(11s);
  ASSERT_TRUE(stopped.isDone());
  // The caller's future fails although the stage ends at ready: the timeout is reported, while the
  // plain stop lets the controller go on.
  EXPECT_EQ(failureText(stopped), "Timed out waiting for EEG graceful-stop response.");
  EXPECT_EQ(stopWrites(), 2) << "the graceful stop, then a plain one";
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
  EXPECT_EQ(controller->errorMessage().get(),
            "The EEG device did not confirm the stream stop.\n"
            "Timed out waiting for EEG graceful-stop response.");

  controller->startStream();
  loop.advanceBy(1s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::streaming) << "the stream starts again";
}

TEST_F(EegBleControllerSettleTest, AFailedPlainStopReachesTheCallerAndCanBeRepeated) {
  SimulatedHeadsetOptions options;
  options.protocolVersion = 1;
  connectReady(options);
  controller->startStream();
  loop.advanceBy(1s);
  ASSERT_TRUE(headset->isStreaming());
  // Fails one write, and only on the command characteristic, so the repeated stop below gets
  // through.
  headset->failCalls(BleOperation::write, BleError("OperationFailed", "GATT error 133"), 1,
                     std::string(EegDeviceProfile::commandCharacteristicUuid));
  auto stopped = controller->stopStream();
  loop.advanceBy(1s);
  EXPECT_EQ(failureText(stopped), "BleError(OperationFailed, GATT error 133)");
  // The stop did not reach the headset, so it streams on. The stage is error, yet canStopStream
  // stays true, which lets the caller try again.
  EXPECT_TRUE(headset->isStreaming());
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
  EXPECT_EQ(controller->errorMessage().get(),
            "Could not send the EEG stop command.\nBleError(OperationFailed, GATT error 133)");
  EXPECT_TRUE(controller->canStopStream()) << "the headset is still owed its stop";

  auto again = controller->stopStream();
  loop.advanceBy(1s);
  EXPECT_FALSE(again.hasError()) << failureText(again);
  EXPECT_FALSE(headset->isStreaming());
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
}

TEST_F(EegBleControllerSettleTest, AFailedStopOfARecordingStillSavesItAndRaises) {
  SimulatedHeadsetOptions options;
  options.protocolVersion = 1;
  connectReady(options);
  auto started = controller->startMeasurement(EegChannelConfiguration::defaultMontage(),
                                              EegSessionInfo{"P01", "30", ""});
  loop.advanceBy(2s);
  ASSERT_FALSE(started.hasError()) << failureText(started);
  headset->failCalls(BleOperation::write, BleError("OperationFailed", "GATT error 133"), 1,
                     std::string(EegDeviceProfile::commandCharacteristicUuid));
  // The failed write must not cost the data: the recording is closed once, and the error still
  // reaches the caller.
  auto stopped = controller->stopMeasurement();
  loop.advanceBy(1s);
  ASSERT_TRUE(stopped.hasError());
  EXPECT_EQ(errorText(stopped.error()), "BleError(OperationFailed, GATT error 133)");
  EXPECT_EQ(doubles.sessionController->stopDiagnostics.size(), 1u);
  EXPECT_FALSE(doubles.sessionController->recording);
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
}

// ---- shutdown over hanging calls ----

TEST_F(EegBleControllerSettleTest, AShutdownOverAHangingScanStopEndsAndSaysWhatItAbandoned) {
  makeController();
  controller->startScan();
  loop.advanceBy(500ms);
  // Set while the scan runs, so the scan stop issued by shutdown is the call that hangs.
  headset->hangCalls(BleOperation::stopScan);
  auto done = controller->shutdown();
  // The wait is bounded at 20 s, so shutdown is open at 19 s and done at 21 s. Giving up is logged
  // and not raised.
  loop.advanceBy(19s);
  EXPECT_FALSE(done.isDone());
  loop.advanceBy(2s);
  EXPECT_TRUE(done.isDone());
  EXPECT_FALSE(done.hasError());
  EXPECT_TRUE(
      logged("EEG shutdown gave up waiting for the scan stop: TimeoutException after "
             "0:00:20.000000: Timed out during EEG BLE shutdown scan stop"));
  EXPECT_EQ(doubles.sessionController->shutdownDiagnostics.size(), 1u);
}

TEST_F(EegBleControllerSettleTest, AConnectOverAHangingScanStopGoesOnAfterTheBound) {
  makeController();
  controller->startScan();
  loop.advanceBy(500ms);
  headset->hangCalls(BleOperation::stopScan);
  auto connecting = controller->connectToDevice(headsetRecord());
  // 20 s until the scan stop is given up, then 2 s for the connect itself.
  loop.advanceBy(22s);
  EXPECT_TRUE(connecting.isDone());
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
  EXPECT_TRUE(
      logged("Unable to stop EEG scan: TimeoutException after 0:00:20.000000: Timed out "
             "during EEG BLE scan stop"));
  // The scan stop is still unanswered, yet shutdown finishes within 5 s and does not wait through
  // another 20 s bound.
  auto done = controller->shutdown();
  loop.advanceBy(5s);
  EXPECT_TRUE(done.isDone());
}

// ---- abandoned calls release their slots ----

TEST_F(EegBleControllerSettleTest, AConnectCallWhoseAnswerIsLostReleasesItsSlotAndCount) {
  makeController();
  headset->hangCalls(BleOperation::connect);
  controller->connectToDevice(headsetRecord());
  loop.advanceBy(100ms);
  ASSERT_EQ(controller->pendingNativeTaskCount().get(), 1);
  // Loses the answer for good instead of giving it. The slot must then be freed without one, or
  // the count would stay at 1 and a new connect would be refused. This also ends the hang, as the
  // fresh connect at the end gets through.
  headset->abandonHungCalls();
  loop.advanceBy(21s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
  EXPECT_EQ(controller->pendingNativeTaskCount().get(), 0);
  EXPECT_TRUE(controller->canStartScan());
  expectAFreshConnectSucceeds();
}

}  // namespace
}  // namespace sm

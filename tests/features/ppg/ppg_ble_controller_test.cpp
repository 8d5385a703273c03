/*
 * Runs the PPG controller through the real transport class against a simulated sensor, on an event
 * loop whose time moves only when a test advances it. A test makes the controller, usually
 * connects the sensor, then starts an operation and advances the loop until its future settles.
 * Connecting leads on to preparation: service discovery, an MTU request and switching on
 * notifications. Only after that is the controller ready and are queued commands written. A failed
 * or lost connection is remembered, and later waits and commands fail with that reason.
 */
#include "features/ppg/ppg_ble_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "features/ppg/ppg_device_profile.h"
#include "support/ppg_controller_fixture.h"

namespace sm::testing {
namespace {

using namespace std::chrono_literals;
namespace profile = ppg_profile;

class PpgBleControllerTest : public PpgControllerFixture {};

// ---- scanning ----

TEST_F(PpgBleControllerTest, ScanListsTheSensorButNeitherTheHeadsetNorUnnamedDevices) {
  makeController();
  auto scanning = controller->startScan();
  loop.advanceBy(250ms);
  ASSERT_TRUE(scanning.isDone());
  EXPECT_FALSE(scanning.hasError());
  // The transport notes who started the scan, and this is what lets it refuse a second flow.
  EXPECT_EQ(transport->scanOwner(), controller.get());
  ASSERT_EQ(controller->devices().get().size(), 1U);
  EXPECT_EQ(controller->devices().get()[0], sensor->foundDevice());
}

// The name is trimmed and compared without regard to case. The bare brand name is enough, but a
// name that marks the EEG headset is turned down, as are blank and absent names.
TEST_F(PpgBleControllerTest, CandidateNames) {
  EXPECT_TRUE(isPpgCandidateName(std::string("  SERMELIQUE-PPG 01 ")));
  EXPECT_TRUE(isPpgCandidateName(std::string("sermelique")));
  EXPECT_FALSE(isPpgCandidateName(std::string("Sermelique EEG 2")));
  EXPECT_FALSE(isPpgCandidateName(std::string("Fitness Band")));
  EXPECT_FALSE(isPpgCandidateName(std::string("   ")));
  EXPECT_FALSE(isPpgCandidateName(std::nullopt));
}

TEST_F(PpgBleControllerTest, ALaterReportOfAListedDeviceLeavesItsEntry) {
  makeController();
  auto scanning = controller->startScan();
  loop.advanceBy(150ms);
  // The same device id with a new name and signal strength must not replace the entry, while an
  // unknown id is appended behind it.
  transport->scanResults().emit({sensor->deviceId(), std::string("Sermelique PPG renamed"), -30});
  transport->scanResults().emit({"AA:BB", std::string("Sermelique PPG 2"), std::nullopt});
  const auto& devices = controller->devices().get();
  ASSERT_EQ(devices.size(), 2U);
  EXPECT_EQ(devices[0], sensor->foundDevice());
  EXPECT_EQ(devices[1].deviceId, "AA:BB");
}

TEST_F(PpgBleControllerTest, StartingAScanEmptiesTheListFirst) {
  makeController();
  // A result is listed even though this controller has not started a scan, which gives the next
  // step something to clear.
  transport->scanResults().emit({"AA:BB", std::string("Sermelique PPG 2"), -40});
  ASSERT_EQ(controller->devices().get().size(), 1U);
  auto scanning = controller->startScan();
  // Checked without advancing the loop: the list is emptied inside the startScan call itself,
  // before the scan gets going.
  EXPECT_TRUE(controller->devices().get().empty());
}

TEST_F(PpgBleControllerTest, AScanHeldByAnotherFlowFailsWithTheTransportsError) {
  makeController();
  // Serves as an owner token: its address tells the transport that somebody else holds the scan.
  int otherFlow = 0;
  auto other = transport->startScan(&otherFlow);
  loop.advanceBy(20ms);
  auto scanning = controller->startScan();
  loop.advanceBy(20ms);
  EXPECT_EQ(failureText(scanning), "Bad state: Another Sermelique flow is already scanning.");
  EXPECT_TRUE(logged("Scan error Bad state: Another Sermelique flow"));
  // The controller's own scan was refused, so its stop must leave the other flow's scan running.
  auto stopping = controller->stopScan();
  loop.advanceBy(20ms);
  EXPECT_EQ(transport->scanOwner(), &otherFlow) << "a refused scan stops nothing";
}

// ---- connecting and preparing ----

TEST_F(PpgBleControllerTest, ConnectStopsTheScanAndPreparesTheSensor) {
  makeController();
  auto scanning = controller->startScan();
  loop.advanceBy(150ms);
  connectSensor();
  EXPECT_FALSE(sensor->isScanning());
  EXPECT_EQ(transport->scanOwner(), nullptr);
  EXPECT_EQ(controller->status().get(), BleConnectStatus::connected);
  EXPECT_TRUE(controller->isReady().get());
  EXPECT_EQ(sensor->notificationMode(profile::kPpgDataCharacteristicUuid),
            BleNotificationMode::notification);
  EXPECT_EQ(sensor->notificationMode(profile::kUartNotifyCharacteristicUuid),
            BleNotificationMode::notification);
  EXPECT_EQ(sensor->notificationMode(profile::kBatteryLevelCharacteristicUuid),
            BleNotificationMode::notification);
  // The MTU is asked for exactly once per preparation.
  EXPECT_EQ(sensor->callCount(BleOperation::requestMtu), 1);
  // The controller passes no timeout with its connect call, which leaves the choice to the layers
  // below.
  for (const auto& call : sensor->calls()) {
    if (call.operation == BleOperation::connect) {
      EXPECT_EQ(call.connectTimeout, std::nullopt);
    }
  }
  // Waiting after readiness settles at once, without any time passing.
  auto waiting = controller->waitUntilReady();
  loop.runUntilIdle();
  EXPECT_TRUE(waiting.isDone() && !waiting.hasError());
}

TEST_F(PpgBleControllerTest, UpperCaseUuidsAndIndicationsAreAccepted) {
  // The data characteristic offers indications and no notifications, so the controller has to fall
  // back to that mode. Its UUID constants must match whatever the case of the reported UUIDs.
  makeController({.ppgDataProperties = {.indicate = true}, .upperCaseUuids = true});
  connectSensor();
  EXPECT_TRUE(controller->isReady().get());
  EXPECT_EQ(sensor->notificationMode(profile::kPpgDataCharacteristicUuid),
            BleNotificationMode::indication);
}

// A write with response is preferred when the characteristic offers both kinds, and a write
// without response is used only when it is the sole one.
TEST_F(PpgBleControllerTest, WriteTypeFollowsTheWriteCharacteristic) {
  struct Case {
    BleCharacteristicProperties properties;
    BleWriteType expected;
  };
  for (const auto& [properties, expected] :
       {Case{{.write = true, .writeWithoutResponse = true}, BleWriteType::withResponse},
        Case{{.writeWithoutResponse = true}, BleWriteType::withoutResponse},
        Case{{.write = true}, BleWriteType::withResponse}}) {
    makeController({.uartWriteProperties = properties});
    connectSensor();
    auto writing = controller->writeCMDChecked(std::string(profile::kSetupPpgCommand));
    loop.advanceBy(50ms);
    EXPECT_EQ(failureText(writing), "");
    EXPECT_EQ(sensor->calls().back().writeType, expected);
    // Lets the close run to its end before the next pass makes a new controller.
    controller->onClose();
    loop.advanceBy(1s);
  }
}

// One way in which a sensor's profile can fall short. The text is expected twice: as the failure
// of a later wait and in the log.
struct PreparationFailure {
  std::string name;
  SimulatedPpgSensorOptions options;
  std::string text;
};

class PpgPreparationFailureTest : public PpgControllerFixture,
                                  public ::testing::WithParamInterface<PreparationFailure> {};

// A sensor that lacks something required stays linked but is not ready. The reason is kept, so a
// wait that begins after the failure gets it straight away instead of running into its timeout.
TEST_P(PpgPreparationFailureTest, LeavesTheSensorConnectedAndNotReady) {
  makeController(GetParam().options);
  connectSensor();
  EXPECT_FALSE(controller->isReady().get());
  EXPECT_EQ(controller->status().get(), BleConnectStatus::connected);
  EXPECT_TRUE(sensor->isConnected());
  auto waiting = controller->waitUntilReady();
  loop.runUntilIdle();
  EXPECT_EQ(failureText(waiting), GetParam().text);
  EXPECT_TRUE(logged("DiscoverServices Error: " + GetParam().text));
}

// Each row breaks one requirement and leaves the other options at their defaults. A data
// characteristic that can only be read gets the same text as a missing one. The names become part
// of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Profiles, PpgPreparationFailureTest,
    ::testing::Values(
        PreparationFailure{"NoUartService",
                           {.hasUartService = false},
                           "PpgBleException: Required UART service "
                           "6e400001-b5a3-f393-e0a9-e50e24dcca9e was not discovered."},
        PreparationFailure{"NoUartWrite",
                           {.hasUartWrite = false},
                           "PpgBleException: Required UART write characteristic "
                           "6e400002-b5a3-f393-e0a9-e50e24dcca9e was not discovered."},
        PreparationFailure{"NoPpgService",
                           {.hasPpgService = false},
                           "PpgBleException: Required PPG service "
                           "00001000-0000-1000-8000-00805f9b34fb was not discovered."},
        PreparationFailure{"NoPpgData",
                           {.hasPpgData = false},
                           "PpgBleException: Required PPG notification characteristic "
                           "00001100-0000-1000-8000-00805f9b34fb is missing or not notifiable."},
        PreparationFailure{"PpgDataNotNotifiable",
                           {.ppgDataProperties = {.read = true}},
                           "PpgBleException: Required PPG notification characteristic "
                           "00001100-0000-1000-8000-00805f9b34fb is missing or not notifiable."}),
    [](const auto& info) { return info.param.name; });

TEST_F(PpgBleControllerTest, AnMtuRequestThatFailsOrHangsDoesNotStopThePreparation) {
  for (bool hang : {false, true}) {
    makeController();
    if (hang) {
      sensor->hangCalls(BleOperation::requestMtu);
    } else {
      sensor->failCalls(BleOperation::requestMtu, BleError(BleErrorCode::notSupported, "no"));
    }
    auto connecting = controller->connectToDevice(sensor->foundDevice());
    // Six seconds have to cover the bound on an MTU request that gets no answer. Preparation then
    // goes on with the default MTU, just as after an error.
    loop.advanceBy(6s);
    EXPECT_TRUE(controller->isReady().get()) << (hang ? "hung" : "failed");
    EXPECT_TRUE(logged("PPG MTU request failed, staying at the default: "));
    // Without this the second pass could find the log line of the first.
    logs.clear();
    controller->onClose();
    loop.advanceBy(1s);
    sensor->answerHungCalls();
  }
}

TEST_F(PpgBleControllerTest, AFailedOptionalNotificationIsOnlyLogged) {
  makeController();
  // The failure is limited to the battery characteristic, which the controller can do without. The
  // PPG data characteristic is still switched on normally.
  sensor->failCalls(BleOperation::setNotificationMode,
                    BleError(BleErrorCode::operationFailed, "busy"), 1,
                    std::string(profile::kBatteryLevelCharacteristicUuid));
  connectSensor();
  EXPECT_TRUE(controller->isReady().get());
  EXPECT_TRUE(logged("Optional PPG notification setup failed for " +
                     std::string(profile::kBatteryLevelCharacteristicUuid) +
                     ": BleError(OperationFailed, busy)"));
}

TEST_F(PpgBleControllerTest, WaitingWhileNoPreparationFinishesTimesOutAfterTenSeconds) {
  // The sensor never reports that it is connected, so no preparation begins and the wait has
  // nothing to settle it but its own limit.
  makeController({.connectedEventDelay = std::nullopt});
  auto connecting = controller->connectToDevice(sensor->foundDevice());
  auto waiting = controller->waitUntilReady();
  // One millisecond short of the limit and then exactly on it, which pins the ten seconds down
  // from both sides.
  loop.advanceBy(9999ms);
  EXPECT_FALSE(waiting.isDone());
  loop.advanceBy(1ms);
  EXPECT_EQ(failureText(waiting),
            "TimeoutException after 0:00:10.000000: Timed out waiting for PPG BLE services and "
            "notification readiness.");
}

TEST_F(PpgBleControllerTest, AHungDiscoveryEndsTheAttemptAfterItsBound) {
  makeController();
  sensor->hangCalls(BleOperation::discoverServices);
  auto connecting = controller->connectToDevice(sensor->foundDevice());
  // The bound is 20 seconds, as the message below shows. The extra second lets the failure work
  // its way through to the stored result.
  loop.advanceBy(kPpgBleCallBound + 1s);
  EXPECT_FALSE(controller->isReady().get());
  ASSERT_TRUE(controller->lastFailure());
  // The stored failure wraps its cause: what could not be done first, then the original error in
  // brackets.
  EXPECT_EQ(errorText(controller->lastFailure()),
            "PpgBleException: Unable to prepare required PPG BLE services. (TimeoutException "
            "after 0:00:20.000000: Timed out during PPG BLE service discovery)");
  // The discovery slot is free again: the next run prepares the sensor.
  sensor->answerHungCalls();
  auto again = controller->discoverServices(sensor->deviceId());
  loop.advanceBy(1s);
  EXPECT_EQ(failureText(again), "");
  EXPECT_TRUE(controller->isReady().get());
}

// A wait belongs to the attempt that was running when it began. A second connect, even to the same
// device, ends that wait with its own message instead of letting it carry over.
TEST_F(PpgBleControllerTest, ASecondConnectSupersedesAPreparationStillRunning) {
  makeController();
  sensor->hangCalls(BleOperation::discoverServices);
  auto first = controller->connectToDevice(sensor->foundDevice());
  loop.advanceBy(100ms);
  auto firstWait = controller->waitUntilReady();
  auto second = controller->connectToDevice(sensor->foundDevice());
  // No time is advanced here, so the first wait must fail as soon as it is superseded and not by
  // timeout.
  loop.runUntilIdle();
  EXPECT_EQ(failureText(firstWait), "PpgBleException: PPG BLE readiness attempt was superseded.");
  sensor->answerHungCalls();
  loop.advanceBy(1s);
  EXPECT_FALSE(controller->isReady().get()) << "the first attempt's late results change nothing";
  // Shows that the old run stopped before it switched on the data stream.
  EXPECT_EQ(sensor->notificationMode(profile::kPpgDataCharacteristicUuid),
            BleNotificationMode::disabled);
}

TEST_F(PpgBleControllerTest, ALateFailureOfAnEarlierConnectLeavesTheNewerOneAlone) {
  makeController();
  // One call is held back, the first connect. The second goes through and brings the sensor to
  // readiness.
  sensor->hangCalls(BleOperation::connect);
  auto first = controller->connectToDevice({"22:33:44:55:66:77", std::nullopt, std::nullopt});
  auto second = controller->connectToDevice(sensor->foundDevice());
  loop.advanceBy(1s);
  ASSERT_TRUE(controller->isReady().get());
  // The error arrives when the newer device is already in use. It may be logged, but it must not
  // set the status to disconnected or take readiness away.
  sensor->failHungCalls(
      std::make_exception_ptr(BleError(BleErrorCode::connectFailed, "Device not found")));
  loop.runUntilIdle();
  EXPECT_TRUE(first.isDone() && !first.hasError());
  EXPECT_TRUE(logged("Connection error: BleError(ConnectFailed, Device not found)"));
  EXPECT_EQ(controller->status().get(), BleConnectStatus::connected);
  EXPECT_TRUE(controller->isReady().get());
}

struct ConnectFailure {
  std::string name;
  bool hang;
  std::string cause;
};

// Covers the two limits on a connect. When the sensor does not answer, the attempt ends after 60
// seconds with the connect call's own timeout. When the call itself hangs, the controller gives up
// after 65 seconds, late enough to let the shorter limit act first. In both cases the connect
// future completes without error, and the reason reaches the caller through waitUntilReady.
TEST_F(PpgBleControllerTest, AFailedConnectIsTheReadinessOutcomeNotAnError) {
  for (const auto& [name, hang, cause] :
       {ConnectFailure{"NoAnswer", false,
                       "TimeoutException after 0:01:00.000000: BLE connection timed out."},
        ConnectFailure{"Hung", true,
                       "TimeoutException after 0:01:05.000000: Timed out during PPG BLE "
                       "connect"}}) {
    // The flags look crossed but belong together: in the hung case the sensor would answer, and
    // the call is held back instead.
    makeController({.answersConnect = hang});
    if (hang) sensor->hangCalls(BleOperation::connect);
    auto connecting = controller->connectToDevice(sensor->foundDevice());
    EXPECT_EQ(controller->status().get(), BleConnectStatus::connecting);
    // Longer than both limits, 60 and 65 seconds, so one wait serves both cases.
    loop.advanceBy(66s);
    EXPECT_TRUE(connecting.isDone() && !connecting.hasError()) << name;
    EXPECT_EQ(controller->status().get(), BleConnectStatus::disconnected) << name;
    const std::string expected =
        "PpgBleException: Unable to connect to the PPG BLE device. (" + cause + ")";
    auto later = controller->waitUntilReady();
    loop.runUntilIdle();
    EXPECT_EQ(failureText(later), expected) << name;
    EXPECT_TRUE(logged("Connection error: " + cause)) << name;
    controller->onClose();
    loop.advanceBy(1s);
    sensor->answerHungCalls();
  }
}

// ---- link events ----

TEST_F(PpgBleControllerTest, ALostLinkIsTheReasonCommandsFailWith) {
  for (const auto& [error, text] :
       {std::pair<std::optional<std::string>, std::string>{
            std::string("Device disconnected"),
            "PpgBleException: PPG BLE connection was lost: Device disconnected"},
        {std::nullopt, "PpgBleException: PPG BLE connection was lost."}}) {
    makeController();
    connectSensor();
    sensor->dropLink(error);
    loop.runUntilIdle();
    EXPECT_EQ(controller->status().get(), BleConnectStatus::disconnected);
    EXPECT_FALSE(controller->isReady().get());
    auto writing = controller->writeCMDChecked(std::string(profile::kSetupPpgCommand));
    loop.runUntilIdle();
    EXPECT_EQ(failureText(writing), text);
    controller->onClose();
    loop.advanceBy(1s);
  }
}

TEST_F(PpgBleControllerTest, ASensorThatComesBackByItselfIsPreparedAgain) {
  makeController();
  connectSensor();
  sensor->dropLink();
  loop.runUntilIdle();
  ASSERT_FALSE(controller->isReady().get());
  // Goes to the transport directly and so past the controller, the way a reconnection by the
  // platform would. The device is still selected, so its connected event alone has to start a new
  // preparation.
  auto platformReconnect = transport->connect(sensor->deviceId());
  loop.advanceBy(1s);
  EXPECT_EQ(controller->status().get(), BleConnectStatus::connected);
  EXPECT_TRUE(controller->isReady().get());
}

TEST_F(PpgBleControllerTest, AfterDisconnectNoDeviceIsSelected) {
  makeController();
  connectSensor();
  auto disconnecting = controller->disconnectFromDevice();
  // The status changes inside the call, before the platform has answered.
  EXPECT_EQ(controller->status().get(), BleConnectStatus::disconnecting);
  loop.advanceBy(100ms);
  EXPECT_EQ(failureText(disconnecting), "");
  EXPECT_EQ(controller->status().get(), BleConnectStatus::disconnected);
  EXPECT_FALSE(controller->selectedDevice());
  // With no device selected there is nothing to wait for, so the wait fails immediately instead of
  // after ten seconds.
  auto waiting = controller->waitUntilReady();
  loop.runUntilIdle();
  EXPECT_EQ(failureText(waiting), "PpgBleException: No PPG BLE device is selected.");
}

// The caller gets the platform's error, but status, selection and last failure end up as after a
// normal disconnect. Otherwise the controller would hold on to a device the user has already given
// up.
TEST_F(PpgBleControllerTest, AFailedDisconnectStillResetsTheLocalState) {
  makeController();
  connectSensor();
  sensor->failCalls(BleOperation::disconnect, BleError(BleErrorCode::operationFailed, "stuck"));
  auto disconnecting = controller->disconnectFromDevice();
  loop.advanceBy(100ms);
  EXPECT_EQ(failureText(disconnecting), "BleError(OperationFailed, stuck)");
  EXPECT_EQ(controller->status().get(), BleConnectStatus::disconnected);
  EXPECT_FALSE(controller->selectedDevice());
  EXPECT_EQ(errorText(controller->lastFailure()),
            "PpgBleException: PPG BLE device is disconnected.");
}

// ---- commands ----

TEST_F(PpgBleControllerTest, TheStartSequenceStartsTheSensorAndFillsTheQueues) {
  makeController();
  connectSensor();
  sendStartSequence();
  loop.advanceBy(1s);
  // The order matters as much as the content: power first, then enabling the PPG, then its setup.
  EXPECT_EQ(sensor->commandsReceived(),
            (std::vector<std::string>{"set POWER_1V8 1", "set ppg_enable 1", "setup ppg"}));
  // The four sample queues run in parallel, one entry per sample in each, so the same position in
  // all of them belongs to the same packet. Sequence numbers without a gap from 0 to size - 1 show
  // that nothing was lost or queued twice.
  auto& queues = controller->sampleQueues();
  EXPECT_EQ(static_cast<std::int64_t>(queues.ppg.size()), sensor->samplesSent());
  EXPECT_GE(queues.ppg.size(), 50U);
  EXPECT_EQ(queues.arrival.size(), queues.ppg.size());
  EXPECT_EQ(queues.sequence.size(), queues.ppg.size());
  EXPECT_EQ(queues.mag.size(), queues.ppg.size());
  EXPECT_EQ(queues.sequence.front(), 0);
  EXPECT_EQ(queues.sequence.back(), static_cast<int>(queues.ppg.size()) - 1);
  EXPECT_EQ(controller->batteryQueue(), (std::deque<double>{87}));
}

TEST_F(PpgBleControllerTest, CommandsQueuedBeforeReadinessWaitAndKeepTheirOrder) {
  makeController();
  auto connecting = controller->connectToDevice(sensor->foundDevice());
  // The commands are issued before the loop has moved, so the sensor is not even connected yet.
  // They must wait for readiness and then go out one after another in the order of the calls.
  std::vector<Future<void>> writes;
  for (std::string_view command :
       {profile::kPpgDisableCommand, profile::kSetupPpgCommand, profile::kRebootCommand}) {
    writes.push_back(controller->writeCMDChecked(std::string(command)));
  }
  loop.advanceBy(1s);
  for (const auto& write : writes) EXPECT_EQ(failureText(write), "");
  EXPECT_EQ(sensor->commandsReceived(),
            (std::vector<std::string>{"set ppg_enable 0", "setup ppg", "reboot"}));
}

TEST_F(PpgBleControllerTest, AFailedCommandFailsOnlyItsOwnFuture) {
  makeController();
  connectSensor();
  // One write fails, which hits the first command. The second was queued behind it and must still
  // be sent, so a failure may not break the chain.
  sensor->failCalls(BleOperation::write, BleError(BleErrorCode::operationFailed, "busy"));
  auto first = controller->writeCMDChecked(std::string(profile::kPowerOnCommand));
  auto second = controller->writeCMDChecked(std::string(profile::kSetupPpgCommand));
  loop.advanceBy(100ms);
  // The message names the command that failed, followed by the platform's error in brackets.
  EXPECT_EQ(failureText(first),
            "PpgBleException: Unable to write PPG UART command set POWER_1V8 1. "
            "(BleError(OperationFailed, busy))");
  EXPECT_EQ(failureText(second), "");
  EXPECT_EQ(sensor->commandsReceived(), (std::vector<std::string>{"setup ppg"}));
}

TEST_F(PpgBleControllerTest, AHungWriteDoesNotJamTheCommandChain) {
  makeController();
  connectSensor();
  sensor->hangCalls(BleOperation::write);
  auto first = controller->writeCMDChecked(std::string(profile::kPowerOnCommand));
  auto second = controller->writeCMDChecked(std::string(profile::kSetupPpgCommand));
  // The second command can start only once the first has used up its 20 seconds, and the further
  // 100 ms are for that second write.
  loop.advanceBy(kPpgBleCallBound + 100ms);
  EXPECT_EQ(failureText(first),
            "PpgBleException: Unable to write PPG UART command set POWER_1V8 1. "
            "(TimeoutException after 0:00:20.000000: Timed out during PPG BLE UART command "
            "write)");
  EXPECT_EQ(failureText(second), "");
  EXPECT_EQ(sensor->commandsReceived(), (std::vector<std::string>{"setup ppg"}));
}

// The unchecked variant completes normally and turns a failure into a log line. Callers that need
// to know the outcome have to use writeCMDChecked.
TEST_F(PpgBleControllerTest, WriteCmdToDeviceLogsInsteadOfFailing) {
  makeController();
  auto writing = controller->writeCMDToDevice(std::string(profile::kRebootCommand));
  loop.runUntilIdle();
  EXPECT_EQ(failureText(writing), "");
  EXPECT_TRUE(logged("Write Error: PpgBleException: No PPG BLE device is selected."));

  connectSensor();
  // The line breaks at both ends must reach the sensor: the text is sent byte for byte, neither
  // trimmed nor given an extra ending.
  auto exiting = controller->writeCMDToDevice("\nset ppg_enable 0\n");
  loop.advanceBy(100ms);
  EXPECT_EQ(sensor->calls().back().value, BleBytes({'\n', 's', 'e', 't', ' ', 'p', 'p', 'g', '_',
                                                    'e', 'n', 'a', 'b', 'l', 'e', ' ', '0', '\n'}));
}

// ---- notifications ----

TEST_F(PpgBleControllerTest, OnlyThePpgDataOfTheSelectedDeviceIsQueued) {
  makeController();
  connectSensor();
  // A valid sample packet with sequence number 9. It is sent three ways below, and the result
  // depends on where it comes from and not on its content.
  const BleBytes sample = SimulatedPpgSensor::samplePacket(SimulatedPpgSensor::pulseSample(0), 9);
  transport->valueChanges().emit(
      {sensor->deviceId(), std::string(profile::kUartNotifyCharacteristicUuid), sample});
  // Values of the standard battery characteristic do not feed the battery queue. Battery readings
  // enter it as a kind of packet in the PPG data.
  transport->valueChanges().emit(
      {sensor->deviceId(), std::string(profile::kBatteryLevelCharacteristicUuid), {80}});
  transport->valueChanges().emit(
      {"C0:FF:EE:00:00:01", std::string(profile::kPpgDataCharacteristicUuid), sample});
  EXPECT_TRUE(controller->sampleQueues().ppg.empty());
  EXPECT_TRUE(controller->batteryQueue().empty());

  EXPECT_TRUE(sensor->notifyNow(sample));
  // A level above the range is limited, so 150 is queued as 100.
  EXPECT_TRUE(sensor->notifyNow(SimulatedPpgSensor::batteryPacket(150)));
  EXPECT_EQ(controller->sampleQueues().sequence, (std::deque<std::optional<int>>{9}));
  EXPECT_EQ(controller->batteryQueue(), (std::deque<double>{100}));
  // Values from other characteristics or devices are passed over without being counted as
  // rejected. The counter is for malformed packets of the sensor itself.
  EXPECT_EQ(controller->rejectedPacketCount().get(), 0);
}

TEST_F(PpgBleControllerTest, GarbageAndShortPacketsAreCountedAndDropped) {
  makeController();
  connectSensor();
  // Three ways to be unusable: no bytes at all, 19 bytes where a sample takes 20, and a packet
  // with the battery prefix that is too short. Each adds one to the counter and leaves both queues
  // alone.
  EXPECT_TRUE(sensor->notifyNow({}));
  EXPECT_TRUE(sensor->notifyNow(BleBytes(19, 0xFF)));
  EXPECT_TRUE(sensor->notifyNow({'B', 'A', 'T', 'T', 0, 0, 50}));
  EXPECT_EQ(controller->rejectedPacketCount().get(), 3);
  EXPECT_TRUE(controller->sampleQueues().ppg.empty());
  EXPECT_TRUE(controller->batteryQueue().empty());
  // Twenty bytes of garbage still read as one sample: the packet has no check of its own.
  EXPECT_TRUE(sensor->notifyNow(BleBytes(20, 0xA5)));
  EXPECT_EQ(controller->sampleQueues().ppg.size(), 1U);
  // The sequence number is unreadable here, but an empty entry is queued all the same, which keeps
  // this queue in step with the others.
  EXPECT_EQ(controller->sampleQueues().sequence.front(), std::nullopt);
}

// ---- shutdown ----

TEST_F(PpgBleControllerTest, ShutdownStopsTheScanDisconnectsAndEmptiesTheList) {
  makeController();
  auto scanning = controller->startScan();
  loop.advanceBy(150ms);
  ASSERT_EQ(controller->devices().get().size(), 1U);
  connectSensor();
  auto first = controller->shutdown();
  // A repeated call joins the shutdown already under way and gets the same future, so the
  // disconnect is not started a second time.
  auto second = controller->shutdown();
  EXPECT_EQ(first, second);
  // Shutdown needs the loop to finish: the scan, the link and the device list are checked only
  // after it has run.
  loop.advanceBy(1s);
  EXPECT_TRUE(first.isDone() && !first.hasError());
  EXPECT_FALSE(sensor->isConnected());
  EXPECT_EQ(transport->scanOwner(), nullptr);
  EXPECT_TRUE(controller->devices().get().empty());
  EXPECT_EQ(bleConnectStatusText(controller->status().get()), "BleConnectStatus.disconnected");
}

}  // namespace
}  // namespace sm::testing

/*
 * Takes the controller through the life of a link on a clock moved by hand: scanning, connecting
 * with retries and time-outs, link loss, shutdown and release. The fixture builds a controller
 * over a simulated headset; a test then triggers an action, advances the loop, and compares stage,
 * gates, messages and the headset's call log. Failures, hanging calls and options must be in place
 * before the action they are to affect. Recording doubles take the place of the session and the
 * motion monitor and show what the controller passed on to them.
 */
#include "features/eeg/controller/eeg_ble_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/log.h"
#include "core/service_registry.h"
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
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::ManualEventLoop;
using testing::SimulatedHeadset;
using testing::SimulatedHeadsetOptions;

// First line of a connect failure. The cause follows after a line feed, so the tests append "\n"
// and their own second line.
constexpr std::string_view kConnectFailed =
    "EEG device connection failed. Check the device power and other BLE app connections.";

// Passes everything through to the simulated headset but reports a disconnect without text in
// place of each connected event: the link drops before the connect completes, on every try.
class ConnectedEventRewriter final : public BleClient {
 public:
  // Takes over the headset's callbacks and raises its own events in their place. The callbacks
  // hold a plain this while the headset is shared with the fixture, so this object must live as
  // long as the headset can still raise events.
  explicit ConnectedEventRewriter(std::shared_ptr<SimulatedHeadset> inner)
      : inner_(std::move(inner)) {
    inner_->setCallbacks(BleClientCallbacks{
        [this](BleAvailability state) { emitAvailability(state); },
        [this](const BleDiscoveredDevice& device) { emitDeviceDiscovered(device); },
        [this](const std::string& id, bool connected, const std::optional<std::string>& error) {
          // The flag is false whatever came in. For a connected event the text is dropped too; a
          // real disconnect keeps its error.
          emitConnectionChanged(id, false, connected ? std::nullopt : error);
        },
        [this](const std::string& id, const std::string& characteristic, const BleBytes& value) {
          emitValueChanged(id, characteristic, value);
        },
    });
  }

  // This and the calls below go to the headset unchanged, so its call log still counts them and
  // the tests can check the number of tries.
  Future<BleAvailability> availability() override { return inner_->availability(); }
  Future<void> startScan() override { return inner_->startScan(); }
  Future<void> stopScan() override { return inner_->stopScan(); }
  Future<void> connect(const std::string& id, std::optional<Micros> timeout) override {
    return inner_->connect(id, timeout);
  }
  Future<void> disconnect(const std::string& id) override { return inner_->disconnect(id); }
  Future<std::vector<BleService>> discoverServices(const std::string& id) override {
    return inner_->discoverServices(id);
  }
  Future<int> requestMtu(const std::string& id, int mtu) override {
    return inner_->requestMtu(id, mtu);
  }
  Future<void> setNotificationMode(const std::string& id, const std::string& service,
                                   const std::string& characteristic,
                                   BleNotificationMode mode) override {
    return inner_->setNotificationMode(id, service, characteristic, mode);
  }
  Future<BleBytes> read(const std::string& id, const std::string& service,
                        const std::string& characteristic) override {
    return inner_->read(id, service, characteristic);
  }
  Future<void> write(const std::string& id, const std::string& service,
                     const std::string& characteristic, const BleBytes& value,
                     BleWriteType type) override {
    return inner_->write(id, service, characteristic, value, type);
  }

 private:
  std::shared_ptr<SimulatedHeadset> inner_;
};

// Common base of the controller tests: it adds a builder with an optional event rewriter and
// lookups in the call log and the collected log lines.
class EegBleControllerTest : public testing::EegControllerFixture {
 protected:
  // The owner's language; the application-wide choice stays English, so a Korean sentence
  // shows that the controller composes in the language it was handed.
  void useLanguage(AppLanguage language) { doubles.language = language; }

  void build(SimulatedHeadsetOptions options = {}, bool dropInsteadOfConnectedEvent = false) {
    // Left empty, the wrapper means that the controller talks to the headset directly.
    ClientWrapper wrap;
    if (dropInsteadOfConnectedEvent) {
      // The wrapper receives the same headset object the fixture keeps, so a test can go on
      // steering it behind the rewriter.
      wrap = [](const std::shared_ptr<SimulatedHeadset>& inner) {
        return std::make_shared<ConnectedEventRewriter>(inner);
      };
    }
    makeController(std::move(options), wrap);
  }

  // Returns the future after the clock has moved, so the caller sees the state at the end of
  // runFor. Two seconds are enough for a good connect; a test that needs all three tries passes
  // more.
  Future<void> connect(Micros runFor = 2s) {
    auto done = controller->connectToDevice(headsetRecord());
    loop.advanceBy(runFor);
    return done;
  }

  // Copies the matching calls in the order they were made, so the result stays valid when the
  // headset records further ones.
  std::vector<testing::SimulatedBleCall> callsOf(BleOperation operation) const {
    std::vector<testing::SimulatedBleCall> found;
    for (const auto& call : headset->calls()) {
      if (call.operation == operation) found.push_back(call);
    }
    return found;
  }

  // Looks for the fragment anywhere in a collected line, so a prefix added by the logger does not
  // matter.
  bool logged(std::string_view fragment) const {
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) {
      return line.find(fragment) != std::string::npos;
    });
  }
};

// ---- construction and stages ----

TEST_F(EegBleControllerTest, ANewControllerIsIdleWithItsOwnedObjectsWired) {
  build();
  EXPECT_EQ(controller->stage().get(), EegBleStage::idle);
  EXPECT_TRUE(controller->devices().get().empty());
  EXPECT_EQ(controller->errorMessage().get(), "");
  EXPECT_EQ(controller->notifyMode().get(), "-");
  EXPECT_EQ(controller->writeMode().get(), "-");
  EXPECT_EQ(controller->linkTuningStatus().get(), "-");
  EXPECT_EQ(controller->availability().get(), BleAvailability::poweredOn);
  EXPECT_TRUE(controller->canStartScan());
  EXPECT_FALSE(controller->canStartStream());
  ASSERT_TRUE(doubles.motionMonitor && doubles.sessionController);
  // Addresses are compared, not values: the controller must hand out the very objects its
  // factories made, because the tests read their results from the doubles.
  EXPECT_EQ(&controller->motionMonitor(), doubles.motionMonitor.get());
  EXPECT_EQ(&controller->sessionController(), doubles.sessionController.get());
  // No device has reported its power yet, and the session must see that as absent and not as 0
  // percent.
  EXPECT_FALSE(doubles.sessionController->latestPowerStatus().has_value());
}

// Pins names and numbers of the stages together. Inserting or moving a stage shifts error away
// from the last place or stalled away from 11, and this test shows it.
TEST(EegBleStageTest, TextFormsFollowTheDeclarationOrder) {
  EXPECT_EQ(eegBleStageText(EegBleStage::idle), "EegBleStage.idle");
  EXPECT_EQ(eegBleStageName(EegBleStage::disconnecting), "disconnecting");
  EXPECT_EQ(eegBleStageText(EegBleStage::error), "EegBleStage.error");
  EXPECT_EQ(static_cast<int>(EegBleStage::error), kEegBleStageCount - 1);
  EXPECT_EQ(static_cast<int>(EegBleStage::stalled), 11);
}

// ---- scanning ----

TEST_F(EegBleControllerTest, AScanFindsTheHeadsetAmongForeignDevicesAndEndsAfterTenSeconds) {
  build();
  controller->startScan();
  loop.advanceBy(1s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::scanning);
  EXPECT_TRUE(headset->isScanning());
  // The headset simulation also announces foreign devices; one entry means that the others were
  // filtered out.
  ASSERT_EQ(controller->devices().get().size(), 1u);
  EXPECT_EQ(controller->devices().get()[0].deviceId, headset->deviceId());

  // A second start while scanning is refused by the gate.
  controller->startScan();
  loop.advanceBy(1s);
  // Still one platform call after two requests.
  EXPECT_EQ(headset->callCount(BleOperation::startScan), 1);

  // The clock stands at 1 + 1 + 7.9 = 9.9 s after the first start, and 200 ms later at 10.1 s. The
  // refused second start must not have restarted the ten seconds.
  loop.advanceBy(7900ms);
  EXPECT_EQ(controller->stage().get(), EegBleStage::scanning);
  loop.advanceBy(200ms);
  EXPECT_EQ(controller->stage().get(), EegBleStage::idle);
  EXPECT_FALSE(headset->isScanning());
  // Giving up ownership matters as much as stopping: the transport refuses a scan while another
  // owner holds it.
  EXPECT_EQ(transport->scanOwner(), nullptr);
  EXPECT_EQ(controller->devices().get().size(), 1u) << "devices stay until the next scan";
}

// Covers filter, replacement and order in one list. C lacks the "EEG" part and D has no name, so
// both go although their signals are the strongest. Upper and lower case do not matter, and the
// wanted text may stand in the middle of a name.
TEST_F(EegBleControllerTest, ScanResultsAreFilteredByNameReplacedByIdAndSortedBySignal) {
  build();
  // Results are put straight into the transport's stream without a scan, so their order and
  // content are fixed by the test.
  auto& results = transport->scanResults();
  results.emit({"A", std::string("sermelique eeg A"), -60});
  // A device without a signal value sorts last, even behind E with -999.
  results.emit({"B", std::string("SERMELIQUE EEG B"), std::nullopt});
  results.emit({"C", std::string("Sermelique"), -10});
  results.emit({"D", std::nullopt, -5});
  results.emit({"E", std::string("lab Sermelique EEG 7"), -999});
  // The same id again: the entry is replaced, so A appears once and with -40, not -60.
  results.emit({"A", std::string("sermelique eeg A"), -40});

  std::vector<std::string> order;
  for (const auto& device : controller->devices().get()) order.push_back(device.deviceId);
  EXPECT_THAT(order, ElementsAre("A", "E", "B"));
  EXPECT_EQ(controller->devices().get()[0].rssi, -40);
}

struct BlockedScanCase {
  BleAvailability availability;
  AppLanguage language;
  // The whole message is compared, so an extra line with a technical cause would fail the test.
  std::string expected;
};

class EegBleControllerBlockedScanTest : public EegBleControllerTest,
                                        public ::testing::WithParamInterface<BlockedScanCase> {};

TEST_P(EegBleControllerBlockedScanTest, AScanWithoutPoweredAdapterShowsTheNoticeAlone) {
  useLanguage(GetParam().language);
  SimulatedHeadsetOptions options;
  // Set before the build, since the controller reads the adapter state when it starts.
  options.availability = GetParam().availability;
  build(options);
  controller->startScan();
  loop.advanceBy(1s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
  EXPECT_EQ(controller->errorMessage().get(), GetParam().expected);
  // The controller decides from the adapter state alone and does not try the platform scan first.
  EXPECT_EQ(headset->callCount(BleOperation::startScan), 0);
  EXPECT_TRUE(controller->canStartScan()) << "a new scan is allowed at once";
}

// Off, unknown and resetting share one sentence because the user can do the same about them; a
// missing permission and missing hardware get their own. The Korean row repeats the powered-off
// state to show that the language changes the text only.
INSTANTIATE_TEST_SUITE_P(
    Availability, EegBleControllerBlockedScanTest,
    ::testing::Values(BlockedScanCase{BleAvailability::poweredOff, AppLanguage::en,
                                      "Turn on Bluetooth, then scan again."},
                      BlockedScanCase{BleAvailability::unknown, AppLanguage::en,
                                      "Turn on Bluetooth, then scan again."},
                      BlockedScanCase{BleAvailability::resetting, AppLanguage::en,
                                      "Turn on Bluetooth, then scan again."},
                      BlockedScanCase{BleAvailability::unauthorized, AppLanguage::en,
                                      "Allow Bluetooth permission, then scan again."},
                      BlockedScanCase{BleAvailability::unsupported, AppLanguage::en,
                                      "Bluetooth LE is not available on this device."},
                      BlockedScanCase{BleAvailability::poweredOff, AppLanguage::ko,
                                      "Bluetooth를 켠 뒤 다시 검색해 주세요."}),
    [](const auto& info) {
      // Powered-off appears in two rows, so the state alone would give two tests the same name;
      // the language makes them distinct.
      return std::string(bleAvailabilityName(info.param.availability)) + "_" +
             std::string(languageCode(info.param.language));
    });

TEST_F(EegBleControllerTest, AScanRefusedByTheTransportShowsTheFixedSentenceAndTheRefusal) {
  build();
  // Its value is never used: the address serves as the identity of another scan owner.
  int otherFlow = 0;
  transport->startScan(&otherFlow);
  // Gives the other scan time to start, so the controller meets an owner that is already scanning.
  loop.advanceBy(100ms);
  controller->startScan();
  loop.advanceBy(100ms);
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
  // Two lines: the fixed sentence for the user, then the transport's own reason.
  EXPECT_EQ(controller->errorMessage().get(),
            "Could not start the EEG device scan.\n"
            "Bad state: Another Sermelique flow is already scanning.");
  EXPECT_EQ(transport->scanOwner(), &otherFlow) << "the other flow keeps its scan";
}

TEST_F(EegBleControllerTest, AnUnreadableAdapterStateIsReportedAndNotHiddenByTheScanNotice) {
  build();
  // Armed after the build, so the first reading succeeded and it is the fresh reading made for the
  // scan that fails.
  headset->failCalls(BleOperation::availability,
                     BleError(std::string(ble_error_code::kOperationFailed), "adapter busy"));
  controller->startScan();
  loop.advanceBy(100ms);
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
  // The old value is cleared: after a failed reading the controller must not go on claiming that
  // the adapter is powered on.
  EXPECT_EQ(controller->availability().get(), std::nullopt);
  // A missing state would by itself lead to the "Turn on Bluetooth" notice. That would hide the
  // real cause, so the reading error has to win.
  EXPECT_EQ(controller->errorMessage().get(),
            "Could not read the Bluetooth status.\nBleError(OperationFailed, adapter busy)");
}

// ---- connecting ----

TEST_F(EegBleControllerTest, ConnectPreparesTheLinkAndReadsPowerAndImuInfo) {
  build();
  std::vector<EegBleStage> stages;
  // Listening begins before the connect. The first entry is connecting, so the current idle stage
  // is not replayed to a new listener.
  auto watch =
      controller->stage().listen([&](const EegBleStage& stage) { stages.push_back(stage); });
  auto done = connect();

  EXPECT_TRUE(done.isDone());
  // The exact list also rules out repeats and a detour through error on the way to ready.
  EXPECT_THAT(stages, ElementsAre(EegBleStage::connecting, EegBleStage::discovering,
                                  EegBleStage::subscribing, EegBleStage::ready));
  EXPECT_TRUE(controller->isConnected());
  EXPECT_EQ(controller->reportedMtu().get(), 247);
  EXPECT_EQ(controller->notifyMode().get(), "notification");
  EXPECT_EQ(controller->writeMode().get(), "without response");
  EXPECT_EQ(controller->linkTuningStatus().get(), "Platform default");
  EXPECT_EQ(controller->errorMessage().get(), "");
  // No platform call may remain open; an open one keeps the scan and connect gates closed.
  EXPECT_EQ(controller->pendingNativeTaskCount().get(), 0);
  EXPECT_TRUE(controller->canStartStream());
  EXPECT_FALSE(controller->canStartScan());
  EXPECT_FALSE(controller->canConnectDevice());
  EXPECT_TRUE(logged("EEG BLE link tuning for C0:FF:EE:00:00:01: Platform default"));

  const auto connects = callsOf(BleOperation::connect);
  ASSERT_EQ(connects.size(), 1u);
  // The controller passes its own limit to the platform instead of relying on a default there.
  EXPECT_EQ(connects[0].connectTimeout, Micros(20s));
  ASSERT_EQ(callsOf(BleOperation::requestMtu).size(), 1u);
  EXPECT_EQ(callsOf(BleOperation::requestMtu)[0].requestedMtu, 247);
  EXPECT_EQ(headset->notificationMode(EegDeviceProfile::dataCharacteristicUuid),
            BleNotificationMode::notification);

  // The service link attached: power read and subscribed, IMU info read.
  EXPECT_TRUE(controller->hasSermeliqueService());
  ASSERT_TRUE(controller->powerStatus().get().has_value());
  EXPECT_EQ(controller->powerStatus().get()->percent, 80);
  EXPECT_EQ(headset->notificationMode(EegDeviceProfile::powerStatusCharacteristicUuid),
            BleNotificationMode::notification);
  ASSERT_TRUE(controller->imuInfo().has_value());
  EXPECT_EQ(controller->imuInfo()->sampleRateHz, 100);
  // The rate from the IMU info goes on to the motion monitor, once, before any packet can arrive.
  EXPECT_THAT(doubles.motionMonitor->sampleRates, ElementsAre(100.0));
  // The session gets the power value already at the connect, so a recording started later has one
  // from the beginning.
  ASSERT_TRUE(doubles.sessionController->latestPowerStatus().has_value());
  EXPECT_EQ(doubles.sessionController->latestPowerStatus()->millivolts, 4000);
  EXPECT_EQ(headset->notificationMode(EegDeviceProfile::imuDataCharacteristicUuid),
            BleNotificationMode::disabled)
      << "IMU notifications wait until they are asked for";
}

struct LinkModeCase {
  const char* name;
  // The side the app subscribes to; it must offer notify or indicate.
  BleCharacteristicProperties tx;
  // The side the app writes commands to; it must offer one of the two write forms.
  BleCharacteristicProperties rx;
  // Makes the headset report its ids in capitals, which the controller must still recognise.
  bool upperCaseUuids;
  const char* notifyMode;
  const char* writeMode;
  // What the headset was really asked for, as opposed to the text the controller shows.
  BleNotificationMode subscribed;
};

class EegBleControllerLinkModeTest : public EegBleControllerTest,
                                     public ::testing::WithParamInterface<LinkModeCase> {};

TEST_P(EegBleControllerLinkModeTest, ThePreferredModesAreUsedWhenOffered) {
  SimulatedHeadsetOptions options;
  options.txProperties = GetParam().tx;
  options.rxProperties = GetParam().rx;
  options.upperCaseUuids = GetParam().upperCaseUuids;
  build(options);
  connect();
  ASSERT_EQ(controller->stage().get(), EegBleStage::ready) << controller->errorMessage().get();
  EXPECT_EQ(controller->notifyMode().get(), GetParam().notifyMode);
  EXPECT_EQ(controller->writeMode().get(), GetParam().writeMode);
  EXPECT_EQ(headset->notificationMode(EegDeviceProfile::dataCharacteristicUuid),
            GetParam().subscribed);
}

// The first row shows the preference: with everything on offer, notification wins over indication
// and writing without response over writing with it. The second shows the fallback for both, and
// the third mixes them while the ids are in capitals.
INSTANTIATE_TEST_SUITE_P(
    Properties, EegBleControllerLinkModeTest,
    ::testing::Values(
        LinkModeCase{
            "both_offered",
            {.write = true, .writeWithoutResponse = true, .notify = true, .indicate = true},
            {.write = true, .writeWithoutResponse = true},
            false,
            "notification",
            "without response",
            BleNotificationMode::notification},
        LinkModeCase{"indicate_and_write_only",
                     {.indicate = true},
                     {.write = true},
                     false,
                     "indication",
                     "with response",
                     BleNotificationMode::indication},
        LinkModeCase{"upper_case_uuids",
                     {.indicate = true},
                     {.writeWithoutResponse = true},
                     true,
                     "indication",
                     "without response",
                     BleNotificationMode::indication}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailedTryCase {
  const char* name;
  // Empty for rows whose headset is built normally.
  std::function<void(SimulatedHeadsetOptions&)> configure;
  // Acts on the finished headset, for faults that options cannot express.
  std::function<void(SimulatedHeadset&)> inject;
  bool dropInsteadOfConnectedEvent;
  // The cause alone; the test puts the general sentence in front of it.
  std::string secondLine;
};

class EegBleControllerFailedTryTest : public EegBleControllerTest,
                                      public ::testing::WithParamInterface<FailedTryCase> {};

// One frame for different causes: each must be retried, use up three tries and leave the
// controller as ready for a new scan or connect as before.
TEST_P(EegBleControllerFailedTryTest, ThreeTriesThenTheConnectFailureWithTheCause) {
  SimulatedHeadsetOptions options;
  // Calling an empty std::function throws, so both optional steps are checked before use.
  if (GetParam().configure) GetParam().configure(options);
  build(options, GetParam().dropInsteadOfConnectedEvent);
  if (GetParam().inject) GetParam().inject(*headset);
  // Fills the device list, so the comparison at the end has something that could be lost.
  controller->startScan();
  loop.advanceBy(500ms);
  const auto devicesBefore = controller->devices().get();

  auto done = controller->connectToDevice(headsetRecord());
  // Each failed try is settled and followed by a 1 s pause; the third goes straight to the end.
  loop.advanceBy(1900ms);
  // Tries begin at about 0, 1 and 2 s, so 1.9 s is just short of the third. By 3.9 s the third has
  // failed as well.
  EXPECT_EQ(headset->callCount(BleOperation::connect), 2);
  EXPECT_FALSE(done.isDone());
  loop.advanceBy(2s);

  EXPECT_TRUE(done.isDone());
  // A failed connect does not fail the future; callers learn of it through stage and message.
  EXPECT_FALSE(done.hasError());
  EXPECT_EQ(headset->callCount(BleOperation::connect), 3);
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
  EXPECT_EQ(controller->errorMessage().get(),
            std::string(kConnectFailed) + "\n" + GetParam().secondLine);
  EXPECT_EQ(controller->selectedDevice().get(), std::nullopt);
  EXPECT_FALSE(controller->isConnected());
  EXPECT_EQ(controller->notifyMode().get(), "-");
  // The user can pick the device again without a new scan.
  EXPECT_EQ(controller->devices().get(), devicesBefore);
  EXPECT_EQ(controller->pendingNativeTaskCount().get(), 0);
  EXPECT_TRUE(controller->canStartScan());
  EXPECT_TRUE(controller->canConnectDevice());
  // Each failed try has to be disconnected, or the headset would stay bound to an app that no
  // longer uses it.
  EXPECT_FALSE(headset->isConnected());
}

INSTANTIATE_TEST_SUITE_P(
    Causes, EegBleControllerFailedTryTest,
    ::testing::Values(
        FailedTryCase{"no_uart_service",
                      [](SimulatedHeadsetOptions& o) { o.hasUartService = false; }, nullptr, false,
                      "Bad state: Nordic UART Service not found."},
        FailedTryCase{"tx_without_notify",
                      [](SimulatedHeadsetOptions& o) { o.txProperties = {.read = true}; }, nullptr,
                      false, "Bad state: EEG TX characteristic does not support notify/indicate."},
        FailedTryCase{"rx_without_write",
                      [](SimulatedHeadsetOptions& o) { o.rxProperties = {.read = true}; }, nullptr,
                      false, "Bad state: EEG RX characteristic does not support write."},
        FailedTryCase{"connect_refused", nullptr,
                      [](SimulatedHeadset& h) {
                        // kAlways makes every try fail. A fault that ends sooner would let a later
                        // try succeed and the test would never see the final message.
                        h.failCalls(
                            BleOperation::connect,
                            BleError(std::string(ble_error_code::kConnectFailed), "refused"),
                            SimulatedHeadset::kAlways);
                      },
                      false, "BleError(ConnectFailed, refused)"},
        FailedTryCase{"dropped_before_connected_event", nullptr, nullptr, true,
                      "Bad state: BLE connection was dropped before it completed."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EegBleControllerTest, TheConnectFailureIsComposedInKoreanWhenTheLanguageIsKorean) {
  useLanguage(AppLanguage::ko);
  SimulatedHeadsetOptions options;
  options.hasUartService = false;
  build(options);
  // Ten seconds cover all three tries and their pauses.
  connect(10s);
  // Both lines are translated; the prefix "Bad state: " comes from the error type and stays as it
  // is.
  EXPECT_EQ(controller->errorMessage().get(),
            "EEG 장비 연결에 실패했습니다. 장비 전원과 다른 BLE 앱의 연결을 확인해 주세요.\n"
            "Bad state: Nordic UART Service를 찾지 못했습니다.");
}

TEST_F(EegBleControllerTest, AConnectWhoseConnectedEventNeverComesEndsAfterOneBoundedTry) {
  SimulatedHeadsetOptions options;
  // The platform call itself returns, but the event that reports the link never comes.
  options.connectedEventDelay = std::nullopt;
  build(options);
  auto done = controller->connectToDevice(headsetRecord());
  // Just inside the limit of 20 s; the next second goes past it.
  loop.advanceBy(19900ms);
  EXPECT_EQ(controller->stage().get(), EegBleStage::connecting);
  loop.advanceBy(1s);
  EXPECT_TRUE(done.isDone());
  // Other causes get three tries, a time-out only one, so the user waits 20 s and not a minute.
  EXPECT_EQ(headset->callCount(BleOperation::connect), 1);
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
  EXPECT_EQ(controller->errorMessage().get(),
            std::string(kConnectFailed) +
                "\nTimeoutException after 0:00:20.000000: BLE connected callback timeout");
  EXPECT_FALSE(headset->isConnected()) << "the failed try was settled";
}

TEST_F(EegBleControllerTest, AConnectedEventThatLagsBehindTheConnectCallStillCompletesTheTry) {
  SimulatedHeadsetOptions options;
  // Three seconds fall between the checks at 2 s and 4 s: the return of the platform call must not
  // count as connected, and the late event must still do so.
  options.connectedEventDelay = Micros(3s);
  build(options);
  auto done = controller->connectToDevice(headsetRecord());
  loop.advanceBy(2s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::connecting);
  loop.advanceBy(2s);
  EXPECT_TRUE(done.isDone());
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
  EXPECT_EQ(headset->callCount(BleOperation::connect), 1);
}

// Two limits run one after the other: 20 s for the connect and 20 s for its cleanup, so the future
// completes shortly after 40 s. The open platform call keeps the gates closed even beyond that.
TEST_F(EegBleControllerTest, AHangingConnectCallKeepsTheGatesClosedUntilThePlatformAnswers) {
  build();
  headset->hangCalls(BleOperation::connect);
  auto done = controller->connectToDevice(headsetRecord());
  loop.advanceBy(20s);
  EXPECT_EQ(headset->callCount(BleOperation::connect), 1) << "a time-out ends the tries";
  EXPECT_FALSE(done.isDone()) << "the settle waits for the platform connect call";
  loop.advanceBy(20100ms);
  EXPECT_TRUE(done.isDone());
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
  // The text names the cleanup and not the connect: the later time-out is the one the user sees.
  EXPECT_EQ(controller->errorMessage().get(),
            std::string(kConnectFailed) +
                "\nTimeoutException after 0:00:20.000000: Timed out during EEG BLE platform "
                "connection cleanup");
  // The controller has given up waiting, but the call still exists. A new connect now could
  // collide with its late answer.
  EXPECT_EQ(controller->pendingNativeTaskCount().get(), 1);
  EXPECT_FALSE(controller->canStartScan());
  EXPECT_FALSE(controller->canConnectDevice());

  // The platform answers at last. The link that comes up belongs to nobody, so it is closed before
  // the gates open.
  headset->answerHungCalls();
  loop.advanceBy(1s);
  EXPECT_EQ(controller->pendingNativeTaskCount().get(), 0);
  EXPECT_TRUE(controller->canStartScan());
  EXPECT_FALSE(headset->isConnected()) << "the late link was disconnected again";
}

TEST_F(EegBleControllerTest, AHangingDiscoveryFailsAfterTwentySecondsAndTheStateSaysWhy) {
  build();
  // Holds the procedure after the link is up, so the time-out strikes in a later step than in the
  // tests above.
  headset->hangCalls(BleOperation::discoverServices);
  auto done = controller->connectToDevice(headsetRecord());
  loop.advanceBy(1s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::discovering);
  EXPECT_EQ(controller->pendingNativeTaskCount().get(), 1);
  EXPECT_FALSE(controller->canStartScan());
  // Takes the clock to 21 s; discovery began well within the first second, so its 20 s are over.
  loop.advanceBy(20s);

  EXPECT_TRUE(done.isDone());
  EXPECT_EQ(headset->callCount(BleOperation::connect), 1);
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
  EXPECT_EQ(controller->errorMessage().get(),
            std::string(kConnectFailed) +
                "\nTimeoutException after 0:00:20.000000: Timed out during EEG BLE service "
                "discovery");
  EXPECT_EQ(controller->pendingNativeTaskCount().get(), 1) << "the call is still outstanding";
  EXPECT_FALSE(controller->canStartScan());
  EXPECT_FALSE(controller->canConnectDevice());
  // Both calls must come to nothing, not merely be shown as disabled; the call log below proves
  // that neither reached the platform.
  controller->startScan();
  controller->connectToDevice(headsetRecord());
  loop.advanceBy(1s);
  EXPECT_EQ(headset->callCount(BleOperation::startScan), 0);
  EXPECT_EQ(headset->callCount(BleOperation::connect), 1);

  headset->answerHungCalls();
  loop.advanceBy(100ms);
  // The late answer is of no use to the failed connect, but it settles the count and with it opens
  // both gates.
  EXPECT_EQ(controller->pendingNativeTaskCount().get(), 0);
  EXPECT_TRUE(controller->canStartScan());
  EXPECT_TRUE(controller->canConnectDevice());
}

TEST_F(EegBleControllerTest, AFailedMtuRequestIsToleratedAndLogged) {
  build();
  // A link works without the larger packet size, so this step may fail without costing a try.
  headset->failCalls(BleOperation::requestMtu,
                     BleError(std::string(ble_error_code::kNotSupported), "MTU refused"));
  connect();
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
  // 0 stands for a size that was never reported.
  EXPECT_EQ(controller->reportedMtu().get(), 0);
  EXPECT_TRUE(logged("Unable to read/request EEG MTU: BleError(NotSupported, MTU refused)"));
}

TEST_F(EegBleControllerTest, ConnectIsSingleFlightAndDoesNothingOnceConnected) {
  build();
  auto first = controller->connectToDevice(headsetRecord());
  // Another device on purpose: the second request joins the running connect and its own device is
  // ignored, as the single connect call below confirms.
  auto second = controller->connectToDevice({"22:33:44:55:66:77", std::nullopt, std::nullopt});
  EXPECT_EQ(first, second);
  loop.advanceBy(2s);
  ASSERT_EQ(controller->stage().get(), EegBleStage::ready);
  EXPECT_EQ(headset->callCount(BleOperation::connect), 1);

  auto again = controller->connectToDevice(headsetRecord());
  // Finished before the loop runs, so nothing was queued for it.
  EXPECT_TRUE(again.isDone());
  loop.advanceBy(1s);
  EXPECT_EQ(headset->callCount(BleOperation::connect), 1);
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
}

TEST_F(EegBleControllerTest, ConnectStopsARunningScanAndKeepsTheStageConnecting) {
  build();
  controller->startScan();
  loop.advanceBy(500ms);
  ASSERT_EQ(controller->stage().get(), EegBleStage::scanning);
  controller->connectToDevice(controller->devices().get().at(0));
  // Runs what is due now without moving the clock. Stopping the scan normally leads to idle, and
  // that must not overwrite the connecting stage.
  loop.runUntilIdle();
  EXPECT_EQ(controller->stage().get(), EegBleStage::connecting);
  // Goes past the ten seconds of the scan; a timer left over from it would fire in this span and
  // disturb the ready link.
  loop.advanceBy(12s);
  EXPECT_FALSE(headset->isScanning());
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready) << "the scan timer did not interfere";
}

TEST_F(EegBleControllerTest, ImuAndPowerValuesTakeTheServiceLinkRoadAndMalformedOnesAreDropped) {
  build();
  connect();
  const std::string imuData(EegDeviceProfile::imuDataCharacteristicUuid);
  // The wish outlives the link: after the reconnect further down nobody asks again and the
  // notifications are on all the same.
  auto request = controller->serviceLink().setImuEnabled();
  loop.advanceBy(100ms);
  ASSERT_TRUE(request.isDone());
  ASSERT_EQ(headset->notificationMode(imuData), BleNotificationMode::notification);

  // The test reads back the two four-byte numbers in the middle, highest byte first: 5 as the
  // first sample index and 9 as the EEG anchor.
  BleBytes valid = {0xB1, 0x00, 0x01, 0x00, 0, 0, 0, 5, 0, 0, 0, 9, 0, 0, 0, 0};
  BleBytes truncated = {0xB1, 0x02, 0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2};
  ASSERT_TRUE(headset->notifyNow(imuData, valid));
  // Four bad packets but three log lines: a headset that keeps sending them must not flood the
  // log.
  for (int i = 0; i < 4; ++i) headset->notifyNow(imuData, truncated);
  headset->setPowerValue({0xB2, 42, 0x0E, 0x10, 0x02, 0x00});
  loop.advanceBy(10ms);

  // Exactly the valid packet got through; the bad ones left no trace in the monitor.
  ASSERT_EQ(doubles.motionMonitor->packets.size(), 1u);
  EXPECT_EQ(doubles.motionMonitor->packets[0].firstSampleIndex, 5);
  EXPECT_EQ(doubles.motionMonitor->packets[0].eegAnchorIndex, 9);
  EXPECT_EQ(controller->powerStatus().get()->percent, 42);
  EXPECT_EQ(controller->powerStatus().get()->source, PowerSource::usbNotCharging);
  auto malformed = [&] {
    return std::count_if(logs.begin(), logs.end(), [](const std::string& line) {
      // rfind with position 0 tests whether the line begins with this text. The length and first
      // bytes are part of it, so other warnings are not counted.
      return line.rfind("Ignoring malformed Sermelique IMU packet (18 bytes): b1 02 00 00", 0) == 0;
    });
  };
  EXPECT_EQ(malformed(), 3);

  // A new connection (here the automatic reconnect) logs anew, and the IMU wish switches
  // notifications on by itself.
  headset->dropLink();
  loop.runUntilIdle();
  ASSERT_EQ(controller->stage().get(), EegBleStage::reconnecting);
  // Enough for the automatic reconnect, which the test does not trigger itself.
  loop.advanceBy(3s);
  ASSERT_EQ(controller->stage().get(), EegBleStage::ready);
  EXPECT_EQ(headset->notificationMode(imuData), BleNotificationMode::notification);
  headset->notifyNow(imuData, truncated);
  loop.advanceBy(10ms);
  // Three from the first link and one from the second: the limit counts for each connection anew.
  EXPECT_EQ(malformed(), 4);
}

// ---- link events ----

struct DroppedLinkCase {
  const char* name;
  // Absent when the platform gives no reason; the controller then uses its own sentence.
  std::optional<std::string> eventError;
  std::string expected;
};

class EegBleControllerDroppedLinkTest : public EegBleControllerTest,
                                        public ::testing::WithParamInterface<DroppedLinkCase> {};

// Looks at the loss in two steps: directly after the event, when the recovery is announced, and
// 500 ms later, when the old link is taken down and the new one is not yet up.
TEST_P(EegBleControllerDroppedLinkTest, AnUnexpectedDisconnectOfAWantedLinkStartsARecovery) {
  build();
  connect();
  ASSERT_EQ(controller->stage().get(), EegBleStage::ready);
  headset->dropLink(GetParam().eventError);
  // The clock stands still here, so the stage is seen before any waiting reconnect can run.
  loop.runUntilIdle();
  EXPECT_EQ(controller->stage().get(), EegBleStage::reconnecting);
  EXPECT_EQ(controller->reconnectAttempt().get(), 1);
  // Reason and message carry the same text, the platform's own where it gave one.
  EXPECT_EQ(controller->lastRecoveryReason().get(), GetParam().expected);
  EXPECT_EQ(controller->errorMessage().get(), GetParam().expected);
  loop.advanceBy(500ms);
  EXPECT_FALSE(controller->isConnected()) << "the old link is cleaned up";
  EXPECT_EQ(controller->notifyMode().get(), "-");
  EXPECT_FALSE(controller->hasSermeliqueService());
  EXPECT_TRUE(controller->powerStatus().get().has_value()) << "power stays visible";
  EXPECT_FALSE(controller->canConnectDevice()) << "the device stays selected";
}

INSTANTIATE_TEST_SUITE_P(
    Events, EegBleControllerDroppedLinkTest,
    ::testing::Values(DroppedLinkCase{"without_text", std::nullopt, "BLE connection lost"},
                      DroppedLinkCase{"with_text", std::string("Device disconnected"),
                                      "Device disconnected"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EegBleControllerTest, EventsOfOtherDevicesAndConnectEventsLeaveALinkAlone) {
  build();
  connect();
  ASSERT_EQ(controller->stage().get(), EegBleStage::ready);
  // A loss reported for another id; acting on it would tear down a healthy link.
  transport->connectionChanges().emit({"11:22:33:44:55:66", false, std::string("gone")});
  // A second connected event for the linked device must not start the procedure again.
  headset->injectConnectionEvent(true);
  loop.runUntilIdle();
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
  EXPECT_TRUE(controller->isConnected());
}

TEST_F(EegBleControllerTest, ADisconnectRightAfterASafeDisconnectIsIgnoredOnce) {
  build();
  // Stopping the scan during a connect abandons the connect: the link that comes up afterwards
  // is safely disconnected, and the disconnect event that provokes is not a loss.
  controller->connectToDevice(headsetRecord());
  // Stops with the connect call under way, too late to avoid it and too early for the link to be
  // up.
  loop.advanceBy(10ms);
  controller->stopScan();
  loop.advanceBy(100ms);
  EXPECT_EQ(headset->callCount(BleOperation::connect), 1);
  EXPECT_FALSE(headset->isConnected());
  EXPECT_NE(controller->stage().get(), EegBleStage::error) << "the provoked event was ignored";
  // The trigger is still empty, so no recovery was begun for a disconnect the controller had
  // caused itself.
  EXPECT_EQ(controller->lastRecoveryTrigger().get(), "");
  // The cancelled connect ends idle without a device.
  EXPECT_EQ(controller->stage().get(), EegBleStage::idle);
  EXPECT_EQ(controller->selectedDevice().get(), std::nullopt);

  // The window was used up by that event: a loss of the next link is a loss.
  connect();
  ASSERT_EQ(controller->stage().get(), EegBleStage::ready);
  // Only the event is raised. If the earlier window were still open, this real loss would be
  // swallowed and the controller would stay ready on a dead link.
  headset->injectConnectionEvent(false);
  loop.runUntilIdle();
  EXPECT_EQ(controller->stage().get(), EegBleStage::reconnecting) << "the window is used up";
  EXPECT_EQ(controller->lastRecoveryTrigger().get(), "platform-link-event");
}

TEST_F(EegBleControllerTest, ADisconnectDuringTheConnectProcedureIsLeftToTheProcedure) {
  build();
  // Holds the procedure in discovery, so the event falls into it.
  headset->hangCalls(BleOperation::discoverServices);
  controller->connectToDevice(headsetRecord());
  loop.advanceBy(1s);
  ASSERT_EQ(controller->stage().get(), EegBleStage::discovering);
  // Reports a loss although the headset keeps its link. The running procedure notices a true loss
  // through its own calls, so a separate recovery here would work against it.
  headset->injectConnectionEvent(false, std::string("glitch"));
  loop.runUntilIdle();
  EXPECT_EQ(controller->stage().get(), EegBleStage::discovering);
  EXPECT_EQ(controller->errorMessage().get(), "");
  headset->answerHungCalls();
  loop.advanceBy(2s);
  // The connect carries on from where it was held and still succeeds.
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
}

// ---- shutdown and release ----

TEST_F(EegBleControllerTest, ShutdownRunsOnceClosesTheLinkAndClosesEveryGate) {
  build();
  connect();
  ASSERT_TRUE(headset->isConnected());
  auto first = controller->shutdown();
  auto second = controller->shutdown();
  // The second call joins the first, so the cleanup steps cannot run twice.
  EXPECT_EQ(first, second);
  loop.advanceBy(2s);
  EXPECT_TRUE(first.isDone());
  EXPECT_FALSE(first.hasError());
  // The stage stays here and does not return to idle: the controller is not meant to be used
  // again.
  EXPECT_EQ(controller->stage().get(), EegBleStage::disconnecting);
  EXPECT_FALSE(headset->isConnected());
  EXPECT_EQ(controller->selectedDevice().get(), std::nullopt);
  EXPECT_EQ(doubles.sessionController->shutdownDiagnostics.size(), 1u);

  // Searches the call log for the request to switch off the data notifications. The state after a
  // disconnect would not prove that the controller had asked for it.
  bool txDisabled = false;
  for (const auto& call : callsOf(BleOperation::setNotificationMode)) {
    // The headset may report ids in capitals, so they are brought to lower case before the
    // comparison.
    if (bleLowerCase(call.characteristicUuid) == EegDeviceProfile::dataCharacteristicUuid &&
        call.mode == BleNotificationMode::disabled) {
      txDisabled = true;
    }
  }
  EXPECT_TRUE(txDisabled);

  EXPECT_FALSE(controller->canStartScan());
  EXPECT_FALSE(controller->canConnectDevice());
  // The connect above is already in the log, so the later check compares with this number and not
  // with zero.
  const int connects = headset->callCount(BleOperation::connect);
  controller->startScan();
  controller->connectToDevice(headsetRecord());
  loop.advanceBy(2s);
  EXPECT_EQ(headset->callCount(BleOperation::startScan), 0);
  EXPECT_EQ(headset->callCount(BleOperation::connect), connects);
}

TEST_F(EegBleControllerTest, CloseDisposesTheOwnedObjectsAfterShutdown) {
  build();
  connect();
  controller->onClose();
  // Checked before the loop runs: the stores go at once, inside onClose().
  EXPECT_EQ(doubles.sessionController->disposeStoresCount, 1);
  loop.advanceBy(2s);
  // The owned objects follow only after the shutdown has run, because it still uses them, for
  // instance to finish the session.
  EXPECT_EQ(doubles.motionMonitor->disposeCount, 1);
  EXPECT_EQ(doubles.sessionController->disposeCount, 1);
  EXPECT_TRUE(controller->sampleBatches().isClosed());
  EXPECT_TRUE(controller->serviceLink().imuPackets().isClosed());
  // The transport outlives the controller, so a listener left behind would be called for an object
  // that is gone.
  EXPECT_EQ(transport->connectionChanges().listenerCount(), 0u);
  EXPECT_EQ(transport->valueChanges().listenerCount(), 0u);
  EXPECT_EQ(transport->scanResults().listenerCount(), 0u);
}

TEST_F(EegBleControllerTest, TheRegistryRunsTheInitialiseAndCloseHooks) {
  headset = std::make_shared<SimulatedHeadset>();
  transport = std::make_shared<PluginBleTransport>(headset);
  auto registered = EegBleController::create(doubles.collaborators(transport));
  // Creating the controller subscribes to nothing; the listener appears when the registry calls
  // the initialise hook.
  EXPECT_EQ(transport->connectionChanges().listenerCount(), 0u);
  ServiceRegistry::instance().put(registered);
  EXPECT_EQ(transport->connectionChanges().listenerCount(), 1u);
  loop.advanceBy(100ms);
  EXPECT_EQ(registered->availability().get(), BleAvailability::poweredOn);

  ServiceRegistry::instance().remove<EegBleController>();
  loop.advanceBy(1s);
  // Asking again returns the shutdown that the removal started, and it has already finished.
  EXPECT_TRUE(registered->shutdown().isDone());
  EXPECT_EQ(doubles.sessionController->disposeCount, 1);
  EXPECT_EQ(transport->connectionChanges().listenerCount(), 0u);
}

TEST_F(EegBleControllerTest, ShutdownDuringAHangingConnectCompletesAndTheControllerIsReleased) {
  build();
  // Armed before the connect, so shutdown meets a platform call that does not return.
  headset->hangCalls(BleOperation::connect);
  controller->connectToDevice(headsetRecord());
  loop.advanceBy(100ms);
  auto done = controller->shutdown();
  // Called directly after shutdown(), while that is still waiting; the two must share one run, as
  // the single counts below show.
  controller->onClose();
  // Slightly more than the 20 s that the cleanup waits for the platform.
  loop.advanceBy(21s);
  EXPECT_TRUE(done.isDone());
  EXPECT_FALSE(done.hasError());
  EXPECT_EQ(doubles.sessionController->shutdownDiagnostics.size(), 1u);
  EXPECT_EQ(doubles.sessionController->disposeCount, 1);
  // The cleanup that ran out of time is logged and does not fail the shutdown.
  EXPECT_TRUE(logged("Unable to settle the platform EEG connection task: "));

  // The hung call still holds its coroutine (and so the controller) until the platform answers.
  std::weak_ptr<EegBleController> weak = controller;
  // Gives up the fixture's reference, so only the waiting coroutine can still keep the object
  // alive.
  controller.reset();
  loop.advanceBy(1s);
  EXPECT_FALSE(weak.expired());
  // The answer lets the coroutine finish: it closes the late link and then drops the last
  // reference, in that order.
  headset->answerHungCalls();
  loop.advanceBy(1s);
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(headset->isConnected()) << "the late link was disconnected";
}

}  // namespace
}  // namespace sm

/*
 * Runs the service link against a simulated headset through the plugin transport, on a manual loop
 * where an answer arrives only when the test advances time. A test calls build(), then connects
 * and attaches; after that it hands values straight to the link with offer() instead of having the
 * headset send them. The results are read from the link's observable values, the headset's
 * notification modes, and the shared lists of call labels and log lines. Failures and hangs are
 * set on the headset before the call they should hit.
 */
#include "features/eeg/controller/sermelique_service_link.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/call_outcome.h"
#include "core/log.h"
#include "features/eeg/controller/eeg_ble_controller_errors.h"
#include "features/eeg/controller/eeg_ble_tracked_call.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "support/manual_event_loop.h"
#include "support/simulated_headset.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using testing::BleOperation;
using ::testing::ElementsAre;
using testing::ManualEventLoop;
using testing::SimulatedHeadset;
using testing::SimulatedHeadsetOptions;

const std::string kImuData(EegDeviceProfile::imuDataCharacteristicUuid);
const std::string kImuInfo(EegDeviceProfile::imuInfoCharacteristicUuid);
const std::string kPower(EegDeviceProfile::powerStatusCharacteristicUuid);

// An IMU packet with n samples whose raw values are all `raw`.
BleBytes imuPacket(int samples, std::uint32_t firstIndex = 0, std::int16_t raw = 1000) {
  // The layout is a marker, the sample count and two zero bytes, the first index, eight zero
  // bytes, then six 16-bit values per sample. That makes 16 + 12 * n bytes, so 40 for two samples.
  BleBytes bytes = {0xB1, static_cast<std::uint8_t>(samples), 0, 0};
  // The index goes out with its highest byte first, as do the sample values below.
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((firstIndex >> shift) & 0xFF);
  for (int i = 0; i < 8; ++i) bytes.push_back(0);
  for (int s = 0; s < samples * 6; ++s) {
    bytes.push_back(static_cast<std::uint8_t>((raw >> 8) & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(raw & 0xFF));
  }
  return bytes;
}

// The link over a simulated headset that the test connects itself; the time-out wrapper tracks
// and bounds like the controller's, the fatal test is the controller's.
class SermeliqueServiceLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sink captures this fixture, so TearDown must put the previous one back; otherwise a
    // later log line would be written into a destroyed object.
    previousSink_ = setLogSink([this](const std::string& line) { logs.push_back(line); });
  }
  void TearDown() override { setLogSink(previousSink_); }

  // Must run before the other helpers, which use the headset and the link without a null check.
  void build(SimulatedHeadsetOptions options = {}) {
    headset = std::make_shared<SimulatedHeadset>(std::move(options));
    transport = std::make_shared<PluginBleTransport>(headset);
    link = SermeliqueServiceLink::create(
        transport,
        [this](Future<void> call, std::string label) {
          // Recorded when the call is wrapped, whatever its outcome, so the list shows which calls
          // were started and in what order. The copy is taken before the label is moved on.
          labels.push_back(label);
          return withEegBleTimeout(calls, std::move(call), std::move(label));
        },
        [](const std::exception_ptr& error) {
          // These three end an attach. Another BLE error, such as the "busy" operation failure
          // used below, is not fatal: the attach logs it and goes on to its next step.
          return isErrorOfType<EegOperationCancelled>(error) ||
                 isErrorOfType<TimeoutError>(error) || isDisconnectedBleError(error);
        });
  }

  std::vector<BleService> connectHeadset() {
    headset->connect(headset->deviceId(), std::nullopt);
    loop.advanceBy(100ms);
    return discover();
  }

  // Also used alone to attach again while the headset is still connected. The value is read right
  // after the advance, so discovery has to finish within those 100 ms.
  std::vector<BleService> discover() {
    auto services = headset->discoverServices(headset->deviceId());
    loop.advanceBy(100ms);
    return services.value();
  }

  // 200 ms is enough for the attach's calls, which run one after another. Tests that need to act
  // in the middle of an attach, or wait for a time-out, call the link directly.
  Future<void> attach(std::vector<BleService> services) {
    auto done = link->attach(headset->deviceId(), std::move(services));
    loop.advanceBy(200ms);
    return done;
  }

  // Returns whether the link took the value. An empty device id stands for the simulated headset's
  // own.
  bool offer(const std::string& characteristic, const BleBytes& value, std::string deviceId = {}) {
    return link->handleValue(
        {deviceId.empty() ? headset->deviceId() : deviceId, characteristic, value});
  }

  // The prefix is common to the IMU and the power lines, so both kinds are counted together.
  int malformedLines() const {
    return static_cast<int>(std::count_if(logs.begin(), logs.end(), [](const std::string& line) {
      return line.rfind("Ignoring malformed Sermelique", 0) == 0;
    }));
  }

  // Declared first, so it is built before and destroyed after the members whose work runs on it.
  ManualEventLoop loop;
  // Calls not yet answered. One that timed out stays in here until its real answer comes.
  EegBleTrackedCalls calls;
  std::shared_ptr<SimulatedHeadset> headset;
  std::shared_ptr<PluginBleTransport> transport;
  std::shared_ptr<SermeliqueServiceLink> link;
  std::vector<std::string> labels;
  std::vector<std::string> logs;

 private:
  LogSink previousSink_;
};

TEST_F(SermeliqueServiceLinkTest, AttachReadsPowerAndImuInfoAndSubscribesPower) {
  build();
  auto done = attach(connectHeadset());
  ASSERT_TRUE(done.isDone());
  EXPECT_FALSE(done.hasError());
  EXPECT_TRUE(link->hasService().get());
  ASSERT_TRUE(link->powerStatus().get());
  EXPECT_EQ(link->powerStatus().get()->percent, 80);
  ASSERT_TRUE(link->imuInfo().get());
  EXPECT_EQ(link->imuInfo().get()->sensor, "BMI270");
  // The exact order matters: the overtaken-attach test relies on the power read coming first.
  EXPECT_THAT(labels,
              ElementsAre("power status read", "power status subscription", "IMU info read"));
  // Power is subscribed by the attach itself, while IMU data stays off until somebody asks for it.
  EXPECT_EQ(headset->notificationMode(kPower), BleNotificationMode::notification);
  EXPECT_EQ(headset->notificationMode(kImuData), BleNotificationMode::disabled);
  EXPECT_FALSE(link->imuNotificationsEnabled().get());
  EXPECT_EQ(calls.count(), 0);
}

TEST_F(SermeliqueServiceLinkTest, AnImuWishSurvivesADetachAndIsAppliedAtTheNextAttach) {
  build();
  auto request = link->setImuEnabled();
  // No time passes here: with no device there is no call to wait for, so the request is done at
  // once.
  loop.runUntilIdle();
  EXPECT_TRUE(request.isDone()) << "nothing attached: the wish is remembered";
  attach(connectHeadset());
  EXPECT_TRUE(link->imuNotificationsEnabled().get());
  EXPECT_EQ(headset->notificationMode(kImuData), BleNotificationMode::notification);

  // Only the enabled state is dropped, not the wish. The second attach switches the IMU on without
  // another setImuEnabled().
  link->detach();
  EXPECT_FALSE(link->imuNotificationsEnabled().get());
  headset->disconnect(headset->deviceId());
  loop.advanceBy(100ms);
  attach(connectHeadset());
  EXPECT_TRUE(link->imuNotificationsEnabled().get());
}

TEST_F(SermeliqueServiceLinkTest, SetImuEnabledWhileAttachedSwitchesNotificationsOn) {
  build();
  attach(connectHeadset());
  auto request = link->setImuEnabled();
  loop.advanceBy(100ms);
  EXPECT_TRUE(request.isDone());
  EXPECT_FALSE(request.hasError());
  EXPECT_TRUE(link->imuNotificationsEnabled().get());
  // The switch goes through the same time-out wrapper as the attach's calls, so it is bounded and
  // tracked like them.
  EXPECT_EQ(labels.back(), "IMU notification subscription");
}

TEST_F(SermeliqueServiceLinkTest, AFailedImuSwitchFailsItsOwnRequestOnly) {
  build();
  attach(connectHeadset());
  headset->failCalls(BleOperation::setNotificationMode,
                     BleError(std::string(ble_error_code::kOperationFailed), "busy"));
  // Both requests are made before the loop runs. The first uses up the one failure, and the second
  // makes its own attempt instead of inheriting the first one's error.
  auto first = link->setImuEnabled();
  auto second = link->setImuEnabled();
  loop.advanceBy(100ms);
  EXPECT_TRUE(first.hasError());
  EXPECT_FALSE(second.hasError());
  EXPECT_TRUE(link->imuNotificationsEnabled().get());
}

TEST_F(SermeliqueServiceLinkTest, HandleValueTakesOnlyItsOwnCharacteristicsOfTheAttachedDevice) {
  build();
  EXPECT_FALSE(offer(kPower, {0xB2, 50, 0x0F, 0xA0, 0x00, 0x00})) << "detached";
  attach(connectHeadset());
  EXPECT_FALSE(offer(kPower, {0xB2, 50, 0x0F, 0xA0, 0x00, 0x00}, "11:22:33:44:55:66"));
  EXPECT_FALSE(offer(std::string(EegDeviceProfile::dataCharacteristicUuid), {0xA0, 1, 2}));
  // Still the 80 read at the attach: refused values have changed nothing.
  EXPECT_EQ(link->powerStatus().get()->percent, 80);

  std::string upper = kPower;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Characteristic ids are compared without regard to letter case, so capitals match. Byte 1 is
  // the percentage, here 50.
  EXPECT_TRUE(offer(upper, {0xB2, 50, 0x0F, 0xA0, 0x01, 0x00}));
  EXPECT_EQ(link->powerStatus().get()->percent, 50);
  EXPECT_EQ(link->powerStatus().get()->source, PowerSource::usbCharging);
}

TEST_F(SermeliqueServiceLinkTest,
       MalformedPacketsAreDroppedAndLoggedAtMostThreeTimesPerConnection) {
  build();
  std::vector<ImuPacket> packets;
  auto listening = link->imuPackets().listen([&](const ImuPacket& p) { packets.push_back(p); });
  attach(connectHeadset());

  BleBytes shortPacket = imuPacket(2);
  shortPacket.pop_back();  // 39 bytes for two declared samples
  // A malformed value is still reported as taken, since it belongs to the link's characteristic.
  // Four drops leave only three log lines.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(offer(kImuData, shortPacket));
  EXPECT_TRUE(packets.empty());
  EXPECT_EQ(malformedLines(), 3);
  // The line gives the full length but shows only the first eight bytes, which keeps it short for
  // long packets.
  EXPECT_EQ(logs.front(),
            "Ignoring malformed Sermelique IMU packet (39 bytes): b1 02 00 00 00 00 "
            "00 00");

  // A power value of five bytes is malformed as well and leaves the last status in place.
  EXPECT_TRUE(offer(kPower, {0xB2, 10, 0x0F, 0xA0, 0x00}));
  EXPECT_EQ(link->powerStatus().get()->percent, 80);
  // IMU and power drops share one allowance: this power value was dropped without a fourth line.
  EXPECT_EQ(malformedLines(), 3);

  // Indexes past 2^32-1 cannot be represented: dropped like a malformed packet, never thrown.
  link->detach();
  attach(connectHeadset());
  // The first sample would have index 2^32-1 and the second 2^32, one past the range.
  EXPECT_TRUE(offer(kImuData, imuPacket(2, 0xFFFFFFFFu)));
  // Right length, wrong marker: a power value starts with 0xB2.
  EXPECT_TRUE(offer(kPower, {0xB1, 10, 0x0F, 0xA0, 0x00, 0x00}));
  // Three lines from before the detach plus one for each of the two drops above.
  EXPECT_EQ(malformedLines(), 5) << "the count starts again after a reconnect";
  EXPECT_TRUE(packets.empty());

  // Earlier drops do not block the stream: the next good packet is delivered with its index, 7.
  EXPECT_TRUE(offer(kImuData, imuPacket(1, 7)));
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].firstSampleIndex, 7);
}

TEST_F(SermeliqueServiceLinkTest, ImuScalesComeFromTheInfoLineOnceItIsKnown) {
  build();
  std::vector<ImuPacket> packets;
  auto listening = link->imuPackets().listen([&](const ImuPacket& p) { packets.push_back(p); });
  // Fails just one read, and only that of the info line, so the rest of the attach succeeds and
  // the link is left without scales from the headset.
  headset->failCalls(BleOperation::read,
                     BleError(std::string(ble_error_code::kOperationFailed), "busy"), 1, kImuInfo);
  attach(connectHeadset());
  ASSERT_FALSE(link->imuInfo().get());
  offer(kImuData, imuPacket(1));
  ASSERT_EQ(packets.size(), 1u);
  // With no info line the link falls back to these built-in scales rather than holding packets
  // back.
  EXPECT_DOUBLE_EQ(packets[0].samples[0].accelScale, 0.000122);
  EXPECT_DOUBLE_EQ(packets[0].samples[0].gyroScale, 0.0175);

  const std::string line = "SM_IMU,1,BMI270,100,4,61,500,8750,OK";
  EXPECT_TRUE(offer(kImuInfo, BleBytes(line.begin(), line.end())));
  offer(kImuData, imuPacket(1));
  ASSERT_EQ(packets.size(), 2u);
  // The line carries millionths: 61 becomes 0.000061 and 8750 becomes 0.00875. The change applies
  // from the next packet on.
  EXPECT_DOUBLE_EQ(packets[1].samples[0].accelScale, 0.000061);
  EXPECT_DOUBLE_EQ(packets[1].samples[0].gyroScale, 0.00875);

  // Differs from the good line only in the lower-case last field, which is enough to reject it.
  const std::string bad = "SM_IMU,1,BMI270,100,4,61,500,8750,ok";
  offer(kImuInfo, BleBytes(bad.begin(), bad.end()));
  EXPECT_EQ(link->imuInfo().get()->accelMicroGPerLsb, 61) << "an invalid line is ignored";
  EXPECT_EQ(logs.back(),
            "Ignoring invalid SM_IMU info line: FormatException: IMU info contains an invalid "
            "field.");
}

TEST_F(SermeliqueServiceLinkTest, PowerStatusIsKeptForTheSameHeadsetAndClearedForAnother) {
  build();
  attach(connectHeadset());
  ASSERT_TRUE(link->powerStatus().get());
  link->detach();
  EXPECT_TRUE(link->powerStatus().get()) << "kept across a detach";

  // Same headset again, but its power read fails: the previous reading stays visible.
  headset->failCalls(BleOperation::read,
                     BleError(std::string(ble_error_code::kOperationFailed), "busy"), 1, kPower);
  // The headset was never disconnected, so discovering again is enough. The read error is not
  // fatal, and so the attach still completes.
  attach(discover());
  EXPECT_TRUE(link->powerStatus().get());
  EXPECT_EQ(logs.back(), "Sermelique power status read failed: BleError(OperationFailed, busy)");

  // Another headset (other id) clears it, and so does one without the service.
  link->attach("AA:BB:CC:DD:EE:FF", discover());
  // Checked before the loop runs again: the clearing happens inside the attach call, so one
  // headset's charge is never shown for another while the new read is under way.
  EXPECT_FALSE(link->powerStatus().get());
  loop.advanceBy(200ms);
  // An empty service list stands for a headset without the service.
  link->attach(headset->deviceId(), {});
  EXPECT_FALSE(link->powerStatus().get());
  EXPECT_FALSE(link->hasService().get());
}

TEST_F(SermeliqueServiceLinkTest, AFatalFailureEndsTheAttachAndReachesTheCaller) {
  build();
  auto services = connectHeadset();
  // Only the power read hangs, and it is the attach's first call, so nothing after it is reached.
  headset->hangCalls(BleOperation::read, 1, kPower);
  auto done = link->attach(headset->deviceId(), services);
  // The wrapper's limit is 20 s. The time-out counts as fatal, so it reaches the caller instead of
  // being logged.
  loop.advanceBy(20s);
  ASSERT_TRUE(done.isDone());
  ASSERT_TRUE(done.hasError());
  EXPECT_EQ(errorText(done.error()),
            "TimeoutException after 0:00:20.000000: Timed out during EEG BLE power status read");
  EXPECT_EQ(calls.count(), 1) << "the hung read still counts";
  // The late answer settles the tracked call only; the attach has already failed.
  headset->answerHungCalls();
  loop.advanceBy(100ms);
  EXPECT_EQ(calls.count(), 0);
}

TEST_F(SermeliqueServiceLinkTest, AnAttachOvertakenByADetachPublishesNothing) {
  build();
  auto services = connectHeadset();
  auto done = link->attach(headset->deviceId(), services);
  // Comes while the power read is still unanswered.
  link->detach();
  loop.advanceBy(200ms);
  // An overtaken attach still completes, so a caller waiting on it does not hang.
  EXPECT_TRUE(done.isDone());
  EXPECT_FALSE(link->powerStatus().get()) << "the read's answer belonged to a stale attach";
  EXPECT_FALSE(link->imuInfo().get());
  // Once the read is answered the attach sees that it is stale and starts neither the subscription
  // nor the info read.
  EXPECT_THAT(labels, ElementsAre("power status read"));
}

TEST_F(SermeliqueServiceLinkTest, DisableNotificationsSwitchesBothOffAndNeverFails) {
  build();
  auto idle = link->disableNotifications();
  loop.runUntilIdle();
  EXPECT_TRUE(idle.isDone());
  EXPECT_TRUE(labels.empty()) << "nothing attached: nothing to switch";

  attach(connectHeadset());
  // Switched on so that there are two subscriptions to take down.
  link->setImuEnabled();
  loop.advanceBy(100ms);
  // Hits the power characteristic alone, with an error the fixture's test calls fatal.
  headset->failCalls(BleOperation::setNotificationMode,
                     BleError(std::string(ble_error_code::kDeviceDisconnected), "gone"), 1, kPower);
  auto done = link->disableNotifications();
  loop.advanceBy(100ms);
  EXPECT_TRUE(done.isDone());
  EXPECT_FALSE(done.hasError()) << "a fatal failure is logged here, not passed on";
  EXPECT_FALSE(link->imuNotificationsEnabled().get());
  // The IMU is switched off on the headset too: one failing switch does not keep the other from
  // being made.
  EXPECT_EQ(headset->notificationMode(kImuData), BleNotificationMode::disabled);
  EXPECT_TRUE(std::any_of(logs.begin(), logs.end(), [](const std::string& line) {
    return line.rfind("Sermelique power status cleanup failed: ", 0) == 0;
  }));
}

TEST_F(SermeliqueServiceLinkTest, DisposeClosesTheImuStream) {
  build();
  attach(connectHeadset());
  link->dispose();
  EXPECT_TRUE(link->imuPackets().isClosed());
  EXPECT_FALSE(link->hasService().get());
  // After dispose the value is refused, so nothing is added to the closed stream.
  EXPECT_FALSE(offer(kImuData, imuPacket(1)));
}

}  // namespace
}  // namespace sm

// The real motion monitor inside the EEG device controller, fed by the simulated headset's IMU
// packets over the service link.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/imu/motion_monitor.h"
#include "support/eeg_controller_fixture.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using testing::SimulatedHeadset;
using testing::SimulatedHeadsetOptions;

// A head movement from IMU sample 50 to 79: 350 deg/s about x at the headset's 0.0175 deg/s
// per count, the rest of the time the headset's ordinary, quiet pattern.
std::array<std::int16_t, 6> headTurn(std::uint32_t index) {
  auto values = SimulatedHeadset::imuValuesFor(index);
  if (index >= 50 && index < 80) values[3] = 20000;
  return values;
}

class MotionMonitorControllerTest : public testing::EegControllerFixture {
 protected:
  // Swaps the real motion monitor factory into the fixture's collaborators, which otherwise stay
  // test doubles. The factory has to be set before create() takes the collaborators. The 100 ms
  // after onInit() let the start-up work run before a test touches the controller.
  void build(SimulatedHeadsetOptions options) {
    headset = std::make_shared<SimulatedHeadset>(std::move(options));
    transport = std::make_shared<PluginBleTransport>(std::shared_ptr<BleClient>(headset));
    auto collaborators = doubles.collaborators(transport);
    collaborators.makeMotionMonitor = makeMotionMonitor;
    controller = EegBleController::create(collaborators);
    controller->onInit();
    loop.advanceBy(100ms);
  }
};

TEST_F(MotionMonitorControllerTest, AHeadTurnOnTheImuStreamIsAnEpisodeThatStartsAndEnds) {
  SimulatedHeadsetOptions options;
  options.imuValues = headTurn;
  build(std::move(options));
  // The controller hands out its monitor through an interface without the episode streams, so the
  // test needs the concrete type. A null result would mean that a double is still in place.
  auto* monitor = dynamic_cast<MotionMonitor*>(&controller->motionMonitor());
  ASSERT_NE(monitor, nullptr);
  std::vector<MotionEpisodeStart> starts;
  std::vector<MotionEvent> ends;
  // Both listeners are attached before the connection exists, so an episode early in the stream
  // cannot be missed.
  auto startSub = monitor->episodeStarts().listen(
      [&](const MotionEpisodeStart& start) { starts.push_back(start); });
  auto endSub = monitor->events().listen([&](const MotionEvent& event) { ends.push_back(event); });

  controller->connectToDevice(headsetRecord());
  loop.advanceBy(2s);
  ASSERT_EQ(controller->stage().get(), EegBleStage::ready);
  EXPECT_EQ(monitor->imuSampleRateHz(), 100.0) << "the IMU info line's rate";
  auto imuOn = controller->serviceLink().setImuEnabled();
  loop.advanceBy(100ms);
  ASSERT_TRUE(imuOn.isDone() && !imuOn.hasError());
  auto streaming = controller->startStream();
  loop.advanceBy(3s);
  ASSERT_TRUE(streaming.isDone() && !streaming.hasError());

  ASSERT_EQ(controller->stage().get(), EegBleStage::streaming);
  // The turn ends at sample 79 and an episode closes only after a quiet hold. More than 150
  // processed samples put the stream well past both.
  ASSERT_GT(monitor->detector().processedSampleCount(), 150);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].startImuIndex, 50u);
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0].startImuIndex, 50u);
  // The average at 80 still holds two turning samples, about 233 deg/s, and at 81 one, about 117.
  // At 82 none is left.
  EXPECT_EQ(ends[0].endImuIndex, 81u) << "the three-sample average outlasts the turn by two";
  EXPECT_NEAR(ends[0].peakGyroDps, 350.0, 2.0);
  EXPECT_LT(ends[0].startEegPosition, ends[0].endEegPosition);
  EXPECT_FALSE(monitor->isMoving());
}

}  // namespace
}  // namespace sm

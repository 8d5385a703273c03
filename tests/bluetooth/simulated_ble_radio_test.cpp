// The simulated-device build's radio: the EEG headset and the PPG sensor behind one transport,
// each found and connected by its own controller's rules.
#include "support/simulated_ble_radio.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "features/ppg/ppg_ble_controller.h"
#include "support/manual_event_loop.h"
#include "support/simulated_headset.h"
#include "support/simulated_ppg_sensor.h"

namespace sm::testing {
namespace {

using namespace std::chrono_literals;

// The PPG controller drives the whole radio here, so the test shows which calls both devices
// receive and which reach the sensor alone.
TEST(SimulatedBleRadio, CarriesTheHeadsetAndThePpgSensorSideBySide) {
  ManualEventLoop loop;
  // Without foreign devices the advertised list below can be compared exactly.
  auto headset = std::make_shared<SimulatedHeadset>(SimulatedHeadsetOptions{.foreignDevices = {}});
  auto sensor =
      std::make_shared<SimulatedPpgSensor>(SimulatedPpgSensorOptions{.foreignDevices = {}});
  auto transport = std::make_shared<PluginBleTransport>(std::make_shared<SimulatedBleRadio>(
      std::vector<std::shared_ptr<SimulatedBleDevice>>{headset, sensor}));
  // Records the ids before the controller filters them, in the order of the device vector.
  std::vector<std::string> advertised;
  auto seen = transport->scanResults().listen(
      [&](const BleDiscoveredDevice& device) { advertised.push_back(device.deviceId); });

  auto controller = BleController::create(transport);
  controller->onInit();
  auto scanning = controller->startScan();
  loop.advanceBy(150ms);
  // One startScan on the transport starts both devices scanning.
  EXPECT_TRUE(headset->isScanning());
  EXPECT_TRUE(sensor->isScanning());
  EXPECT_EQ(advertised, (std::vector<std::string>{headset->deviceId(), sensor->deviceId()}));
  ASSERT_EQ(controller->devices().get().size(), 1U) << "the headset stays out by its name";

  auto connecting = controller->connectToDevice(controller->devices().get()[0]);
  // Gives the connection and the set-up after it time to finish; isReady is checked only then.
  loop.advanceBy(1s);
  EXPECT_TRUE(controller->isReady().get());
  // Connecting to the sensor also ends the headset's scan, while the connect call itself never
  // reaches the headset.
  EXPECT_FALSE(headset->isScanning());
  EXPECT_TRUE(sensor->isConnected());
  EXPECT_FALSE(headset->isConnected());
  EXPECT_EQ(headset->callCount(BleOperation::connect), 0);

  // Closing takes loop time, so the link is checked after the clock has moved.
  auto closing = controller->shutdown();
  loop.advanceBy(1s);
  EXPECT_FALSE(sensor->isConnected());
}

}  // namespace
}  // namespace sm::testing

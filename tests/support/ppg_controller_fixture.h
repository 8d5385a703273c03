// The common ground of the PPG tests that talk to a sensor: the manual loop, a simulated PPG
// sensor behind the shared transport, the controller over it, captured log and console lines,
// and a tear down that shuts the controller down, lets hung calls answer and checks that no
// coroutine still holds it.
#pragma once

#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/errors.h"
#include "core/log.h"
#include "features/ppg/ppg_ble_controller.h"
#include "features/ppg/ppg_console.h"
#include "support/manual_event_loop.h"
#include "support/simulated_ppg_sensor.h"

namespace sm::testing {

class PpgControllerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    previousLogSink_ = setLogSink([this](const std::string& line) { logs.push_back(line); });
    previousConsoleSink_ =
        setPpgConsoleSink([this](const std::string& line) { consoleLines.push_back(line); });
  }

  void TearDown() override {
    using namespace std::chrono_literals;
    if (controller) {
      controller->onClose();
      loop.advanceBy(70s);
      if (sensor) sensor->answerHungCalls();
      loop.advanceBy(1s);
      std::weak_ptr<BleController> weak = controller;
      controller.reset();
      EXPECT_TRUE(weak.expired()) << "a coroutine still holds the controller";
    }
    setPpgConsoleSink(previousConsoleSink_);
    setLogSink(previousLogSink_);
  }

  void makeController(SimulatedPpgSensorOptions options = {}) {
    sensor = std::make_shared<SimulatedPpgSensor>(std::move(options));
    transport = std::make_shared<PluginBleTransport>(sensor);
    controller = BleController::create(transport);
    controller->onInit();
  }

  // Connects the sensor and lets the preparation run.
  void connectSensor() {
    using namespace std::chrono_literals;
    auto connecting = controller->connectToDevice(sensor->foundDevice());
    loop.advanceBy(1s);
    EXPECT_TRUE(connecting.isDone());
  }

  // The start sequence as the measure screen sends it: each command after the previous write
  // completed, and 100 ms more.
  void sendStartSequence() {
    using namespace std::chrono_literals;
    for (std::string_view command : {ppg_profile::kPowerOnCommand, ppg_profile::kPpgEnableCommand,
                                     ppg_profile::kSetupPpgCommand}) {
      auto writing = controller->writeCMDChecked(std::string(command));
      loop.advanceBy(50ms);
      ASSERT_TRUE(writing.isDone());
      ASSERT_FALSE(writing.hasError()) << errorText(writing.error());
      loop.advanceBy(100ms);
    }
  }

  static std::string failureText(const Future<void>& future) {
    return future.hasError() ? errorText(future.error()) : std::string();
  }

  bool logged(const std::string& prefix) const {
    for (const auto& line : logs) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  ManualEventLoop loop;
  std::shared_ptr<SimulatedPpgSensor> sensor;
  std::shared_ptr<PluginBleTransport> transport;
  std::shared_ptr<BleController> controller;
  std::vector<std::string> logs;
  std::vector<std::string> consoleLines;

 private:
  LogSink previousLogSink_;
  PpgConsoleSink previousConsoleSink_;
};

}  // namespace sm::testing

// The common ground of the EEG controller tests: the manual loop, the recording doubles, a
// simulated headset behind the shared transport, English texts, captured log lines, and a tear
// down that closes the controller, lets hung calls answer and checks that no coroutine still
// holds it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/log.h"
#include "core/service_registry.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "l10n/app_locale_controller.h"
#include "support/eeg_controller_doubles.h"
#include "support/manual_event_loop.h"
#include "support/simulated_headset.h"

namespace sm::testing {

class EegControllerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceRegistry::instance().put(std::make_shared<AppLocaleController>(AppLanguage::en));
    previousSink_ = setLogSink([this](const std::string& line) { logs.push_back(line); });
  }

  void TearDown() override {
    using namespace std::chrono_literals;
    if (controller) {
      controller->onClose();
      loop.advanceBy(60s);
      if (headset) headset->answerHungCalls();
      loop.advanceBy(1s);
      std::weak_ptr<EegBleController> weak = controller;
      controller.reset();
      EXPECT_TRUE(weak.expired()) << "a coroutine still holds the controller";
    }
    setLogSink(previousSink_);
    ServiceRegistry::instance().remove<AppLocaleController>();
  }

  using ClientWrapper =
      std::function<std::shared_ptr<BleClient>(const std::shared_ptr<SimulatedHeadset>&)>;

  // A controller over a new headset (or over a client that wraps it), initialised.
  void makeController(SimulatedHeadsetOptions options = {}, const ClientWrapper& wrap = nullptr) {
    using namespace std::chrono_literals;
    headset = std::make_shared<SimulatedHeadset>(std::move(options));
    transport = std::make_shared<PluginBleTransport>(wrap ? wrap(headset)
                                                          : std::shared_ptr<BleClient>(headset));
    controller = EegBleController::create(doubles.collaborators(transport));
    controller->onInit();
    loop.advanceBy(100ms);
  }

  EegFoundDevice headsetRecord() const {
    return {headset->deviceId(), headset->options().advertisedName, headset->options().rssi};
  }

  ManualEventLoop loop;
  EegControllerDoubles doubles;
  std::shared_ptr<SimulatedHeadset> headset;
  std::shared_ptr<PluginBleTransport> transport;
  std::shared_ptr<EegBleController> controller;
  std::vector<std::string> logs;

 private:
  LogSink previousSink_;
};

}  // namespace sm::testing

// sermelique_simulated: the real application (the product's entry and root view) with simulated
// headsets and the simulated PPG sensor registered as the platform BLE client in place of
// QtBluetooth, so that the whole window can be driven under Xvfb or offscreen as a person would use
// it. A test program only: it is not installed and is no part of the product. `--help` lists its
// options; docs/ says how to start it.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_client.h"
#include "core/errors.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "main/sermelique_entry.h"
#include "support/simulated_build_options.h"
#include "support/simulated_headset_set.h"
#include "tools/simulated/simulated_steps.h"

namespace {

using namespace sm;
using namespace sm::testing;
using namespace std::chrono_literals;

// How long the start-up hooks wait for the home screen before they give up, and how often they
// look; after a resize they let the layout settle before the window is saved.
constexpr Micros kHomeScreenDeadline = 20s;
constexpr Micros kHomeScreenPoll = 50ms;
constexpr Micros kLayoutSettle = 200ms;

constexpr int kExitStartFailed = 1;
constexpr int kExitBadArguments = 2;

// Plays the options' timed faults: each once, on the first headset whose stream starts.
class FaultSchedule {
 public:
  FaultSchedule(std::shared_ptr<SimulatedHeadsetSet> headsets, const SimulatedBuildOptions& options)
      : headsets_(std::move(headsets)),
        dropLinkAfter_(options.dropLinkAfter),
        stallAfter_(options.stallAfter) {
    for (std::size_t i = 0; i < headsets_->size(); ++i) {
      if (options.failedConnects > 0) {
        headsets_->headset(i).failCalls(
            BleOperation::connect,
            BleError(BleErrorCode::connectFailed, std::string("Simulated connection failure")),
            options.failedConnects);
      }
    }
    starts_ = headsets_->streamingStarts().listen([this](std::size_t index) { started(index); });
  }
  FaultSchedule(const FaultSchedule&) = delete;
  FaultSchedule& operator=(const FaultSchedule&) = delete;
  ~FaultSchedule() {
    dropTimer_.cancel();
    stallTimer_.cancel();
  }

 private:
  void started(std::size_t index) {
    SimulatedHeadset& headset = headsets_->headset(index);
    if (dropLinkAfter_) {
      dropTimer_ = EventLoop::current().startTimer(*dropLinkAfter_, [&headset] {
        std::cout << "Simulated link drop: " << headset.deviceId() << std::endl;
        headset.dropLink();
      });
      dropLinkAfter_.reset();
    }
    if (stallAfter_) {
      stallTimer_ = EventLoop::current().startTimer(*stallAfter_, [&headset] {
        std::cout << "Simulated stream stall: " << headset.deviceId() << std::endl;
        headset.setSilent(true);
      });
      stallAfter_.reset();
    }
  }

  std::shared_ptr<SimulatedHeadsetSet> headsets_;
  std::optional<Micros> dropLinkAfter_;  // still to schedule
  std::optional<Micros> stallAfter_;     // still to schedule
  TimerHandle dropTimer_;
  TimerHandle stallTimer_;
  Subscription starts_;
};

QWidget* homeScreen(QWidget& window) {
  return window.findChild<QWidget*>(QStringLiteral("sensor-type-selection-screen"));
}

// After the start steps, once the home screen shows: resizes the window, runs the click and wait
// steps, saves the window and quits, or quits after a while, as the options ask. A start that never
// shows the home screen ends the program with 1.
Future<void> runStartupHooks(QPointer<QWidget> window, Future<MyApp*> started,
                             SimulatedBuildOptions options, SimulatedDeviceActions devices) {
  MyApp* app = nullptr;
  try {
    app = co_await started;
  } catch (const std::exception& error) {
    std::cerr << "The start failed: " << error.what() << std::endl;
  }
  if (app == nullptr || !window) {
    QApplication::exit(kExitStartFailed);
    co_return;
  }
  Micros waited{0};
  while (!window->isVisible() || homeScreen(*window) == nullptr ||
         !homeScreen(*window)->isVisible()) {
    if (waited >= kHomeScreenDeadline) {
      std::cerr << "The home screen did not show" << std::endl;
      QApplication::exit(kExitStartFailed);
      co_return;
    }
    co_await delay(kHomeScreenPoll);
    waited += kHomeScreenPoll;
    if (!window) co_return;
  }
  if (options.windowSize) {
    window->resize(options.windowSize->first, options.windowSize->second);
    co_await delay(kLayoutSettle);
    if (!window) co_return;
  }
  auto* title = window->findChild<QLabel*>(QStringLiteral("serme-page-header-title"));
  std::cout << "Home screen shown: " << (title ? title->text().toStdString() : std::string())
            << std::endl;
  if (options.quitAfter) {
    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(*options.quitAfter),
                       qApp, [] { QApplication::exit(0); });
  }
  if (!options.steps.empty()) {
    auto stepping =
        runSimulatedBuildSteps(window, options.steps, options.shotsFolder, std::move(devices));
    if (!co_await stepping) {
      QApplication::exit(kExitStartFailed);
      co_return;
    }
    if (!window) co_return;
  }
  if (!options.screenshotPath) co_return;
  const QString path = QString::fromStdString(*options.screenshotPath);
  if (!window->grab().toImage().save(path, "PNG")) {
    std::cerr << "Unable to save the screenshot to " << *options.screenshotPath << std::endl;
    QApplication::exit(kExitStartFailed);
    co_return;
  }
  std::cout << "Screenshot saved: " << *options.screenshotPath << std::endl;
  QApplication::exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  SimulatedBuildArguments arguments;
  try {
    arguments = parseSimulatedBuildArguments(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const ArgumentError& error) {
    std::cerr << error.message() << std::endl;
    return kExitBadArguments;
  }
  if (arguments.helpRequested) {
    std::cout << kSimulatedBuildUsage;
    return 0;
  }
  const SimulatedBuildOptions& options = arguments.options;
  std::vector<char*> qtArgv{argv[0]};
  for (std::string& argument : arguments.passedOn) qtArgv.push_back(argument.data());
  qtArgv.push_back(nullptr);
  const int qtArgc = static_cast<int>(qtArgv.size()) - 1;

  std::shared_ptr<SimulatedHeadsetSet> headsets;
  std::unique_ptr<FaultSchedule> faults;
  Future<void> hooks;
  SermeliquePlatform platform;
  platform.makeBleClient = [&]() -> std::shared_ptr<BleClient> {
    headsets = std::make_shared<SimulatedHeadsetSet>(options.base, options.headsets,
                                                     simulatedPpgSensorOptions(options));
    faults = std::make_unique<FaultSchedule>(headsets, options);
    return headsets;
  };
  platform.onStarting = [&](QWidget& window, Future<MyApp*> started) {
    SimulatedDeviceActions devices;
    devices.dropLink = [&headsets] {
      for (std::size_t i = 0; headsets && i < headsets->size(); ++i) {
        SimulatedHeadset& headset = headsets->headset(i);
        if (!headset.isStreaming()) continue;
        std::cout << "Simulated link drop: " << headset.deviceId() << std::endl;
        headset.dropLink();
        return true;
      }
      return false;
    };
    hooks = runStartupHooks(&window, std::move(started), options, std::move(devices));
  };
  return runSermelique(qtArgc, qtArgv.data(), platform);
}

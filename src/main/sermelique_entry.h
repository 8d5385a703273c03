// The application's entry, shared by the product and the simulated-device build: the Qt
// application, the runtime (event loop and executors), the known folders, the operating system's
// language for the locale controller, the BLE client, the main window (created hidden; the window
// set-up shows it) and the start steps. The builds differ only in what SermeliquePlatform hands
// in; everything a person sees comes from the same root view.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "bluetooth/ble_client.h"
#include "core/future.h"
#include "ui/shell/my_app.h"

namespace sm {

struct SermeliquePlatform {
  // Makes the BLE central client once the runtime runs; it is registered as the platform client
  // for the shared transport before the window exists (the QtBluetooth client in the product).
  // The EEG and the PPG controllers both reach their devices through that one transport.
  std::function<std::shared_ptr<BleClient>()> makeBleClient;

  // Optional: handed the main window and the start steps' future before the Qt loop runs, for
  // builds that watch or drive the window (the simulated build's start-up hooks).
  std::function<void(QWidget& window, Future<MyApp*> started)> onStarting;
};

// The product's platform: QtBluetooth as the BLE client.
SermeliquePlatform qtSermeliquePlatform();

// Runs the application to its end and returns the exit code of the Qt loop.
int runSermelique(int argc, char** argv, const SermeliquePlatform& platform);

// Names the main window, installs the desktop window manager over it and runs the start steps
// with the program's home screen. Used by runSermelique and by in-process tests that build the
// same root view; the window manager stays installed until the caller removes it.
Future<MyApp*> startSermeliqueWindow(QWidget& window);

}  // namespace sm

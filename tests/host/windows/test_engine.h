// The host tests' engine layer: starts no application, but creates a plain child window as its
// view and records what the host gave it (the project, the view's size, the plug-in registrars
// asked for, the messages offered, redraws, font reloads). Its monitor DPI and its failures are
// set by the test.
//
// Run as the engine of the probe program (the real host entry), it writes what it was given to
// the file named by SERMELIQUE_TEST_ENGINE_RECORD and closes the host window once the message
// loop runs.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "engine_layer.h"

namespace sm::host::testing {

struct TestEngineState {
  // Set by the test.
  UINT monitorDpi = 96;
  bool failEngine = false;
  bool failView = false;
  // The message the top-level hook claims, and the result it gives.
  std::optional<UINT> hookedMessage;
  LRESULT hookResult = 0;

  // Recorded.
  std::optional<EngineProject> project;
  int viewWidth = 0;
  int viewHeight = 0;
  HWND view = nullptr;
  std::vector<std::string> registrarsAsked;
  std::vector<std::string> pluginsRegistered;
  std::vector<UINT> messagesOffered;
  bool nextFrameCallbackSet = false;
  int redraws = 0;
  int fontReloads = 0;
  int controllersAlive = 0;
};

// The one state of the process; reset() before each test.
TestEngineState& testEngine();
void resetTestEngine();

}  // namespace sm::host::testing

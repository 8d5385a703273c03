// What the host's window tests share: a clean test engine and theme setting per test, the program
// path, and a CBT hook that records the geometry each host window is created with (before the
// system fits it to the screen: Wine's null display is 1024 x 768).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "test_engine.h"

namespace sm::host::testing {

struct CreatedWindow {
  std::wstring title;
  int x, y, width, height;
  LONG style;
};

class HostWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The window creations of the host's window class seen since SetUp.
  static const std::vector<CreatedWindow>& createdWindows();
  // A project whose compiled application exists (the test program itself).
  static EngineProject runnableProject();
  // Runs every message waiting for this thread; true when a quit message was among them.
  static bool pumpMessages(int* quitCode = nullptr);

 private:
  HHOOK hook_ = nullptr;
};

// The full path of the running test program.
std::wstring programPath();

// The "AppsUseLightTheme" value of the current user's theme setting.
void setLightThemeValue(DWORD value);
void setLightThemeText(const wchar_t* text);
void removeLightThemeValue();

}  // namespace sm::host::testing

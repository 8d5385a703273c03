/*
 * Puts the state shared by the window tests back to a known start and records window creations
 * through a thread hook. SetUp clears the engine state, theme value and creation list before it
 * installs the hook; TearDown removes the hook, then drains the queue. The creation list is global
 * to this program because the hook callback has no pointer to the fixture.
 */
#include "host_fixture.h"

#include <cwchar>

#include "win32_window.h"

namespace sm::host::testing {

namespace {

constexpr const wchar_t* kThemeKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

std::vector<CreatedWindow> created;

LRESULT CALLBACK watchCreation(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    const CREATESTRUCTW* creation = reinterpret_cast<CBT_CREATEWNDW*>(lParam)->lpcs;
    wchar_t className[64] = {};
    // The class is read from the new window's handle, since the class field of the creation data
    // may hold an atom instead of a string.
    GetClassNameW(reinterpret_cast<HWND>(wParam), className, 64);
    if (std::wcscmp(className, kWindowClassName) == 0) {
      created.push_back({creation->lpszName != nullptr ? creation->lpszName : L"", creation->x,
                         creation->y, creation->cx, creation->cy, creation->style});
    }
  }
  // The result is passed on because a nonzero value would stop the window from being created.
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

void HostWindowTest::SetUp() {
  resetTestEngine();
  removeLightThemeValue();
  created.clear();
  hook_ = SetWindowsHookExW(WH_CBT, &watchCreation, nullptr, GetCurrentThreadId());
  ASSERT_NE(hook_, nullptr);
}

void HostWindowTest::TearDown() {
  UnhookWindowsHookEx(hook_);
  // A quit message left behind by one test would otherwise be found by the next.
  pumpMessages();
  removeLightThemeValue();
}

const std::vector<CreatedWindow>& HostWindowTest::createdWindows() {
  return created;
}

std::wstring programPath() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

EngineProject HostWindowTest::runnableProject() {
  EngineProject project = EngineProject::forDataFolder(L"data");
  project.applicationPath = programPath();
  return project;
}

bool HostWindowTest::pumpMessages(int* quitCode) {
  bool quit = false;
  MSG message;
  // PeekMessageW returns true for WM_QUIT as well, so the loop goes on until the queue is empty.
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = true;
      if (quitCode != nullptr) *quitCode = static_cast<int>(message.wParam);
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return quit;
}

void setLightThemeValue(DWORD value) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", REG_DWORD, &value,
                            sizeof(value)),
            ERROR_SUCCESS);
}

void setLightThemeText(const wchar_t* text) {
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", REG_SZ, text,
                            static_cast<DWORD>((std::wcslen(text) + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void removeLightThemeValue() {
  RegDeleteKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme");
}

}  // namespace sm::host::testing

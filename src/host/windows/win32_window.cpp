#include "win32_window.h"

#include <dwmapi.h>

#include "engine_layer.h"

namespace sm::host {

namespace {

constexpr const wchar_t* kThemeKey =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t* kLightThemeValue = L"AppsUseLightTheme";
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kImmersiveDarkModeAttribute = 20;
constexpr int kBaseDpi = 96;

int liveWindows = 0;
bool classRegistered = false;
WindowAttributeWriter attributeWriter = &DwmSetWindowAttribute;

int scaled(int logical, double scale) {
  return static_cast<int>(logical * scale);
}

void registerWindowClass() {
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = &Win32Window::windowProcedure;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.hIcon = LoadIconW(windowClass.hInstance, MAKEINTRESOURCEW(kProgramIconResource));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = nullptr;
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = kWindowClassName;
  // A class that could not be registered fails the window's creation; the next create tries again.
  classRegistered = RegisterClassExW(&windowClass) != 0;
}

// The system refuses while a window of the class still exists, as the last one does during its
// own WM_DESTROY; the class then stays registered until destroy() finds the window gone.
void unregisterWindowClass() {
  if (UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr)) != 0) classRegistered = false;
}

// Lets the caption and frame follow the monitor's DPI where the system offers it (Windows 10
// 1607 and later); older systems draw them unscaled.
void enableNonClientDpiScaling(HWND window) {
  HMODULE user32 = LoadLibraryW(L"User32.dll");
  if (user32 == nullptr) return;
  using EnableNonClientDpiScaling = BOOL(WINAPI*)(HWND);
  // GetProcAddress hands back a generic function pointer; the named export has this signature.
  auto enable = reinterpret_cast<EnableNonClientDpiScaling>(
      reinterpret_cast<void*>(GetProcAddress(user32, "EnableNonClientDpiScaling")));
  if (enable != nullptr) enable(window);
  FreeLibrary(user32);
}

}  // namespace

WindowAttributeWriter replaceWindowAttributeWriter(WindowAttributeWriter writer) {
  WindowAttributeWriter previous = attributeWriter;
  attributeWriter = writer;
  return previous;
}

Win32Window::Win32Window() {
  ++liveWindows;
}

Win32Window::~Win32Window() {
  --liveWindows;
  destroy();
}

int Win32Window::liveWindowCount() {
  return liveWindows;
}
bool Win32Window::windowClassRegistered() {
  return classRegistered;
}

bool Win32Window::create(const std::wstring& title, Point origin, Size size) {
  destroy();
  if (!classRegistered) registerWindowClass();

  const POINT target{origin.x, origin.y};
  HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
  const double scale = static_cast<double>(engineDpiForMonitor(monitor)) / kBaseDpi;

  HWND window = CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW,
                                scaled(origin.x, scale), scaled(origin.y, scale),
                                scaled(size.width, scale), scaled(size.height, scale), nullptr,
                                nullptr, GetModuleHandleW(nullptr), this);
  if (window == nullptr) return false;
  applyTitleBarTheme(window);
  return afterCreate();
}

void Win32Window::destroy() {
  beforeDestroy();
  if (window_ != nullptr) {
    DestroyWindow(window_);
    window_ = nullptr;
  }
  if (liveWindows == 0 && classRegistered) unregisterWindowClass();
}

void Win32Window::embedContent(HWND child) {
  child_ = child;
  SetParent(child, window_);
  moveChildToClientArea();
  SetFocus(child);
}

RECT Win32Window::clientRect() const {
  RECT rect{};
  GetClientRect(window_, &rect);
  return rect;
}

void Win32Window::moveChildToClientArea() {
  const RECT area = clientRect();
  MoveWindow(child_, area.left, area.top, area.right - area.left, area.bottom - area.top, TRUE);
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam) {
  if (message == WM_NCCREATE) {
    const auto* creation = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    auto* self = static_cast<Win32Window*>(creation->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    enableNonClientDpiScaling(window);
    self->window_ = window;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  if (auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
    return self->handleMessage(window, message, wParam, lParam);
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT Win32Window::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_DESTROY:
      window_ = nullptr;
      beforeDestroy();
      if (liveWindows == 0 && classRegistered) unregisterWindowClass();
      if (quitOnClose_) PostQuitMessage(0);
      return 0;
    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE:
      if (child_ != nullptr) moveChildToClientArea();
      return 0;
    case WM_ACTIVATE:
      if (child_ != nullptr) SetFocus(child_);
      return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
      applyTitleBarTheme(window);
      return 0;
    default:
      // Once WM_DESTROY has let go of the handle, the last messages (WM_NCDESTROY) still go to
      // the default procedure of the window they belong to.
      return DefWindowProcW(window_ != nullptr ? window_ : window, message, wParam, lParam);
  }
}

void Win32Window::applyTitleBarTheme(HWND window) {
  DWORD light = 0;
  DWORD size = sizeof(light);
  if (RegGetValueW(HKEY_CURRENT_USER, kThemeKey, kLightThemeValue, RRF_RT_REG_DWORD, nullptr,
                   &light, &size) != ERROR_SUCCESS) {
    return;
  }
  const BOOL dark = light == 0 ? TRUE : FALSE;
  attributeWriter(window, kImmersiveDarkModeAttribute, &dark, sizeof(dark));
}

}  // namespace sm::host

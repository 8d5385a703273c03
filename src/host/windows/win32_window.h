// The host program's top-level window. It registers its window class once per process (and
// unregisters it with the last window object), creates the native window hidden and scaled to the
// DPI of the monitor it opens on, routes the window's messages to the virtual handleMessage, keeps
// one content window filling its client area, follows the desktop's light or dark apps setting
// with its caption, and can end the thread's message loop when it is closed.
//
// Owned by the program's entry (one object per window); never copied. Main thread only.
#pragma once

#include <windows.h>

#include <string>

namespace sm::host {

// Logical pixels (96 DPI) unless said otherwise.
struct Point {
  int x = 0;
  int y = 0;
};
struct Size {
  int width = 0;
  int height = 0;
};

inline constexpr const wchar_t* kWindowClassName = L"ENGINE_HOST_WIN32_WINDOW";
inline constexpr WORD kProgramIconResource = 101;

class Win32Window {
 public:
  Win32Window();
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the native window, hidden. True when it exists and afterCreate accepted it. A window
  // created before is destroyed first.
  bool create(const std::wstring& title, Point origin, Size size);
  // Destroys the native window (after beforeDestroy) and, when no window object is left,
  // unregisters the window class.
  void destroy();

  // Makes the child the content window: parented here, filling the client area, focused.
  void embedContent(HWND child);
  RECT clientRect() const;
  // Post the quit message when the window is destroyed.
  void quitWhenClosed(bool quit) { quitOnClose_ = quit; }

  HWND windowHandle() const { return window_; }
  HWND contentHandle() const { return child_; }

  // The window class's procedure: hands every message to the object stored at WM_NCCREATE.
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Sets the caption's dark or light mode from the user's "AppsUseLightTheme" setting; a setting
  // that cannot be read leaves the caption as it is.
  static void applyTitleBarTheme(HWND window);

  // The number of window objects alive in the process.
  static int liveWindowCount();
  static bool windowClassRegistered();

 protected:
  virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // Called once the native window exists; false fails create.
  virtual bool afterCreate() { return true; }
  // Called before the native window goes, on destroy and on WM_DESTROY.
  virtual void beforeDestroy() {}

 private:
  void moveChildToClientArea();

  bool quitOnClose_ = false;
  HWND window_ = nullptr;
  HWND child_ = nullptr;  // the engine's view once embedded
};

// The desktop window manager's attribute call, through which the caption's mode is set. Tests
// that run where the window manager keeps no attributes (Wine) put a recorder in its place;
// returns the writer it replaced.
using WindowAttributeWriter = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
WindowAttributeWriter replaceWindowAttributeWriter(WindowAttributeWriter writer);

}  // namespace sm::host

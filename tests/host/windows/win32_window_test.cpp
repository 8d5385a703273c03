/*
 * Checks the plain host window with real native windows: scaling at creation, lifetime of the
 * window class, closing, embedded content, DPI changes and the dark caption. Geometry at creation
 * comes from the fixture's hook, the DPI from the test engine, and caption writes from a replaced
 * attribute writer. The fixture swaps that writer before a window exists and puts the earlier one
 * back afterwards. Later behaviour is driven by sending window messages directly, so results can
 * be checked right after each call.
 */
#include "win32_window.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "host_fixture.h"

namespace sm::host::testing {
namespace {

// The caption modes the window asked the desktop window manager for (Wine keeps none).
std::vector<BOOL> darkModeWrites;

// Stands in for the system call and keeps the BOOL-sized writes of attribute 20. Other writes are
// ignored but still report success.
HRESULT WINAPI recordAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
  if (attribute == 20 && size == sizeof(BOOL))
    darkModeWrites.push_back(*static_cast<const BOOL*>(value));
  return S_OK;
}

class Win32WindowTest : public HostWindowTest {
 protected:
  void SetUp() override {
    HostWindowTest::SetUp();
    darkModeWrites.clear();
    // The writer is swapped before the test body creates a window, since the caption is already
    // written during create.
    previousWriter_ = replaceWindowAttributeWriter(&recordAttribute);
  }
  void TearDown() override {
    replaceWindowAttributeWriter(previousWriter_);
    HostWindowTest::TearDown();
  }

  static std::unique_ptr<Win32Window> created(Point origin = {10, 10}, Size size = {1360, 820}) {
    auto window = std::make_unique<Win32Window>();
    // A nonfatal check, because ASSERT_TRUE cannot be used in a function that returns a value. The
    // object is returned even when create fails.
    EXPECT_TRUE(window->create(L"Sermelique", origin, size));
    return window;
  }

 private:
  WindowAttributeWriter previousWriter_ = nullptr;
};

struct DpiCase {
  const char* name;
  UINT dpi;
  Point origin;
  Size size;
  // Only the position and size are compared; the title and style here are fillers.
  CreatedWindow expected;  // physical pixels
};
void PrintTo(const DpiCase& c, std::ostream* out) {
  *out << c.name;
}

// Takes the parameter interface alone, because TestWithParam would bring in a second Test base
// beside the fixture's.
class Win32WindowDpiTest : public Win32WindowTest, public ::testing::WithParamInterface<DpiCase> {};

TEST_P(Win32WindowDpiTest, CreatesTheWindowHiddenAndScaledToTheMonitorDpi) {
  testEngine().monitorDpi = GetParam().dpi;
  auto window = created(GetParam().origin, GetParam().size);

  ASSERT_EQ(createdWindows().size(), 1u);
  // The hook's record holds the size asked for, whereas the live window may already have been
  // fitted to the screen.
  const CreatedWindow& made = createdWindows().front();
  const CreatedWindow& expected = GetParam().expected;
  EXPECT_EQ(made.title, L"Sermelique");
  EXPECT_EQ(made.x, expected.x);
  EXPECT_EQ(made.y, expected.y);
  EXPECT_EQ(made.width, expected.width);
  EXPECT_EQ(made.height, expected.height);
  // The visible bit is left out here and checked on the live window below.
  EXPECT_EQ(made.style & ~WS_VISIBLE, WS_OVERLAPPEDWINDOW);
  EXPECT_FALSE(IsWindowVisible(window->windowHandle()));
}

// The factor is dpi / 96. At 120 it is 1.25: 1360 becomes 1700, 820 becomes 1025, and 10 becomes
// 12.5, cut to 12. At 144 it is 1.5: 10, 1360 and 820 become 15, 2040 and 1230.
INSTANTIATE_TEST_SUITE_P(
    Monitors, Win32WindowDpiTest,
    ::testing::Values(
        DpiCase{"Dpi96", 96, {10, 10}, {1360, 820}, {L"", 10, 10, 1360, 820, 0}},
        DpiCase{"Dpi120", 120, {10, 10}, {1360, 820}, {L"", 12, 12, 1700, 1025, 0}},
        DpiCase{"Dpi144", 144, {10, 10}, {1360, 820}, {L"", 15, 15, 2040, 1230, 0}},
        // 13.75, 16.25, 1701.25 and 1026.25 are cut towards zero.
        DpiCase{"Dpi120CutsTowardsZero", 120, {11, 13}, {1361, 821}, {L"", 13, 16, 1701, 1026, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32WindowTest, TheClassLivesFromTheFirstCreateUntilTheLastWindowObjectGoes) {
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  const HINSTANCE program = GetModuleHandleW(nullptr);
  auto first = created();
  auto second = created();
  EXPECT_EQ(Win32Window::liveWindowCount(), 2);
  EXPECT_TRUE(GetClassInfoExW(program, kWindowClassName, &info));

  // The class outlives a window while another object is alive.
  first.reset();
  EXPECT_TRUE(Win32Window::windowClassRegistered());
  EXPECT_TRUE(GetClassInfoExW(program, kWindowClassName, &info));
  EXPECT_EQ(info.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
  // With no background brush, the system does not paint the client area itself.
  EXPECT_EQ(info.hbrBackground, nullptr);
  EXPECT_NE(info.hIcon, nullptr);

  second.reset();
  EXPECT_EQ(Win32Window::liveWindowCount(), 0);
  EXPECT_FALSE(Win32Window::windowClassRegistered());
  EXPECT_FALSE(GetClassInfoExW(program, kWindowClassName, &info));

  // And comes back with the next create.
  auto third = created();
  EXPECT_TRUE(GetClassInfoExW(program, kWindowClassName, &info));
}

TEST_F(Win32WindowTest, ASecondCreateReplacesTheNativeWindow) {
  auto window = created();
  // Kept to show that the second create destroys the old native window, not merely forgets it.
  HWND first = window->windowHandle();
  ASSERT_TRUE(window->create(L"Sermelique", {10, 10}, {1360, 820}));
  EXPECT_FALSE(IsWindow(first));
  EXPECT_TRUE(IsWindow(window->windowHandle()));
}

TEST_F(Win32WindowTest, ClosingEndsTheMessageLoopOnlyWhenAsked) {
  // The quitting case runs first, and pumpMessages removes its quit message, so the second case
  // starts with none waiting.
  for (const bool quit : {true, false}) {
    SCOPED_TRACE(quit ? "quitWhenClosed" : "without quitWhenClosed");
    auto window = created();
    window->quitWhenClosed(quit);
    SendMessageW(window->windowHandle(), WM_CLOSE, 0, 0);
    // The object outlives its native window and drops the handle on close.
    EXPECT_EQ(window->windowHandle(), nullptr);
    int code = -1;
    EXPECT_EQ(pumpMessages(&code), quit);
    if (quit) {
      EXPECT_EQ(code, 0);
    }
  }
}

TEST_F(Win32WindowTest, TheContentWindowFillsTheClientAreaAndTakesTheFocus) {
  auto window = created({10, 10}, {600, 400});
  // Starts small and under the message-only parent, so the parent and size checked later must come
  // from embedContent.
  HWND child = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 10, 10, HWND_MESSAGE,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(child, nullptr);
  window->embedContent(child);
  EXPECT_EQ(GetParent(child), window->windowHandle());
  EXPECT_EQ(GetFocus(), child);
  // Activation hands the focus back to the content.
  SetFocus(nullptr);
  SendMessageW(window->windowHandle(), WM_ACTIVATE, WA_ACTIVE, 0);
  EXPECT_EQ(GetFocus(), child);

  auto expectFilled = [&] {
    RECT client = window->clientRect();
    RECT content{};
    GetWindowRect(child, &content);
    // The content rectangle is in screen coordinates. Mapping it as two points, its corners, makes
    // it comparable with the client rectangle.
    MapWindowPoints(HWND_DESKTOP, window->windowHandle(), reinterpret_cast<POINT*>(&content), 2);
    EXPECT_EQ(content.left, client.left);
    EXPECT_EQ(content.top, client.top);
    EXPECT_EQ(content.right, client.right);
    EXPECT_EQ(content.bottom, client.bottom);
  };
  expectFilled();
  // The resize reaches the window before this call returns, so the content must already have
  // followed it.
  SetWindowPos(window->windowHandle(), nullptr, 0, 0, 500, 300, SWP_NOZORDER | SWP_NOACTIVATE);
  expectFilled();
}

TEST_F(Win32WindowTest, ADpiChangeMovesTheWindowToTheSuggestedRectangle) {
  auto window = created({10, 10}, {400, 300});
  // The suggestion is 600 x 450 at (30, 40), which puts the right edge at 630 and the bottom at
  // 490.
  RECT suggested{30, 40, 30 + 600, 40 + 450};
  EXPECT_EQ(SendMessageW(window->windowHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                         reinterpret_cast<LPARAM>(&suggested)),
            0);
  RECT now{};
  GetWindowRect(window->windowHandle(), &now);
  EXPECT_EQ(now.left, 30);
  EXPECT_EQ(now.top, 40);
  EXPECT_EQ(now.right, 630);
  EXPECT_EQ(now.bottom, 490);
}

struct ThemeCase {
  const char* name;
  void (*setting)();
  // An empty list means that no mode was written at all, which differs from a written FALSE.
  std::vector<BOOL> writes;  // the dark-mode flags written at creation
};
void PrintTo(const ThemeCase& c, std::ostream* out) {
  *out << c.name;
}

class Win32WindowThemeTest : public Win32WindowTest,
                             public ::testing::WithParamInterface<ThemeCase> {};

TEST_P(Win32WindowThemeTest, TheCaptionFollowsTheAppsSetting) {
  // The setting has to be in place first, because create reads it.
  GetParam().setting();
  auto window = created();
  EXPECT_EQ(darkModeWrites, GetParam().writes);
}

// Zero asks for dark, and the nonzero values 1 and 7 both give light. A missing value or one of
// the wrong type writes nothing, even when its text is "0".
INSTANTIATE_TEST_SUITE_P(
    Settings, Win32WindowThemeTest,
    ::testing::Values(ThemeCase{"DarkApps", [] { setLightThemeValue(0); }, {TRUE}},
                      ThemeCase{"LightApps", [] { setLightThemeValue(1); }, {FALSE}},
                      ThemeCase{"OtherValueIsLight", [] { setLightThemeValue(7); }, {FALSE}},
                      ThemeCase{"Missing", [] { removeLightThemeValue(); }, {}},
                      ThemeCase{"NotADword", [] { setLightThemeText(L"0"); }, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32WindowTest, TheCaptionFollowsASwitchAtTheNextColorizationChange) {
  setLightThemeValue(1);
  auto window = created();
  setLightThemeValue(0);
  // Changing the registry value alone writes nothing; the window reads it again when the message
  // below arrives.
  EXPECT_EQ(darkModeWrites, std::vector<BOOL>{FALSE});
  EXPECT_EQ(SendMessageW(window->windowHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 0);
  EXPECT_EQ(darkModeWrites, (std::vector<BOOL>{FALSE, TRUE}));
}

}  // namespace
}  // namespace sm::host::testing

/*
 * Drives an EngineWindow over the recording test engine and checks what passes between the two:
 * the project and view size handed over at create, the plug-ins, the message hook and the release
 * of the engine. A test builds the object, calls create, acts through real window messages or the
 * object's methods, then reads the shared state behind testEngine(). Engine settings that affect
 * creation must be in place before create, because the test engine reads them during that call.
 */
#include "engine_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "host_fixture.h"

namespace sm::host::testing {
namespace {

class EngineWindowTest : public HostWindowTest {
 protected:
  // Returns the object before create, so a test can still change the engine's settings first.
  static std::unique_ptr<EngineWindow> window() {
    return std::make_unique<EngineWindow>(runnableProject());
  }
};

TEST_F(EngineWindowTest, StartsTheEngineAndEmbedsItsViewWithTheWindowHidden) {
  // At 144 DPI the requested 640 becomes 960 physical pixels, so even without the window borders
  // the view is wider than 640.
  testEngine().monitorDpi = 144;
  auto host = window();
  EngineProject project = runnableProject();
  ASSERT_TRUE(host->create(L"Sermelique", {10, 10}, {640, 480}));

  const TestEngineState& engine = testEngine();
  ASSERT_TRUE(engine.project.has_value());
  EXPECT_EQ(engine.project->assetsPath, L"data\\assets");
  EXPECT_EQ(engine.project->icuDataPath, L"data\\icudtl.dat");
  EXPECT_EQ(engine.project->applicationPath, project.applicationPath);
  // The view starts at the client size in physical pixels.
  const RECT client = host->clientRect();
  EXPECT_EQ(engine.viewWidth, client.right - client.left);
  EXPECT_EQ(engine.viewHeight, client.bottom - client.top);
  EXPECT_GT(engine.viewWidth, 640);

  // Each entry pairs the register function that ran with the name of the registrar it received.
  // The comparison covers the order too.
  EXPECT_EQ(engine.pluginsRegistered,
            (std::vector<std::string>{"permission@PermissionServicePlugin",
                                      "screen@ScreenInformationPlugin", "ble@BleClientPlugin",
                                      "window@WindowManagerPlugin"}));
  EXPECT_EQ(host->contentHandle(), engine.view);
  // The test engine creates its view under HWND_MESSAGE, so this parent can come only from
  // embedding.
  EXPECT_EQ(GetParent(engine.view), host->windowHandle());
  EXPECT_TRUE(engine.nextFrameCallbackSet);
  EXPECT_EQ(engine.redraws, 1);
  EXPECT_FALSE(IsWindowVisible(host->windowHandle()));
}

TEST_F(EngineWindowTest, NoEngineOrNoViewFailsCreate) {
  struct Case {
    const char* name;
    bool failEngine;
    bool failView;
  };
  for (const Case& c : {Case{"no engine", true, false}, Case{"no view", false, true}}) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so each case needs its own reset. The previous host is
    // already gone by then; otherwise its controller would count the fresh state down to -1.
    resetTestEngine();
    testEngine().failEngine = c.failEngine;
    testEngine().failView = c.failView;
    auto host = window();
    EXPECT_FALSE(host->create(L"Sermelique", {10, 10}, {640, 480}));
    EXPECT_TRUE(testEngine().pluginsRegistered.empty());
    EXPECT_EQ(testEngine().redraws, 0);
    EXPECT_FALSE(IsWindowVisible(host->windowHandle()));
    host.reset();
    EXPECT_EQ(testEngine().controllersAlive, 0);
  }
}

TEST_F(EngineWindowTest, TheEngineSeesEveryMessageFirstAndItsAnswerStands) {
  auto host = window();
  ASSERT_TRUE(host->create(L"Sermelique", {10, 10}, {640, 480}));
  RECT before{};
  GetWindowRect(host->windowHandle(), &before);

  testEngine().hookedMessage = WM_DPICHANGED;
  // 42 differs from the 0 the base handler returns for this message, and the suggested rectangle
  // differs from the current one, so either check reveals a base handler that ran.
  testEngine().hookResult = 42;
  RECT suggested{0, 0, 300, 200};
  EXPECT_EQ(SendMessageW(host->windowHandle(), WM_DPICHANGED, MAKEWPARAM(120, 120),
                         reinterpret_cast<LPARAM>(&suggested)),
            42);
  RECT after{};
  GetWindowRect(host->windowHandle(), &after);
  EXPECT_TRUE(EqualRect(&before, &after)) << "the base handler ran for a claimed message";

  const auto& offered = testEngine().messagesOffered;
  EXPECT_NE(std::find(offered.begin(), offered.end(), static_cast<UINT>(WM_DPICHANGED)),
            offered.end());
}

TEST_F(EngineWindowTest, AFontChangeReloadsTheSystemFonts) {
  auto host = window();
  ASSERT_TRUE(host->create(L"Sermelique", {10, 10}, {640, 480}));
  SendMessageW(host->windowHandle(), WM_FONTCHANGE, 0, 0);
  EXPECT_EQ(testEngine().fontReloads, 1);
}

TEST_F(EngineWindowTest, ClosingTheWindowEndsTheEngineAndTheLoop) {
  auto host = window();
  ASSERT_TRUE(host->create(L"Sermelique", {10, 10}, {640, 480}));
  host->quitWhenClosed(true);
  EXPECT_EQ(testEngine().controllersAlive, 1);
  // SendMessageW returns after the close has been handled, so the engine can be checked at once.
  SendMessageW(host->windowHandle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(testEngine().controllersAlive, 0);
  EXPECT_EQ(host->viewController(), nullptr);
  int code = -1;
  // Pumping also takes the quit message off the queue.
  EXPECT_TRUE(pumpMessages(&code));
  EXPECT_EQ(code, 0);
}

TEST_F(EngineWindowTest, DestroyingTheObjectReleasesAnEngineStillRunning) {
  auto host = window();
  ASSERT_TRUE(host->create(L"Sermelique", {10, 10}, {640, 480}));
  host.reset();
  EXPECT_EQ(testEngine().controllersAlive, 0);
  EXPECT_FALSE(Win32Window::windowClassRegistered());
}

}  // namespace
}  // namespace sm::host::testing

// The ground of the EEG page tests: the manual loop with inline executors, a temporary home
// folder, the settings store, a simulated headset behind the real device controller (with its
// real session controller), English texts and a window with a page navigator to push pages on.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <memory>

#include "bluetooth/ble_transport.h"
#include "core/executor.h"
#include "core/known_folders.h"
#include "core/service_registry.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/session/eeg_session_controller.h"
#include "features/settings/sm_settings_store.h"
#include "l10n/app_locale_controller.h"
#include "support/manual_event_loop.h"
#include "support/simulated_headset.h"
#include "support/temp_dir.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/sm_messenger.h"
#include "ui/kit/view_l10n.h"
#include "ui/shell/eeg_screen_routes.h"
#include "ui/shell/sm_page_route.h"

namespace sm::testing {

class EegScreenFixture : public ::testing::Test {
 protected:
  EegScreenFixture() {
    using namespace std::chrono_literals;
    ServiceRegistry::instance().put(std::make_shared<AppLocaleController>(AppLanguage::en));
    KnownFolders::install(std::make_shared<FixedKnownFolders>(home.path()));
    Executors::setIo(std::make_shared<InlineExecutor>());
    Executors::setBackground(std::make_shared<InlineExecutor>());
    settings = std::make_shared<SmSettingsStore>();
    headset = std::make_shared<SimulatedHeadset>(SimulatedHeadsetOptions{});
    transport = std::make_shared<PluginBleTransport>(std::shared_ptr<BleClient>(headset));
    controller = EegBleController::create({transport, {}, makeEegSessionController});
    controller->onInit();
    loop.advanceBy(100ms);
    setViewLanguage(&window, AppLanguage::en);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    navigator = new PageNavigator(new QWidget, &window);
    layout->addWidget(navigator);
  }
  ~EegScreenFixture() override {
    using namespace std::chrono_literals;
    while (navigator->canPop()) navigator->pop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    controller->onClose();
    loop.advanceBy(60s);
    Executors::setIo(nullptr);
    Executors::setBackground(nullptr);
    KnownFolders::install(nullptr);
    ServiceRegistry::instance().remove<AppLocaleController>();
  }

  void connect() {
    using namespace std::chrono_literals;
    controller->connectToDevice(
        {headset->deviceId(), headset->options().advertisedName, headset->options().rssi});
    loop.advanceBy(2s);
    ASSERT_EQ(controller->stage().get(), EegBleStage::ready);
  }
  EegSessionController* session() const {
    return dynamic_cast<EegSessionController*>(&controller->sessionController());
  }
  EegScreenArgs args() const {
    return {.controller = controller, .draft = draft, .settings = settings};
  }
  // Pushes a page built by the factory as an EEG page route and shows the window.
  template <class Page>
  Page* push(std::function<Page*(QWidget* context)> build, QSize size = {1440, 900}) {
    window.resize(size);
    window.show();
    Page* page = nullptr;
    pushSmPageRoute<int>(navigator, [&](QWidget* context) { return page = build(context); });
    pump();
    return page;
  }
  // Runs the manual loop and Qt's events, and deletes what was let go, a few times over.
  void pump() {
    for (int i = 0; i < 4; ++i) {
      loop.runUntilIdle();
      QApplication::processEvents();
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
  }
  // The page's message showing now, or empty.
  static QString messageOn(const QWidget* page) {
    auto* messenger = SmMessenger::of(page);
    return messenger && messenger->isShowing() ? messenger->currentText() : QString();
  }

  ManualEventLoop loop;
  TempDir home;
  std::shared_ptr<SmSettingsStore> settings;
  std::shared_ptr<SimulatedHeadset> headset;
  std::shared_ptr<PluginBleTransport> transport;
  std::shared_ptr<EegBleController> controller;
  std::shared_ptr<EegSessionDraft> draft = std::make_shared<EegSessionDraft>();
  QWidget window;
  PageNavigator* navigator;
};

}  // namespace sm::testing

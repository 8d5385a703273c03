// The root view. It owns nothing but the language: it keeps the AppLocaleController in the
// service registry (creating and registering it once per process) and builds the application
// root, keyed "sermelique-app-" + the effective language code. The root carries the light
// theme, the view language, F11 full screen and a page navigator whose home is MyHomePage,
// which holds the page the home factory makes (the sensor-type selection screen in the program;
// the shell does not know the screens, the executable hands the factory in).
// The root is replaced only when the effective language changes, so the navigation stack then
// starts again at the home page; a change of the choice alone leaves the tree in place.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

#include "core/event_stream.h"
#include "l10n/app_locale_controller.h"
#include "ui/kit/page_navigator.h"

namespace sm {

// Makes the home page's content under the given parent; empty: the home page stays blank.
using HomePageFactory = std::function<QWidget*(QWidget* parent)>;

class MyHomePage : public QWidget {
  Q_OBJECT
 public:
  explicit MyHomePage(const HomePageFactory& makeContent, QWidget* parent = nullptr);
};

class MyApp : public QWidget {
  Q_OBJECT
 public:
  MyApp(std::optional<AppLanguage> initialLocale, HomePageFactory makeHome,
        QWidget* parent = nullptr);

  // The registered controller; made with the initial locale and registered when none is.
  static std::shared_ptr<AppLocaleController> localeController(
      std::optional<AppLanguage> initialLocale);

  static QString keyFor(AppLanguage language);
  QString rootKey() const;
  QWidget* root() const { return root_; }
  PageNavigator* navigator() const { return navigator_; }
  // How many times the root was built (1 after construction).
  int buildCount() const { return buildCount_; }

 private:
  void rebuildIfNeeded();
  void build(AppLanguage language);

  HomePageFactory makeHome_;
  std::shared_ptr<AppLocaleController> controller_;
  QPointer<QWidget> root_;
  QPointer<PageNavigator> navigator_;
  QString key_;
  int buildCount_ = 0;
  Subscription localeChanges_;
};

}  // namespace sm

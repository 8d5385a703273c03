#include "ui/shell/my_app.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QVBoxLayout>

#include "core/service_registry.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/view_l10n.h"
#include "ui/shell/desktop_fullscreen.h"
#include "ui/theme/serme_theme.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
const QString kWindowTitle = QStringLiteral("Sermelique");  // the same in every language

// Qt's own texts of its stock widgets (dialog buttons, context menus) follow the root's language.
void applyToolkitLanguage(AppLanguage language) {
  static QTranslator* translator = nullptr;
  if (translator != nullptr) {
    QCoreApplication::removeTranslator(translator);
    delete translator;
    translator = nullptr;
  }
  const QString code = QLatin1String(languageCode(language).data());
  QLocale::setDefault(QLocale(code));
  if (language == AppLanguage::en) return;
  auto* next = new QTranslator;
  if (next->load(QStringLiteral("qtbase_") + code,
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QCoreApplication::installTranslator(next);
    translator = next;
  } else {
    delete next;  // without the translation package Qt's stock texts stay English
  }
}
}  // namespace

MyHomePage::MyHomePage(const HomePageFactory& makeContent, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("my-home-page"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (makeContent) layout->addWidget(makeContent(this));
}

std::shared_ptr<AppLocaleController> MyApp::localeController(
    std::optional<AppLanguage> initialLocale) {
  auto& registry = ServiceRegistry::instance();
  if (auto existing = registry.find<AppLocaleController>()) return existing;
  auto controller = std::make_shared<AppLocaleController>(initialLocale);
  registry.put(controller);  // never removed: a later build finds the same controller
  return controller;
}

QString MyApp::keyFor(AppLanguage language) {
  return QStringLiteral("sermelique-app-") + QLatin1String(languageCode(language).data());
}

MyApp::MyApp(std::optional<AppLanguage> initialLocale, HomePageFactory makeHome, QWidget* parent)
    : QWidget(parent),
      makeHome_(std::move(makeHome)),
      controller_(localeController(initialLocale)) {
  setObjectName(QStringLiteral("sermelique-app"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (window() != nullptr) window()->setWindowTitle(kWindowTitle);
  localeChanges_ =
      controller_->listenLocale([this](const AppLocaleController::Choice&) { rebuildIfNeeded(); });
  build(controller_->effectiveLocale());
}

QString MyApp::rootKey() const {
  return key_;
}

void MyApp::rebuildIfNeeded() {
  // The system language is read again here, as at every build of the root.
  const AppLanguage language = controller_->effectiveLocale();
  if (keyFor(language) == key_) return;
  build(language);
}

void MyApp::build(AppLanguage language) {
  if (root_) {
    // The change may come from inside the old tree (its language menu): let that event finish.
    QWidget* old = root_;
    layout()->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  key_ = keyFor(language);
  applyToolkitLanguage(language);
  auto* root = new QWidget(this);
  root->setObjectName(key_);
  setViewLanguage(root, language);
  applySermeTheme(root, buildSermeLightTheme());
  root->setFont(smFont(SmFontFamily::sans, 14));
  auto* rootLayout = new QVBoxLayout(root);
  rootLayout->setContentsMargins(0, 0, 0, 0);
  auto* shortcut = new DesktopFullscreenShortcut(nullptr, root);
  // The home is made under the root so that it finds the root's language while it builds.
  auto* navigator = new PageNavigator(new MyHomePage(makeHome_, shortcut), shortcut);
  static_cast<QVBoxLayout*>(shortcut->layout())->addWidget(navigator);
  rootLayout->addWidget(shortcut);
  layout()->addWidget(root);
  root_ = root;
  navigator_ = navigator;
  ++buildCount_;
  if (isVisible()) root->show();
}

}  // namespace sm

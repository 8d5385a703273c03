/*
 * Wraps a page in a themed scope and moves it on and off the page navigator. A push makes the
 * scope a child of the navigator, and popSmPageRoute relies on that parent link to get back from a
 * widget in the page to its navigator. One application-wide event filter reports mouse presses to
 * the scopes around the pressed widget, which then decide whether the keyboard focus is dropped.
 */
#include "ui/shell/sm_page_route.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "ui/theme/sm_tokens.h"

namespace sm {

// ---- SmThemeScope ----

namespace {

// Hands each press to the scopes it lands in: one filter for the application, however many
// pages are open (every event of the application passes each filter).
class ScopePressFilter : public QObject {
 public:
  using QObject::QObject;

  static void installOnce() {
    // The QPointer turns null when the application deletes the filter, so a later application
    // object gets a new one.
    static QPointer<ScopePressFilter> installed;
    if (installed != nullptr || qApp == nullptr) return;
    installed = new ScopePressFilter(qApp);  // goes with the application
    qApp->installEventFilter(installed);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
    auto* target = static_cast<QWidget*>(watched);
    // The walk goes on past the first scope found, so nested scopes are each told.
    for (QWidget* w = target; w != nullptr; w = w->parentWidget()) {
      if (auto* scope = qobject_cast<SmThemeScope*>(w)) scope->pressedOn(target);
    }
    return false;
  }
};

}  // namespace

const SmTheme& SmThemeScope::theme() {
  static const SmTheme made = buildSmTheme();
  return made;
}

SmThemeScope::SmThemeScope(const SmPageBuilder& builder, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sm-page-route"));
  hide();  // shown by the navigator
  applySmTheme(this, theme());
  setFont(SmText::body.font());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The builder runs before page_ and messenger_ are set, so it must not ask the scope for either.
  if (builder) page_ = builder(this);
  if (page_ != nullptr) layout->addWidget(page_);
  messenger_ = new SmMessenger(this);
  ScopePressFilter::installOnce();
}

void SmThemeScope::pressedOn(QWidget* target) {
  QWidget* focused = QApplication::focusWidget();
  // Focus stays when the press lands on the focused widget or inside it, such as on a text edit's
  // viewport.
  if (focused == nullptr || focused == target || !isAncestorOf(focused) ||
      focused->isAncestorOf(target))
    return;
  focused->clearFocus();  // ends a text entry; the press goes on to the view under it
}

void SmThemeScope::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), theme().pageBackground);
}

void SmThemeScope::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The message area is not added to the layout, so it is placed by hand.
  if (messenger_->isShowing()) messenger_->place(rect());
}

// ---- routes ----

Future<std::any> pushSmPageRouteAny(PageNavigator* navigator, const SmPageBuilder& builder) {
  auto* scope = new SmThemeScope(builder, navigator);
  return navigator->push(scope);
}

bool popSmPageRoute(const QWidget* inside, std::any result) {
  for (const QWidget* w = inside; w != nullptr; w = w->parentWidget()) {
    auto* scope = qobject_cast<const SmThemeScope*>(w);
    if (scope == nullptr) continue;
    auto* navigator = qobject_cast<PageNavigator*>(scope->parentWidget());
    // The nearest scope decides: when it is not on its parent navigator's stack, outer scopes are
    // not tried.
    if (navigator == nullptr || navigator->indexOf(const_cast<SmThemeScope*>(scope)) < 0)
      return false;
    navigator->popPage(const_cast<SmThemeScope*>(scope), std::move(result));
    return true;
  }
  return false;
}

}  // namespace sm

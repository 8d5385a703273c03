#include "ui/shell/sm_page_route.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/theme/sm_tokens.h"

namespace sm {

// ---- SmThemeScope ----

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
  if (builder) page_ = builder(this);
  if (page_ != nullptr) layout->addWidget(page_);
  messenger_ = new SmMessenger(this);
  qApp->installEventFilter(this);
}

bool SmThemeScope::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType()) return false;
  auto* target = static_cast<QWidget*>(watched);
  if (target != this && !isAncestorOf(target)) return false;
  QWidget* focused = QApplication::focusWidget();
  if (focused == nullptr || focused == target || !isAncestorOf(focused) ||
      focused->isAncestorOf(target))
    return false;
  focused->clearFocus();  // ends a text entry; the press goes on to the view under it
  return false;
}

void SmThemeScope::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), theme().pageBackground);
}

void SmThemeScope::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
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
    if (navigator == nullptr || navigator->indexOf(const_cast<SmThemeScope*>(scope)) < 0)
      return false;
    navigator->popPage(const_cast<SmThemeScope*>(scope), std::move(result));
    return true;
  }
  return false;
}

}  // namespace sm

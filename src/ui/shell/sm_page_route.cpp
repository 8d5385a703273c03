#include "ui/shell/sm_page_route.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/sm_text_line.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
// The floating message bar: margins around it inside the page, its inner insets and corners.
constexpr int kMessageLeft = 16;
constexpr int kMessageTop = 8;
constexpr int kMessageRight = 16;
constexpr int kMessageBottom = 92;
constexpr int kMessageSideInset = 16;
constexpr int kMessageVerticalInset = 14;
constexpr double kMessageRadius = 12;

SmTextStyle messageStyle() {
  return SmText::body.withColor(SmColors::surface);
}
}  // namespace

// ---- SmMessenger ----

SmMessenger::SmMessenger(QWidget* scope) : QWidget(scope) {
  setObjectName(QStringLiteral("sm-message"));
  setFont(messageStyle().font());
  hide();
}

SmMessenger::~SmMessenger() {
  hideTimer_.cancel();
}

void SmMessenger::showMessage(const QString& text) {
  hideMessage();
  text_ = text;
  setAccessibleName(text);
  const std::uint64_t generation = ++generation_;
  QPointer<SmMessenger> self(this);
  hideTimer_ = EventLoop::current().startTimer(kSmMessageDuration, [self, generation] {
    if (self && self->generation_ == generation) self->hideMessage();
  });
  if (parentWidget() != nullptr) place(parentWidget()->rect());
  show();
  raise();
  update();
}

void SmMessenger::hideMessage() {
  hideTimer_.cancel();
  ++generation_;
  text_.clear();
  hide();
}

SmMessenger* SmMessenger::of(const QWidget* widget) {
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    if (auto* scope = qobject_cast<const SmThemeScope*>(w)) return scope->messenger();
  }
  return nullptr;
}

void SmMessenger::place(const QRect& area) {
  const int width = std::max(0, area.width() - kMessageLeft - kMessageRight);
  const int textWidth = std::max(1, width - 2 * kMessageSideInset);
  // The message wraps; the bar grows with its lines.
  const QRect textBox = QFontMetrics(font()).boundingRect(QRect(0, 0, textWidth, 10000),
                                                          Qt::TextWordWrap | Qt::AlignLeft, text_);
  const int height =
      std::max(smLineHeight(messageStyle()), textBox.height()) + 2 * kMessageVerticalInset;
  const int top = std::max(area.top() + kMessageTop, area.bottom() + 1 - kMessageBottom - height);
  setGeometry(area.left() + kMessageLeft, top, width, height);
}

void SmMessenger::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(SmColors::ink);
  painter.drawRoundedRect(QRectF(rect()), kMessageRadius, kMessageRadius);
  painter.setFont(font());
  painter.setPen(messageStyle().color);
  painter.drawText(rect().adjusted(kMessageSideInset, kMessageVerticalInset, -kMessageSideInset,
                                   -kMessageVerticalInset),
                   Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignVCenter, text_);
}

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

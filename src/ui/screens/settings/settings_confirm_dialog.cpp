/*
 * Puts a question card over a page and turns button clicks, barrier clicks and Escape into one
 * boolean answer. Each of these routes ends in close(), where a flag lets just the first answer
 * through. The constructor fills the card's layout before it calls place(), which measures that
 * layout. Later resizes of the page reach place() through an event filter, so barrier and card
 * keep following the page.
 */
#include "ui/screens/settings/settings_confirm_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/kit/sm_button.h"
#include "ui/kit/sm_text_line.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
constexpr int kBarrierAlpha = 138;  // black at 54 %
constexpr int kPageMargin = 24;     // least room between the card and the page's edges
constexpr int kCardInset = 24;
constexpr int kCardRadius = 18;
constexpr int kTextGap = 10;
constexpr int kButtonGap = 8;
constexpr int kButtonsTop = 20;

class DialogCard : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  // Only the rounded shape is filled, so the barrier stays visible behind the corners.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), kCardRadius, kCardRadius);
    painter.fillPath(path, SmColors::surface);
  }
};
}  // namespace

SettingsConfirmDialog::SettingsConfirmDialog(SettingsConfirmDialogOptions options, QWidget* page)
    : QWidget(page), onClosed_(std::move(options.onClosed)) {
  setObjectName(QStringLiteral("settings-confirm-dialog"));
  setFocusPolicy(Qt::StrongFocus);
  card_ = new DialogCard(this);
  card_->setObjectName(QStringLiteral("settings-confirm-dialog-card"));
  auto* column = new QVBoxLayout(card_);
  column->setContentsMargins(kCardInset, kCardInset, kCardInset, kCardInset);
  column->setSpacing(kTextGap);
  auto* title = smWrappingLabel(options.title, SmText::headline, card_);
  title->setObjectName(QStringLiteral("settings-confirm-dialog-title"));
  column->addWidget(title);
  auto* text = smWrappingLabel(options.text, SmText::body.withColor(SmColors::muted), card_);
  text->setObjectName(QStringLiteral("settings-confirm-dialog-text"));
  column->addWidget(text);
  // The column's own spacing already gives 10 px here, so adding 20 - 10 = 10 brings the gap above
  // the buttons to 20.
  column->addSpacing(kButtonsTop - kTextGap);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(kButtonGap);
  buttons->addStretch();
  auto* cancel = new SmButton({.label = options.cancelLabel,
                               .onPressed = [this] { close(false); },
                               .variant = SmButtonVariant::secondary},
                              card_);
  cancel->setObjectName(QStringLiteral("settings-confirm-dialog-cancel"));
  buttons->addWidget(cancel);
  auto* confirm = new SmButton({.label = options.confirmLabel,
                                .onPressed = [this] { close(true); },
                                .variant = SmButtonVariant::danger},
                               card_);
  confirm->setObjectName(options.confirmKey);
  buttons->addWidget(confirm);
  column->addLayout(buttons);
  page->installEventFilter(this);
  place();
  show();
  raise();
  // Without the focus, Escape would not reach keyPressEvent().
  setFocus(Qt::OtherFocusReason);
}

void SettingsConfirmDialog::close(bool result) {
  if (closed_) return;
  // Set before the callback runs, so a nested call to close() returns at once. Deletion is
  // deferred because the call may come from a click handler of a button inside this dialog.
  closed_ = true;
  hide();
  deleteLater();
  if (onClosed_) onClosed_(result);
}

void SettingsConfirmDialog::place() {
  QWidget* page = parentWidget();
  setGeometry(page->rect());
  // A page 400 px wide gives 400 - 48 = 352; one of 1000 px gives the limit of 440, with the card
  // at x = 280. Below 48 px the width is 0, not negative.
  const int width = std::min(kSettingsDialogMaxWidth, std::max(0, page->width() - 2 * kPageMargin));
  // heightForWidth() gives -1 when nothing in the layout wraps; the size hint then sets the
  // height.
  const int height = card_->layout()->heightForWidth(width) > 0
                         ? card_->layout()->heightForWidth(width)
                         : card_->sizeHint().height();
  card_->setGeometry((page->width() - width) / 2, (page->height() - height) / 2, width, height);
}

bool SettingsConfirmDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) place();
  // The base class does not consume the event, so the page still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

void SettingsConfirmDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close(false);
    return;
  }
  QWidget::keyPressEvent(event);
}

// The barrier takes the press so that the release, which answers, comes here too.
void SettingsConfirmDialog::mousePressEvent(QMouseEvent* event) {
  event->accept();
}

void SettingsConfirmDialog::mouseReleaseEvent(QMouseEvent* event) {
  // Clicks on the card's empty areas propagate up to here, so the position check keeps them from
  // cancelling.
  if (event->button() == Qt::LeftButton && !card_->geometry().contains(event->position().toPoint()))
    close(false);
}

void SettingsConfirmDialog::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), QColor(0, 0, 0, kBarrierAlpha));
}

}  // namespace sm

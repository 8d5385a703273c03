#include "ui/shell/sm_app_shell.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "ui/kit/sm_inline_header.h"
#include "ui/kit/sm_pressable.h"
#include "ui/theme/sm_tokens.h"
#include "ui/theme/theme_colors.h"

namespace sm {

namespace {
// The backdrop discs: diameter, colour alpha, and how far their boxes reach past the edges.
constexpr int kBrandDisc = 420;
constexpr int kBrandDiscAlpha = 0x17;
constexpr int kBrandDiscAbove = 160;
constexpr int kBrandDiscPastRight = 110;
constexpr int kTealDisc = 360;
constexpr int kTealDiscAlpha = 0x14;
constexpr int kTealDiscPastLeft = 120;
constexpr int kTealDiscBelow = 180;
}  // namespace

SmAppShell::SmAppShell(SmAppShellOptions options, QWidget* parent)
    : QWidget(parent), options_(options) {
  setObjectName(QStringLiteral("sm-app-shell"));
  setFont(SmText::body.font());
  // The shell lays its own opaque ground over its whole rect, so a change inside the page
  // repaints up to the shell and no further: the navigator, the app and the window behind it
  // never see it.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  column_ = new QWidget(this);
  column_->setObjectName(QStringLiteral("sm-app-shell-column"));
  for (QWidget* part :
       {options_.topBar, options_.header, options_.statusLine, options_.body, options_.bottomBar})
    if (part != nullptr) part->setParent(column_);
  new SmWidthWatcher(this, [this](SmWidthClass) { relayout(false); });
  relayout(true);
}

void SmAppShell::relayout(bool force) {
  const bool phone = smIsPhoneWidth(this);
  if (!force && laidOut_ && phone == phone_) return;
  phone_ = phone;
  laidOut_ = true;
  for (QWidget* part : {options_.topBar, options_.header}) {
    if (part != nullptr) part->setParent(column_);
  }
  delete column_->layout();
  delete inlineHead_;
  inlineHead_ = nullptr;

  auto* column = new QVBoxLayout(column_);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (phone) {
    inlineHead_ = new QWidget(column_);
    inlineHead_->setObjectName(QStringLiteral("sm-app-shell-inline-head"));
    SmInlineHeader::mark(inlineHead_);
    auto* row = new QHBoxLayout(inlineHead_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    if (options_.topBar != nullptr) row->addWidget(options_.topBar, 0, Qt::AlignTop);
    if (options_.header != nullptr) row->addWidget(options_.header, 1, Qt::AlignTop);
    column->addWidget(inlineHead_);
  } else {
    if (options_.topBar != nullptr) column->addWidget(options_.topBar);
    if (options_.header != nullptr) column->addWidget(options_.header);
  }
  if (options_.statusLine != nullptr) column->addWidget(options_.statusLine);
  if (options_.body != nullptr) column->addWidget(options_.body, 1);
  if (options_.bottomBar != nullptr) column->addWidget(options_.bottomBar);
  for (QWidget* part : {options_.topBar, options_.header}) {
    // Reparented views are hidden until shown again; the header reads the inline mark now.
    if (part != nullptr && isVisible()) part->show();
  }
  if (inlineHead_ != nullptr && isVisible()) inlineHead_->show();
  placeColumn();
}

void SmAppShell::placeColumn() {
  if (phone_) {
    column_->setGeometry(rect());
    return;
  }
  const int width = std::min(this->width(), kSmShellMaxWidth);
  column_->setGeometry((this->width() - width) / 2, 0, width, height());
}

void SmAppShell::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeColumn();
}

void SmAppShell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintGround(painter, size());
}

std::array<QRect, 2> SmAppShell::groundMarks(QSize shellSize) {
  return {QRect(shellSize.width() + kBrandDiscPastRight - kBrandDisc, -kBrandDiscAbove, kBrandDisc,
                kBrandDisc),
          QRect(-kTealDiscPastLeft, shellSize.height() + kTealDiscBelow - kTealDisc, kTealDisc,
                kTealDisc)};
}

QColor SmAppShell::groundColor() {
  return SmColors::page;
}

void SmAppShell::paintGround(QPainter& painter, QSize shellSize) {
  const auto [brand, teal] = groundMarks(shellSize);
  painter.save();
  painter.fillRect(QRect(QPoint(0, 0), shellSize), groundColor());
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // Only the parts of the discs inside the shell show: the painter clips to the widget.
  painter.setBrush(withAlpha(SmColors::brand, kBrandDiscAlpha));
  painter.drawEllipse(QRectF(brand));
  painter.setBrush(withAlpha(SmColors::teal, kTealDiscAlpha));
  painter.drawEllipse(QRectF(teal));
  painter.restore();
}

}  // namespace sm

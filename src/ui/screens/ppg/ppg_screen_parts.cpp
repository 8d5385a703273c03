/*
 * Turns localized or UTF-8 text into QStrings and builds labels, buttons and a centred scrolling
 * column for a page. The widgets are handed out as raw pointers and belong to their Qt parent.
 * Callers fill the column through the layout it returns, not through the page's own layout.
 */
#include "ui/screens/ppg/ppg_screen_parts.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVariant>

#include "ui/kit/view_l10n.h"
#include "ui/theme/theme_colors.h"

namespace sm {

QString ppgText(const AppL10n& l10n, const LocalizedText& text) {
  return pickText(l10n, text);
}

QString ppgText(std::string_view text) {
  return fromUtf8View(text);
}

QLabel* ppgLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                 bool wrap) {
  auto* label = new QLabel(text, parent);
  // Plain text keeps Qt from reading markup in the string, so a "<" shows as typed.
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setWordWrap(wrap);
  label->setStyleSheet(labelColorStyle(color));
  return label;
}

PpgElidedLabel::PpgElidedLabel(const QString& text, const QFont& font, const QColor& color,
                               QWidget* parent)
    : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
  setFont(font);
  setStyleSheet(labelColorStyle(color));
  // Ignored lets the layout shrink the label below its text width; otherwise the full text would
  // set the minimum and nothing would be elided.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void PpgElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(palette().color(foregroundRole()));
  const QRect box = contentsRect();
  // Elided at each paint from the current width, so text() keeps the full string.
  painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                   fontMetrics().elidedText(text(), Qt::ElideRight, box.width()));
}

QPushButton* ppgButton(const QString& text, const char* variant, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setProperty("sermeVariant", QString::fromLatin1(variant));
  button->setCursor(Qt::PointingHandCursor);
  button->setMinimumHeight(40);
  return button;
}

QVBoxLayout* ppgScrollingColumn(QWidget* page, int maxWidth, QScrollArea** scroll) {
  auto* area = new QScrollArea(page);
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;border:none;}"));
  auto* content = new QWidget;
  content->setObjectName(QStringLiteral("ppg-scroll-content"));
  // The id selector keeps the transparent background from cascading to child widgets.
  content->setStyleSheet(QStringLiteral("#ppg-scroll-content{background:transparent;}"));
  area->setWidget(content);
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->addWidget(area);
  auto* centring = new QHBoxLayout(content);
  centring->setContentsMargins(24, 24, 24, 24);
  auto* column = new QWidget(content);
  column->setMaximumWidth(maxWidth);
  centring->addStretch(0);
  // The column takes the width first, up to maxWidth, and the zero stretches split the rest: 1000
  // wide with maxWidth 600 leaves 952 inside the margins, so 176 on each side.
  centring->addWidget(column, 1);
  centring->addStretch(0);
  auto* layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (scroll != nullptr) *scroll = area;
  return layout;
}

}  // namespace sm

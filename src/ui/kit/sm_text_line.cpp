#include "ui/kit/sm_text_line.h"

#include <QFontMetrics>
#include <QPainter>
#include <cmath>

#include "ui/theme/theme_colors.h"

namespace sm {

namespace {
// Qt emboldens weights it has no face for; the extra pixels keep the last glyph uncut.
constexpr int kHeavyWeightSlack = 2;
}  // namespace

int smLineHeight(const SmTextStyle& style) {
  const int fontHeight = QFontMetrics(style.font()).height();
  return std::max(fontHeight, static_cast<int>(std::ceil(style.size * style.lineHeight)));
}

int smTextWidth(const SmTextStyle& style, const QString& text) {
  if (text.isEmpty()) return 0;
  const QFontMetrics metrics(style.font());
  return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).width()) +
         (style.weight >= 600 ? kHeavyWeightSlack : 0);
}

QLabel* smWrappingLabel(const QString& text, const SmTextStyle& style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(style.font());
  label->setStyleSheet(labelColorStyle(style.color));
  label->setAttribute(Qt::WA_TransparentForMouseEvents);
  return label;
}

SmTextLine::SmTextLine(const QString& text, const SmTextStyle& style, QWidget* parent)
    : QWidget(parent), text_(text), style_(style) {
  setFont(style_.font());
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void SmTextLine::setText(const QString& text) {
  if (text == text_) return;
  const QSize before = sizeHint();
  text_ = text;
  sizeHint_ = QSize();
  // A text of the same width (mono digits) leaves the layout as it is.
  if (sizeHint() != before) updateGeometry();
  update();
}

void SmTextLine::setStyle(const SmTextStyle& style) {
  style_ = style;
  sizeHint_ = QSize();
  setFont(style_.font());
  updateGeometry();
  update();
}

void SmTextLine::setColor(const QColor& color) {
  style_.color = color;
  update();
}

void SmTextLine::setAlignment(Qt::Alignment alignment) {
  alignment_ = alignment;
  update();
}

void SmTextLine::setShrinks(bool shrinks) {
  shrinks_ = shrinks;
  updateGeometry();
}

QString SmTextLine::shownText() const {
  return QFontMetrics(font()).elidedText(text_, Qt::ElideRight, width());
}

QSize SmTextLine::sizeHint() const {
  if (!sizeHint_.isValid()) sizeHint_ = {smTextWidth(style_, text_), smLineHeight(style_)};
  return sizeHint_;
}

QSize SmTextLine::minimumSizeHint() const {
  return {shrinks_ ? 0 : sizeHint().width(), sizeHint().height()};
}

void SmTextLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(style_.color);
  // Without a cut the whole text is drawn: the slack of heavy weights may exceed the advance.
  const QString shown = width() >= sizeHint().width() ? text_ : shownText();
  painter.drawText(rect(), static_cast<int>(alignment_) | Qt::TextSingleLine, shown);
}

}  // namespace sm

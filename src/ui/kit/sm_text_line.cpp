#include "ui/kit/sm_text_line.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QHash>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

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

namespace {
// Widths measured already, by text and font: readouts that change a few times a second come back
// to values they showed before, and each measurement shapes the text twice. Forgotten all at once
// when they grow many. GUI thread only.
struct MeasuredWidth {
  QFont font;
  int width = 0;
};
constexpr qsizetype kMeasuredTexts = 2048;

QHash<QString, std::vector<MeasuredWidth>>& measuredWidths() {
  static QHash<QString, std::vector<MeasuredWidth>> measured;
  return measured;
}

int measureTextWidth(const QFont& font, const QString& text) {
  const QFontMetrics metrics(font);
  return std::max(metrics.horizontalAdvance(text), metrics.boundingRect(text).width());
}

int knownTextWidth(const QFont& font, const QString& text) {
  auto& measured = measuredWidths();
  // Fonts must not outlive the application object: the widths go with it (and are measured
  // again under the next one). Registered once per application object, not on every refill.
  static bool forgetsWithTheApplication = false;
  if (!forgetsWithTheApplication) {
    forgetsWithTheApplication = true;
    qAddPostRoutine([] {
      measuredWidths().clear();
      forgetsWithTheApplication = false;
    });
  }
  if (measured.size() >= kMeasuredTexts && !measured.contains(text)) measured.clear();
  std::vector<MeasuredWidth>& widths = measured[text];
  for (const MeasuredWidth& known : widths) {
    if (known.font == font) return known.width;
  }
  const int width = measureTextWidth(font, text);
  widths.push_back({font, width});
  return width;
}
}  // namespace

int smTextWidth(const SmTextStyle& style, const QString& text) {
  if (text.isEmpty()) return 0;
  return knownTextWidth(style.font(), text) + (style.weight >= 600 ? kHeavyWeightSlack : 0);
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

#include "ui/kit/sm_card.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "ui/kit/sm_shadow_underlay.h"
#include "ui/kit/sm_text_line.h"
#include "ui/theme/theme_colors.h"

namespace sm {

namespace {
constexpr double kCardRadius = 18;
constexpr int kCardInset = 16;
constexpr int kTitleGap = 8;
constexpr int kShadowAlpha = 0x0E;
constexpr int kShadowOffset = 10;
constexpr int kShadowBlur = 24;
constexpr int kCaptionSize = 11;
constexpr int kReadoutGap = 6;
constexpr int kLinkInset = 2;
constexpr double kLinkRadius = 4;
// Lays the card's surface under the card's content and marks the content opaque, so that a
// change inside the content repaints the content alone and never the card, its shadow or the
// page behind it. The content lies inside the card's insets, which clear its rounded corners,
// so the surface laid there is the one the card paints. Content with a background of its own
// keeps it.
class SurfaceUnderContent : public QObject {
 public:
  explicit SurfaceUnderContent(QWidget* content) : QObject(content), content_(content) {
    content->installEventFilter(this);
    if (content->testAttribute(Qt::WA_WState_Polished)) takeOver();
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Polish) {
      takeOver();
    } else if (event->type() == QEvent::Paint && laysSurface_) {
      QPainter(content_).fillRect(static_cast<QPaintEvent*>(event)->rect(), SmColors::surface);
    }
    return false;
  }

 private:
  void takeOver() {
    if (laysSurface_) return;
    laysSurface_ = !content_->autoFillBackground() &&
                   !content_->testAttribute(Qt::WA_StyledBackground) &&
                   !content_->testAttribute(Qt::WA_OpaquePaintEvent) &&
                   !content_->testAttribute(Qt::WA_TranslucentBackground);
    if (laysSurface_) content_->setAttribute(Qt::WA_OpaquePaintEvent, true);
  }

  QWidget* content_;
  bool laysSurface_ = false;
};

}  // namespace

SmCard::SmCard(QWidget* child, SmCardOptions options, QWidget* parent) : QFrame(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kCardInset, kCardInset, kCardInset, kCardInset);
  column->setSpacing(kTitleGap);
  auto* titleRow = new QHBoxLayout;
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(kTitleGap);
  title_ = new SmTextLine(options.title, SmText::cardTitle, this);
  title_->setObjectName(QStringLiteral("sm-card-title"));
  if (options.trailing != nullptr) {
    title_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    titleRow->addWidget(title_, 1);
    titleRow->addWidget(options.trailing, 0, Qt::AlignVCenter);
  } else {
    titleRow->addWidget(title_, 1);
    if (!options.caption.isEmpty()) {
      caption_ = new SmTextLine(options.caption, SmText::caption.withSize(kCaptionSize), this);
      caption_->setObjectName(QStringLiteral("sm-card-caption"));
      caption_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      titleRow->addWidget(caption_, 0);
    }
  }
  column->addLayout(titleRow);
  if (child != nullptr) {
    column->addWidget(child, options.fill ? 1 : 0);
    new SurfaceUnderContent(child);
  }
  if (!options.fill) column->addStretch(0);
  setSizePolicy(QSizePolicy::Preferred,
                options.fill ? QSizePolicy::Expanding : QSizePolicy::Maximum);
  // The shadow lies under the card rather than on it, so that a readout changing inside the card
  // repaints only itself.
  new SmShadowUnderlay(this, {.color = withAlpha(SmColors::shadowInk, kShadowAlpha),
                              .offset = QPointF(0, kShadowOffset),
                              .blurRadius = kShadowBlur,
                              .cornerRadius = kCardRadius});
}

void SmCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius, kCardRadius);
  painter.fillPath(path, SmColors::surface);
  painter.setPen(QPen(SmColors::hairline, 1));
  painter.drawPath(path);
}

SmReadout::SmReadout(const QString& label, const QString& value, QWidget* parent)
    : QWidget(parent),
      label_(label),
      value_(value),
      labelWidth_(smTextWidth(SmText::small, label)) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(label + QStringLiteral(" ") + value);
}

void SmReadout::setValue(const QString& value) {
  if (value == value_) return;
  const QSize before = sizeHint();
  value_ = value;
  // Only the value's width depends on the value.
  sizeHint_ = {labelWidth_ + kReadoutGap + smTextWidth(SmText::monoReadout, value_),
               before.height()};
  setAccessibleName(label_ + QStringLiteral(" ") + value);
  // A value of the same width (mono digits) leaves the layout as it is.
  if (sizeHint() != before) updateGeometry();
  update();
}

QSize SmReadout::sizeHint() const {
  if (!sizeHint_.isValid())
    sizeHint_ = {labelWidth_ + kReadoutGap + smTextWidth(SmText::monoReadout, value_),
                 std::max(smLineHeight(SmText::small), smLineHeight(SmText::monoReadout))};
  return sizeHint_;
}

void SmReadout::paintEvent(QPaintEvent*) {
  if (!fonts_) {
    Fonts fonts{.label = SmText::small.font(), .value = SmText::monoReadout.font()};
    const QFontMetrics labelMetrics(fonts.label);
    const QFontMetrics valueMetrics(fonts.value);
    fonts.ascent = std::max(labelMetrics.ascent(), valueMetrics.ascent());
    fonts.descent = std::max(labelMetrics.descent(), valueMetrics.descent());
    fonts_ = std::move(fonts);
  }
  QPainter painter(this);
  // Both texts stand on one baseline, placed so that the taller one is centred.
  const int baseline = (height() - (fonts_->ascent + fonts_->descent)) / 2 + fonts_->ascent;
  painter.setFont(fonts_->label);
  painter.setPen(SmText::small.color);
  painter.drawText(0, baseline, label_);
  painter.setFont(fonts_->value);
  painter.setPen(SmText::monoReadout.color);
  painter.drawText(labelWidth_ + kReadoutGap, baseline, value_);
}

SmLink::SmLink(const QString& label, SmAction onTap, QWidget* parent) : SmPressable(parent) {
  setText(label);
  setAccessibleName(label);
  setFont(SmText::small.font());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAction(std::move(onTap));
}

QSize SmLink::sizeHint() const {
  return {smTextWidth(SmText::small, text()) + 2 * kLinkInset,
          smLineHeight(SmText::small) + 2 * kLinkInset};
}

void SmLink::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kLinkRadius, kLinkRadius);
  paintStateOverlay(painter, shape, SmColors::brand);
  painter.setFont(font());
  painter.setPen(isEnabled() ? SmColors::brand : SmColors::disabled);
  painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}

}  // namespace sm

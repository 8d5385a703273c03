/*
 * Lays out a notice as one horizontal row and paints the toned box behind it. The constructor
 * builds the whole row from the options and keeps just the tone, which paintEvent later uses to
 * look up background and border. Title and message colours come from two static functions that can
 * also be asked without a notice. Text and actions are fixed at construction.
 */
#include "ui/kit/sm_notice.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/kit/sm_text_line.h"

namespace sm {

namespace {
constexpr double kRadius = 12;
constexpr int kSideInset = 12;
constexpr int kVerticalInset = 8;
constexpr int kDot = 8;
constexpr int kGap = 10;
constexpr int kActionGap = 8;
constexpr int kTitleWeight = 700;
// The message of a danger notice: a red deep enough to read on the pale red box.
const QColor kDangerMessage{0x8B, 0x2A, 0x34};

class Dot : public QWidget {
 public:
  Dot(const QColor& color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(kDot, kDot);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_);
    painter.drawEllipse(QRectF(rect()));
  }

 private:
  QColor color_;
};
}  // namespace

// The neutral tone does not use its own text colour here: the title takes the brand colour, and
// messageColorOf gives the message the muted one.
QColor SmNotice::titleColorOf(SmTone tone) {
  return tone == SmTone::neutral ? SmColors::brand : SmToneColors::of(tone).text;
}

// Two tones are special; the others share the tone's text colour with the title, so there only the
// weight sets the title apart.
QColor SmNotice::messageColorOf(SmTone tone) {
  if (tone == SmTone::neutral) return SmColors::muted;
  if (tone == SmTone::danger) return kDangerMessage;
  return SmToneColors::of(tone).text;
}

SmNotice::SmNotice(SmNoticeOptions options, QWidget* parent)
    : QWidget(parent), tone_(options.tone) {
  setAccessibleName(options.title + QStringLiteral(" ") + options.message);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kSideInset, kVerticalInset, kSideInset, kVerticalInset);
  // The layout's own spacing is off because the gaps differ: 10 px after the dot and the title, 8
  // px before each action. With a dot the title starts at 12 + 8 + 10 = 30, without one at 12.
  row->setSpacing(0);
  if (options.showDot) {
    row->addWidget(new Dot(SmToneColors::of(tone_).dot, this), 0, Qt::AlignVCenter);
    row->addSpacing(kGap);
  }
  SmTextStyle titleStyle = SmText::small.withColor(titleColorOf(tone_));
  titleStyle.weight = kTitleWeight;
  auto* title = new SmTextLine(options.title, titleStyle, this);
  title->setObjectName(QStringLiteral("sm-notice-title"));
  title->setShrinks(false);
  row->addWidget(title, 0, Qt::AlignVCenter);
  row->addSpacing(kGap);
  auto* message =
      smWrappingLabel(options.message, SmText::small.withColor(messageColorOf(tone_)), this);
  message->setObjectName(QStringLiteral("sm-notice-message"));
  // The only item with a stretch factor, so spare width goes to the message and pushes the actions
  // to the right edge.
  row->addWidget(message, 1, Qt::AlignVCenter);
  for (QWidget* action : options.actions) {
    row->addSpacing(kActionGap);
    row->addWidget(action, 0, Qt::AlignVCenter);
  }
}

bool SmNotice::hasBorder() const {
  return tone_ == SmTone::warn || tone_ == SmTone::danger || tone_ == SmTone::motion;
}

void SmNotice::paintEvent(QPaintEvent*) {
  const SmToneColors colors = SmToneColors::of(tone_);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(colors.background);
  if (hasBorder()) {
    painter.setPen(QPen(colors.border, 1));
  } else {
    painter.setPen(Qt::NoPen);
  }
  // The half-pixel inset keeps the 1 px border inside the widget. It applies without a border too,
  // so the box has the same outline in each tone.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

}  // namespace sm

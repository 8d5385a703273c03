/*
 * Builds a checklist row from a painted disc and two wrapping labels. The state is fixed at
 * construction and picks the disc's look, the detail's colour and whether the row paints a box
 * behind its children. There is no setter, so showing another state takes a new row.
 */
#include "ui/kit/sm_check_item.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/kit/serme_icons.h"
#include "ui/kit/sm_text_line.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
constexpr double kRadius = 12;
constexpr int kSideInset = 10;
constexpr int kVerticalInset = 9;
constexpr int kDisc = 20;
constexpr int kIcon = 13;
constexpr int kDiscGap = 10;
constexpr int kTitleGap = 2;
// The warning row's box and disc: amber washes paler than the warn tone's background.
const QColor kWarnRowBackground{0xFD, 0xF8, 0xF0};
const QColor kWarnDisc{0xFB, 0xE9, 0xD0};

struct StateLook {
  SermeIcon icon;
  QColor disc;
  QColor iconColor;
};

// The switch has no default, so a compiler can warn when a new state lacks a look.
StateLook lookOf(SmCheckState state) {
  switch (state) {
    case SmCheckState::done:
      return {SermeIcon::check, SmTints::tealSoft, SmColors::tealInk};
    case SmCheckState::warn:
      return {SermeIcon::exclamation, kWarnDisc, SmColors::amberInk};
    case SmCheckState::pending:
      return {SermeIcon::moreHoriz, SmColors::brandSoft, SmColors::brand};
  }
  // Reached only by a value outside the enumerators, which then looks pending; the call returns
  // from the switch, so it nests just once.
  return lookOf(SmCheckState::pending);
}

// The state's disc with its icon.
class CheckDisc : public QWidget {
 public:
  CheckDisc(SmCheckState state, QWidget* parent) : QWidget(parent), state_(state) {
    setFixedSize(kDisc, kDisc);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const StateLook look = lookOf(state_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look.disc);
    painter.drawEllipse(QRectF(rect()));
    // Centres the icon: (20 - 13) / 2 leaves 3.5 px on each side.
    const double offset = (kDisc - kIcon) / 2.0;
    drawSermeIcon(painter, look.icon, QRectF(offset, offset, kIcon, kIcon), look.iconColor);
  }

 private:
  SmCheckState state_;
};
}  // namespace

SmCheckItem::SmCheckItem(SmCheckState state, const QString& title, const QString& detail,
                         QWidget* parent)
    : QWidget(parent), state_(state) {
  setAccessibleName(title + QStringLiteral(", ") + detail);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kSideInset, kVerticalInset, kSideInset, kVerticalInset);
  row->setSpacing(kDiscGap);
  // Top alignment keeps the disc beside the title's first line when wrapped text makes the row
  // taller.
  row->addWidget(new CheckDisc(state, this), 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setContentsMargins(0, 0, 0, 0);
  texts->setSpacing(kTitleGap);
  auto* titleLabel = smWrappingLabel(title, SmText::bodyStrong, this);
  titleLabel->setObjectName(QStringLiteral("sm-check-title"));
  texts->addWidget(titleLabel);
  const SmTextStyle detailStyle =
      SmText::small.withColor(state == SmCheckState::warn ? SmColors::amberInk : SmColors::muted);
  auto* detailLabel = smWrappingLabel(detail, detailStyle, this);
  detailLabel->setObjectName(QStringLiteral("sm-check-detail"));
  texts->addWidget(detailLabel);
  // The stretch gives the labels all the width the disc leaves, and that width decides where they
  // wrap.
  row->addLayout(texts, 1);
}

void SmCheckItem::paintEvent(QPaintEvent*) {
  // Other states paint nothing here, so whatever lies behind the row stays visible.
  if (state_ != SmCheckState::warn) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(kWarnRowBackground);
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

}  // namespace sm

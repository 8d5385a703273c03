/*
 * Draws a compact dropdown, a caption beside a pressable face, and opens a menu of choices below
 * it. The owner passes the entries, the current index and the face's text to setEntries. A press
 * on the face runs popUp, which builds a new menu from the stored entries, and a triggered entry
 * reports its index through choose. The face paints itself, and its size hint and paintEvent share
 * the same measures, so they must change together.
 */
#include "ui/kit/measure_dropdown.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "ui/kit/serme_icons.h"
#include "ui/kit/sm_text_line.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
constexpr int kFaceHeight = 30;
constexpr double kFaceRadius = 10;
constexpr int kFaceInset = 10;
constexpr int kIconSize = 14;
constexpr int kIconGap = 6;
constexpr int kCaptionGap = 6;
constexpr int kItemInset = 14;
// Room for the painter's metrics to run a pixel or two past the measured width.
constexpr int kTextSlack = 2;

const SmTextStyle& faceStyle() {
  return SmText::mono;
}
}  // namespace

MeasureDropdownFace::MeasureDropdownFace(QWidget* parent) : SmPressable(parent) {
  setFont(faceStyle().font());
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MeasureDropdownFace::setShownText(const QString& text) {
  // An unchanged text returns early, which spares a new layout and repaint when the owner sets the
  // same value again.
  if (text == shown_) return;
  shown_ = text;
  setText(text);
  updateGeometry();
  update();
}

// The sum mirrors the layout in paintEvent. A text 40 wide gives 10 + 40 + 2 + 6 + 14 + 10 - 2 =
// 80, the last 2 letting the icon sit closer to the right edge.
QSize MeasureDropdownFace::sizeHint() const {
  return {kFaceInset + smTextWidth(faceStyle(), shown_) + kTextSlack + kIconGap + kIconSize +
              kFaceInset - 2,
          kFaceHeight};
}

void MeasureDropdownFace::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Inset by half a pixel so that the one-pixel outline falls on whole pixels and is not cut at
  // the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kFaceRadius, kFaceRadius);
  painter.fillPath(shape, SmColors::surface);
  // Painted over the fill but before outline, text and icon, so the state tint does not cover
  // them.
  paintStateOverlay(painter, shape, SmColors::ink);
  painter.setPen(QPen(showsFocus() ? SmColors::brandLine : SmColors::outline, 1));
  painter.drawPath(shape);
  // At the hinted width of 80 the icon starts at 80 - 10 + 2 - 14 = 58, which leaves the text 58 -
  // 6 - 10 = 42: its 40 and the slack.
  const double iconLeft = width() - kFaceInset + 2 - kIconSize;
  painter.setFont(faceStyle().font());
  painter.setPen(faceStyle().color);
  // A face squeezed narrower than its insets and icon gets a text box of zero width, not a
  // negative one.
  const QRectF textBox(kFaceInset, 0, std::max(0.0, iconLeft - kIconGap - kFaceInset), height());
  painter.drawText(
      textBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
      painter.fontMetrics().elidedText(shown_, Qt::ElideRight, static_cast<int>(textBox.width())));
  drawSermeIcon(painter, SermeIcon::expandMore,
                QRectF(iconLeft, (height() - kIconSize) / 2.0, kIconSize, kIconSize),
                SmColors::muted);
}

MeasureDropdownView::MeasureDropdownView(const QString& label, QWidget* parent)
    : QWidget(parent), label_(label) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kCaptionGap);
  caption_ = new SmTextLine(label_, SmText::small, this);
  caption_->setShrinks(false);
  face_ = new MeasureDropdownFace(this);
  face_->setToolTip(label_);
  face_->setAccessibleName(label_);
  face_->setAction([this] { popUp(); });
  row->addWidget(caption_, 0, Qt::AlignVCenter);
  row->addWidget(face_, 0, Qt::AlignVCenter);
}

void MeasureDropdownView::setLabel(const QString& label) {
  if (label == label_) return;
  label_ = label;
  caption_->setText(label_);
  face_->setToolTip(label_);
  face_->setAccessibleName(label_);
  updateGeometry();
}

QString MeasureDropdownView::shownText() const {
  return face_->shownText();
}

// The face's text is given apart from the entries, so it need not equal one of them. A `current`
// outside the list, such as -1, leaves no entry highlighted in the menu.
void MeasureDropdownView::setEntries(QStringList texts, int current, const QString& shown) {
  texts_ = std::move(texts);
  current_ = current;
  face_->setShownText(shown);
  face_->setAccessibleDescription(shown);
  updateGeometry();
}

QMenu* MeasureDropdownView::openMenu() const {
  return menu_;
}

void MeasureDropdownView::popUp() {
  // A menu still open from an earlier press is closed first, so two never show together.
  if (menu_ != nullptr) menu_->close();
  // The menu belongs to the window, not to this view: a choice may replace the view that
  // opened it while the menu is still delivering the choice.
  auto* menu = new QMenu(window());
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setFont(faceStyle().font());
  menu->setStyleSheet(QStringLiteral("QMenu{font-size:%1px;}"
                                     "QMenu::item{min-height:%2px;padding:0 %3px;}")
                          .arg(faceStyle().size)
                          .arg(kItemHeight)
                          .arg(kItemInset));
  menu->setMinimumWidth(face_->width());
  // The menu can outlive this view, so its handlers hold a guarded pointer that turns null when
  // the view is destroyed; a late choice is then dropped.
  QPointer<MeasureDropdownView> self(this);
  QAction* active = nullptr;
  for (int i = 0; i < texts_.size(); ++i) {
    QAction* action = menu->addAction(texts_[i]);
    if (i == current_) active = action;
    QObject::connect(action, &QAction::triggered, menu, [self, i] {
      if (self) self->choose(i);
    });
  }
  menu_ = menu;
  // Unlike exec(), popup() returns at once, so the choice arrives later through the triggered
  // signal. The menu's top left corner meets the face's bottom left.
  menu->popup(face_->mapToGlobal(QPoint(0, face_->height())));
  if (active != nullptr) menu->setActiveAction(active);
}

QString measureDropdownValueText(double value) {
  // Fifteen significant digits hide binary rounding noise, and 'g' drops trailing zeros: 0.1 gives
  // "0.1" and 50.0 gives "50".
  return QString::number(value, 'g', 15);
}

QString measureDropdownValueText(int value) {
  return QString::number(value);
}

}  // namespace sm

/*
 * Measures and paints two pressable widgets by hand: a text button and a square icon button.
 * Variant and size become a look, which the font, the size hints and the painting share, so what
 * is measured matches what is drawn. contentWidth() adds up label, icon and key cap; sizeHint()
 * puts the insets around it, and paintEvent() goes back to the same sum to find how much of the
 * label fits. Nothing is cached, so a change that alters the width has to ask for new geometry as
 * well as a repaint.
 */
#include "ui/kit/sm_button.h"

#include <QPainter>
#include <QPainterPath>

#include "ui/kit/sm_kbd.h"
#include "ui/kit/sm_text_line.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
constexpr int kIconSize = 16;
constexpr int kGap = 8;
constexpr double kDimmedOpacity = 0.5;
constexpr int kIconButtonSize = 36;
constexpr double kIconButtonRadius = 10;

// Measuring, painting and the widget's own font all take their style from here; a font set in only
// one of those places would make the label's measured width wrong.
SmTextStyle labelStyle(const SmButtonLook& look) {
  return SmTextStyle{SmFontFamily::sans, look.textSize, look.weight, 0, 1.2, look.content};
}
}  // namespace

// The two switches fill separate fields, so size and variant combine freely: compact and secondary
// give height 30, inset 10, radius 10 and weight 400.
SmButtonLook SmButtonLook::of(SmButtonVariant variant, SmButtonSize size) {
  using namespace SmColors;
  SmButtonLook look{};
  switch (size) {
    case SmButtonSize::compact:
      look.height = 30, look.sideInset = 10, look.radius = 10, look.textSize = SmText::small.size;
      break;
    case SmButtonSize::regular:
      look.height = 36, look.sideInset = 14, look.radius = 12, look.textSize = SmText::body.size;
      break;
    case SmButtonSize::large:
      look.height = 40, look.sideInset = 16, look.radius = 12, look.textSize = SmText::body.size;
      break;
  }
  const QColor none(Qt::transparent);
  switch (variant) {
    case SmButtonVariant::primary:
      look.fill = brand, look.content = surface, look.border = none, look.weight = 700;
      break;
    case SmButtonVariant::secondary:
      look.fill = surface, look.content = ink, look.border = outline, look.weight = 400;
      break;
    case SmButtonVariant::danger:
      look.fill = none, look.content = red, look.border = SmTints::redLine, look.weight = 500;
      break;
    case SmButtonVariant::ghost:
      look.fill = none, look.content = muted, look.border = none, look.weight = 400;
      break;
  }
  return look;
}

SmButton::SmButton(SmButtonOptions options, QWidget* parent)
    : SmPressable(parent), options_(std::move(options)) {
  // The argument was moved into options_ by the initializer, so the body reads the member only.
  setText(options_.label);
  setAccessibleName(options_.label);
  if (!options_.tooltip.isEmpty()) setToolTip(options_.tooltip);
  setFont(labelStyle(look()).font());
  // Expanding frees the width alone; the height stays at the one the look gives.
  setSizePolicy(options_.expand ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAction(options_.onPressed);
  // Crossing a width class can add or remove the key cap, which changes the size hint, so the
  // layout must measure again before the repaint.
  widthWatcher_ = new SmWidthWatcher(this, [this](SmWidthClass) {
    updateGeometry();
    update();
  });
}

void SmButton::setOnPressed(SmAction action) {
  // The copy comes before the move, which may leave the argument empty; it keeps options() in step
  // with the action in force.
  options_.onPressed = action;
  setAction(std::move(action));
}

bool SmButton::showsKeyCap() const {
  return !options_.shortcut.isEmpty() && smShowsKeyboardHints(this);
}

// Each optional part brings its own gap. A 60 px label with an icon takes 60 + 16 + 8 = 84 px, and
// sizeHint() at regular size makes that 84 + 2 * 14 = 112.
int SmButton::contentWidth() const {
  int width = smTextWidth(labelStyle(look()), options_.label);
  if (options_.icon) width += kIconSize + kGap;
  if (showsKeyCap()) width += kGap + smKbdSize(options_.shortcut).width();
  return width;
}

QSize SmButton::sizeHint() const {
  return {contentWidth() + 2 * look().sideInset, look().height};
}

QSize SmButton::minimumSizeHint() const {
  // An expanding button may be squeezed: its label is then cut with an ellipsis.
  if (!options_.expand) return sizeHint();
  // Everything but the label: a regular button with an icon and no key cap can shrink to 28 + 24 =
  // 52 px, where no room is left for text.
  int fixed = 2 * look().sideInset;
  if (options_.icon) fixed += kIconSize + kGap;
  if (showsKeyCap()) fixed += kGap + smKbdSize(options_.shortcut).width();
  return {fixed, look().height};
}

void SmButton::paintEvent(QPaintEvent*) {
  const SmButtonLook lk = look();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Set before the first drawing call, so that the opacity covers fill, border, icon, label and
  // key cap alike.
  if (!isEnabled()) painter.setOpacity(kDimmedOpacity);
  // A 1 px pen straddles its path; the half-pixel inset keeps the whole border inside the widget
  // and on full pixels.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, lk.radius, lk.radius);
  painter.fillPath(shape, lk.fill);
  // Painted over the fill but before border, icon and text, so the overlay does not tint them.
  paintStateOverlay(painter, shape, lk.content);
  if (lk.border.alpha() != 0) {
    painter.setPen(QPen(lk.border, 1));
    painter.drawPath(shape);
  }

  // The content row is centred; when the button is narrower than its content the label gives.
  const SmTextStyle style = labelStyle(lk);
  const int available = width() - 2 * lk.sideInset;
  // The content width less the text is the part that cannot shrink. At 120 px, regular size, with
  // an icon and a 100 px label, 92 px are available, 24 are fixed and the label gets 68; the row
  // is then 92 wide and starts at 14, exactly the inset.
  const int labelWidth =
      std::max(0, std::min(smTextWidth(style, options_.label),
                           available - (contentWidth() - smTextWidth(style, options_.label))));
  const int rowWidth = contentWidth() - smTextWidth(style, options_.label) + labelWidth;
  double x = (width() - rowWidth) / 2.0;
  const double midY = height() / 2.0;
  if (options_.icon) {
    drawSermeIcon(painter, *options_.icon, QRectF(x, midY - kIconSize / 2.0, kIconSize, kIconSize),
                  lk.content);
    x += kIconSize + kGap;
  }
  painter.setFont(style.font());
  painter.setPen(lk.content);
  // The elision measures with the painter's current font, so the label font has to be set on the
  // painter first.
  const QString shown =
      labelWidth >= smTextWidth(style, options_.label)
          ? options_.label
          : painter.fontMetrics().elidedText(options_.label, Qt::ElideRight, labelWidth);
  painter.drawText(QRectF(x, 0, labelWidth, height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
  // Advances by the reserved width, not by that of the elided text, so the key cap ends where the
  // row was measured to end.
  x += labelWidth;
  if (showsKeyCap()) {
    const QSize cap = smKbdSize(options_.shortcut);
    x += kGap;
    paintSmKbd(painter, QRectF(x, midY - cap.height() / 2.0, cap.width(), cap.height()),
               options_.shortcut, options_.variant == SmButtonVariant::primary);
  }
}

SmIconButton::SmIconButton(SermeIcon icon, const QString& tooltip, SmAction onPressed,
                           bool selected, QWidget* parent)
    : SmPressable(parent), icon_(icon), selected_(selected) {
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  // Selection lives in selected_ and changes only through setSelected(); a click does not toggle
  // it.
  setCheckable(false);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAction(std::move(onPressed));
}

void SmIconButton::setSelected(bool selected) {
  selected_ = selected;
  update();
}

QSize SmIconButton::sizeHint() const {
  return {kIconButtonSize, kIconButtonSize};
}

void SmIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QPainterPath shape;
  shape.addRoundedRect(box, kIconButtonRadius, kIconButtonRadius);
  const QColor content = selected_ ? SmColors::brand : SmColors::ink;
  painter.fillPath(shape, selected_ ? SmColors::brandSoft : SmColors::surface);
  paintStateOverlay(painter, shape, content);
  painter.setPen(QPen(selected_ ? SmColors::brandLine : SmColors::outline, 1));
  painter.drawPath(shape);
  // The floating-point centre of a 36 px box is 18, so the icon spans 10 to 26; the integer
  // rectangle's centre would be 17 and shift it by a pixel.
  const QPointF centre = QRectF(rect()).center();
  drawSermeIcon(
      painter, icon_,
      QRectF(centre.x() - kIconSize / 2.0, centre.y() - kIconSize / 2.0, kIconSize, kIconSize),
      content);
}

}  // namespace sm

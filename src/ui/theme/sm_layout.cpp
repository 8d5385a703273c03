/*
 * Sorts a window's width into one of three classes and derives layout choices from it; the page
 * queries all go through smWidthClassOf(), so they agree for a given window.
 */
#include "ui/theme/sm_layout.h"

#include <QWidget>

namespace sm {

SmWidthClass smWidthClassForWidth(double w) {
  if (w < kSmTabletMinWidth) return SmWidthClass::phone;
  if (w < kSmDesktopMinWidth) return SmWidthClass::tablet;
  return SmWidthClass::desktop;  // NaN lands here as well: every comparison above is false
}

SmWidthClass smWidthClassOf(const QWidget* widget) {
  // Without a widget the answer is desktop, so smShowsKeyboardHints(nullptr) is true and
  // sidebar(nullptr) is 332.
  if (widget == nullptr) return SmWidthClass::desktop;
  const QWidget* window = widget->window();
  return smWidthClassForWidth(window != nullptr ? window->width() : widget->width());
}

bool smIsPhoneWidth(const QWidget* widget) {
  return smWidthClassOf(widget) == SmWidthClass::phone;
}
bool smIsTabletWidth(const QWidget* widget) {
  return smWidthClassOf(widget) == SmWidthClass::tablet;
}
bool smIsDesktopWidth(const QWidget* widget) {
  return smWidthClassOf(widget) == SmWidthClass::desktop;
}
bool smShowsKeyboardHints(const QWidget* widget) {
  return !smIsPhoneWidth(widget);
}

double SmColumn::sidebarFor(SmWidthClass widthClass) {
  return widthClass == SmWidthClass::tablet ? 280 : 332;
}
double SmColumn::sidebar(const QWidget* widget) {
  return sidebarFor(smWidthClassOf(widget));
}

}  // namespace sm

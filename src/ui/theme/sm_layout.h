// Width classes of the EEG pages: phone below 1024 logical pixels, tablet below 1280, desktop
// from 1280 (also for a width that is not a number). The class of a widget is the class of its
// window's client width, so a page that asks again after a resize gets the new class.
#pragma once

class QWidget;

namespace sm {

enum class SmWidthClass { phone, tablet, desktop };

inline constexpr double kSmTabletMinWidth = 1024;
inline constexpr double kSmDesktopMinWidth = 1280;

SmWidthClass smWidthClassForWidth(double logicalWidth);
// The class of the width of the window that holds the widget (the widget's own width when it
// is a window itself or has none).
SmWidthClass smWidthClassOf(const QWidget* widget);
bool smIsPhoneWidth(const QWidget* widget);
bool smIsTabletWidth(const QWidget* widget);
bool smIsDesktopWidth(const QWidget* widget);
// Key-cap hints of shortcuts are shown only above phone width.
bool smShowsKeyboardHints(const QWidget* widget);

namespace SmColumn {
// Width of the measure screen's side column: 280 at tablet width, else 332.
double sidebar(const QWidget* widget);
double sidebarFor(SmWidthClass widthClass);
}  // namespace SmColumn

}  // namespace sm

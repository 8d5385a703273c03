#include "ui/theme/serme_theme.h"

#include <QVariant>
#include <QWidget>

namespace sm {

namespace {

constexpr const char* kThemeProperty = "sermeTheme";  // "light" or "data"

QColor rgb(unsigned value) {
  return QColor(static_cast<QRgb>(value));
}
QColor withOpacity(QColor c, double opacity) {
  c.setAlphaF(static_cast<float>(opacity));
  return c;
}
QString css(const QColor& c) {
  if (c.alpha() == 255) return c.name(QColor::HexRgb);
  return QStringLiteral("rgba(%1,%2,%3,%4)")
      .arg(c.red())
      .arg(c.green())
      .arg(c.blue())
      .arg(c.alpha());
}

}  // namespace

QColor SermeStateColors::resolve(SermeWidgetStates states) const {
  if (states & kSermeDisabled) return disabled;
  if (states & kSermePressed) return pressed;
  if (states & (kSermeHovered | kSermeFocused)) return hovered;
  return normal;
}

QColor AppFilledButtonColor::resolve(SermeWidgetStates states) {
  return SermeStateColors{rgb(0x24306B), rgb(0x303E7F), rgb(0x161F4D), rgb(0xE7EAF1)}.resolve(
      states);
}

QColor AppFilledButtonForegroundColor::resolve(SermeWidgetStates states) {
  return (states & kSermeDisabled) ? rgb(0x98A2B3) : rgb(0xFFFFFF);
}

double AppButtonElevation::resolve(SermeWidgetStates states) {
  if (states & kSermeDisabled) return 0;
  if (states & kSermePressed) return 0;
  if (states & kSermeHovered) return 2;
  return 1;
}

SermeTheme buildSermeLightTheme() {
  const QColor white = rgb(0xFFFFFF);
  const QColor black = rgb(0x000000);
  SermeTheme t;
  t.dark = false;
  t.seed = rgb(0x24306B);
  t.scheme = SmColorScheme{
      rgb(0x24306B), white,         rgb(0xE9ECFA), rgb(0x161F4D), rgb(0x0F9D8A),
      white,         rgb(0xE4F7F3), rgb(0x087568), rgb(0x3275C7), white,
      rgb(0xD6E3FF), rgb(0x001B3E),                                // tertiary container: generated
      rgb(0xC2414D), white,         rgb(0xFFDAD9), rgb(0x410006),  // error container: generated
      white,         rgb(0x172033), rgb(0x667085), rgb(0xDDE3EE), rgb(0xE9EDF4),
      rgb(0xF0F3F8), white,         white,         rgb(0xF6F7FB), rgb(0xF0F3F8),
      rgb(0xE7EAF1), rgb(0xDDE3EE), black,         black,         rgb(0x172033),
      white,         rgb(0xE9ECFA),
  };
  t.surfaceTint = rgb(0x24306B);
  t.pageBackground = rgb(0xF6F7FB);
  t.canvas = white;
  t.bodyText = rgb(0x172033);
  t.primaryText = white;
  t.disabled = rgb(0x98A2B3);
  t.hover = withOpacity(rgb(0x24306B), 0.06);
  t.focus = withOpacity(rgb(0x5572E8), 0.14);
  t.divider = rgb(0xDDE3EE);
  t.toolbar = white;
  t.toolbarForeground = rgb(0x172033);
  t.card = white;
  t.cardBorder = rgb(0xDDE3EE);
  t.dialog = white;
  t.dialogBorder = rgb(0xDDE3EE);
  t.dialogTitle = rgb(0x172033);
  t.dialogContent = rgb(0x667085);
  t.snack = rgb(0x172033);
  t.snackBorder = QColor(Qt::transparent);
  t.snackText = white;
  t.snackAction = rgb(0xE4F7F3);
  t.snackActionDisabled = rgb(0x98A2B3);
  t.menu = white;
  t.menuBorder = rgb(0xDDE3EE);
  t.menuText = rgb(0x172033);
  t.chip = rgb(0xF0F3F8);
  t.chipDisabled = rgb(0xE7EAF1);
  t.chipSelected = rgb(0xE9ECFA);
  t.chipCheck = rgb(0x24306B);
  t.chipSide = rgb(0xDDE3EE);
  t.chipLabel = rgb(0x172033);
  t.chipSecondaryLabel = rgb(0x24306B);
  t.fieldFill = white;
  t.fieldOutline = rgb(0xDDE3EE);
  t.fieldFocused = rgb(0x5572E8);
  t.fieldError = rgb(0xC2414D);
  t.fieldDisabled = rgb(0xE9EDF4);
  t.fieldLabel = rgb(0x667085);
  t.fieldHint = rgb(0x98A2B3);
  t.fieldIcon = rgb(0x667085);
  t.listSelected = rgb(0x24306B);
  t.listIcon = rgb(0x667085);
  t.listText = rgb(0x172033);
  t.listSelectedRow = rgb(0xE9ECFA);
  t.progress = rgb(0x24306B);
  t.progressTrack = rgb(0xE7EAF1);
  t.filledBackground = {
      AppFilledButtonColor::resolve(0), AppFilledButtonColor::resolve(kSermeHovered),
      AppFilledButtonColor::resolve(kSermePressed), AppFilledButtonColor::resolve(kSermeDisabled)};
  t.filledForeground = {white, white, white, rgb(0x98A2B3)};
  t.outlinedBackground = {white, white, white, rgb(0xF0F3F8)};
  t.outlinedForeground = {rgb(0x24306B), rgb(0x24306B), rgb(0x24306B), rgb(0x98A2B3)};
  t.outlinedSide = {rgb(0xDDE3EE), rgb(0xDDE3EE), rgb(0xDDE3EE), rgb(0xDDE3EE)};
  t.textForeground = {rgb(0x24306B), rgb(0x24306B), rgb(0x24306B), rgb(0x98A2B3)};
  t.iconForeground = {rgb(0x172033), rgb(0x172033), rgb(0x172033), rgb(0x98A2B3)};
  t.segmentedSide = rgb(0xDDE3EE);
  t.segmentedSelectedFill = rgb(0x24306B);
  t.segmentedSelectedContent = white;
  t.segmentedFill = white;
  t.segmentedContent = rgb(0x24306B);
  return t;
}

SermeTheme buildSermeDataTheme() {
  const QColor white = rgb(0xFFFFFF);
  const QColor black = rgb(0x000000);
  const QColor ink = rgb(0x0B1220);
  const QColor text = rgb(0xF8FAFC);
  SermeTheme t;
  t.dark = true;
  t.seed = rgb(0x60A5FA);
  t.scheme = SmColorScheme{
      rgb(0x60A5FA), ink,           rgb(0x3157B7), text,          rgb(0x34D399),
      ink,           rgb(0x17243A), text,          rgb(0xFBBF24), ink,
      rgb(0x5B4300), rgb(0xFFDF9E),                                // tertiary container: generated
      rgb(0xF87171), ink,           rgb(0x93000A), rgb(0xFFDAD6),  // error container: generated
      rgb(0x121C2E), text,          rgb(0x9AA8BD), rgb(0x26364E), rgb(0x26364E),
      ink,           rgb(0x17243A), ink,           rgb(0x121C2E), rgb(0x17243A),
      rgb(0x26354B), rgb(0x26354B), black,         black,         white,
      rgb(0x172033), rgb(0x24306B),
  };
  t.surfaceTint = rgb(0x3157B7);
  t.pageBackground = ink;
  t.canvas = rgb(0x121C2E);
  t.bodyText = text;
  t.primaryText = text;
  t.disabled = rgb(0x64748B);
  t.hover = withOpacity(text, 0.06);
  t.focus = withOpacity(rgb(0x7CA2FF), 0.18);
  t.divider = rgb(0x26364E);
  t.toolbar = rgb(0x121C2E);
  t.toolbarForeground = text;
  t.card = rgb(0x121C2E);
  t.cardBorder = rgb(0x26364E);
  t.dialog = rgb(0x17243A);
  t.dialogBorder = rgb(0x26364E);
  t.dialogTitle = text;
  t.dialogContent = rgb(0x9AA8BD);
  t.snack = rgb(0x17243A);
  t.snackBorder = rgb(0x26364E);
  t.snackText = text;
  t.snackAction = rgb(0x60A5FA);
  t.snackActionDisabled = rgb(0x64748B);
  t.menu = rgb(0x17243A);
  t.menuBorder = rgb(0x26364E);
  t.menuText = text;
  t.chip = rgb(0x17243A);
  t.chipDisabled = rgb(0x121C2E);
  t.chipSelected = rgb(0x26354B);
  t.chipCheck = rgb(0x60A5FA);
  t.chipSide = rgb(0x26364E);
  t.chipLabel = text;
  t.chipSecondaryLabel = text;
  t.fieldFill = rgb(0x17243A);
  t.fieldOutline = rgb(0x26364E);
  t.fieldFocused = rgb(0x7CA2FF);
  t.fieldError = rgb(0xF87171);
  t.fieldDisabled = rgb(0x26364E);
  t.fieldLabel = rgb(0x9AA8BD);
  t.fieldHint = rgb(0x64748B);
  t.fieldIcon = rgb(0x9AA8BD);
  t.listSelected = rgb(0x60A5FA);
  t.listIcon = rgb(0x9AA8BD);
  t.listText = text;
  t.listSelectedRow = rgb(0x17243A);
  t.progress = rgb(0x60A5FA);
  t.progressTrack = rgb(0x26354B);
  t.filledBackground = {rgb(0x3157B7), rgb(0x3B63C5), rgb(0x244595), rgb(0x26354B)};
  t.filledForeground = {text, text, text, rgb(0x64748B)};
  t.outlinedBackground = {QColor(Qt::transparent), rgb(0x17243A), QColor(Qt::transparent),
                          QColor(Qt::transparent)};
  t.outlinedForeground = {text, text, text, rgb(0x64748B)};
  t.outlinedSide = {rgb(0x64748B), rgb(0x64748B), rgb(0x64748B), rgb(0x26364E)};
  t.textForeground = t.filledForeground;
  t.iconForeground = t.filledForeground;
  t.segmentedSide = rgb(0x26364E);
  t.segmentedSelectedFill = rgb(0x26354B);
  t.segmentedSelectedContent = text;
  t.segmentedFill = rgb(0x121C2E);
  t.segmentedContent = rgb(0x9AA8BD);
  return t;
}

QPalette SermeTheme::palette() const {
  QPalette p;
  p.setColor(QPalette::Window, pageBackground);
  p.setColor(QPalette::WindowText, bodyText);
  p.setColor(QPalette::Base, fieldFill);
  p.setColor(QPalette::AlternateBase, scheme.containerLow);
  p.setColor(QPalette::Text, bodyText);
  p.setColor(QPalette::PlaceholderText, fieldHint);
  p.setColor(QPalette::Button, scheme.surface);
  p.setColor(QPalette::ButtonText, bodyText);
  p.setColor(QPalette::Highlight, scheme.primary);
  p.setColor(QPalette::HighlightedText, scheme.onPrimary);
  p.setColor(QPalette::ToolTipBase, scheme.inverseSurface);
  p.setColor(QPalette::ToolTipText, scheme.onInverseSurface);
  p.setColor(QPalette::Link, scheme.primary);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

QString SermeTheme::styleSheet() const {
  QString q;
  // Under a style sheet Qt draws text in the style sheet's colour, not the palette's: the base
  // text colour comes first so that every later, control-specific rule still wins.
  q += QStringLiteral("QWidget{color:%1;}QWidget:disabled{color:%2;}")
           .arg(css(bodyText), css(disabled));
  q += QStringLiteral(
           "QToolTip{background:%1;color:%2;border:none;border-radius:6px;"
           "padding:4px 8px;font-size:12px;}")
           .arg(css(scheme.inverseSurface), css(scheme.onInverseSurface));
  q += QStringLiteral(
           "QMenu{background:%1;border:1px solid %2;border-radius:12px;padding:6px 0;"
           "color:%3;font-size:14px;}"
           "QMenu::item{min-height:48px;padding:0 20px 0 12px;}"
           "QMenu::item:selected{background:%4;}"
           "QMenu::indicator{width:24px;height:24px;}")
           .arg(css(menu), css(menuBorder), css(menuText), css(hover));
  q += QStringLiteral(
           "QScrollBar:vertical{width:8px;background:transparent;margin:2px;}"
           "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:24px;}"
           "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
           "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}")
           .arg(css(divider));
  q += QStringLiteral(
           "QLineEdit{background:%1;border:1px solid %2;border-radius:12px;"
           "padding:15px 14px;font-size:14px;color:%3;}"
           "QLineEdit:focus{border:1.5px solid %4;}"
           "QLineEdit:disabled{border-color:%5;}")
           .arg(css(fieldFill), css(fieldOutline), css(bodyText), css(fieldFocused),
                css(fieldDisabled));
  // Filled buttons by default; [sermeVariant="outlined"|"text"] pick the others.
  q += QStringLiteral(
           "QPushButton{background:%1;color:%2;border:none;border-radius:12px;"
           "min-height:48px;padding:0 18px;font-size:15px;font-weight:700;}"
           "QPushButton:hover,QPushButton:focus{background:%3;}"
           "QPushButton:pressed{background:%4;}"
           "QPushButton:disabled{background:%5;color:%6;}")
           .arg(css(filledBackground.normal), css(filledForeground.normal),
                css(filledBackground.hovered), css(filledBackground.pressed),
                css(filledBackground.disabled), css(filledForeground.disabled));
  q += QStringLiteral(
           "QPushButton[sermeVariant=\"outlined\"]{background:%1;color:%2;"
           "border:1.25px solid %3;}"
           "QPushButton[sermeVariant=\"outlined\"]:hover{background:%4;}"
           "QPushButton[sermeVariant=\"outlined\"]:focus{border:2px solid %5;}"
           "QPushButton[sermeVariant=\"outlined\"]:disabled{background:%6;color:%7;"
           "border-color:%8;}")
           .arg(css(outlinedBackground.normal), css(outlinedForeground.normal),
                css(outlinedSide.normal), css(outlinedBackground.hovered),
                css(dark ? QColor(0x7CA2FF) : QColor(0x5572E8)), css(outlinedBackground.disabled),
                css(outlinedForeground.disabled), css(outlinedSide.disabled));
  q += QStringLiteral(
           "QPushButton[sermeVariant=\"text\"]{background:transparent;color:%1;border:none;"
           "padding:0 %2px;}"
           "QPushButton[sermeVariant=\"text\"]:hover{background:%3;}"
           "QPushButton[sermeVariant=\"text\"]:disabled{background:transparent;color:%4;}")
           .arg(css(textForeground.normal))
           .arg(dark ? 18 : 14)
           .arg(css(hover), css(textForeground.disabled));
  q += QStringLiteral(
           "QToolButton{background:transparent;border:none;border-radius:12px;"
           "min-width:44px;max-width:44px;min-height:44px;max-height:44px;color:%1;}"
           "QToolButton:hover{background:%2;}QToolButton:focus{background:%3;}"
           "QToolButton::menu-indicator{image:none;width:0;}")
           .arg(css(iconForeground.normal), css(hover), css(focus));
  return q;
}

void applySermeTheme(QWidget* root, const SermeTheme& theme) {
  root->setProperty(kThemeProperty, theme.dark ? QStringLiteral("data") : QStringLiteral("light"));
  root->setPalette(theme.palette());
  root->setStyleSheet(theme.styleSheet());
}

const SermeTheme& sermeThemeOf(const QWidget* widget) {
  static const SermeTheme light = buildSermeLightTheme();
  static const SermeTheme data = buildSermeDataTheme();
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    const QVariant value = w->property(kThemeProperty);
    if (value.isValid()) return value.toString() == QLatin1String("data") ? data : light;
  }
  return light;
}

bool sermeIsDark(const QWidget* widget) {
  return sermeThemeOf(widget).dark;
}

}  // namespace sm

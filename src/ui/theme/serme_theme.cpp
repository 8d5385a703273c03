/*
 * Turns the light and dark ("data") colour sets into themes and installs them on widget trees. A
 * builder fills a SermeTheme; applySermeTheme() stores the theme's name as a dynamic property on
 * the root, then sets the palette and style sheet made from it. sermeThemeOf() later climbs the
 * parents to find that name. The name is all a lookup goes by: it answers with one of two shared
 * built-in themes, not with the object that was applied.
 */
#include "ui/theme/serme_theme.h"

#include <QVariant>
#include <QWidget>

#include "ui/theme/serme_colors.h"
#include "ui/theme/sm_tokens.h"
#include "ui/theme/theme_colors.h"

namespace sm {

namespace {

constexpr const char* kThemeProperty = "sermeTheme";  // "light" or "data"

}  // namespace

// States are bits that can be set together, so the order of the tests decides: hovered and pressed
// is 1 | 4 = 5 and gives pressed; with disabled added it is 13 and gives disabled.
QColor SermeStateColors::resolve(SermeWidgetStates states) const {
  if (states & kSermeDisabled) return disabled;
  if (states & kSermePressed) return pressed;
  if (states & (kSermeHovered | kSermeFocused)) return hovered;
  return normal;
}

QColor AppFilledButtonColor::resolve(SermeWidgetStates states) {
  return SermeStateColors{SmColors::brand, SermeColors::brandHover, SermeColors::brandDeep,
                          SermeColors::containerHigh}
      .resolve(states);
}

QColor AppFilledButtonForegroundColor::resolve(SermeWidgetStates states) {
  return (states & kSermeDisabled) ? SmColors::disabled : QColor(Qt::white);
}

// Focus has no test here, unlike in the colours, so a button that is merely focused keeps depth 1.
double AppButtonElevation::resolve(SermeWidgetStates states) {
  if (states & kSermeDisabled) return 0;
  if (states & kSermePressed) return 0;
  if (states & kSermeHovered) return 2;
  return 1;
}

// Unqualified names such as outline, muted and disabled come from SmColors here but from
// SermeDataColors in buildSermeDataTheme(), so a line copied between the two builders still
// compiles and can mean another colour.
SermeTheme buildSermeLightTheme() {
  using namespace SmColors;
  const QColor white(Qt::white);
  const QColor black(Qt::black);
  SermeTheme t;
  t.dark = false;
  t.seed = brand;
  // Designated initialisers must keep the declaration order of SmColorScheme; a role left out
  // becomes an invalid default QColor without a compile error.
  t.scheme = SmColorScheme{
      .primary = brand,
      .onPrimary = white,
      .primaryContainer = brandSoft,
      .onPrimaryContainer = SermeColors::brandDeep,
      .secondary = teal,
      .onSecondary = white,
      .secondaryContainer = SmTints::tealSoft,
      .onSecondaryContainer = SermeColors::tealDeep,
      .tertiary = SermeColors::tertiary,
      .onTertiary = white,
      .tertiaryContainer = SermeColors::tertiaryContainer,
      .onTertiaryContainer = SermeColors::onTertiaryContainer,
      .error = red,
      .onError = white,
      .errorContainer = SermeColors::errorContainer,
      .onErrorContainer = SermeColors::onErrorContainer,
      .surface = white,
      .onSurface = ink,
      .onSurfaceVariant = muted,
      .outline = outline,
      .outlineVariant = hairline,
      .surfaceDim = SmTints::neutralSoft,
      .surfaceBright = white,
      .containerLowest = white,
      .containerLow = page,
      .container = SmTints::neutralSoft,
      .containerHigh = SermeColors::containerHigh,
      .containerHighest = outline,
      .shadow = black,
      .scrim = black,
      .inverseSurface = ink,
      .onInverseSurface = white,
      .inversePrimary = brandSoft,
  };
  t.surfaceTint = brand;
  t.pageBackground = page;
  t.canvas = white;
  t.bodyText = ink;
  t.primaryText = white;
  t.disabled = disabled;
  // Hover and focus are overlays: their strength sits in the alpha, so the colour beneath still
  // shows through a hovered menu row or tool button.
  t.hover = withOpacity(brand, 0.06);
  t.focus = withOpacity(brandBright, 0.14);
  t.divider = outline;
  t.toolbar = white;
  t.toolbarForeground = ink;
  t.card = white;
  t.cardBorder = outline;
  t.dialog = white;
  t.dialogBorder = outline;
  t.dialogTitle = ink;
  t.dialogContent = muted;
  t.snack = ink;
  t.snackBorder = QColor(Qt::transparent);
  t.snackText = white;
  t.snackAction = SmTints::tealSoft;
  t.snackActionDisabled = disabled;
  t.menu = white;
  t.menuBorder = outline;
  t.menuText = ink;
  t.chip = SmTints::neutralSoft;
  t.chipDisabled = SermeColors::containerHigh;
  t.chipSelected = brandSoft;
  t.chipCheck = brand;
  t.chipSide = outline;
  t.chipLabel = ink;
  t.chipSecondaryLabel = brand;
  t.fieldFill = white;
  t.fieldOutline = outline;
  t.fieldFocused = brandBright;
  t.fieldError = red;
  t.fieldDisabled = hairline;
  t.fieldLabel = muted;
  t.fieldHint = disabled;
  t.fieldIcon = muted;
  t.listSelected = brand;
  t.listIcon = muted;
  t.listText = ink;
  t.listSelectedRow = brandSoft;
  t.progress = brand;
  t.progressTrack = SermeColors::containerHigh;
  // Taken from the resolver so that the style sheet and direct callers of AppFilledButtonColor
  // agree; focus needs no entry because it resolves to hovered.
  t.filledBackground = {
      AppFilledButtonColor::resolve(0), AppFilledButtonColor::resolve(kSermeHovered),
      AppFilledButtonColor::resolve(kSermePressed), AppFilledButtonColor::resolve(kSermeDisabled)};
  t.filledForeground = {white, white, white, disabled};
  t.outlinedBackground = {white, white, white, SmTints::neutralSoft};
  t.outlinedForeground = {brand, brand, brand, disabled};
  t.outlinedSide = {outline, outline, outline, outline};
  t.textForeground = {brand, brand, brand, disabled};
  t.iconForeground = {ink, ink, ink, disabled};
  t.segmentedSide = outline;
  t.segmentedSelectedFill = brand;
  t.segmentedSelectedContent = white;
  t.segmentedFill = white;
  t.segmentedContent = brand;
  return t;
}

SermeTheme buildSermeDataTheme() {
  using namespace SermeDataColors;
  const QColor white(Qt::white);
  const QColor black(Qt::black);
  SermeTheme t;
  // Decides the name applySermeTheme() stores; styleSheet() also reads it for the outlined focus
  // border and the text button padding.
  t.dark = true;
  t.seed = primary;
  // The inverse pair is white with dark ink. Tooltips are drawn with it, so they are light on this
  // theme and dark on the light one.
  t.scheme = SmColorScheme{
      .primary = primary,
      .onPrimary = background,
      .primaryContainer = primaryContainer,
      .onPrimaryContainer = text,
      .secondary = secondary,
      .onSecondary = background,
      .secondaryContainer = raised,
      .onSecondaryContainer = text,
      .tertiary = tertiary,
      .onTertiary = background,
      .tertiaryContainer = tertiaryContainer,
      .onTertiaryContainer = onTertiaryContainer,
      .error = error,
      .onError = background,
      .errorContainer = errorContainer,
      .onErrorContainer = onErrorContainer,
      .surface = surface,
      .onSurface = text,
      .onSurfaceVariant = muted,
      .outline = outline,
      .outlineVariant = outline,
      .surfaceDim = background,
      .surfaceBright = raised,
      .containerLowest = background,
      .containerLow = surface,
      .container = raised,
      .containerHigh = raisedHigh,
      .containerHighest = raisedHigh,
      .shadow = black,
      .scrim = black,
      .inverseSurface = white,
      .onInverseSurface = SmColors::ink,
      .inversePrimary = SmColors::brand,
  };
  t.surfaceTint = primaryContainer;
  t.pageBackground = background;
  t.canvas = surface;
  t.bodyText = text;
  t.primaryText = text;
  t.disabled = disabled;
  t.hover = withOpacity(text, 0.06);
  t.focus = withOpacity(focus, 0.18);
  t.divider = outline;
  t.toolbar = surface;
  t.toolbarForeground = text;
  t.card = surface;
  t.cardBorder = outline;
  t.dialog = raised;
  t.dialogBorder = outline;
  t.dialogTitle = text;
  t.dialogContent = muted;
  t.snack = raised;
  t.snackBorder = outline;
  t.snackText = text;
  t.snackAction = primary;
  t.snackActionDisabled = disabled;
  t.menu = raised;
  t.menuBorder = outline;
  t.menuText = text;
  t.chip = raised;
  t.chipDisabled = surface;
  t.chipSelected = raisedHigh;
  t.chipCheck = primary;
  t.chipSide = outline;
  t.chipLabel = text;
  t.chipSecondaryLabel = text;
  t.fieldFill = raised;
  t.fieldOutline = outline;
  t.fieldFocused = focus;
  t.fieldError = error;
  t.fieldDisabled = outline;
  t.fieldLabel = muted;
  t.fieldHint = disabled;
  t.fieldIcon = muted;
  t.listSelected = primary;
  t.listIcon = muted;
  t.listText = text;
  t.listSelectedRow = raised;
  t.progress = primary;
  t.progressTrack = raisedHigh;
  t.filledBackground = {primaryContainer, primaryHover, primaryPressed, raisedHigh};
  t.filledForeground = {text, text, text, disabled};
  t.outlinedBackground = {QColor(Qt::transparent), raised, QColor(Qt::transparent),
                          QColor(Qt::transparent)};
  t.outlinedForeground = {text, text, text, disabled};
  // The names mislead here: an enabled button's border takes the colour called disabled, a
  // disabled one takes outline.
  t.outlinedSide = {disabled, disabled, disabled, outline};
  // This line and the next copy filledForeground, so it must be assigned before them.
  t.textForeground = t.filledForeground;
  t.iconForeground = t.filledForeground;
  t.segmentedSide = outline;
  t.segmentedSelectedFill = raisedHigh;
  t.segmentedSelectedContent = text;
  t.segmentedFill = surface;
  t.segmentedContent = muted;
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
  // setColor() without a group writes the active, inactive and disabled groups alike, so these
  // disabled colours must come last; set earlier, they would be overwritten by bodyText.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
    p.setColor(QPalette::Disabled, role, disabled);
  return p;
}

// Joins one block of rules per kind of control, each with its own markers from %1. Where several
// rules match, Qt takes the more specific one, and the later one among equals, so the order of the
// blocks matters.
QString SermeTheme::styleSheet() const {
  QString q;
  // Under a style sheet Qt draws text in the style sheet's colour, not the palette's: the base
  // text colour comes first so that every later, control-specific rule still wins.
  q += QStringLiteral("QWidget{color:%1;}QWidget:disabled{color:%2;}")
           .arg(cssColor(bodyText), cssColor(disabled));
  q += QStringLiteral(
           "QToolTip{background:%1;color:%2;border:none;border-radius:6px;"
           "padding:4px 8px;font-size:12px;}")
           .arg(cssColor(scheme.inverseSurface), cssColor(scheme.onInverseSurface));
  q += QStringLiteral(
           "QMenu{background:%1;border:1px solid %2;border-radius:12px;padding:6px 0;"
           "color:%3;font-size:14px;}"
           "QMenu::item{min-height:48px;padding:0 20px 0 12px;}"
           "QMenu::item:selected{background:%4;}"
           "QMenu::indicator{width:24px;height:24px;}")
           .arg(cssColor(menu), cssColor(menuBorder), cssColor(menuText), cssColor(hover));
  // The zero-sized lines remove the arrow buttons, and min-height keeps the handle large enough to
  // grab in long content.
  q += QStringLiteral(
           "QScrollBar:vertical{width:8px;background:transparent;margin:2px;}"
           "QScrollBar::handle:vertical{background:%1;border-radius:3px;min-height:24px;}"
           "QScrollBar::add-line,QScrollBar::sub-line{width:0;height:0;}"
           "QScrollBar::add-page,QScrollBar::sub-page{background:transparent;}")
           .arg(cssColor(divider));
  // The disabled rule sets just the border. The text colour of a disabled field comes from
  // QWidget:disabled, which outranks the plain QLineEdit rule because a pseudo-state adds to its
  // specificity.
  q += QStringLiteral(
           "QLineEdit{background:%1;border:1px solid %2;border-radius:12px;"
           "padding:15px 14px;font-size:14px;color:%3;}"
           "QLineEdit:focus{border:1.5px solid %4;}"
           "QLineEdit:disabled{border-color:%5;}")
           .arg(cssColor(fieldFill), cssColor(fieldOutline), cssColor(bodyText),
                cssColor(fieldFocused), cssColor(fieldDisabled));
  // Filled buttons by default; [sermeVariant="outlined"|"text"] pick the others.
  q += QStringLiteral(
           "QPushButton{background:%1;color:%2;border:none;border-radius:12px;"
           "min-height:48px;padding:0 18px;font-size:15px;font-weight:700;}"
           "QPushButton:hover,QPushButton:focus{background:%3;}"
           "QPushButton:pressed{background:%4;}"
           "QPushButton:disabled{background:%5;color:%6;}")
           .arg(cssColor(filledBackground.normal), cssColor(filledForeground.normal),
                cssColor(filledBackground.hovered), cssColor(filledBackground.pressed),
                cssColor(filledBackground.disabled), cssColor(filledForeground.disabled));
  // Must follow the plain QPushButton block: the variant selector is exactly as specific as
  // QPushButton:pressed, so its later place is what keeps a pressed outlined button from taking
  // the filled pressed colour. Height, radius, padding and font still come from the plain rule.
  q += QStringLiteral(
           "QPushButton[sermeVariant=\"outlined\"]{background:%1;color:%2;"
           "border:1.25px solid %3;}"
           "QPushButton[sermeVariant=\"outlined\"]:hover{background:%4;}"
           "QPushButton[sermeVariant=\"outlined\"]:focus{border:2px solid %5;}"
           "QPushButton[sermeVariant=\"outlined\"]:disabled{background:%6;color:%7;"
           "border-color:%8;}")
           .arg(cssColor(outlinedBackground.normal), cssColor(outlinedForeground.normal),
                cssColor(outlinedSide.normal), cssColor(outlinedBackground.hovered),
                cssColor(dark ? SermeDataColors::focus : SmColors::brandBright),
                cssColor(outlinedBackground.disabled), cssColor(outlinedForeground.disabled),
                cssColor(outlinedSide.disabled));
  // Each single arg() fills the lowest marker still open, so the calls must follow the marker
  // numbers. The padding needs its own call because the many-argument form takes strings; it gives
  // 18px on the dark theme and 14px on the light one.
  q += QStringLiteral(
           "QPushButton[sermeVariant=\"text\"]{background:transparent;color:%1;border:none;"
           "padding:0 %2px;}"
           "QPushButton[sermeVariant=\"text\"]:hover{background:%3;}"
           "QPushButton[sermeVariant=\"text\"]:disabled{background:transparent;color:%4;}")
           .arg(cssColor(textForeground.normal))
           .arg(dark ? 18 : 14)
           .arg(cssColor(hover), cssColor(textForeground.disabled));
  // Equal minimum and maximum fix the size at 44 by 44 px. The focus rule stands after the hover
  // rule, so a button in both states shows the focus overlay.
  q += QStringLiteral(
           "QToolButton{background:transparent;border:none;border-radius:12px;"
           "min-width:44px;max-width:44px;min-height:44px;max-height:44px;color:%1;}"
           "QToolButton:hover{background:%2;}QToolButton:focus{background:%3;}"
           "QToolButton::menu-indicator{image:none;width:0;}")
           .arg(cssColor(iconForeground.normal), cssColor(hover), cssColor(focus));
  return q;
}

// root must not be null. A theme the caller has altered colours the controls through palette and
// sheet, while sermeThemeOf() below root still returns the unaltered built-in one.
void applySermeTheme(QWidget* root, const SermeTheme& theme) {
  // The name goes in first: the two calls below send change events at once, and a widget that asks
  // sermeThemeOf() while handling one must find the new name.
  root->setProperty(kThemeProperty, theme.dark ? QStringLiteral("data") : QStringLiteral("light"));
  root->setPalette(theme.palette());
  root->setStyleSheet(theme.styleSheet());
}

const SermeTheme& sermeThemeOf(const QWidget* widget) {
  static const SermeTheme light = buildSermeLightTheme();
  static const SermeTheme data = buildSermeDataTheme();
  // A dynamic property: see l10nOf() for why the names are looked at before the value.
  for (const QWidget* w = widget; w != nullptr; w = w->parentWidget()) {
    // Unmarked widgets are passed over, so the nearest mark decides: inside a data panel on a
    // light page the answer is dark, beside the panel it is light.
    if (!w->dynamicPropertyNames().contains(kThemeProperty)) continue;
    const QVariant value = w->property(kThemeProperty);
    if (value.isValid()) return value.toString() == QLatin1String("data") ? data : light;
  }
  // Reached when no widget on the way up is marked, or when widget is null and the loop never
  // starts.
  return light;
}

bool sermeIsDark(const QWidget* widget) {
  return sermeThemeOf(widget).dark;
}

}  // namespace sm

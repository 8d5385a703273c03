// The application's own themes for the home, EEG device and PPG screens: buildSermeLightTheme()
// (installed by the root view) and buildSermeDataTheme() (the dark variant of monitor panels).
// Both are values: every call gives an equal theme. applySermeTheme() turns one into a palette
// and a style sheet on a widget; widgets below it that paint themselves ask sermeThemeOf() for
// the theme in force around them, which is how a component knows it sits on a dark theme.
//
// The state colour classes resolve a widget state to a colour, testing the states in the order
// disabled, pressed, hovered or focused.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

#include "ui/theme/sm_theme.h"
#include "ui/theme/sm_tokens.h"

class QWidget;

namespace sm {

enum SermeWidgetState : unsigned {
  kSermeHovered = 1u << 0,
  kSermeFocused = 1u << 1,
  kSermePressed = 1u << 2,
  kSermeDisabled = 1u << 3,
};
using SermeWidgetStates = unsigned;

struct AppFilledButtonColor {
  static QColor plain() { return SmColors::brand; }
  static QColor resolve(SermeWidgetStates states);
};
struct AppFilledButtonForegroundColor {
  static QColor plain() { return QColor(Qt::white); }
  static QColor resolve(SermeWidgetStates states);
};
// Elevation of filled buttons in logical pixels of shadow depth.
struct AppButtonElevation {
  static double plain() { return 1; }
  static double resolve(SermeWidgetStates states);
};

// A state-dependent colour as the themes carry them for buttons.
struct SermeStateColors {
  QColor normal, hovered, pressed, disabled;  // hovered also serves focused
  QColor resolve(SermeWidgetStates states) const;
  bool operator==(const SermeStateColors&) const = default;
};

struct SermeTheme {
  bool dark = false;
  QColor seed;
  SmColorScheme scheme;
  QColor surfaceTint;
  QColor pageBackground, canvas, bodyText, primaryText, disabled, hover, focus, divider;
  QColor toolbar, toolbarForeground;
  QColor card, cardBorder;
  QColor dialog, dialogBorder, dialogTitle, dialogContent;
  QColor snack, snackBorder, snackText, snackAction, snackActionDisabled;
  QColor menu, menuBorder, menuText;
  QColor chip, chipDisabled, chipSelected, chipCheck, chipSide, chipLabel, chipSecondaryLabel;
  QColor fieldFill, fieldOutline, fieldFocused, fieldError, fieldDisabled, fieldLabel, fieldHint,
      fieldIcon;
  QColor listSelected, listIcon, listText, listSelectedRow;
  QColor progress, progressTrack;
  SermeStateColors filledBackground, filledForeground;
  SermeStateColors outlinedBackground, outlinedForeground, outlinedSide;
  SermeStateColors textForeground, iconForeground;
  QColor segmentedSide, segmentedSelectedFill, segmentedSelectedContent, segmentedFill,
      segmentedContent;
  bool operator==(const SermeTheme&) const = default;

  QPalette palette() const;
  QString styleSheet() const;
};

SermeTheme buildSermeLightTheme();
SermeTheme buildSermeDataTheme();

// Sets palette and style sheet and remembers the theme on the widget for sermeThemeOf().
void applySermeTheme(QWidget* root, const SermeTheme& theme);
// The theme applied nearest above the widget; the light theme when none was applied.
const SermeTheme& sermeThemeOf(const QWidget* widget);
bool sermeIsDark(const QWidget* widget);

}  // namespace sm

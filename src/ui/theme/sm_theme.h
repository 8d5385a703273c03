// The theme of the EEG pages after the device screen. buildSmTheme() returns a value: every
// call gives an equal theme. A page applies it with applySmTheme(), which sets the palette and
// a style sheet on the page's root widget so every control below takes the EEG look.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

namespace sm {

struct SmColorScheme {
  QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
  QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  QColor error, onError, errorContainer, onErrorContainer;
  QColor surface, onSurface, onSurfaceVariant;
  QColor outline, outlineVariant;
  QColor surfaceDim, surfaceBright;
  QColor containerLowest, containerLow, container, containerHigh, containerHighest;
  QColor shadow, scrim, inverseSurface, onInverseSurface, inversePrimary;
  bool operator==(const SmColorScheme&) const = default;
};

struct SmTheme {
  SmColorScheme scheme;
  QColor pageBackground, canvas, card, divider, disabled, icon;
  int iconSize = 18;
  QColor hover, focus, splash, highlight;  // overlays with their opacity in the alpha
  int tooltipDelayMs = 400;
  bool operator==(const SmTheme&) const = default;

  QPalette palette() const;
  QString styleSheet() const;
};

SmTheme buildSmTheme();
// Sets the theme's palette and style sheet on a page's root widget.
void applySmTheme(class QWidget* root, const SmTheme& theme = buildSmTheme());

}  // namespace sm

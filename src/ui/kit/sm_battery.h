// The headset's battery as the EEG pages show it. SmBatteryPresentation::of turns the latest
// PowerStatus into a tone, a charge level, a value text, a state label and three look flags,
// against the operator's warning and stop thresholds; the first rule that applies decides:
//   no reading -> "No value"; stale (older than 45 s) -> "Stale"; charging over USB; charged on
//   USB; at or below the stop threshold; at or below the warning threshold; otherwise "Battery".
// Staleness wins over the USB states, and USB charging wins over a low level. The status line
// and the prepare checklist read the same presentation.
// SmBatteryGlyph paints it as a small battery (20 x 11 at scale 1, sharp at any size: the
// geometry follows the width it is given); SmBatteryIndicator is the glyph with both texts and
// is announced as "Battery <value> <label>" in the language handed in. The indicator holds no
// timer: its owner sets it again with the time of each rebuild.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "core/event_loop.h"
#include "features/device/power_status.h"
#include "features/settings/sm_battery_thresholds.h"
#include "l10n/app_l10n.h"
#include "ui/theme/sm_tokens.h"

class QPainter;

namespace sm {

class SmTextLine;

struct SmBatteryPresentation {
  SmTone tone = SmTone::neutral;
  std::optional<double> level;  // 0..1
  QString valueText;
  QString label;
  QString accessibleLabel;
  bool charging = false;
  bool noReading = false;
  bool stale = false;

  static SmBatteryPresentation of(const std::optional<PowerStatus>& status, const AppL10n& l10n,
                                  UtcTime now, SmBatteryThresholds thresholds);
  // Whether the glyph would look the same (tone, level and flags; the texts do not count).
  bool sameLook(const SmBatteryPresentation& other) const;
  bool operator==(const SmBatteryPresentation&) const = default;
};

// The glyph's colours and geometry in a box whose width sets the scale (s = width / 20).
QColor smBatteryOutlineColor(const SmBatteryPresentation& presentation);
QColor smBatteryFillColor(const SmBatteryPresentation& presentation);
void paintSmBattery(QPainter& painter, const QRectF& box, const SmBatteryPresentation& p);

inline constexpr int kSmBatteryGlyphWidth = 20;
inline constexpr int kSmBatteryGlyphHeight = 11;

class SmBatteryGlyph : public QWidget {
  Q_OBJECT
 public:
  explicit SmBatteryGlyph(SmBatteryPresentation presentation, QWidget* parent = nullptr);
  const SmBatteryPresentation& presentation() const { return presentation_; }
  // Repaints only when the look changes.
  void setPresentation(const SmBatteryPresentation& presentation);
  QSize sizeHint() const override { return {kSmBatteryGlyphWidth, kSmBatteryGlyphHeight}; }
  int repaintRequests() const { return repaintRequests_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SmBatteryPresentation presentation_;
  int repaintRequests_ = 0;
};

class SmBatteryIndicator : public QWidget {
  Q_OBJECT
 public:
  SmBatteryIndicator(const std::optional<PowerStatus>& status, UtcTime now,
                     SmBatteryThresholds thresholds, const AppL10n& l10n,
                     QWidget* parent = nullptr);
  void setStatus(const std::optional<PowerStatus>& status, UtcTime now,
                 SmBatteryThresholds thresholds);
  const SmBatteryPresentation& presentation() const { return glyph_->presentation(); }
  SmBatteryGlyph* glyph() const { return glyph_; }
  SmTextLine* valueLine() const { return value_; }
  SmTextLine* labelLine() const { return label_; }

 private:
  void present(const SmBatteryPresentation& presentation);
  AppL10n l10n_;
  SmBatteryGlyph* glyph_;
  SmTextLine* value_;
  SmTextLine* label_;
};

}  // namespace sm

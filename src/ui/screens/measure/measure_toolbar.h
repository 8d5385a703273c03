// The measure screen's toolbar above the lanes: the Range choice (fixed half range of a lane),
// the Auto per channel toggle, the Time choice (display window) and, beside them on wider
// windows, the legend of the marks the lanes draw. The toolbar only shows the values it is
// given and reports choices; the screen owns the state and hands the new values back.
//
// On a phone the three controls scroll sideways and there is no legend; otherwise the legend
// takes the width right of the controls, scaled down to fit, and is left out when that width
// is below kMeasureLegendMinimumWidth.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "l10n/app_l10n.h"
#include "ui/kit/measure_dropdown.h"

class QBoxLayout;

namespace sm {

class MeasureToggle;

inline constexpr int kMeasureToolbarHeight = 46;
inline constexpr int kMeasureLegendMinimumWidth = 300;

struct MeasureToolbarState {
  double halfRangeMicrovolts = 100;
  bool autoPerChannel = false;
  int displaySeconds = 10;
};

struct MeasureToolbarActions {
  std::function<void(double)> onRange;
  std::function<void()> onToggleAuto;
  std::function<void(int)> onTime;
};

// The legend: motion band, automatic marker and manual marker, each a mark and its label.
class MeasureLegend : public QWidget {
  Q_OBJECT
 public:
  MeasureLegend(const AppL10n& l10n, QWidget* parent = nullptr);
  // Whether there is room for the legend (it paints nothing otherwise).
  bool shown() const { return width() >= kMeasureLegendMinimumWidth; }
  // Width of the legend at full size.
  int naturalWidth() const;
  // The scale it is painted at (at most 1).
  double scale() const;
  const QStringList& labels() const { return labels_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {0, 0}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList labels_;
};

class MeasureToolbar : public QWidget {
  Q_OBJECT
 public:
  MeasureToolbar(const AppL10n& l10n, bool phone, MeasureToolbarState state,
                 MeasureToolbarActions actions, QWidget* parent = nullptr);

  void setState(const MeasureToolbarState& state);
  // Keeps the given width at the right end free (for an action the screen lays over it).
  void reserveTrailingWidth(int width);
  MeasureDropdown<double>* rangeChoice() const { return range_; }
  MeasureToggle* autoToggle() const { return auto_; }
  MeasureDropdown<int>* timeChoice() const { return time_; }
  // None on a phone.
  MeasureLegend* legend() const { return legend_; }

 private:
  MeasureDropdown<double>* range_ = nullptr;
  MeasureToggle* auto_ = nullptr;
  MeasureDropdown<int>* time_ = nullptr;
  MeasureLegend* legend_ = nullptr;
  QBoxLayout* outer_ = nullptr;
};

}  // namespace sm

// MeasureToggle: the toggle pill of the measure toolbar, the analysis view and their kin. It
// shows a value it is handed and never flips it itself: a tap calls the action, and the caller
// sets the new value. For assistive technology it is a checkable button, checked while the value
// is true, named by its label. Pressing and hovering tint the pill (no ripple).
#pragma once

#include <QColor>
#include <QString>

#include "ui/kit/sm_pressable.h"

namespace sm {

class MeasureToggle : public SmPressable {
  Q_OBJECT
 public:
  // The pill's colours for a value; fill is transparent when off.
  struct Look {
    QColor fill;
    QColor border;
    QColor text;
  };
  static Look lookOf(bool value);

  MeasureToggle(const QString& label, bool value, SmAction onTap, QWidget* parent = nullptr);

  const QString& label() const { return label_; }
  void setLabel(const QString& label);
  bool value() const { return value_; }
  void setValue(bool value);
  void setOnTap(SmAction onTap) { setAction(std::move(onTap)); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The value is the caller's: a tap leaves the checked state to setValue.
  void nextCheckState() override {}

 private:
  QString label_;
  bool value_;
};

}  // namespace sm

// The thin status strip of the measure and prepare pages: 34 px high with a hairline below,
// its items 22 px apart. At phone width the row scrolls sideways; above it the row is fixed and
// its labels give way (elided) when space runs out. The strip lays itself out again when the
// window crosses a width class and owns its items.
// SmStatusItem: an optional dot, a label and an optional mono value, coloured by an optional tone.
#pragma once

#include <QColor>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>

#include "ui/theme/sm_tokens.h"

class QScrollArea;

namespace sm {

class SmTextLine;

struct SmStatusItemOptions {
  QString label;
  QString value;  // empty: none
  std::optional<SmTone> tone;
  std::optional<QColor> dotColor;
};

class SmStatusItem : public QWidget {
  Q_OBJECT
 public:
  explicit SmStatusItem(SmStatusItemOptions options, QWidget* parent = nullptr);
  SmTextLine* labelLine() const { return label_; }
  SmTextLine* valueLine() const { return value_; }

 private:
  SmTextLine* label_;
  SmTextLine* value_ = nullptr;
};

class SmStatusLine : public QWidget {
  Q_OBJECT
 public:
  explicit SmStatusLine(QList<QWidget*> items, QWidget* parent = nullptr);
  // Whether the row scrolls sideways now (phone width).
  bool scrolls() const { return scroll_ != nullptr; }
  QScrollArea* scrollArea() const { return scroll_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void relayout(bool force);
  QWidget* row_;
  QScrollArea* scroll_ = nullptr;
  bool phone_ = false;
  bool laidOut_ = false;
};

}  // namespace sm

// One line of text in a style of the type scale (sm_tokens.h), painted by the widget itself so
// that the style's family, weight, spacing and colour hold under any theme's style sheet. A long
// text is cut with an ellipsis at the width the line is given; a shrinking line asks for no
// minimum width, so it never widens the row around it.
#pragma once

#include <QLabel>
#include <QString>
#include <QWidget>

#include "ui/theme/sm_tokens.h"

namespace sm {

// Height of one line of the style (its size times its line height, rounded up).
int smLineHeight(const SmTextStyle& style);
// Advance width of the text in the style, with room for heavy weights that Qt emboldens.
int smTextWidth(const SmTextStyle& style, const QString& text);

// A label in the style that wraps at spaces (for details and messages that may run long).
QLabel* smWrappingLabel(const QString& text, const SmTextStyle& style, QWidget* parent);

class SmTextLine : public QWidget {
  Q_OBJECT
 public:
  SmTextLine(const QString& text, const SmTextStyle& style, QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);
  const SmTextStyle& style() const { return style_; }
  void setStyle(const SmTextStyle& style);
  void setColor(const QColor& color);
  void setAlignment(Qt::Alignment alignment);
  // A shrinking line (the default) gives way to its neighbours and is elided.
  void setShrinks(bool shrinks);
  // The text as painted at the current width (ellipsis included).
  QString shownText() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  SmTextStyle style_;
  // The size the text asks for, measured once per text and style: layouts and every paint ask.
  mutable QSize sizeHint_;
  Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
  bool shrinks_ = true;
};

}  // namespace sm

// The frame that the prepare, measure, review, settings and analysis-method pages lay
// themselves out in: the head (top bar and page header), an optional status line, the body
// taking the remaining height and an optional bottom bar. At phone width the top bar and the
// header share one row (marked SmInlineHeader) and the column spans the page; at tablet and
// desktop width the header stands below the top bar and the column is centred, at most 1320 px
// wide. Behind the column two faint discs (brand at the top right, teal at the bottom left)
// decorate the page. The shell owns the views handed to it and lays itself out again when the
// window crosses a width class.
#pragma once

#include <QColor>
#include <QRect>
#include <QWidget>
#include <array>

class QPainter;

#include "ui/theme/sm_layout.h"

namespace sm {

inline constexpr int kSmShellMaxWidth = 1320;

struct SmAppShellOptions {
  QWidget* topBar = nullptr;
  QWidget* header = nullptr;
  QWidget* statusLine = nullptr;  // optional
  QWidget* body = nullptr;
  QWidget* bottomBar = nullptr;  // optional
};

class SmAppShell : public QWidget {
  Q_OBJECT
 public:
  explicit SmAppShell(SmAppShellOptions options, QWidget* parent = nullptr);
  // The column that holds the head, status line, body and bottom bar.
  QWidget* column() const { return column_; }
  // The one-row head of the phone layout (null above phone width).
  QWidget* inlineHead() const { return inlineHead_; }
  bool phoneLayout() const { return phone_; }
  // The page ground behind the column (the page colour and both discs) for a shell of this
  // size: a view inside the shell that paints its own ground lays the part under it.
  static void paintGround(QPainter& painter, QSize shellSize);
  // Where that ground is more than the plain page colour: the boxes of both discs, in the
  // shell's coordinates. Outside them the ground is groundColor() alone.
  static std::array<QRect, 2> groundMarks(QSize shellSize);
  static QColor groundColor();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout(bool force);
  void placeColumn();
  SmAppShellOptions options_;
  QWidget* column_;
  QWidget* inlineHead_ = nullptr;
  bool phone_ = false;
  bool laidOut_ = false;
};

}  // namespace sm

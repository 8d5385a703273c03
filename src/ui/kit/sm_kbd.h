// The key cap of a shortcut hint: its label in the small mono style in a cap with 4 px corners.
// The normal cap is page-coloured with a hairline border and muted text; the inverted one, for a
// brand background, is bright brand with pale text and no border. The cap shows wherever it is
// placed: hiding it at phone width is the caller's choice (SmButton does so).
#pragma once

#include <QRectF>
#include <QSize>
#include <QWidget>

class QPainter;

namespace sm {

// Size of the cap around the label and how it is painted; SmButton paints its cap the same way.
QSize smKbdSize(const QString& label);
void paintSmKbd(QPainter& painter, const QRectF& box, const QString& label, bool inverted);

class SmKbd : public QWidget {
  Q_OBJECT
 public:
  explicit SmKbd(const QString& label, bool inverted = false, QWidget* parent = nullptr);
  QString label() const { return label_; }
  bool inverted() const { return inverted_; }
  QSize sizeHint() const override { return smKbdSize(label_); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  bool inverted_;
};

}  // namespace sm

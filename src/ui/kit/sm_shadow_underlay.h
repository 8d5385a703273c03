// A soft shadow laid under a rounded box by a view of its own. A view that carries a graphics
// effect is painted as one picture with everything inside it, so a changed readout inside a
// card would repaint the whole card, its shadow and what lies beneath it. The underlay is a
// sibling placed just under the box: it follows the box (place, size, visibility and parent),
// paints a picture of the blurred shadow that it takes again only when the box's size changes
// (underlays of equal boxes and looks share one), and leaves the box free to repaint only the child
// that changed.
#pragma once

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QPointer>
#include <QWidget>

namespace sm {

struct SmShadowLook {
  QColor color;
  QPointF offset;
  qreal blurRadius = 0;
  qreal cornerRadius = 0;  // of the box's outer edge
};

class SmShadowUnderlay : public QWidget {
  Q_OBJECT

 public:
  // Lays the shadow under `box`; the underlay goes when the box goes.
  SmShadowUnderlay(QWidget* box, SmShadowLook look);
  // How often this underlay took a picture for a new size (for tests).
  int pictures() const { return pictures_; }
  // How often any underlay had to make a picture rather than take one made before for the
  // same box size, look and pixel ratio (for tests).
  static int picturesMade();
  // How often this underlay laid its picture (for tests): not when views stacked above it
  // paint over its whole repaint region.
  int laid() const { return laid_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();
  QImage makePicture(qreal devicePixelRatio) const;
  QPixmap sharedPicture(qreal devicePixelRatio) const;
  bool coveredAbove(const QRegion& region) const;

  QPointer<QWidget> box_;
  SmShadowLook look_;
  QPixmap picture_;
  int pictures_ = 0;
  int laid_ = 0;
};

}  // namespace sm

// A drop shadow that keeps its blurred picture while what it shades looks the same. A view whose
// shadow reaches over a neighbour that repaints often (the Marker action beside the live lanes)
// is drawn again with every repaint of that neighbour; the plain effect blurs it afresh each
// time, this one lays down the picture it made before.
#pragma once

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPixmap>

namespace sm {

class SmDropShadow : public QGraphicsDropShadowEffect {
 public:
  SmDropShadow(const QColor& color, QPointF offset, qreal blurRadius, QObject* parent = nullptr);
  // How often the shadow was made afresh (for tests).
  int blurs() const { return blurs_; }

 protected:
  void draw(QPainter* painter) override;
  void sourceChanged(ChangeFlags flags) override;

 private:
  QImage shadedSource_;  // the view as it looked when the picture was made
  QPixmap picture_;      // shadow and view, ready to lay down
  int blurs_ = 0;
};

}  // namespace sm

#include "ui/kit/sm_drop_shadow.h"

#include <QPainter>
#include <QTransform>

namespace sm {

SmDropShadow::SmDropShadow(const QColor& color, QPointF offset, qreal blurRadius, QObject* parent)
    : QGraphicsDropShadowEffect(parent) {
  setColor(color);
  setOffset(offset);
  setBlurRadius(blurRadius);
}

void SmDropShadow::sourceChanged(ChangeFlags flags) {
  picture_ = QPixmap();
  shadedSource_ = QImage();
  QGraphicsDropShadowEffect::sourceChanged(flags);
}

void SmDropShadow::draw(QPainter* painter) {
  QPoint offset;
  const QPixmap source = sourcePixmap(Qt::DeviceCoordinates, &offset, PadToEffectiveBoundingRect);
  if (source.isNull()) return;
  if (!qFuzzyCompare(source.devicePixelRatio(), 1.0)) {
    // Scaled output keeps the plain path: the picture is only made at one device pixel per pixel.
    QGraphicsDropShadowEffect::draw(painter);
    return;
  }
  const QImage shaded = source.toImage();
  if (picture_.isNull() || shaded != shadedSource_) {
    QPixmap picture(source.size());
    picture.fill(Qt::transparent);
    {
      QPainter into(&picture);
      // The plain effect draws at the view's device offset with no world transform; the
      // viewport brings that offset to the picture's corner.
      into.setWindow(0, 0, picture.width(), picture.height());
      into.setViewport(-offset.x(), -offset.y(), picture.width(), picture.height());
      QGraphicsDropShadowEffect::draw(&into);
    }
    picture_ = picture;
    shadedSource_ = shaded;
    ++blurs_;
  }
  const QTransform kept = painter->worldTransform();
  painter->setWorldTransform(QTransform());
  painter->drawPixmap(offset, picture_);
  painter->setWorldTransform(kept);
}

}  // namespace sm

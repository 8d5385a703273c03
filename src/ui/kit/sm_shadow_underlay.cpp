#include "ui/kit/sm_shadow_underlay.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <cmath>
#include <deque>

namespace sm {

namespace {

// Pictures already made, newest first. Views come and go with the same box and look (a card
// made again for new content): they take the picture made before rather than blur it again.
struct SharedPicture {
  QSize boxSize;
  SmShadowLook look;
  qreal devicePixelRatio = 0;
  QPixmap picture;

  bool fits(QSize size, const SmShadowLook& other, qreal ratio) const {
    return boxSize == size && look.color == other.color && look.offset == other.offset &&
           look.blurRadius == other.blurRadius && look.cornerRadius == other.cornerRadius &&
           devicePixelRatio == ratio;
  }
};

constexpr std::size_t kSharedPictures = 16;

std::deque<SharedPicture>& sharedPictures() {
  static std::deque<SharedPicture> pictures;
  // Pixmaps must not outlive the application object: the pictures go with it.
  static const bool released = [] {
    qAddPostRoutine([] { sharedPictures().clear(); });
    return true;
  }();
  (void)released;
  return pictures;
}

int& madePictures() {
  static int made = 0;
  return made;
}

int marginOf(const SmShadowLook& look) {
  return static_cast<int>(std::ceil(look.blurRadius));
}

// The box as the shadow sees it: its shape, opaque.
QPixmap silhouetteOf(QSize size, qreal cornerRadius) {
  QPixmap silhouette(size);
  silhouette.fill(Qt::transparent);
  QPainter painter(&silhouette);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(QPointF(), QSizeF(size)), cornerRadius, cornerRadius);
  painter.fillPath(path, Qt::black);
  return silhouette;
}

// Adds to `covered` where `widget` (its origin at `at`) or a view inside it paints every pixel
// of its box, within `clip` (what its parents let show) and near `wanted`. A view with a mask
// or an effect is painted otherwise, and one whose updates are off paints nothing.
void addOpaque(const QWidget& widget, QPoint at, const QRect& clip, const QRect& wanted,
               QRegion& covered) {
  if (widget.isHidden() || widget.isWindow() || !widget.updatesEnabled() ||
      widget.graphicsEffect() != nullptr || !widget.mask().isEmpty())
    return;
  const QRect area = QRect(at, widget.size()) & clip;
  if (!area.intersects(wanted)) return;
  if (widget.testAttribute(Qt::WA_OpaquePaintEvent) &&
      !widget.testAttribute(Qt::WA_TranslucentBackground)) {
    covered += area;
    return;
  }
  for (const QObject* child : widget.children()) {
    if (const auto* view = qobject_cast<const QWidget*>(child))
      addOpaque(*view, at + view->pos(), area, wanted, covered);
  }
}

}  // namespace

SmShadowUnderlay::SmShadowUnderlay(QWidget* box, SmShadowLook look)
    : QWidget(box->parentWidget()), box_(box), look_(look) {
  setObjectName(QStringLiteral("sm-shadow-underlay"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  box->installEventFilter(this);
  connect(box, &QObject::destroyed, this, [this] {
    hide();
    deleteLater();
  });
  follow();
}

bool SmShadowUnderlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == box_) {
    switch (event->type()) {
      case QEvent::ParentChange:
        setParent(box_->parentWidget());
        follow();
        break;
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
      case QEvent::ZOrderChange:
        follow();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void SmShadowUnderlay::follow() {
  if (box_ == nullptr) return;
  // A box without a parent is a window of its own (or not yet placed): the underlay waits
  // rather than become a window itself.
  if (parentWidget() == nullptr || box_->isHidden()) {
    hide();
    return;
  }
  const int margin = marginOf(look_);
  setGeometry(box_->geometry()
                  .translated(look_.offset.toPoint())
                  .adjusted(-margin, -margin, margin, margin));
  // Where the box covers the underlay it paints opaque: leaving that part out of the underlay
  // keeps a change inside the box from repainting the shadow beneath it.
  const QRect box = box_->geometry().translated(-pos());
  const int corner = static_cast<int>(std::ceil(look_.cornerRadius));
  const QRegion covered =
      QRegion(box.adjusted(corner, 1, -corner, -1)).united(box.adjusted(1, corner, -1, -corner));
  const QRegion shown = QRegion(rect()).subtracted(covered);
  if (mask() != shown) setMask(shown);
  stackUnder(box_);
  show();
}

QImage SmShadowUnderlay::makePicture(qreal devicePixelRatio) const {
  const int margin = marginOf(look_);
  const QSize boxSize = box_->size();
  // The shadow is the plain drop shadow's, cast far enough below the box that none of the box
  // lies over it; the picture keeps only the shadow.
  const qreal drop = boxSize.height() + 2 * margin + 2;
  QGraphicsScene scene;
  auto* item = scene.addPixmap(silhouetteOf(boxSize, look_.cornerRadius));
  auto* effect = new QGraphicsDropShadowEffect;
  effect->setColor(look_.color);
  effect->setBlurRadius(look_.blurRadius);
  effect->setOffset(0, drop);
  item->setGraphicsEffect(effect);
  // The scene draws an item only where the item itself lies: render the box and its shadow
  // together, then keep the shadow's part.
  const QRectF shadow =
      QRectF(QPointF(0, drop), QSizeF(boxSize)).adjusted(-margin, -margin, margin, margin);
  const QRectF whole =
      QRectF(QPointF(), QSizeF(boxSize)).adjusted(-margin, -margin, margin, margin).united(shadow);
  QImage rendered((whole.size() * devicePixelRatio).toSize(), QImage::Format_ARGB32_Premultiplied);
  rendered.setDevicePixelRatio(devicePixelRatio);
  rendered.fill(Qt::transparent);
  {
    QPainter painter(&rendered);
    scene.render(&painter, QRectF(QPointF(), whole.size()), whole);
  }
  const QPointF corner = (shadow.topLeft() - whole.topLeft()) * devicePixelRatio;
  QImage picture =
      rendered.copy(QRect(corner.toPoint(), (shadow.size() * devicePixelRatio).toSize()));
  picture.setDevicePixelRatio(devicePixelRatio);
  return picture;
}

int SmShadowUnderlay::picturesMade() {
  return madePictures();
}

QPixmap SmShadowUnderlay::sharedPicture(qreal devicePixelRatio) const {
  const QSize boxSize = box_->size();
  auto& shared = sharedPictures();
  for (auto it = shared.begin(); it != shared.end(); ++it) {
    if (!it->fits(boxSize, look_, devicePixelRatio)) continue;
    SharedPicture found = std::move(*it);
    shared.erase(it);
    shared.push_front(std::move(found));
    return shared.front().picture;
  }
  ++madePictures();
  shared.push_front({.boxSize = boxSize,
                     .look = look_,
                     .devicePixelRatio = devicePixelRatio,
                     .picture = QPixmap::fromImage(makePicture(devicePixelRatio))});
  if (shared.size() > kSharedPictures) shared.pop_back();
  return shared.front().picture;
}

// Whether views stacked above the underlay paint over all of `region` (the underlay's
// coordinates) in the same repaint.
bool SmShadowUnderlay::coveredAbove(const QRegion& region) const {
  const QWidget* parent = parentWidget();
  if (parent == nullptr) return false;
  const QRect wanted = region.boundingRect();
  const QRect clip(-pos(), parent->size());
  QRegion covered;
  const QObjectList& siblings = parent->children();
  // Later siblings lie above.
  for (auto it = siblings.begin() + siblings.indexOf(this) + 1; it != siblings.end(); ++it) {
    if (const auto* view = qobject_cast<const QWidget*>(*it))
      addOpaque(*view, view->pos() - pos(), clip, wanted, covered);
  }
  return region.subtracted(covered).isEmpty();
}

void SmShadowUnderlay::paintEvent(QPaintEvent* event) {
  if (box_ == nullptr) return;
  // A view above that repaints opaque (a canvas over the box's edge) would overwrite the
  // shadow laid beneath it.
  if (coveredAbove(event->region())) return;
  ++laid_;
  const qreal ratio = devicePixelRatioF();
  const QSize wanted = (QSizeF(size()) * ratio).toSize();
  if (picture_.isNull() || picture_.size() != wanted) {
    picture_ = sharedPicture(ratio);
    ++pictures_;
  }
  QPainter(this).drawPixmap(0, 0, picture_);
}

}  // namespace sm

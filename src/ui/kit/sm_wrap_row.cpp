/*
 * Lays its children out left to right and starts a new run when the next one would pass the given
 * width; the height query and the resize pass share one routine, so the reported height matches
 * the placing.
 */
#include "ui/kit/sm_wrap_row.h"

#include <QResizeEvent>

namespace sm {

SmWrapRow::SmWrapRow(QList<QWidget*> items, int gap, QWidget* parent)
    : QWidget(parent), items_(std::move(items)), gap_(gap) {
  for (QWidget* item : items_) item->setParent(this);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// With gap 8, width 100 and items 40, 40 and 30 wide by 20 high, the third would end at 96 + 30 =
// 126, so it goes to x 0, y 28 and the result is 48.
int SmWrapRow::arrange(int width, bool place) const {
  int x = 0;
  int y = 0;
  int runHeight = 0;
  for (QWidget* item : items_) {
    const QSize size = item->sizeHint();
    // The first item of a run never wraps, so one wider than the row takes a run of its own, cut
    // to the width.
    if (x > 0 && x + size.width() > width) {
      x = 0;
      y += runHeight + gap_;
      runHeight = 0;
    }
    if (place) item->setGeometry(x, y, std::min(size.width(), width), size.height());
    x += size.width() + gap_;
    runHeight = std::max(runHeight, size.height());
  }
  return y + runHeight;
}

QSize SmWrapRow::sizeHint() const {
  int width = 0;
  int height = 0;
  for (QWidget* item : items_) {
    width += item->sizeHint().width() + (width > 0 ? gap_ : 0);
    height = std::max(height, item->sizeHint().height());
  }
  return {width, height};
}

QSize SmWrapRow::minimumSizeHint() const {
  int width = 0;
  for (QWidget* item : items_) width = std::max(width, item->minimumSizeHint().width());
  return {width, heightForWidth(width)};
}

void SmWrapRow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange(event->size().width(), true);
}

}  // namespace sm

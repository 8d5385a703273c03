// The detail pane of the review screen: the selected recording's title, state and start, four
// metric tiles, its actions (recover a partial recording, export a raw one to CSV, delete), the
// whole-recording timeline and the data-integrity card. For a CSV recording the timeline scan's
// values take over from the side file's once the scan of that very recording has finished.
#pragma once

#include <QScrollArea>
#include <QWidget>
#include <filesystem>
#include <optional>

#include "ui/theme/sm_tokens.h"

namespace sm {

class EegReviewScreen;

// A label over a large mono value with an optional caption on its baseline.
class ReviewMetricTile : public QWidget {
  Q_OBJECT
 public:
  ReviewMetricTile(const QString& label, const QString& value, const QString& caption,
                   const QColor& valueColor, QWidget* parent = nullptr);
  QString value() const { return value_; }
  QString caption() const { return caption_; }
  QColor valueColor() const { return valueColor_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  QString value_;
  QString caption_;
  QColor valueColor_;
};

// The channel badges of the integrity card in 4 columns from an inner width of 402 px, else 2.
class ReviewChannelBadges : public QWidget {
  Q_OBJECT
 public:
  explicit ReviewChannelBadges(const QStringList& labels, QWidget* parent = nullptr);
  static int columnsFor(int width);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QList<QWidget*> badges_;
};

class ReviewDetailPane : public QScrollArea {
  Q_OBJECT
 public:
  explicit ReviewDetailPane(EegReviewScreen* screen, QWidget* parent = nullptr);
  void rebuild();

 private:
  QWidget* build();
  EegReviewScreen* screen_;
  std::optional<std::filesystem::path> shownPath_;
};

}  // namespace sm

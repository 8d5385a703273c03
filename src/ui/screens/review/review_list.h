// The list side of the review screen: the row of one recording (date, name and file, a state
// badge, duration; a checkbox in selection mode; swiped towards the start it asks to delete) and
// the list pane that holds the column header or the selection bar above the rows.
#pragma once

#include <QWidget>
#include <functional>
#include <optional>

#include "core/future.h"
#include "ui/kit/sm_pressable.h"
#include "ui/screens/review/review_recording_facts.h"
#include "ui/theme/sm_tokens.h"

class QCheckBox;
class QScrollArea;
class QVBoxLayout;

namespace sm {

class EegReviewScreen;

inline constexpr int kReviewDateColumnWidth = 112;
inline constexpr int kReviewRowHeight = 58;

struct ReviewRecordingRowOptions {
  bool selected = false;
  std::optional<bool> checked;  // none outside selection mode
  bool live = false;            // the running recording writes this file
  SmAction onTap;
  // Asked when the row is swiped far enough; the row springs back unless it answers true.
  std::function<Future<bool>()> onSwipeDelete;
};

class ReviewRecordingRow : public SmPressable {
  Q_OBJECT
 public:
  ReviewRecordingRow(ReviewRecordingFacts facts, ReviewRecordingRowOptions options,
                     QWidget* parent = nullptr);
  const ReviewRecordingFacts& facts() const { return facts_; }
  bool selected() const { return options_.selected; }
  // The state badge's text and tone; empty for a complete recording.
  QString badgeText() const;
  SmTone badgeTone() const;
  bool swipeEnabled() const { return static_cast<bool>(options_.onSwipeDelete); }
  double swipeOffset() const { return offset_; }
  QCheckBox* checkBox() const { return check_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Future<void> askSwipeDelete();
  ReviewRecordingFacts facts_;
  ReviewRecordingRowOptions options_;
  QCheckBox* check_ = nullptr;
  std::optional<double> pressX_;
  bool swiping_ = false;
  double offset_ = 0;  // 0 or negative: how far the row is swiped towards the start
};

// The list card: on phone width the search field, then the selection bar or the column header,
// then the body (loading text, error notice, rows or an empty text).
class ReviewListPane : public QWidget {
  Q_OBJECT
 public:
  explicit ReviewListPane(EegReviewScreen* screen, QWidget* parent = nullptr);
  void rebuild();
  // The rows now shown, in order.
  QList<ReviewRecordingRow*> rows() const;
  // On phone width the search field stands at the top of the card.
  void setSearchField(QWidget* field);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QWidget* buildTop();
  QWidget* buildBody();
  EegReviewScreen* screen_;
  QVBoxLayout* layout_;
  QWidget* searchSlot_;
  QWidget* top_ = nullptr;
  QWidget* body_ = nullptr;
  QScrollArea* scroll_;
};

}  // namespace sm

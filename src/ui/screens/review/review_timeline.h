// The whole-recording strip of the review detail: per second the EEG activity as a filled step
// curve (0..64), the motion episodes on an amber lane (70..80) and the reception lane (94..100),
// teal where every expected row arrived, amber where some did and red where none did or a gap
// was recorded, with five time labels below (top at 112). paintReviewTimeline draws it into any
// painter; ReviewTimeline is the 128 px row with its label column.
#pragma once

#include <QPainterPath>
#include <QWidget>
#include <memory>

#include "features/eeg/review/eeg_recording_timeline.h"
#include "l10n/app_l10n.h"

namespace sm {

inline constexpr int kReviewTimelineHeight = 128;
inline constexpr int kReviewTimelineLabelWidth = 64;

// The activity curve's line and filled area for a canvas width (exposed for the painter's tests).
struct ReviewTimelinePaths {
  QPainterPath line;
  QPainterPath area;
};
ReviewTimelinePaths reviewTimelinePaths(const EegRecordingTimeline& timeline, double width);
// m:ss of a time in milliseconds: 0:00, 1:30, 62:05.
QString reviewTimelineLabel(std::int64_t milliseconds);
void paintReviewTimeline(QPainter& painter, double width, const EegRecordingTimeline& timeline);

// The canvas ("review-timeline-canvas"): repaints only when it is handed another timeline.
class ReviewTimelineCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit ReviewTimelineCanvas(std::shared_ptr<const EegRecordingTimeline> timeline,
                                QWidget* parent = nullptr);
  void setTimeline(std::shared_ptr<const EegRecordingTimeline> timeline);
  const std::shared_ptr<const EegRecordingTimeline>& timeline() const { return timeline_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const EegRecordingTimeline> timeline_;
};

class ReviewTimeline : public QWidget {
  Q_OBJECT
 public:
  ReviewTimeline(std::shared_ptr<const EegRecordingTimeline> timeline, const AppL10n& l10n,
                 QWidget* parent = nullptr);
  ReviewTimelineCanvas* canvas() const { return canvas_; }

 private:
  ReviewTimelineCanvas* canvas_;
};

}  // namespace sm

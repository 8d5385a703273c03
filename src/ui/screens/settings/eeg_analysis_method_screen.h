// A fixed page that tells the operator how the application analyses the signals: the input, the
// Welch band power, the power heatmap, the topography, the contact judgement and the motion
// detection, in six cards of label and value rows with a closing footnote. It reads no setting:
// every value is fixed text in the page's language. The settings screen pushes it; only its
// back button leaves it.
#pragma once

#include <QWidget>

class QScrollArea;

namespace sm {

inline constexpr int kAnalysisMethodMaxWidth = 760;

class EegAnalysisMethodScreen : public QWidget {
  Q_OBJECT
 public:
  explicit EegAnalysisMethodScreen(QWidget* parent = nullptr);
  QScrollArea* scrollArea() const { return scroll_; }
  // The column of cards and footnote.
  QWidget* column() const { return column_; }

 private:
  QScrollArea* scroll_;
  QWidget* column_;
};

}  // namespace sm

// The scalp topography of the analysis view and its publication figure.
//
// paintEegTopography draws a top view of the head: the interpolated relative band power as a
// colour surface (each grid cell two triangles whose colours blend between their corners), the
// outline with nose and ears, a marker for every configured electrode (a red cross for an
// excluded one), optional electrode labels and the orientation words. It computes nothing about
// the topography; the result and the colour range come from the topography engine.
//
// The publication figure is drawn independently of the screen at 2400 x 2400 on white, with the
// viridis surface of the core, a colour bar, a sensor legend and the method lines; its texts do
// not follow the application's language. EegTopographyPublicationFigureExporter renders and
// encodes it, then hands the bytes to the core, which writes the PNG and its JSON description.
#pragma once

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/event_loop.h"
#include "core/future.h"
#include "features/eeg/topography/eeg_topography_color_range.h"
#include "features/eeg/topography/eeg_topography_engine.h"

class QPainter;

namespace sm {

// The head square of a canvas: side 0.72 of the canvas's shorter side, 5 px below its centre.
QRectF eegTopographyHeadSquare(QSizeF canvas);

void paintEegTopography(QPainter& painter, QSizeF size, const EegTopographyResult& result,
                        const std::optional<EegTopographyColorRange>& range, bool showLabels);

// The canvas of the topography card; repaints only when what it shows changed.
class EegTopographyCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit EegTopographyCanvas(QWidget* parent = nullptr);

  void setContent(std::shared_ptr<const EegTopographyResult> result,
                  std::optional<EegTopographyColorRange> range, bool showLabels);
  bool showsLabels() const { return showLabels_; }
  QSize sizeHint() const override { return {320, 320}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const EegTopographyResult> result_;
  std::optional<EegTopographyColorRange> range_;
  bool showLabels_ = true;
};

// The 2400 x 2400 figure. The result must have a grid.
QImage renderEegTopographyPublicationImage(const EegTopographyResult& result,
                                           const EegTopographyColorRange& range);

struct EegTopographyPublicationFigureExport {
  std::filesystem::path pngFile;
  std::filesystem::path metadataFile;
};

// One export: renders the figure, encodes it as PNG and writes the PNG and its description to
// the figures folder of the default recording folder. Fails with StateError for an unavailable
// topography (before any file work) or an image that cannot be encoded, else with the file
// system's error; a failed export leaves no file behind.
class EegTopographyPublicationFigureExporter {
 public:
  using Clock = std::function<UtcTime()>;
  explicit EegTopographyPublicationFigureExporter(Clock clock) : clock_(std::move(clock)) {}

  Future<EegTopographyPublicationFigureExport> exportFigure(EegTopographyColorRange range,
                                                            EegTopographyResult result) const;

 private:
  Clock clock_;
};

}  // namespace sm

/*
 * Builds the scrolling signal display as a column of row headers beside one canvas, both placed
 * from a single layout. A new data bundle goes through setData into relayout, which remakes the
 * headers if the rows differ, moves widgets if the geometry differs, and then hands the canvas a
 * fresh painter. The canvas decides whether that painter warrants a repaint. When it paints, it
 * supplies the cached ground and tells the underlay which device keeps its pixels between frames
 * and which areas other views may have painted over. The underlay's memory of the last frame must
 * be dropped whenever something else may have drawn in the canvas's place.
 */
#include "ui/screens/measure/eeg_signal_lanes_view.h"

#include <QBackingStore>
#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "ui/kit/sm_badge.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/shell/sm_app_shell.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

constexpr LocalizedText kAccelTitle{"Accel", "가속도"};
constexpr LocalizedText kGyroTitle{"Gyro", "각속도"};
constexpr LocalizedText kMagnitudeWord{"Magnitude", "크기"};
constexpr LocalizedText kMarkerWord{"Marker", "마커"};
constexpr LocalizedText kPausedLabel{"Pause", "일시정지"};
constexpr LocalizedText kNowLabel{"Now", "지금"};

// The text after the last separator is the unit: ImuLaneHeader cuts it out for the switch, so
// "|a−g| · mg" yields "mg". The part before it is not shown by the header, which draws its own
// line.
const QString kAccelMagnitudeSubtitle = QStringLiteral("|a\u2212g| · mg");
const QString kAccelAxesSubtitle = QStringLiteral("x y z · g");
const QString kGyroMagnitudeSubtitle = QStringLiteral("|\u03c9| · °/s");
const QString kGyroAxesSubtitle = QStringLiteral("x y z · °/s");
// Joins the parts of the switch's line and also splits the subtitles above, so its spaces and dot
// must match theirs exactly or the unit would not be found.
const QString kSeparatorText = QStringLiteral(" · ");

constexpr int kHeaderInset = 8;
constexpr int kRingDiameter = 8;
constexpr int kRingGap = 6;
constexpr int kTwoLineMinHeight = 40;
constexpr int kUnitMinSwitchWidth = 96;
constexpr int kSwitchHeight = 16;

const QColor kAxisX = SmColors::amber;
const QColor kAxisY{0xF0, 0xB4, 0x5C};
const QColor kAxisZ{0x8A, 0x4B, 0x06};

// Opens a painter of its own, so a caller must have finished any painter it has on the same
// widget. The border takes the last pixel row, which is why the headers centre their content in
// height() - 1.
void paintBottomBorder(QWidget* widget) {
  QPainter painter(widget);
  painter.fillRect(QRect(0, widget->height() - 1, widget->width(), 1), SmColors::hairline);
}

struct SwitchPart {
  QString text;
  QColor color;
  bool bold;
};

// One observer shared by all canvases, made on first use. It is returned by reference so that the
// setter can replace it and paintEvent can read it; an empty function means nobody is told.
MeasureLanesCanvas::PaintObserver& paintObserver() {
  static MeasureLanesCanvas::PaintObserver observer;
  return observer;
}

}  // namespace

void MeasureLanesCanvas::setPaintObserver(PaintObserver observer) {
  paintObserver() = std::move(observer);
}

MeasureLanesCanvas::MeasureLanesCanvas(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("measure-lanes-canvas"));
  // The canvas lays the shell's ground under every frame itself, so a new frame repaints the
  // canvas alone and never the shell and page behind it.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
  setAutoFillBackground(false);
}

void MeasureLanesCanvas::setPainter(MeasureLanesPainter painter) {
  // Compared before the emplace below, which destroys the painter held so far. The first painter
  // has nothing to compare with and always repaints.
  const bool repaint = !painter_ || painter.shouldRepaint(*painter_);
  // Replaced even when no repaint is asked for, so a later paint for another reason, such as an
  // expose, draws from the newest bundle.
  painter_.emplace(std::move(painter));
  if (repaint) {
    ++repaintRequests_;
    update();
  }
}

// Returns the cached ground while its key is unchanged and otherwise builds it anew. The reference
// points into ground_, so it holds only until a later call rebuilds it.
const MeasureLanesGround& MeasureLanesCanvas::ground() {
  const SmAppShell* shell = nullptr;
  for (const QWidget* w = parentWidget(); w != nullptr && shell == nullptr; w = w->parentWidget())
    shell = qobject_cast<const SmAppShell*>(w);
  // Without a shell the shell size and position stay at their defaults, and the canvas's size,
  // pixel ratio and window colour decide alone.
  const GroundKey key{.size = size(),
                      .shellSize = shell != nullptr ? shell->size() : QSize(),
                      .atShell = shell != nullptr ? mapTo(shell, QPoint(0, 0)) : QPoint(),
                      .devicePixelRatio = devicePixelRatioF(),
                      .window = palette().window().color(),
                      .inShell = shell != nullptr};
  if (ground_ && key == groundKey_) return *ground_;
  MeasureLanesGround next{.color = shell != nullptr ? SmAppShell::groundColor() : key.window};
  if (shell != nullptr) {
    // Marks come in shell coordinates and are kept in canvas coordinates, cut to the canvas. With
    // the canvas at (104, 60), a 40 x 40 mark at (90, 50) moves to (-14, -10) and leaves the 26 x
    // 30 box at (0, 0).
    for (const QRect& mark : SmAppShell::groundMarks(key.shellSize))
      next.marks += mark.translated(-key.atShell) & rect();
  }
  if (!next.marks.isEmpty()) {
    // The shell's discs as they lie under the marks, so the canvas looks as if it were clear.
    const QRect box = next.marks.boundingRect();
    next.pictureAt = box.topLeft();
    next.picture = QImage(box.size() * key.devicePixelRatio, QImage::Format_RGB32);
    // Set before the painter opens, because a QPainter takes its scale from the image when it
    // begins; the drawing below can then stay in logical coordinates.
    next.picture.setDevicePixelRatio(key.devicePixelRatio);
    QPainter painter(&next.picture);
    // Shifts the shell's coordinates so that the box's corner lands on the picture's origin: for a
    // canvas at (104, 60) and a box at (0, 0) the shift is (-104, -60).
    painter.translate(-(key.atShell + box.topLeft()));
    SmAppShell::paintGround(painter, key.shellSize);
  }
  ground_ = std::move(next);
  // Stored together with the ground it describes; a key updated alone would make the next call
  // return a stale ground.
  groundKey_ = key;
  ++groundPaints_;
  return *ground_;
}

bool MeasureLanesCanvas::event(QEvent* event) {
  // Hidden (or with a view it lies in hidden), the canvas leaves its place in the window to
  // whatever paints there meanwhile.
  if (event->type() == QEvent::Hide || event->type() == QEvent::Show) underlay_.forgetHeld();
  return QWidget::event(event);
}

// Gathers the result in canvas coordinates and cuts it to the canvas. Whole bounding rectangles
// are taken, so the region may be larger than what is really painted over, but hidden views and
// separate windows add nothing.
QRegion MeasureLanesCanvas::overlaidPart() const {
  QRegion overlaid;
  // The rectangle a view can paint in, in its parent's coordinates. A graphics effect such as a
  // shadow reaches past the view's own edges, and the result is rounded outwards to whole pixels.
  const auto reachOf = [](const QWidget& view) {
    const QGraphicsEffect* effect = view.graphicsEffect();
    const QRect reach = effect != nullptr
                            ? effect->boundingRectFor(QRectF(view.rect())).toAlignedRect()
                            : view.rect();
    return reach.translated(view.pos());
  };
  // A child's position is already relative to the canvas, so its reach needs no shift here, unlike
  // the siblings below.
  for (const QObject* child : children()) {
    const auto* view = qobject_cast<const QWidget*>(child);
    if (view != nullptr && !view->isWindow() && view->isVisible()) overlaid += reachOf(*view);
  }
  // At each level, the views stacked above and, but for the canvas's own siblings (which Qt
  // leaves out beneath an opaque view), the views beneath: repainting the canvas repaints them
  // where they reach under it.
  for (const QWidget* level = this; !level->isWindow() && level->parentWidget() != nullptr;
       level = level->parentWidget()) {
    const QWidget* parent = level->parentWidget();
    // Siblings at this level are placed in the parent's coordinates, so the canvas's corner there
    // is subtracted. A view at (120, 10) with the canvas at (104, 0) lies at (16, 10) on the
    // canvas.
    const QPoint canvasAt = mapTo(parent, QPoint(0, 0));
    const QObjectList& siblings = parent->children();
    // Qt keeps child widgets in stacking order, so the canvas's own later siblings are those above
    // it. At outer levels the search starts from the first child.
    const qsizetype from = level == this ? siblings.indexOf(this) + 1 : 0;
    for (qsizetype k = from; k < siblings.size(); ++k) {
      const auto* view = qobject_cast<const QWidget*>(siblings[k]);
      // The level itself is passed over because it contains the canvas; counting it would mark the
      // whole canvas as overlaid.
      if (view == nullptr || view == level || view->isWindow() || !view->isVisible()) continue;
      overlaid += reachOf(*view).translated(-canvasAt);
    }
  }
  return overlaid & rect();
}

void MeasureLanesCanvas::paintEvent(QPaintEvent*) {
  // The widget's own clip already holds the painter to the region being repainted; a clip of
  // our own would also turn the traces away from blending straight into the backing store.
  QPainter painter(this);
  // The shell's page colour and discs under the canvas stay put from frame to frame: they are
  // worked out once and laid under every frame (by the painter, which knows what it covers).
  const MeasureLanesGround* laid = width() > 0 && height() > 0 ? &ground() : nullptr;
  if (!painter_) {
    // The plain ground replaces the last frame's pixels, so a later frame must not build on them.
    underlay_.forgetHeld();
    if (laid != nullptr) laid->lay(painter, rect());
    return;
  }
  // An opaque window's backing store keeps what the last frame left in it.
  QWidget* top = window();
  const QWindow* handle = top->windowHandle();
  QBackingStore* store = top->backingStore();
  const bool kept = handle != nullptr && store != nullptr && !handle->format().hasAlpha() &&
                    !top->testAttribute(Qt::WA_TranslucentBackground);
  // Given before the paint, which relies on it; null tells the underlay that no device keeps the
  // last frame. The store is looked up at each paint because a window may have none yet.
  underlay_.setKeptDevice(kept ? store->paintDevice() : nullptr);
  // Worked out at each paint, since views above may have moved, appeared or vanished without the
  // canvas being told.
  underlay_.setOverlaid(overlaidPart());
  painter_->paint(painter, QSizeF(size()), laid, &underlay_);
  // Ended explicitly so that the observer runs after the painting is complete, with no painter
  // left open on the canvas.
  painter.end();
  if (paintObserver() && painter_->data()) paintObserver()(*painter_->data());
}

EegLaneHeader::EegLaneHeader(const MeasureLane& lane, const AppL10n& l10n, QWidget* parent)
    : QWidget(parent),
      channel_(new SmTextLine(QString::fromStdString(lane.channelLabel()),
                              SmTextStyle{SmFontFamily::mono, 11, 500, 0, 1.2, SmColors::muted},
                              this)),
      label_(
          new SmTextLine(QString::fromStdString(lane.label), SmText::cardTitle.withSize(14), this)),
      ring_(new SmContactRing(lane.contact, kRingDiameter, l10n, this)) {
  setObjectName(QStringLiteral("eeg-lane-header-") + QString::number(lane.channel));
}

bool EegLaneHeader::showsTwoLines() const {
  return height() >= kTwoLineMinHeight;
}

void EegLaneHeader::resizeEvent(QResizeEvent*) {
  // Clamped at 0 so that a header narrower than its two insets never gives a child a negative
  // width.
  const int available = std::max(0, width() - 2 * kHeaderInset);
  const int labelHeight = smLineHeight(label_->style());
  const int channelHeight = smLineHeight(channel_->style());
  if (showsTwoLines()) {
    channel_->show();
    // Centres both lines and the 2 px between them. At height 60 with lines of 13 and 17 px, top
    // is (59 - 32) / 2 = 13 and the label starts at 28.
    const int top = (height() - 1 - (channelHeight + 2 + labelHeight)) / 2;
    // The channel text gives way so that the ring stays inside the inset. At width 76, 60 px are
    // available, the text gets at most 46, and the ring spans 60 to 68.
    const int channelWidth =
        std::min(channel_->sizeHint().width(), std::max(0, available - kRingGap - kRingDiameter));
    channel_->setGeometry(kHeaderInset, top, channelWidth, channelHeight);
    ring_->setGeometry(kHeaderInset + channelWidth + kRingGap,
                       top + (channelHeight - kRingDiameter) / 2, kRingDiameter, kRingDiameter);
    label_->setGeometry(kHeaderInset, top + channelHeight + 2, available, labelHeight);
  } else {
    // Hidden rather than removed, since a taller resize shows it again.
    channel_->hide();
    const int top = (height() - 1 - labelHeight) / 2;
    const int labelWidth =
        std::min(label_->sizeHint().width(), std::max(0, available - kRingGap - kRingDiameter));
    label_->setGeometry(kHeaderInset, top, labelWidth, labelHeight);
    ring_->setGeometry(kHeaderInset + labelWidth + kRingGap,
                       top + (labelHeight - kRingDiameter) / 2, kRingDiameter, kRingDiameter);
  }
}

void EegLaneHeader::paintEvent(QPaintEvent*) {
  paintBottomBorder(this);
}

ImuViewSwitch::ImuViewSwitch(QString magnitudeWord, QString unit, bool axesSelected,
                             SmAction onToggle, QWidget* parent)
    : SmPressable(parent),
      magnitudeWord_(std::move(magnitudeWord)),
      unit_(std::move(unit)),
      axesSelected_(axesSelected) {
  setAction(std::move(onToggle));
  setAccessibleName(magnitudeWord_ + kSeparatorText + QStringLiteral("x y z"));
}

// Repeats the wording and the width threshold that paintEvent uses for its parts; a change to one
// must be made in the other.
QString ImuViewSwitch::shownText() const {
  QString text = magnitudeWord_ + kSeparatorText + QStringLiteral("x y z");
  if (width() >= kUnitMinSwitchWidth) text += kSeparatorText + unit_;
  return text;
}

void ImuViewSwitch::paintEvent(QPaintEvent*) {
  const QColor muted = SmColors::muted;
  const QColor ink = SmColors::ink;
  std::vector<SwitchPart> parts = {
      {magnitudeWord_, axesSelected_ ? muted : ink, !axesSelected_},
      {kSeparatorText, muted, false},
      {QStringLiteral("x"), axesSelected_ ? kAxisX : muted, axesSelected_},
      {QStringLiteral(" "), muted, false},
      {QStringLiteral("y"), axesSelected_ ? kAxisY : muted, axesSelected_},
      {QStringLiteral(" "), muted, false},
      {QStringLiteral("z"), axesSelected_ ? kAxisZ : muted, axesSelected_},
  };
  if (width() >= kUnitMinSwitchWidth) {
    parts.push_back({kSeparatorText, muted, false});
    parts.push_back({unit_, muted, false});
  }
  const QFont regular = smFont(SmFontFamily::sans, 11, 400);
  const QFont bold = smFont(SmFontFamily::sans, 11, 700);
  double total = 0;
  // Each part is measured in the font it will be drawn in, as bold and regular text differ in
  // width and the total decides the scale.
  for (const SwitchPart& part : parts) {
    total += QFontMetricsF(part.bold ? bold : regular).horizontalAdvance(part.text);
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 4, 4);
  paintStateOverlay(painter, shape, ink);
  // At least 1, so that the scale stays above 0: the height and the inset are divided by it below.
  const double available = std::max(1, width() - 2 * kHeaderInset);
  // Only ever shrinks the line. A total of 120 in 60 px gives 0.5; the inset then becomes 8 / 0.5
  // = 16 in scaled units, which still lands 8 px from the edge. The state overlay was drawn before
  // this scale and so fills the whole switch.
  const double scale = total > available ? available / total : 1.0;
  painter.scale(scale, scale);
  const double lineHeight = QFontMetricsF(bold).height();
  const double top = (height() / scale - lineHeight) / 2;
  double x = kHeaderInset / scale;
  for (const SwitchPart& part : parts) {
    painter.setFont(part.bold ? bold : regular);
    painter.setPen(part.color);
    const double advance = QFontMetricsF(painter.font()).horizontalAdvance(part.text);
    // The box is 1 wider than the text to leave room for rounding, while x moves on by the plain
    // advance so that the parts join without a gap.
    painter.drawText(QRectF(x, top, advance + 1, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     part.text);
    x += advance;
  }
}

ImuLaneHeader::ImuLaneHeader(const QString& title, const QString& subtitle, bool axesSelected,
                             SmAction onToggle, const AppL10n& l10n, QWidget* parent)
    : QWidget(parent),
      title_(
          new SmTextLine(title, SmText::cardTitle.withSize(13).withColor(SmColors::amber), this)),
      switch_(new ImuViewSwitch(pickText(l10n, kMagnitudeWord),
                                subtitle.section(kSeparatorText, -1), axesSelected,
                                std::move(onToggle), this)) {
  setObjectName(QStringLiteral("imu-lane-header-") + title);
  switch_->setObjectName(QStringLiteral("imu-view-switch-") + title);
}

void ImuLaneHeader::resizeEvent(QResizeEvent*) {
  const int titleHeight = smLineHeight(title_->style());
  const int top = (height() - 1 - (titleHeight + 1 + kSwitchHeight)) / 2;
  title_->setGeometry(kHeaderInset, top, std::max(0, width() - 2 * kHeaderInset), titleHeight);
  // The switch is a tap target as wide as the header; its line keeps the header's inset.
  switch_->setGeometry(0, top + titleHeight + 1, width(), kSwitchHeight);
}

void ImuLaneHeader::paintEvent(QPaintEvent*) {
  {
    // This painter lives in its own block so that it has ended before paintBottomBorder opens
    // another on the same widget.
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
  }
  paintBottomBorder(this);
}

MarkerTrackHeader::MarkerTrackHeader(const AppL10n& l10n, QWidget* parent)
    : QWidget(parent), word_(new SmTextLine(pickText(l10n, kMarkerWord), SmText::small, this)) {
  setObjectName(QStringLiteral("marker-track-header"));
}

void MarkerTrackHeader::resizeEvent(QResizeEvent*) {
  const int h = smLineHeight(word_->style());
  word_->setGeometry(kHeaderInset, (height() - 1 - h) / 2, std::max(0, width() - 2 * kHeaderInset),
                     h);
}

void MarkerTrackHeader::paintEvent(QPaintEvent*) {
  paintBottomBorder(this);
}

// The l10n object is kept by reference and must outlive this view. No header exists until the
// first setData, since relayout returns early without data.
MeasureLanes::MeasureLanes(const AppL10n& l10n, SmAction onToggleImuView, double headerWidth,
                           QWidget* parent)
    : QWidget(parent),
      l10n_(l10n),
      pausedLabel_(pickText(l10n, kPausedLabel)),
      nowLabel_(pickText(l10n, kNowLabel)),
      onToggleImuView_(std::move(onToggleImuView)),
      headerWidth_(headerWidth),
      headers_(new QWidget(this)),
      canvas_(new MeasureLanesCanvas(this)) {
  setObjectName(QStringLiteral("measure-lanes"));
  headers_->setObjectName(QStringLiteral("measure-lane-headers"));
}

void MeasureLanes::setData(std::shared_ptr<const MeasureLanesData> data) {
  data_ = std::move(data);
  relayout();
}

void MeasureLanes::setHeaderWidth(double headerWidth) {
  headerWidth_ = headerWidth;
  relayout();
}

// Rounded up so that a fractional layout height still has its last partial pixel row inside the
// widgets.
int MeasureLanes::contentHeight() const {
  return static_cast<int>(std::ceil(layout_.totalHeight()));
}

void MeasureLanes::resizeEvent(QResizeEvent*) {
  relayout();
}

// Makes the headers in row order: EEG lanes, then the two IMU lanes if visible, then the marker
// track. placeRows matches headers to rows by that order alone.
void MeasureLanes::rebuildHeaders() {
  for (QWidget* child : headers_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // deleteLater leaves the old header among the children until the event loop runs, so it is
    // hidden at once and placeRows can skip it. The delay also matters if the rebuild was started
    // by a press on a switch that is itself being replaced.
    child->hide();
    child->deleteLater();
  }
  for (const MeasureLane& lane : data_->lanes) {
    (new EegLaneHeader(lane, l10n_, headers_))->show();
  }
  if (data_->imuVisible) {
    const bool axes = data_->imuView == ImuLaneView::axes;
    const auto toggle = [this] {
      if (onToggleImuView_) onToggleImuView_();
    };
    (new ImuLaneHeader(pickText(l10n_, kAccelTitle),
                       axes ? kAccelAxesSubtitle : kAccelMagnitudeSubtitle, axes, toggle, l10n_,
                       headers_))
        ->show();
    (new ImuLaneHeader(pickText(l10n_, kGyroTitle),
                       axes ? kGyroAxesSubtitle : kGyroMagnitudeSubtitle, axes, toggle, l10n_,
                       headers_))
        ->show();
  }
  (new MarkerTrackHeader(l10n_, headers_))->show();
  headerLanes_ = data_->lanes;
  headerImuVisible_ = data_->imuVisible;
  headerImuView_ = data_->imuView;
}

void MeasureLanes::relayout() {
  if (!data_) return;
  // The two optionals start empty and differ from any value, so the first bundle always builds the
  // headers, even one without lanes.
  if (headerLanes_ != data_->lanes || headerImuVisible_ != data_->imuVisible ||
      headerImuView_ != data_->imuView) {
    rebuildHeaders();
    // New headers have no geometry yet, so the rows must be placed again even when the layout and
    // size are the same as before.
    placed_.reset();
  }
  layout_ = MeasureLaneLayout::forHeight(*data_, height());
  const int headerWidth = static_cast<int>(headerWidth_);
  const Placement placement{.layout = layout_, .headerWidth = headerWidth, .size = size()};
  if (placed_ != placement) {
    placeRows();
    placed_ = placement;
  }
  // Handed over for each bundle, moved rows or not, as new samples reach the canvas only through
  // its painter.
  canvas_->setPainter(MeasureLanesPainter(data_, layout_, pausedLabel_, nowLabel_));
}

void MeasureLanes::placeRows() {
  const int total = contentHeight();
  const int headerWidth = static_cast<int>(headerWidth_);
  headers_->setGeometry(0, 0, headerWidth, total);
  canvas_->setGeometry(headerWidth, 0, std::max(0, width() - headerWidth), total);

  // Row edges from the shared layout, rounded the same way for every row.
  const auto edge = [](double y) { return static_cast<int>(std::lround(y)); };
  int row = 0;
  for (QWidget* child : headers_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    // Skips replaced headers awaiting deletion. Counting them would shift every new header down to
    // a wrong row.
    if (child->isHidden()) continue;
    double top = 0;
    double bottom = 0;
    if (row < layout_.eegLaneCount) {
      top = row * layout_.eegLaneHeight;
      bottom = top + layout_.eegLaneHeight;
    } else if (row < layout_.eegLaneCount + layout_.imuLaneCount) {
      top = layout_.imuLaneTop(row - layout_.eegLaneCount);
      bottom = top + MeasureLaneLayout::kImuLaneHeight;
    } else {
      top = layout_.markerTrackTop();
      bottom = layout_.axisTop();
    }
    // The height is the difference of two rounded edges, not a rounded height, so neighbouring
    // rows meet without gaps or overlaps. Lanes of 28.4 px have edges at 0, 28, 57 and 85, hence
    // heights of 28, 29 and 28.
    child->setGeometry(0, edge(top), headerWidth, edge(bottom) - edge(top));
    ++row;
  }
}

}  // namespace sm

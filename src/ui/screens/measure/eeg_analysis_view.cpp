/*
 * Builds the analysis widgets and keeps them in step with the view model along one path: an event
 * changes the model or a view flag, then refresh() copies the whole state into the widgets. Store
 * announcements, toolbar actions, new inputs and a language change all arrive this way, and the
 * model is handed the store's current snapshot when it has to recompute. The toolbar buttons are
 * replaced for a new language, while the other widgets are built once and updated in place. The
 * figure export runs as a coroutine on its own copies of the range and result and reports back
 * through finishExport(). Since refresh() touches nearly every widget, the constructor calls it
 * last.
 */
#include "ui/screens/measure/eeg_analysis_view.h"

#include <QBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <algorithm>
#include <utility>

#include "core/future.h"
#include "features/eeg/model/eeg_electrode_position.h"
#include "ui/kit/measure_toggle.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/measure/eeg_band_power_card.h"
#include "ui/screens/measure/eeg_power_heatmap.h"
#include "ui/screens/measure/eeg_topography_panel.h"
#include "ui/shell/sm_page_route.h"
#include "ui/theme/sm_layout.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {

constexpr LocalizedText kBand{"Band", "밴드"};
constexpr LocalizedText kScaleLocked{"Scale locked", "스케일 고정"};
constexpr LocalizedText kAutoScale{"Auto scale", "자동 스케일"};
constexpr LocalizedText kElectrodeLabels{"Electrode labels", "전극명"};
constexpr LocalizedText kSavePng{"Save publication PNG", "논문용 PNG 저장"};
constexpr LocalizedText kCreatingPng{"Creating PNG…", "PNG 생성 중…"};
constexpr LocalizedText kSaveTooltip{
    "Saves a 2400×2400 white-background PNG and a reproducibility metadata JSON.",
    "2400×2400 흰 배경 PNG와 재현 메타데이터 JSON을 저장합니다."};
constexpr LocalizedText kBack{"Back to waveform", "파형으로 돌아가기"};
// The spaces at the ends of this and the other text pieces matter: the pieces are joined directly
// to band labels, channel lists or file paths with nothing put in between.
constexpr LocalizedText kRelativePower{" relative power %", " 상대 파워 %"};
constexpr LocalizedText kTopographyUnavailable{"Topography unavailable",
                                               "분포도를 만들 수 없습니다"};
constexpr LocalizedText kExcluded{"Excluded ", "제외 "};
constexpr LocalizedText kPsdTitle{"Channel · frequency PSD", "채널 · 주파수 PSD"};
constexpr LocalizedText kHighlight{"Highlight: ", "강조: "};
constexpr LocalizedText kBandSuffix{" band", " 구간"};
constexpr LocalizedText kExcludedJoin{" · Excluded ", " · 제외 "};
constexpr LocalizedText kAnalysisPending{"Analysis pending", "분석 준비 중"};
constexpr LocalizedText kNoChannels{"No active channels to show.", "표시할 활성 채널이 없습니다."};
constexpr LocalizedText kSaved{"Saved the publication PNG and reproducibility metadata. ",
                               "논문용 PNG와 재현 메타데이터를 저장했습니다. "};
constexpr LocalizedText kSaveFailed{"Could not save the publication figure. ",
                                    "논문용 그림을 저장하지 못했습니다. "};

// Grey marks a caption over usable content; amber marks one that explains why the map or the
// heatmap has nothing to show.
const QColor kCaptionGrey(0x8B, 0x95, 0xA7);
const QColor kCaptionAmber(0xB4, 0x53, 0x09);

// The count stands at a different place in each language, so each has its own template instead of
// a shared prefix or suffix.
QString electrodeCount(const AppL10n& l10n, int count) {
  return l10n.isKorean() ? QStringLiteral("전극 %1개").arg(count)
                         : QStringLiteral("%1 electrodes").arg(count);
}

// A vertical (or horizontal) strip filled by the analysis ramp, sampled at 13 points.
class RampBar : public QWidget {
 public:
  // The vertical bar fixes its width and lets its height follow the geometry it is given.
  // SquareCanvasRow reads that width to reserve room for the legend, so changing 24 also changes
  // the size of the map. Only the middle 10 pixels are painted: (24 - 10) / 2 leaves 7 on each
  // side.
  RampBar(Qt::Orientation orientation, QWidget* parent)
      : QWidget(parent), orientation_(orientation) {
    if (orientation == Qt::Vertical) {
      setFixedWidth(24);
      setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    } else {
      setFixedSize(96, 8);
    }
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = orientation_ == Qt::Vertical ? QRectF((width() - 10) / 2.0, 0, 10, height())
                                                    : QRectF(rect());
    // Vertical: the top shows the range maximum; horizontal: the minimum is on the left.
    QLinearGradient gradient = orientation_ == Qt::Vertical
                                   ? QLinearGradient(bar.topLeft(), bar.bottomLeft())
                                   : QLinearGradient(bar.topLeft(), bar.topRight());
    // Gradient positions run from the top or the left, so the vertical bar has to reverse the
    // value. At i = 3 the position is 0.25: the vertical bar takes the colour for 9/12 = 0.75
    // there, the horizontal one the colour for 0.25.
    for (int i = 0; i <= 12; ++i) {
      const double value = orientation_ == Qt::Vertical ? (12 - i) / 12.0 : i / 12.0;
      gradient.setColorAt(i / 12.0, eegPowerRampColor(value));
    }
    QPainterPath shape;
    shape.addRoundedRect(bar, 4, 4);
    painter.fillPath(shape, gradient);
  }

 private:
  Qt::Orientation orientation_;
};

// The topography canvas as the largest centred square that fits, the legend strip at its right.
class SquareCanvasRow : public QWidget {
 public:
  explicit SquareCanvasRow(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(150, 120);
  }
  // The parts are placed by hand, without a layout, so both should be children of this row for the
  // coordinates in place() to hold. Until this call the pointers are null and place() does
  // nothing, which covers a resize that comes first.
  void setParts(QWidget* canvas, QWidget* legend) {
    canvas_ = canvas;
    legend_ = legend;
    place();
  }

 protected:
  void resizeEvent(QResizeEvent* /*event*/) override { place(); }

 private:
  static constexpr int kGap = 4;
  // Canvas, gap and legend are centred as one group. With 400×300 and a 24-pixel legend, side is
  // min(300, 400 - 24 - 4) = 300, left is (400 - 300 - 28) / 2 = 36 and top is 0, so the legend
  // starts at 340 and 36 pixels stay free at the right. The clamp to 0 keeps a very narrow row
  // from giving a negative side.
  void place() {
    if (canvas_ == nullptr || legend_ == nullptr) return;
    const int strip = legend_->width();
    const int side = std::max(0, std::min(height(), width() - strip - kGap));
    const int left = (width() - side - strip - kGap) / 2;
    const int top = (height() - side) / 2;
    canvas_->setGeometry(left, top, side, side);
    legend_->setGeometry(left + side + kGap, top, strip, side);
  }
  QWidget* canvas_ = nullptr;
  QWidget* legend_ = nullptr;
};

// Awaits the export and hands its outcome to the view while the view lives; the files are
// written either way.
Future<void> runFigureExport(std::weak_ptr<bool> alive, QPointer<MeasureAnalysisView> view,
                             EegTopographyPublicationFigureExporter exporter,
                             EegTopographyColorRange range, EegTopographyResult result,
                             std::function<void(bool, QString)> done) {
  // The parameters are taken by value because the coroutine outlives the call that started it, so
  // references to the caller's locals would dangle after the first suspension. saved turns true
  // only once the awaited export has returned, so a std::exception from starting the export or
  // from awaiting it leaves it false, with the error's message in text.
  bool saved = false;
  QString text;
  try {
    auto exporting = exporter.exportFigure(range, std::move(result));
    const auto figure = co_await exporting;
    saved = true;
    text = QString::fromStdString(figure.pngFile.string());
  } catch (const std::exception& error) {
    text = QString::fromUtf8(error.what());
  }
  // done captures a bare pointer to the view, so it must not run once the view is being destroyed.
  // Both checks come after the await, because the view can go away while the export is suspended.
  if (alive.expired() || view.isNull()) co_return;
  done(saved, text);
}

}  // namespace

// The store must not be null: it is subscribed to and its snapshot is read right here. onClose may
// be empty, in which case the back button does nothing.
MeasureAnalysisView::MeasureAnalysisView(std::shared_ptr<EegAnalysisStore> analysisStore,
                                         EegChannelConfiguration configuration,
                                         std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      store_(std::move(analysisStore)),
      model_(std::move(configuration)),
      onClose_(std::move(onClose)),
      clock_([] { return EventLoop::current().utcNow(); }) {
  setObjectName(QStringLiteral("measure-analysis-view"));
  listening_ = store_->addListener([this] { onAnalysis(); });
  // The language is set before any widget is built, because the toolbar and card titles below take
  // their texts through l10n(). The same call makes the first computation, so the closing
  // refresh() already has a result to show.
  model_.setL10n(l10nOf(parent), *store_->snapshot());

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  buildToolbar(column);

  // The blank subtitle is a placeholder; refresh() writes the band name and the relative power
  // text over it when the card has a caption line.
  topographyCard_ =
      new SmCard(buildTopographyBody(),
                 SmCardOptions{QStringLiteral("Topography"), QStringLiteral(" "), nullptr, true});
  psdCard_ =
      new SmCard(buildPsdBody(), SmCardOptions{pickText(l10n(), kPsdTitle), {}, nullptr, true});
  cards_ = new QBoxLayout(QBoxLayout::LeftToRight);
  cards_->setSpacing(12);
  cards_->addWidget(topographyCard_, 46);
  cards_->addWidget(psdCard_, 54);
  column->addLayout(cards_, 1);

  // The watcher reports later changes of width class; the direct call sets the starting
  // arrangement. Both need cards_ and the two cards to exist already.
  widthWatcher_ = new SmWidthWatcher(this, [this](SmWidthClass) { applyWidthClass(); });
  applyWidthClass();
  refresh();
}

// Dropping the one shared owner makes the weak pointer in a running export expire here, before the
// members and the QWidget base are torn down. The export's callback is then skipped.
MeasureAnalysisView::~MeasureAnalysisView() {
  *alive_ = false;
  alive_.reset();
}

// The model's language wins, so the texts stay in the language of the computed notes until
// followLanguage() switches both together. The lookup through the widget serves while the model
// has none.
const AppL10n& MeasureAnalysisView::l10n() const {
  return model_.l10n() != nullptr ? *model_.l10n() : l10nOf(this);
}

// The tools sit in a horizontal scroll area, so a narrow window scrolls them instead of squeezing
// them. The back button is put in the outer row beside that area and therefore stays in view.
void MeasureAnalysisView::buildToolbar(QBoxLayout* column) {
  auto* bar = new QWidget(this);
  bar->setFixedHeight(46);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);

  auto* scroll = new QScrollArea(bar);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The row shows the page behind it.
  scroll->setStyleSheet(
      QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                     "{ background: transparent; }"));
  auto* tools = new QWidget(scroll);
  auto* toolRow = new QHBoxLayout(tools);
  toolRow->setContentsMargins(0, 0, 0, 0);
  toolRow->setSpacing(8);

  MeasureDropdown<QString>::Options bands;
  for (const auto& band : defaultEegFrequencyBands())
    bands.emplace_back(fromUtf8View(band.key), eegAnalysisBandOptionText(band));
  bandChoice_ = new MeasureDropdown<QString>(
      pickText(l10n(), kBand), fromUtf8View(model_.band().key), std::move(bands),
      [this](const QString& key) { selectBand(key); }, tools);
  bandChoice_->setObjectName(QStringLiteral("analysis-band"));
  // Both toggles start with empty labels, which refresh() fills in. Their starting values, false
  // and true, match the model's unlocked scale and showSensorLabels_.
  scaleLock_ = new MeasureToggle(
      {}, false, [this] { toggleScaleLock(); }, tools);
  scaleLock_->setObjectName(QStringLiteral("analysis-scale-lock"));
  sensorLabels_ = new MeasureToggle(
      {}, true, [this] { toggleSensorLabels(); }, tools);
  sensorLabels_->setObjectName(QStringLiteral("analysis-sensor-labels"));

  toolRow->addWidget(bandChoice_, 0, Qt::AlignVCenter);
  toolRow->addWidget(scaleLock_, 0, Qt::AlignVCenter);
  toolRow->addWidget(sensorLabels_, 0, Qt::AlignVCenter);
  toolRow->addStretch(1);
  scroll->setWidget(tools);
  row->addWidget(scroll, 1);
  // buildButtons() finds its parents and insertion points through these two pointers, so they must
  // be set before it is called.
  toolRow_ = toolRow;
  barRow_ = row;
  buildButtons();

  column->addWidget(bar);
}

// On the first call the three pointers are null and deleting them has no effect; on a language
// change the old buttons go and leave their layouts. The new ones do not yet reflect whether an
// export is possible or running, so refresh() has to follow, as it does in the constructor and in
// followLanguage().
void MeasureAnalysisView::buildButtons() {
  // A button's label is fixed when it is made, so a new language makes the buttons anew; the
  // running export shows a second, inert button in place of the first.
  for (SmButton* old : {exportButton_, exportBusyButton_, closeButton_}) delete old;
  QWidget* tools = toolRow_->parentWidget();
  exportButton_ = new SmButton(SmButtonOptions{pickText(l10n(), kSavePng),
                                               [this] { startExport(); },
                                               SmButtonVariant::secondary,
                                               SmButtonSize::compact,
                                               std::nullopt,
                                               {},
                                               false,
                                               pickText(l10n(), kSaveTooltip)},
                               tools);
  exportBusyButton_ = new SmButton(SmButtonOptions{pickText(l10n(), kCreatingPng),
                                                   {},
                                                   SmButtonVariant::secondary,
                                                   SmButtonSize::compact,
                                                   std::nullopt,
                                                   {},
                                                   false,
                                                   pickText(l10n(), kSaveTooltip)},
                                   tools);
  exportBusyButton_->hide();
  // With the old buttons gone the row holds the dropdown, two toggles and the stretch, so count()
  // is 4 and the export button goes in at 3, the busy one at 4. The stretch ends up last and keeps
  // the tools to the left.
  const int at = toolRow_->count() - 1;  // before the stretch
  toolRow_->insertWidget(at, exportButton_);
  toolRow_->insertWidget(at + 1, exportBusyButton_);
  closeButton_ = new SmButton(SmButtonOptions{pickText(l10n(), kBack),
                                              [this] {
                                                if (onClose_) onClose_();
                                              },
                                              SmButtonVariant::secondary, SmButtonSize::compact,
                                              std::nullopt, QStringLiteral("Esc")},
                              barRow_->parentWidget());
  closeButton_->setObjectName(QStringLiteral("analysis-close"));
  barRow_->addWidget(closeButton_);
}

// The caption is created empty here and filled by refresh(). The canvas and its legend share the
// square row as parent, since that row positions both.
QWidget* MeasureAnalysisView::buildTopographyBody() {
  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  auto* square = new SquareCanvasRow(body);
  topographyCanvas_ = new EegTopographyCanvas(square);
  square->setParts(topographyCanvas_, new RampBar(Qt::Vertical, square));
  column->addWidget(square, 1);
  topographyCaption_ = new SmTextLine({}, SmText::caption, body);
  column->addWidget(topographyCaption_);
  return body;
}

QWidget* MeasureAnalysisView::buildPsdBody() {
  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  psdCanvas_ = new EegPsdHeatmapCanvas(body);
  column->addWidget(psdCanvas_, 1);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  row->addWidget(new RampBar(Qt::Horizontal, body), 0, Qt::AlignVCenter);
  psdCaption_ = new SmTextLine({}, SmText::caption, body);
  row->addWidget(psdCaption_, 1);
  column->addLayout(row);
  return body;
}

// On a phone the cards are stacked and share the height equally; otherwise they stand side by side
// at 46 to 54. The stretch factors are set each time because they apply along whichever direction
// the layout now has.
void MeasureAnalysisView::applyWidthClass() {
  const bool phone = smWidthClassOf(this) == SmWidthClass::phone;
  cards_->setDirection(phone ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
  cards_->setStretchFactor(topographyCard_, phone ? 50 : 46);
  cards_->setStretchFactor(psdCard_, phone ? 50 : 54);
}

// A language change made while the view was hidden is picked up here, when it is next shown.
void MeasureAnalysisView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  followLanguage();
}

// setL10n() returns false for the same locale, so repeated shows cost no rebuild. Otherwise it has
// already recomputed the notes in the new language, and what remains is to renew the texts that
// refresh() does not write. The dropdown's options stay, because eegAnalysisBandOptionText() does
// not depend on the language.
void MeasureAnalysisView::followLanguage() {
  if (!model_.setL10n(l10nOf(this), *store_->snapshot())) return;
  bandChoice_->setLabel(pickText(l10n(), kBand));
  psdCard_->titleLine()->setText(pickText(l10n(), kPsdTitle));
  buildButtons();
  refresh();
}

void MeasureAnalysisView::onAnalysis() {
  if (model_.l10n() == nullptr) followLanguage();
  model_.recompute(*store_->snapshot());
  refresh();
}

// Stores are compared by identity, and the comparison must come before the move empties the
// argument. The new store is in place before changeInputs() runs, so the model recomputes from the
// new store's snapshot. Assigning listening_ replaces the earlier subscription. The new store must
// not be null.
void MeasureAnalysisView::setInputs(std::shared_ptr<EegAnalysisStore> analysisStore,
                                    EegChannelConfiguration configuration) {
  const bool storeChanged = analysisStore != store_;
  if (storeChanged) {
    store_ = std::move(analysisStore);
    listening_ = store_->addListener([this] { onAnalysis(); });
  }
  if (model_.changeInputs(storeChanged, configuration, *store_->snapshot())) refresh();
}

// The dropdown deals in keys, so the band is looked up again in the default list. An unknown key
// changes nothing, and choosing the current band skips the refresh.
void MeasureAnalysisView::selectBand(const QString& key) {
  for (const auto& band : defaultEegFrequencyBands()) {
    if (fromUtf8View(band.key) != key) continue;
    if (model_.selectBand(band, *store_->snapshot())) refresh();
    return;
  }
}

void MeasureAnalysisView::toggleScaleLock() {
  model_.toggleScaleLock(*store_->snapshot());
  refresh();
}

// Labels are purely a matter of drawing, so the flag lives in the view and no recompute is needed.
void MeasureAnalysisView::toggleSensorLabels() {
  showSensorLabels_ = !showSensorLabels_;
  refresh();
}

// canExport() guarantees both a result and an active colour range, which are dereferenced below
// without further checks. The flag blocks a second export while one runs.
void MeasureAnalysisView::startExport() {
  if (exporting_ || !model_.canExport()) return;
  // Set before the export starts, so that finishExport() has the last word on the flag even if the
  // outcome arrives before this method returns.
  exporting_ = true;
  refresh();
  EegTopographyPublicationFigureExporter exporter(clock_);
  // Range and result are handed over as copies, so the figure shows what was computed at the
  // moment of the click, even if the store announces new data or the band changes meanwhile.
  runFigureExport(alive_, QPointer<MeasureAnalysisView>(this), std::move(exporter),
                  *model_.activeTopographyRange(), *model_.result(),
                  [this](bool saved, const QString& text) {
                    // The text after the sentence is the PNG's path on success and the error
                    // message on failure. The sentence is picked on completion, in the language in
                    // use by then.
                    finishExport(pickText(l10n(), saved ? kSaved : kSaveFailed) + text);
                  });
}

void MeasureAnalysisView::finishExport(const QString& message) {
  exporting_ = false;
  showMessage(message);
  refresh();
}

// The text is stored first, so lastMessage() holds it even when no messenger is found for this
// widget.
void MeasureAnalysisView::showMessage(const QString& text) {
  lastMessage_ = text;
  if (auto* messenger = SmMessenger::of(this)) messenger->showMessage(text);
}

QString MeasureAnalysisView::topographyCaption() const {
  const auto& result = model_.result();
  const AppL10n& texts = l10n();
  // Without a usable map the caption gives the result's own reason, or a general text when that
  // reason is missing or empty. With one, excluded electrodes are named, for example "Excluded
  // Fp1, O2", and the electrode count appears only when none is excluded.
  if (!result || !result->grid || result->unavailableReason) {
    if (result && result->unavailableReason && !result->unavailableReason->message.empty())
      return fromUtf8View(result->unavailableReason->message);
    return pickText(texts, kTopographyUnavailable);
  }
  QStringList excluded;
  for (const auto& sensor : result->excludedSensors())
    excluded << fromUtf8View(capLabel(sensor.position));
  if (!excluded.isEmpty()) return pickText(texts, kExcluded) + excluded.join(QStringLiteral(", "));
  return electrodeCount(texts, static_cast<int>(result->validSensors().size()));
}

// With at least one usable row the caption names the highlighted band and then the unusable
// channels, as in "Highlight: Alpha band · Excluded Fp1". With none it shows the first non-empty
// reason found in row order, or the pending text, which also covers a heatmap not yet computed.
QString MeasureAnalysisView::heatmapCaption() const {
  const auto& psd = model_.psd();
  const AppL10n& texts = l10n();
  QStringList unusable;
  QString firstReason;
  if (psd) {
    for (const auto& row : psd->rows) {
      if (row.usable) continue;
      unusable << fromUtf8View(row.capLabel);
      if (firstReason.isEmpty()) firstReason = row.unavailableReason;
    }
  }
  if (psd && psd->hasUsableData()) {
    QString text = pickText(texts, kHighlight) + fromUtf8View(model_.band().label) +
                   pickText(texts, kBandSuffix);
    if (!unusable.isEmpty())
      text += pickText(texts, kExcludedJoin) + unusable.join(QStringLiteral(", "));
    return text;
  }
  return firstReason.isEmpty() ? pickText(texts, kAnalysisPending) : firstReason;
}

// Writes the full state each time instead of tracking what changed, so it can be called after any
// event. It reads the model but does not recompute, so callers must update the model first.
void MeasureAnalysisView::refresh() {
  const AppL10n& texts = l10n();
  const QString bandLabel = fromUtf8View(model_.band().label);
  bandChoice_->setValue(fromUtf8View(model_.band().key));
  scaleLock_->setLabel(pickText(texts, model_.scaleLocked() ? kScaleLocked : kAutoScale));
  scaleLock_->setValue(model_.scaleLocked());
  sensorLabels_->setLabel(pickText(texts, kElectrodeLabels));
  sensorLabels_->setValue(showSensorLabels_);
  // An empty action takes the place of the export when no figure can be made; startExport() checks
  // again, since the state may differ by the time of the click.
  exportButton_->setAction(model_.canExport() ? SmAction([this] { startExport(); }) : SmAction());
  // The object name moves to whichever of the two buttons is visible, so a lookup by that name
  // finds a single button whether or not an export is running.
  exportButton_->setObjectName(exporting_ ? QString() : QStringLiteral("analysis-export"));
  exportBusyButton_->setObjectName(exporting_ ? QStringLiteral("analysis-export") : QString());
  exportButton_->setVisible(!exporting_);
  exportBusyButton_->setVisible(exporting_);
  if (auto* caption = topographyCard_->captionLine())
    caption->setText(bandLabel + pickText(texts, kRelativePower));

  topographyCanvas_->setContent(model_.result(), model_.activeTopographyRange(), showSensorLabels_);
  psdCanvas_->setContent(model_.psd(), model_.activePsdRange(), model_.band(),
                         pickText(texts, kNoChannels));

  const auto& result = model_.result();
  // The same condition as in topographyCaption(), so amber goes with the unavailable texts. A map
  // that merely leaves out some electrodes keeps the grey caption.
  const bool available = result && result->grid && !result->unavailableReason;
  topographyCaption_->setText(topographyCaption());
  topographyCaption_->setColor(available ? kCaptionGrey : kCaptionAmber);
  psdCaption_->setText(heatmapCaption());
  psdCaption_->setColor(model_.psd() && model_.psd()->hasUsableData() ? kCaptionGrey
                                                                      : kCaptionAmber);
}

}  // namespace sm

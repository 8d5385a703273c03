/*
 * Draws relative band power, either as a grid of tinted cells or as one summary line, and keeps
 * those widgets current as new snapshots arrive. Values run one way: bandRelativePercent reads and
 * filters a snapshot, bandCellLook or bandPowerSummary turns the result into text and colours, and
 * the widgets display it. The constructor builds one of the two bodies and stores pointers to what
 * it made; setSnapshot later writes through those pointers, so it can change contents but not
 * structure. The colour ramp is independent of the card and of the cell opacity.
 */
#include "ui/screens/measure/eeg_band_power_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "ui/kit/sm_button.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/measure/eeg_signal_lanes_model.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

constexpr LocalizedText kTitle{"Band power", "밴드 파워"};
constexpr LocalizedText kWarmingUp{"Analyzing · ", "분석 중 · "};
constexpr LocalizedText kProvisional{"Relative power % · provisional", "상대 파워 % · 예비"};
constexpr LocalizedText kStable{"Relative power % · 8 s", "상대 파워 % · 8 s"};
constexpr LocalizedText kStale{"Delayed · last value", "지연 · 마지막 값"};
constexpr LocalizedText kError{"Analysis error", "분석 오류"};
constexpr LocalizedText kAnalyzing{"Analyzing", "분석 중"};
constexpr LocalizedText kPeak{"α peak", "α 최고"};
constexpr LocalizedText kMean{"Mean ", "평균 "};
constexpr LocalizedText kShowAnalysis{"View Topography · PSD", "Topography · PSD 보기"};
constexpr LocalizedText kShowWaveform{"Back to waveform", "파형으로 돌아가기"};

// Headings for the cell columns, in the same order as kBandPowerKeys. buildGrid walks the two
// arrays separately, so reordering one alone would put values under the wrong symbol.
constexpr std::array<const char*, 5> kBandSymbols = {"δ", "θ", "α", "β", "γ"};

const std::array<QColor, 7> kRampStops = {QColor(0xEE, 0xF1, 0xF7), QColor(0xB9, 0xE4, 0xDC),
                                          QColor(0x6F, 0xC8, 0xB8), QColor(0x3F, 0xA3, 0xB6),
                                          QColor(0x30, 0x7E, 0xAE), QColor(0x2A, 0x5A, 0x95),
                                          QColor(0x24, 0x30, 0x6B)};

constexpr int kLabelWidth = 40;
constexpr int kCellHeight = 20;
constexpr int kCellGap = 3;
constexpr int kButtonGap = 12;
constexpr double kOpacityFullPercent = 60;
constexpr double kOpacitySpan = 0.85;
constexpr double kOpacityFloor = 0.07;
constexpr double kOpacityCeiling = 0.92;
constexpr double kLightTextOpacity = 0.5;

// Percent values are shown rounded, halves up.
long long roundedPercent(double percent) {
  return std::llround(std::floor(percent + 0.5));
}

QString channelName(const std::map<int, std::string>& labels, int channel) {
  return QString::fromStdString(eegChannelDisplayLabel(labels, channel));
}

}  // namespace

QColor eegPowerRampColor(double t) {
  // NaN is replaced first, because clamp would let it through and casting it to an index is
  // undefined. The result runs from 0 to 6, a position along the seven stops.
  const double s = std::clamp(std::isnan(t) ? 0.0 : t, 0.0, 1.0) * 6;
  const auto lo = static_cast<std::size_t>(std::floor(s));
  // Exactly on a stop, floor and ceil agree and the fraction is 0, which also keeps t = 1 on index
  // 6 instead of reading past the end. For t = 0.25 the position is 1.5, halfway between stops 1
  // and 2, giving red 148, green 214 and blue 202.
  const auto hi = static_cast<std::size_t>(std::ceil(s));
  const double f = s - static_cast<double>(lo);
  const QColor& a = kRampStops[lo];
  const QColor& b = kRampStops[hi];
  const auto mix = [f](int x, int y) { return static_cast<int>(std::lround(x + (y - x) * f)); };
  return {mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue())};
}

QColor eegRelativePowerColor(double t) {
  return eegPowerRampColor(t);
}

QString bandPowerSubtitle(const EegAnalysisSnapshot& snapshot, const AppL10n& l10n) {
  switch (snapshot.status) {
    case EegAnalysisStatus::warmingUp:
      return pickText(l10n, kWarmingUp) +
             QString::number(std::llround(std::clamp(snapshot.fillRatio, 0.0, 1.0) * 100)) +
             QStringLiteral("%");
    case EegAnalysisStatus::provisional:
      return pickText(l10n, kProvisional);
    case EegAnalysisStatus::stable:
      return pickText(l10n, kStable);
    case EegAnalysisStatus::stale:
      return pickText(l10n, kStale);
    case EegAnalysisStatus::error:
      return pickText(l10n, kError);
  }
  // Reached for a status that no case names. setSnapshot treats the empty text as a reason to
  // refuse the snapshot.
  return {};
}

std::optional<double> bandRelativePercent(const EegAnalysisSnapshot& snapshot, int channel,
                                          std::string_view bandKey) {
  if (channel < 0 || channel >= static_cast<int>(snapshot.channelResults.size())) {
    return std::nullopt;
  }
  const auto index = static_cast<std::size_t>(channel);
  const EegChannelQuality* quality =
      index < snapshot.channelQuality.size() ? &snapshot.channelQuality[index] : nullptr;
  // This one test blanks such a channel in the cells and also keeps it out of the summary's peak
  // and mean.
  if (contactStateOf(quality) == SmContactState::check) return std::nullopt;
  const EegBandPowerValue* band = snapshot.channelResults[index].band(bandKey);
  if (band == nullptr) return std::nullopt;
  return band->relativePercent;
}

// At 15 percent this gives 0.25 x 0.85 + 0.07 = 0.2825. The floor keeps a zero or negative value
// faintly tinted, which sets it apart from a cell without a value.
double bandCellOpacity(double percent) {
  return std::clamp(percent / kOpacityFullPercent * kOpacitySpan + kOpacityFloor, kOpacityFloor,
                    kOpacityCeiling);
}

BandCellLook bandCellLook(std::optional<double> percent) {
  if (!percent || !std::isfinite(*percent)) {
    return {QStringLiteral("\u2013"), SmColors::page, SmColors::muted};
  }
  const double alpha = bandCellOpacity(*percent);
  QColor fill = SmColors::brand;
  fill.setAlphaF(static_cast<float>(alpha));
  // Text switches to the light colour just above 30 percent: 30 gives opacity 0.495 and keeps ink,
  // 31 gives 0.509 and takes the page colour.
  return {QString::number(roundedPercent(*percent)), fill,
          alpha > kLightTextOpacity ? SmColors::page : SmColors::ink};
}

// One pass over the alpha values finds the largest and the average. With 30, 42 and 42 percent on
// channels 0, 1 and 2 the peak is channel 1 at 42% and the mean 114 / 3 = 38%.
BandPowerSummary bandPowerSummary(const EegAnalysisSnapshot& snapshot,
                                  const std::vector<int>& channels,
                                  const std::map<int, std::string>& labels, const AppL10n& l10n) {
  BandPowerSummary summary;
  std::optional<std::pair<int, double>> peak;
  double sum = 0;
  int count = 0;
  for (const int channel : channels) {
    const std::optional<double> alpha = bandRelativePercent(snapshot, channel, "alpha");
    // A channel without a usable value is left out of the count as well as the sum, so it does not
    // pull the mean down.
    if (!alpha || !std::isfinite(*alpha)) continue;
    if (!peak || *alpha > peak->second) peak = {channel, *alpha};
    sum += *alpha;
    ++count;
  }
  // No peak also means count is 0, so this return guards the division below.
  if (!peak) {
    summary.peakLabel = pickText(l10n, kAnalyzing);
    return summary;
  }
  summary.analyzing = false;
  summary.peakLabel = channelName(labels, peak->first);
  summary.peakValue = QString::number(roundedPercent(peak->second)) + QStringLiteral("%");
  summary.mean =
      pickText(l10n, kMean) + QString::number(roundedPercent(sum / count)) + QStringLiteral("%");
  return summary;
}

// One band's cell: its value as a rounded percent over the brand colour at the value's opacity.
class BandCell : public QWidget {
 public:
  explicit BandCell(std::optional<double> percent, QWidget* parent = nullptr)
      : QWidget(parent), look_(bandCellLook(percent)) {
    setFixedHeight(kCellHeight);
    setMinimumWidth(18);
    setAccessibleName(look_.text);
  }

  // Repaints only when the value looks different.
  void setPercent(std::optional<double> percent) {
    BandCellLook look = bandCellLook(percent);
    // Comparing the text alone would not be enough: 30.2 and 30.4 percent both print 30, but their
    // opacities of 0.498 and 0.501 fall on either side of the switch from dark to light text.
    if (look.text == look_.text && look.fill == look_.fill && look.textColor == look_.textColor)
      return;
    look_ = std::move(look);
    setAccessibleName(look_.text);
    update();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(look_.fill);
    painter.drawRoundedRect(QRectF(rect()), 4, 4);
    painter.setFont(SmText::monoSmall.font());
    painter.setPen(look_.textColor);
    painter.drawText(rect(), Qt::AlignCenter, look_.text);
  }

 private:
  BandCellLook look_;
};

// l10n is kept by reference and read again in setSnapshot, so it must outlive the card.
BandPowerCard::BandPowerCard(BandPowerCardOptions options, const AppL10n& l10n, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), l10n_(l10n) {
  setObjectName(QStringLiteral("band-power-card"));
  const EegAnalysisSnapshot empty;
  const EegAnalysisSnapshot& snapshot = options_.snapshot ? *options_.snapshot : empty;

  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kButtonGap);
  column->addWidget(options_.compact ? buildSummary(snapshot) : buildGrid(snapshot),
                    options_.fill ? 1 : 0);
  toggle_ = new SmButton(
      {.label = pickText(l10n_, options_.analysisVisible ? kShowWaveform : kShowAnalysis),
       .onPressed = options_.onToggleAnalysis ? options_.onToggleAnalysis : SmAction([] {}),
       .variant = SmButtonVariant::secondary,
       .size = SmButtonSize::regular,
       .icon = options_.analysisVisible ? SermeIcon::lineChart : SermeIcon::gridView,
       .expand = true});
  toggle_->setObjectName(QStringLiteral("measure-analysis-toggle"));
  column->addWidget(toggle_);

  card_ = new SmCard(body, {.title = pickText(l10n_, kTitle),
                            .caption = bandPowerSubtitle(snapshot, l10n_),
                            .fill = options_.fill});
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card_);
}

bool BandPowerCard::setSnapshot(std::shared_ptr<const EegAnalysisSnapshot> snapshot) {
  const EegAnalysisSnapshot empty;
  const EegAnalysisSnapshot& shown = snapshot ? *snapshot : empty;
  const QString caption = bandPowerSubtitle(shown, l10n_);
  // The reasons to refuse are tested before the first member or widget changes, which is how a
  // false return leaves the card intact.
  if (card_->captionLine() == nullptr || caption.isEmpty()) return false;
  std::optional<BandPowerSummary> summary;
  if (options_.compact) {
    summary = bandPowerSummary(shown, options_.channels, options_.channelLabels, l10n_);
    // A summary built while analyzing has no peakValue_ or mean_ to write to, and one built with a
    // peak has a heading that would no longer fit, so the two forms cannot be switched in place.
    if (summary->analyzing != summaryAnalyzing_) return false;
  }
  // When a snapshot was given, shown still refers to it after the move: ownership passes to
  // options_.snapshot and the object itself stays where it is.
  options_.snapshot = std::move(snapshot);
  card_->captionLine()->setText(caption);
  for (const Cell& cell : cells_)
    cell.widget->setPercent(bandRelativePercent(shown, cell.channel, cell.key));
  if (summary) {
    peakLabel_->setText(summary->peakLabel);
    if (!summary->analyzing) {
      peakValue_->setText(summary->peakValue);
      mean_->setText(summary->mean);
    }
  }
  return true;
}

QWidget* BandPowerCard::buildGrid(const EegAnalysisSnapshot& snapshot) {
  auto* grid = new QWidget;
  auto* column = new QVBoxLayout(grid);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(4);
  auto* header = new QHBoxLayout;
  header->setSpacing(kCellGap);
  header->addSpacing(kLabelWidth);
  for (const char* symbol : kBandSymbols) {
    auto* line =
        new SmTextLine(QString::fromUtf8(symbol), SmText::label.withColor(SmColors::muted));
    line->setAlignment(Qt::AlignCenter);
    header->addWidget(line, 1);
  }
  column->addLayout(header);

  auto* rows = new QWidget;
  auto* rowColumn = new QVBoxLayout(rows);
  rowColumn->setContentsMargins(0, 0, 0, 0);
  rowColumn->setSpacing(kCellGap);
  for (const int channel : options_.channels) {
    auto* row = new QHBoxLayout;
    row->setSpacing(kCellGap);
    auto* label = new SmTextLine(channelName(options_.channelLabels, channel), SmText::label);
    label->setFixedWidth(kLabelWidth);
    row->addWidget(label);
    for (const std::string_view key : kBandPowerKeys) {
      auto* cell = new BandCell(bandRelativePercent(snapshot, channel, key));
      // The stored key is a view into kBandPowerKeys, whose static lifetime keeps it valid for as
      // long as setSnapshot needs it to look the value up again.
      cells_.push_back({channel, key, cell});
      cell->setObjectName(QStringLiteral("band-cell-") + QString::number(channel) +
                          QStringLiteral("-") +
                          QString::fromUtf8(key.data(), static_cast<int>(key.size())));
      row->addWidget(cell, 1);
    }
    rowColumn->addLayout(row);
  }
  if (!options_.fill) {
    column->addWidget(rows);
    return grid;
  }
  // The stretch takes up spare height, so that the rows stay together at the top when the viewport
  // is taller than they are.
  rowColumn->addStretch(1);
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("measure-band-rows"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(rows);
  // Both fills are turned off so that what lies behind the rows shows through. This has to follow
  // setWidget, which switches auto-fill on for the widget it is given.
  scroll->viewport()->setAutoFillBackground(false);
  rows->setAutoFillBackground(false);
  column->addWidget(scroll, 1);
  return grid;
}

// Builds one of two forms and records which in summaryAnalyzing_, the value setSnapshot later
// compares against.
QWidget* BandPowerCard::buildSummary(const EegAnalysisSnapshot& snapshot) {
  const BandPowerSummary summary =
      bandPowerSummary(snapshot, options_.channels, options_.channelLabels, l10n_);
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("band-power-summary"));
  auto* row = new QHBoxLayout(line);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  summaryAnalyzing_ = summary.analyzing;
  if (summary.analyzing) {
    peakLabel_ = new SmTextLine(summary.peakLabel, SmText::small);
    row->addWidget(peakLabel_);
    return line;
  }
  row->addWidget(new SmTextLine(pickText(l10n_, kPeak), SmText::small));
  peakLabel_ = new SmTextLine(summary.peakLabel, SmText::label);
  row->addWidget(peakLabel_);
  peakValue_ = new SmTextLine(summary.peakValue, SmText::monoReadout);
  peakValue_->setShrinks(false);
  row->addWidget(peakValue_);
  row->addStretch(1);
  mean_ = new SmTextLine(summary.mean, SmText::small);
  mean_->setShrinks(false);
  row->addWidget(mean_);
  return line;
}

}  // namespace sm

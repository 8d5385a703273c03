// Screenshots of the signal lanes and the three cards in every case a person should look at,
// in English and Korean, under <build>/test-output/screenshots/measure-*.png. Each is made on a
// themed window at a desktop size, with the cards' hover brought about by the pointer.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "features/imu/motion_monitor.h"
#include "support/imu_packets.h"
#include "support/qt/qt_test_support.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/measure/eeg_band_power_card.h"
#include "ui/screens/measure/eeg_electrode_card.h"
#include "ui/screens/measure/eeg_motion_card.h"
#include "ui/screens/measure/eeg_signal_lanes_view.h"
#include "ui/theme/sm_theme.h"
#include "ui/theme/sm_tokens.h"

namespace sm {
namespace {

// Builds made-up measurement data, hands it to the widgets and saves one picture per case and
// language. liveFrame makes the EEG columns and liveData wraps them with contacts, thresholds and
// IMU points. A test then alters the one thing its case is about and passes the result to
// shootLanes. The card tests build their own rows of widgets instead. Both ways end in Stage,
// which has to be shown and laid out before sizes, pointer positions or pixels mean anything.
// Little is asserted beyond exposure, the lanes' height and the hovered channel, as the pictures
// are meant to be looked at.
const char* const kLabels[] = {"Fp1", "Fp2", "C3", "C4", "P3", "P4", "O1", "O2"};

// Ends each file name, so that the two runs of a test do not overwrite each other's picture. Any
// language other than ko gives "en".
QString suffix(AppLanguage language) {
  return language == AppLanguage::ko ? QStringLiteral("ko") : QStringLiteral("en");
}

// A live-looking frame: alpha-like waves of a different size per channel, columns m filled
// with the min/max of a few samples each.
std::shared_ptr<EegWaveformFrame> liveFrame(int columns, int seconds) {
  auto frame = std::make_shared<EegWaveformFrame>();
  frame->columnCount = columns;
  frame->displaySeconds = seconds;
  frame->startTimelineIndex = 10000;
  // The end index is inclusive: 10 s at 250 samples a second run from 10000 to 12499.
  frame->endTimelineIndex = 10000 + seconds * 250 - 1;
  // Seldom a whole number: 10 s over 800 columns is 2500 / 800 = 3.125 samples a column.
  const double samplesPerColumn = seconds * 250.0 / columns;
  for (int m = 0; m < columns; ++m) frame->occupiedColumns.push_back(m);
  for (int c = 0; c < kEegChannelCount; ++c) {
    auto& channel = frame->channels[static_cast<std::size_t>(c)];
    channel.minimums.resize(static_cast<std::size_t>(columns));
    channel.maximums.resize(static_cast<std::size_t>(columns));
    for (int m = 0; m < columns; ++m) {
      // Seeds outside anything the waves can reach, so the first sample replaces both. The largest
      // possible swing is 62 + 8 + 5 = 75, on channel 7.
      double lo = 1e9;
      double hi = -1e9;
      // Rounded up so that no column is left without a sample. At 3.125 samples a column, four are
      // taken, and the last one of a column reaches to about where the next column starts.
      for (int k = 0; k < static_cast<int>(std::ceil(samplesPerColumn)); ++k) {
        const double t = (m * samplesPerColumn + k) / 250.0;
        // The channel number sets both the size and the phase, so no two lanes look alike: channel
        // 0 has a main wave of 20, channel 7 one of 62.
        const double v = (20 + 6 * c) * std::sin(2 * M_PI * 10 * t + c) +
                         8 * std::sin(2 * M_PI * 1.3 * t) + 5 * std::sin(2 * M_PI * 37 * t + c);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
      channel.minimums[static_cast<std::size_t>(m)] = lo;
      channel.maximums[static_cast<std::size_t>(m)] = hi;
    }
  }
  return frame;
}

// The frame must not be null, since its start index is read below. The caller gets the data back
// mutable and can still change it before it is shown.
std::shared_ptr<MeasureLanesData> liveData(std::shared_ptr<const EegWaveformFrame> frame) {
  auto data = std::make_shared<MeasureLanesData>();
  data->frame = std::move(frame);
  // One state per channel, in the order of kLabels. Both arrays hold eight entries and are indexed
  // up to kEegChannelCount, so raising that count means extending both.
  const SmContactState contacts[] = {SmContactState::stable,   SmContactState::stable,
                                     SmContactState::unstable, SmContactState::stable,
                                     SmContactState::check,    SmContactState::stable,
                                     SmContactState::waiting,  SmContactState::stable};
  for (int c = 0; c < kEegChannelCount; ++c) {
    data->lanes.push_back({c, kLabels[c], contacts[c]});
  }
  // The waves of liveFrame stay within 75 either way, so they fit this range without being cut.
  data->halfRangeMicrovolts = 100;
  data->imuVisible = true;
  data->accelThresholdMilliG = 120;
  data->gyroThresholdDps = 25;
  // A frame without a start index has no timeline to place things on, so it gets neither IMU
  // points nor a motion band.
  if (data->frame->startTimelineIndex) {
    const double first = static_cast<double>(*data->frame->startTimelineIndex);
    const double span = data->frame->displaySeconds * 250.0;
    // 104 Hz IMU with a head turn in the middle of the window.
    for (int k = 0; k < static_cast<int>(span / 250 * 104); ++k) {
      const double t = k / 104.0;
      // A bell curve that peaks at 1 at 55% of the window, 5.5 s into a 10 s one, and fades within
      // about a second. At the peak the acceleration is near 20 + 160 = 180 and the rotation 3 +
      // 60 = 63, both over their thresholds of 120 and 25.
      const double turn = std::exp(-std::pow((t - data->frame->displaySeconds * 0.55) / 0.4, 2));
      MotionMetrics m{.imuIndex = static_cast<std::uint32_t>(k),
                      .accelMagnitudeMilliG = 20 + 160 * turn + 6 * std::sin(t * 9),
                      .gyroMagnitudeDps = 3 + 60 * turn,
                      .accelXG = 0.05 + 0.4 * turn,
                      .accelYG = -0.1 * turn,
                      .accelZG = 0.98,
                      .gyroXDps = 4 * std::sin(t * 3),
                      .gyroYDps = 70 * turn,
                      .gyroZDps = -20 * turn};
      // Positions are in EEG samples, not IMU ones: point 520 lies at t = 5 s, which is first +
      // 1250.
      data->imuPoints.push_back({first + t * 250, m});
    }
    // Set by hand around the turn, not worked out from the points. In a 10 s window it runs from
    // 5.2 s to 6 s. Anyone moving the turn has to move this too.
    data->motionBands = {{first + span * 0.52, first + span * 0.6}};
  }
  return data;
}

// A themed window holding one widget, laid out at a desktop size.
class Stage {
 public:
  Stage(AppLanguage language, QSize size) {
    applySmTheme(&window_);
    setViewLanguage(&window_, language);
    window_.resize(size);
    auto* column = new QVBoxLayout(&window_);
    column->setContentsMargins(16, 16, 16, 16);
    layout_ = column;
  }
  // The layout makes the widget a child of the window, so the stage deletes it. Callers must not
  // use it once the stage is gone.
  void add(QWidget* widget, int stretch = 1) { layout_->addWidget(widget, stretch); }
  QWidget* window() { return &window_; }
  // May be called on a window that is already shown. If the window is never exposed, the assertion
  // returns from this method alone: no picture is saved, and the calling test goes on.
  void shoot(const QString& name) {
    window_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window_));
    // Lets pending layout and paint events run before the pixels are taken.
    QCoreApplication::processEvents();
    testing::saveScreenshot(&window_, name);
  }

 private:
  QWidget window_;
  QVBoxLayout* layout_;
};

class MeasureScreenshots : public ::testing::TestWithParam<AppLanguage> {
 protected:
  const AppL10n& l10n() const { return AppL10n::of(GetParam()); }

  // Lays out the lanes alone on a stage and saves them as, for example, measure-lanes-gaps-ko.
  void shootLanes(const QString& name, const std::shared_ptr<const MeasureLanesData>& data,
                  double headerWidth = kMeasureLaneHeaderWidth, QSize size = {1100, 620}) {
    Stage stage(GetParam(), size);
    auto* lanes = new MeasureLanes(
        l10n(), [] {}, headerWidth);
    lanes->setData(data);
    stage.add(lanes);
    stage.shoot(QStringLiteral("measure-lanes-") + name + QStringLiteral("-") + suffix(GetParam()));
    // Checked after the shot because the lanes get their real height only when the window is shown
    // and laid out.
    EXPECT_LE(lanes->contentHeight(), lanes->height()) << "the rows fit the stage";
  }
};

TEST_P(MeasureScreenshots, LanesOfAnEmptyFrame) {
  auto data = liveData(std::make_shared<EegWaveformFrame>(EegWaveformFrame::empty(10)));
  // Replaces the mixed contacts that liveData fills in, so that every lane is waiting.
  for (auto& lane : data->lanes) lane.contact = SmContactState::waiting;
  shootLanes(QStringLiteral("empty"), data);
}

TEST_P(MeasureScreenshots, LanesWithGapsBreakingTheStrokes) {
  auto frame = liveFrame(800, 10);
  frame->gapColumns = {240, 520};
  // A stretch without samples after the second break.
  frame->occupiedColumns.erase(frame->occupiedColumns.begin() + 400,
                               frame->occupiedColumns.begin() + 440);
  // Columns equal their indexes until the erase, so 400 to 439 are now gone and 440 is the first
  // one with samples again. Inserting at position 1 keeps the list in rising order: 240, 440, 520.
  frame->gapColumns.insert(frame->gapColumns.begin() + 1, 440);
  auto data = liveData(frame);
  data->markers = {{*frame->startTimelineIndex + 600.0, "Eyes closed", false}};
  shootLanes(QStringLiteral("gaps"), data);
}

TEST_P(MeasureScreenshots, LanesWithAFlatChannelOnAutoScale) {
  auto frame = liveFrame(800, 10);
  // Only the values become zero. The columns stay occupied, so this is a signal with no range to
  // scale by, not a lane without samples.
  auto& flat = frame->channels[6];
  std::fill(flat.minimums.begin(), flat.minimums.end(), 0.0);
  std::fill(flat.maximums.begin(), flat.maximums.end(), 0.0);
  auto data = liveData(frame);
  data->autoPerChannel = true;
  data->imuView = ImuLaneView::axes;
  shootLanes(QStringLiteral("flat-auto"), data);
}

TEST_P(MeasureScreenshots, LanesPaused) {
  auto data = liveData(liveFrame(800, 10));
  data->paused = true;
  // Ten samples, or 40 ms, before the end of the 2500-sample window, so the marker sits almost at
  // its right edge.
  data->markers = {{*data->frame->startTimelineIndex + 2490.0,
                    GetParam() == AppLanguage::ko ? "일시정지" : "PAUSE", false}};
  shootLanes(QStringLiteral("paused"), data);
}

TEST_P(MeasureScreenshots, LanesWithOverlappingMarkerChips) {
  auto data = liveData(liveFrame(800, 10));
  const double first = static_cast<double>(*data->frame->startTimelineIndex);
  const bool ko = GetParam() == AppLanguage::ko;
  // Offsets are in samples, 250 to the second. The one at 1300 falls on the start of the motion
  // band (0.52 * 2500), and the next follows 0.12 s later.
  data->markers = {
      {first + 300, ko ? "눈 감음" : "Eyes closed", false},
      {first + 340, ko ? "눈 뜸" : "Eyes open", false},  // 30 px later: line only
      {first + 1300, ko ? "움직임 · 자동" : "Motion · auto", true},
      {first + 1330, ko ? "과제 시작" : "Task start", false},
      {first + 1900,
       ko ? "아주 긴 표시 이름은 칩 안에서 잘립니다 끝까지"
          : "A very long marker label that is cut",
       false},
      {first + 2480, ko ? "끝" : "End", false},  // near the right edge: moved left
  };
  shootLanes(QStringLiteral("marker-chips"), data);
}

TEST_P(MeasureScreenshots, LanesOfAnOddWindowOnAPhoneHeader) {
  // 600 columns for 1250 samples gives about 2.08 samples a column.
  auto data = liveData(liveFrame(600, 5));
  data->imuView = ImuLaneView::axes;
  shootLanes(QStringLiteral("odd-window"), data, kMeasureLaneHeaderWidthPhone, {800, 520});
}

TEST_P(MeasureScreenshots, ElectrodeCardInEachContactState) {
  using C = SmContactState;
  struct Case {
    const char* name;
    std::vector<C> states;
    // The channel to focus on the map, or none to leave the card as it is.
    std::optional<int> hovered;
  };
  const Case cases[] = {
      {"waiting",
       {C::waiting, C::waiting, C::waiting, C::waiting, C::waiting, C::waiting, C::waiting,
        C::waiting},
       std::nullopt},
      {"stable",
       {C::stable, C::stable, C::stable, C::stable, C::stable, C::stable, C::stable, C::stable},
       6},
      {"mixed",
       {C::stable, C::unstable, C::check, C::waiting, C::stable, C::check, C::unstable, C::stable},
       2},
      {"check-top",
       {C::check, C::stable, C::stable, C::stable, C::stable, C::stable, C::stable, C::stable},
       0},
  };
  Stage stage(GetParam(), {1380, 420});
  auto* row = new QWidget;
  auto* grid = new QGridLayout(row);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(16);
  std::vector<std::pair<ElectrodeStatusCard*, std::optional<int>>> cards;
  int column = 0;
  for (const Case& c : cases) {
    EegChannelLabels labels;
    EegChannelContacts contacts;
    for (int ch = 0; ch < 8; ++ch) {
      labels[ch] = kLabels[ch];
      contacts[ch] = c.states[static_cast<std::size_t>(ch)];
    }
    // The card belongs to row once it is in the grid. The pointers kept in cards are only for use
    // while the stage lives.
    auto* card = new ElectrodeStatusCard(labels, contacts, {0, 1, 2, 3, 4, 5, 6, 7}, false, l10n());
    grid->addWidget(card, 0, column++);
    cards.emplace_back(card, c.hovered);
  }
  stage.add(row);
  // Shown before the loop, because the pointer needs a map that already has its place and size.
  stage.window()->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(stage.window()));
  // One pointer: the last card is hovered as a person would, the others are focused as a
  // tap leaves them (the pointer leaving a map clears its focus).
  for (std::size_t i = 0; i < cards.size(); ++i) {
    auto& [card, hovered] = cards[i];
    if (!hovered) continue;
    if (i + 1 < cards.size()) {
      card->map()->setFocusedChannel(hovered);
    } else {
      // The point is dereferenced unchecked, so the hovered channel must be one the map places.
      // This card comes last, so the pointer is moved after the others have their focus.
      QTest::mouseMove(card->map(), card->map()->mapLayout().pointOf(*hovered)->toPoint());
      // Waits with the event loop running, since the mouse move may not have been handled yet.
      QTRY_COMPARE(card->map()->focusedChannel(), hovered);
    }
  }
  stage.shoot(QStringLiteral("measure-electrode-card-") + suffix(GetParam()));
}

TEST_P(MeasureScreenshots, MotionCardInEachImuState) {
  EventStream<ImuPacket> packets;
  // The monitor is built on the stream before any packet is emitted, and both are declared before
  // the stage so that they outlive the cards given the monitor's address.
  MotionMonitor monitor(packets);
  packets.emit(testing::motionRunPacket(0, 21, 33));
  packets.emit(testing::motionRunPacket(100, 25, 15));
  ImuDeviceInfo absent;
  absent.status = ImuSensorStatus::absent;
  Stage stage(GetParam(), {1100, 220});
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(16);
  // From left to right: no monitor at all, a monitor whose sensor is reported absent, and the same
  // monitor with default device info.
  const std::pair<const MotionMonitor*, std::optional<ImuDeviceInfo>> states[] = {
      {nullptr, std::nullopt}, {&monitor, absent}, {&monitor, ImuDeviceInfo{}}};
  for (const auto& [source, info] : states) {
    auto* card = new HeadMotionCard(l10n());
    card->setMotion(source, info);
    line->addWidget(card, 1, Qt::AlignTop);
  }
  stage.add(row);
  stage.shoot(QStringLiteral("measure-motion-card-") + suffix(GetParam()));
}

TEST_P(MeasureScreenshots, BandPowerCardGridSummaryAndWarmingUp) {
  std::vector<std::array<std::optional<double>, 5>> rows;
  const double alpha[] = {18, 22, 30.4, 31, 35, 41, 58, 64};
  // The fourth value is what remains, so each row adds up to 100: for a = 18 it is 31 + 20 + 18 +
  // 27 + 4. It equals 36 - a / 2, so alpha must stay below 72 to keep it positive.
  for (const double a : alpha)
    rows.push_back({40.0 - a / 2, 20.0, a, 100 - (40 - a / 2) - 20 - a - 4, 4.0});
  EegAnalysisSnapshot values;
  values.status = EegAnalysisStatus::stable;
  for (std::size_t c = 0; c < rows.size(); ++c) {
    // Each row has five values, so there must be no more than five keys.
    for (std::size_t b = 0; b < kBandPowerKeys.size(); ++b) {
      values.channelResults[c].bandValues.push_back(
          {EegFrequencyBand{.key = std::string(kBandPowerKeys[b])}, rows[c][b]});
    }
    values.channelQuality[c].status = EegSignalQualityStatus::good;
  }
  // Has to follow the loop, which marks every channel good. The channel keeps its band values, so
  // the cards get numbers together with a detached electrode.
  values.channelQuality[4].status = EegSignalQualityStatus::detached;
  auto stable = std::make_shared<EegAnalysisSnapshot>(values);
  auto warming = std::make_shared<EegAnalysisSnapshot>();
  // Everything else keeps its defaults, so this snapshot carries no band values added here.
  warming->fillRatio = 0.37;
  std::map<int, std::string> labels;
  for (int c = 0; c < 8; ++c) labels[c] = kLabels[c];
  const std::vector<int> channels = {0, 1, 2, 3, 4, 5, 6, 7};

  Stage stage(GetParam(), {1100, 420});
  auto* row = new QWidget;
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(16);
  line->addWidget(new BandPowerCard(
                      {.snapshot = stable, .channelLabels = labels, .channels = channels}, l10n()),
                  1, Qt::AlignTop);
  auto* side = new QVBoxLayout;
  side->setSpacing(16);
  side->addWidget(new BandPowerCard({.snapshot = stable,
                                     .channelLabels = labels,
                                     .channels = channels,
                                     .compact = true,
                                     .analysisVisible = true},
                                    l10n()));
  side->addWidget(new BandPowerCard(
      {.snapshot = warming, .channelLabels = labels, .channels = channels, .compact = true},
      l10n()));
  // Takes up the spare height, so the two compact cards stay together at the top.
  side->addStretch(1);
  // The side layout has no parent until this call, which hands it and its cards over to row.
  line->addLayout(side, 1);
  stage.add(row);
  stage.shoot(QStringLiteral("measure-band-power-card-") + suffix(GetParam()));
}

// Runs every test once per language. The names returned here end the test names, which may hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BothLanguages, MeasureScreenshots,
                         ::testing::Values(AppLanguage::en, AppLanguage::ko), [](const auto& info) {
                           return info.param == AppLanguage::ko ? std::string("Korean")
                                                                : std::string("English");
                         });

}  // namespace
}  // namespace sm

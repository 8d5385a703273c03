// The electrode, motion and band-power cards: contact states and the badge, the scalp layout and
// the hover rule between rings, the power ramp at its stops, band cells, subtitles and summary.
#include <gtest/gtest.h>

#include <QPaintEvent>
#include <QTest>
#include <cmath>

#include "features/imu/motion_monitor.h"
#include "support/imu_packets.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_text_line.h"
#include "ui/screens/measure/eeg_band_power_card.h"
#include "ui/screens/measure/eeg_electrode_card.h"
#include "ui/screens/measure/eeg_motion_card.h"

namespace sm {
namespace {

const AppL10n& en = AppL10n::of(AppLanguage::en);
const AppL10n& ko = AppL10n::of(AppLanguage::ko);

// Wraps one percent as a band entry with just the key filled in. An empty percent stays in the
// entry, so a band can be listed and yet have no value.
EegBandPowerValue bandValue(const char* key, std::optional<double> percent) {
  return {EegFrequencyBand{.key = key}, percent};
}

// Channel c gets the five percents of its row; a row of nullopt leaves the result empty.
EegAnalysisSnapshot snapshotWith(const std::vector<std::array<std::optional<double>, 5>>& rows) {
  // Columns follow the order of kBandPowerKeys; the tests below rely on the second being theta and
  // the third alpha. A channel without a row keeps an empty bandValues list, which is a different
  // case from a listed band without a percent.
  EegAnalysisSnapshot snapshot;
  snapshot.status = EegAnalysisStatus::stable;
  for (std::size_t c = 0; c < rows.size(); ++c) {
    for (std::size_t b = 0; b < kBandPowerKeys.size(); ++b) {
      snapshot.channelResults[c].bandValues.push_back(
          bandValue(std::string(kBandPowerKeys[b]).c_str(), rows[c][b]));
    }
    // Each filled channel starts with good contact, so a test changes one status afterwards and
    // knows that any dropped value comes from that change.
    snapshot.channelQuality[c].status = EegSignalQualityStatus::good;
  }
  return snapshot;
}

TEST(EegPowerRamp, StopsAndTheColoursBetweenThem) {
  struct Case {
    double t;
    QColor colour;
  };
  // The stops lie a sixth apart, and inputs outside 0 to 1 take the nearest end colour, as -2 and
  // 7 show. Between stops each component is mixed linearly: at 0.25, midway from 1/6 to 2/6, red
  // is (185 + 111) / 2 = 148, green (228 + 200) / 2 = 214 and blue (220 + 184) / 2 = 202.
  const Case cases[] = {
      {0.0, QColor(0xEE, 0xF1, 0xF7)},     {1 / 6.0, QColor(0xB9, 0xE4, 0xDC)},
      {2 / 6.0, QColor(0x6F, 0xC8, 0xB8)}, {0.5, QColor(0x3F, 0xA3, 0xB6)},
      {4 / 6.0, QColor(0x30, 0x7E, 0xAE)}, {5 / 6.0, QColor(0x2A, 0x5A, 0x95)},
      {1.0, QColor(0x24, 0x30, 0x6B)},     {-2.0, QColor(0xEE, 0xF1, 0xF7)},
      {7.0, QColor(0x24, 0x30, 0x6B)},     {0.25, QColor(148, 214, 202)},  // halfway 1 to 2
  };
  for (const Case& c : cases) {
    EXPECT_EQ(eegPowerRampColor(c.t), c.colour) << c.t;
    EXPECT_EQ(eegRelativePowerColor(c.t), c.colour) << c.t;
    EXPECT_EQ(eegPowerRampColor(c.t).alpha(), 255);
  }
}

TEST(BandCell, OpacityTextAndItsColourFollowTheValue) {
  struct Case {
    std::optional<double> percent;
    double opacity;
    const char* text;
    bool lightText;
  };
  // Opacity rises linearly from 0.07 at 0 % to 0.92 at 60 % and stays there: 30 % gives 0.07 +
  // 0.85 * 30 / 60 = 0.495. The text turns light between 0.495 and 0.502, so 30 is dark while 30.5
  // is light. Halves round up, so 2.5 reads "3" and 30.5 reads "31".
  const Case cases[] = {
      {0.0, 0.07, "0", false},        {30.0, 0.495, "30", false},    {31.0, 0.50916667, "31", true},
      {30.5, 0.50208333, "31", true}, {2.5, 0.10541667, "3", false}, {60.0, 0.92, "60", true},
      {100.0, 0.92, "100", true},     {std::nullopt, 0, "–", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const BandCellLook look = bandCellLook(c.percent);
    EXPECT_EQ(look.text, QString::fromUtf8(c.text));
    if (c.percent) {
      EXPECT_NEAR(bandCellOpacity(*c.percent), c.opacity, 1e-6);
      // The fill's alpha may be rounded to a colour step when stored, so it gets a wider tolerance
      // than the computed opacity; 0.005 is a little over one step of 1/255. The next check uses
      // rgb(), which ignores alpha and compares the base colour alone.
      EXPECT_NEAR(look.fill.alphaF(), c.opacity, 0.005);
      EXPECT_EQ(look.fill.rgb(), SmColors::brand.rgb());
      EXPECT_EQ(look.textColor, c.lightText ? SmColors::page : SmColors::ink);
    } else {
      // Without a percent there is no opacity to compare, so the 0 in that table row is not read;
      // the cell must have the plain page colour instead of a faint brand tint.
      EXPECT_EQ(look.fill, SmColors::page);
    }
  }
}

TEST(BandPowerCard, RelativeValuesAreLeftOutForACheckContactAndMissingBands) {
  EegAnalysisSnapshot snapshot = snapshotWith({{10.0, 20.0, 30.0, 25.0, 15.0},
                                               {10.0, 20.0, 30.0, 25.0, 15.0},
                                               {10.0, std::nullopt, 30.0, 25.0, 15.0}});
  // Channel 1 has the same percents as channel 0, so the missing alpha value below can come from
  // the flatline status alone.
  snapshot.channelQuality[1].status = EegSignalQualityStatus::flatline;
  EXPECT_EQ(bandRelativePercent(snapshot, 0, "alpha"), 30.0);
  EXPECT_EQ(bandRelativePercent(snapshot, 1, "alpha"), std::nullopt);  // check electrode
  EXPECT_EQ(bandRelativePercent(snapshot, 2, "theta"), std::nullopt);  // no value
  EXPECT_EQ(bandRelativePercent(snapshot, 3, "alpha"), std::nullopt);  // no result
  EXPECT_EQ(bandRelativePercent(snapshot, 8, "alpha"), std::nullopt);  // beyond the results
  // An unknown band key on a good channel reads as no value, the same answer as for a missing
  // channel or percent, so callers have one case to handle.
  EXPECT_EQ(bandRelativePercent(snapshot, 0, "mu"), std::nullopt);
}

TEST(BandPowerCard, SubtitleFollowsTheAnalysisStatus) {
  struct Case {
    EegAnalysisStatus status;
    double fill;
    const char* english;
    const char* korean;
  };
  using S = EegAnalysisStatus;
  // The fill ratio reaches the text during warm-up alone, rounded to a whole percent: 0.456 reads
  // 46%. The other rows pass a full ratio and expect texts without it.
  const Case cases[] = {
      {S::warmingUp, 0.456, "Analyzing · 46%", "분석 중 · 46%"},
      {S::warmingUp, 0.0, "Analyzing · 0%", "분석 중 · 0%"},
      {S::provisional, 1, "Relative power % · provisional", "상대 파워 % · 예비"},
      {S::stable, 1, "Relative power % · 8 s", "상대 파워 % · 8 s"},
      {S::stale, 1, "Delayed · last value", "지연 · 마지막 값"},
      {S::error, 1, "Analysis error", "분석 오류"},
  };
  for (const Case& c : cases) {
    EegAnalysisSnapshot snapshot;
    snapshot.status = c.status;
    snapshot.fillRatio = c.fill;
    EXPECT_EQ(bandPowerSubtitle(snapshot, en), QString::fromUtf8(c.english));
    EXPECT_EQ(bandPowerSubtitle(snapshot, ko), QString::fromUtf8(c.korean));
  }
}

TEST(BandPowerCard, SummaryTakesTheFirstPeakAndLeavesCheckChannelsOut) {
  EegAnalysisSnapshot snapshot = snapshotWith({{0.0, 0.0, 20.0, 0.0, 0.0},
                                               {0.0, 0.0, 41.0, 0.0, 0.0},
                                               {0.0, 0.0, 41.0, 0.0, 0.0},
                                               {0.0, 0.0, 90.0, 0.0, 0.0}});
  // The detached channel has the largest alpha value. Were it counted, the peak would be 90% and
  // the mean (20 + 41 + 41 + 90) / 4 = 48%, so both checks below would notice.
  snapshot.channelQuality[3].status = EegSignalQualityStatus::detached;
  const std::map<int, std::string> labels = {{1, "O1"}};
  // Channels 1 and 2 tie at 41; the one listed first wins, and its cap label O1 names the peak.
  BandPowerSummary summary = bandPowerSummary(snapshot, {0, 1, 2, 3}, labels, en);
  EXPECT_FALSE(summary.analyzing);
  EXPECT_EQ(summary.peakLabel, QStringLiteral("O1"));
  EXPECT_EQ(summary.peakValue, QStringLiteral("41%"));
  EXPECT_EQ(summary.mean, QStringLiteral("Mean 34%"));  // (20 + 41 + 41) / 3 = 34

  // With the list turned round the same tie goes to channel 2, so list order decides and not the
  // channel number. It has no label and falls back to its number counted from one, CH3.
  summary = bandPowerSummary(snapshot, {2, 1}, labels, ko);
  EXPECT_EQ(summary.peakLabel, QStringLiteral("CH3"));
  EXPECT_EQ(summary.mean, QStringLiteral("평균 41%"));

  // Channel 3 is detached and channel 5 has no values, so nothing is left to average. The summary
  // then reports that it is analysing, although the snapshot's status is stable.
  summary = bandPowerSummary(snapshot, {3, 5}, labels, en);
  EXPECT_TRUE(summary.analyzing);
  EXPECT_EQ(summary.peakLabel, QStringLiteral("Analyzing"));
}

TEST(BandPowerCard, CellsShowDashesForACheckChannelAndTheButtonTogglesTheAnalysis) {
  auto snapshot = std::make_shared<EegAnalysisSnapshot>(
      snapshotWith({{12.0, 18.0, 44.0, 20.0, 6.0}, {12.0, 18.0, 44.0, 20.0, 6.0}}));
  // Both channels hold the same percents, so the dash in channel 1's cell can come from the
  // clipping status alone. The change is made before the card receives the snapshot.
  snapshot->channelQuality[1].status = EegSignalQualityStatus::clipping;
  int toggles = 0;
  BandPowerCard card({.snapshot = snapshot,
                      .channelLabels = {{0, "Fp1"}},
                      .channels = {0, 1},
                      .onToggleAnalysis = [&] { ++toggles; }},
                     en);
  card.resize(320, card.sizeHint().height());
  card.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
  auto* alpha0 = card.findChild<QWidget*>(QStringLiteral("band-cell-0-alpha"));
  auto* alpha1 = card.findChild<QWidget*>(QStringLiteral("band-cell-1-alpha"));
  ASSERT_NE(alpha0, nullptr);
  ASSERT_NE(alpha1, nullptr);
  // The accessible name carries the text a cell shows, which lets the test read it without looking
  // at pixels.
  EXPECT_EQ(alpha0->accessibleName(), QStringLiteral("44"));
  EXPECT_EQ(alpha1->accessibleName(), QStringLiteral("–"));
  auto* toggle = card.findChild<SmButton*>(QStringLiteral("measure-analysis-toggle"));
  ASSERT_NE(toggle, nullptr);
  EXPECT_EQ(toggle->options().label, QStringLiteral("View Topography · PSD"));
  QTest::mouseClick(toggle, Qt::LeftButton);
  EXPECT_EQ(toggles, 1);
}

// A card that takes a new snapshot in place keeps its widgets and looks, pixel for pixel, as a
// card made for that snapshot; a compact summary that stops analysing asks for a new card.
TEST(BandPowerCard, ANewSnapshotInPlaceLooksAsACardMadeForIt) {
  auto first = std::make_shared<EegAnalysisSnapshot>(
      snapshotWith({{12.0, 18.0, 44.0, 20.0, 6.0}, {30.0, 25.0, 20.0, 15.0, 10.0}}));
  // The second snapshot changes channel 0's percents, the status, the fill ratio and channel 1's
  // contact at once, so cells, subtitle and dashes all have to follow an update in place.
  auto second = std::make_shared<EegAnalysisSnapshot>(
      snapshotWith({{8.0, 22.0, 51.5, 12.0, 6.5}, {30.0, 25.0, 20.0, 15.0, 10.0}}));
  second->status = EegAnalysisStatus::warmingUp;
  second->fillRatio = 0.5;
  second->channelQuality[1].status = EegSignalQualityStatus::clipping;
  const auto options = [](std::shared_ptr<const EegAnalysisSnapshot> snapshot, bool compact) {
    return BandPowerCardOptions{.snapshot = std::move(snapshot),
                                .channelLabels = {{0, "Fp1"}, {1, "Fp2"}},
                                .channels = {0, 1},
                                .compact = compact};
  };
  // Both cards get the same width and their own hinted height, so a difference in height would
  // show up in the image comparison too. The lambda returns an image, and GoogleTest's ASSERT
  // macros need a void function, hence EXPECT here.
  const auto shown = [](BandPowerCard& card) {
    card.resize(320, card.sizeHint().height());
    card.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&card));
    return card.grab().toImage();
  };
  for (const bool compact : {false, true}) {
    SCOPED_TRACE(compact ? "compact" : "grid");
    BandPowerCard updated(options(first, compact), en);
    // The card is laid out and painted with the first snapshot before the update; anything left
    // over from that first look would then differ from the card made directly for the second.
    shown(updated);
    const auto* cell = updated.findChild<QWidget*>(QStringLiteral("band-cell-0-alpha"));
    // The result tells whether the card could take the snapshot as it is; on false the caller has
    // to build a new card. The cell's unchanged address below shows that its widget was kept.
    ASSERT_TRUE(updated.setSnapshot(second));
    EXPECT_EQ(updated.findChild<QWidget*>(QStringLiteral("band-cell-0-alpha")), cell);
    BandPowerCard made(options(second, compact), en);
    EXPECT_EQ(shown(updated), shown(made));
  }
  // A compact card without a snapshot shows the analysing form. The second snapshot gives channel
  // 0 a usable alpha value, so the summary would leave that form, and the card refuses.
  BandPowerCard analysing(options(nullptr, true), en);
  EXPECT_FALSE(analysing.setSnapshot(second));
}

TEST(ElectrodeCard, BadgeCountsGoodContactsAndTakesTheWorstTone) {
  using C = SmContactState;
  struct Case {
    const char* name;
    EegChannelContacts contacts;
    const char* text;
    SmTone tone;
  };
  EegChannelContacts allStable;
  for (int c = 0; c < 8; ++c) allStable[c] = C::stable;
  // Each call changes one channel in a fresh copy of allStable, so the cases don't affect each
  // other. allStable must be filled before the table below, whose initialisers already call this.
  auto with = [&](int channel, C state) {
    EegChannelContacts contacts = allStable;
    contacts[channel] = state;
    return contacts;
  };
  const Case cases[] = {
      {"all stable", allStable, "8 / 8 good", SmTone::ok},
      {"one waiting", with(3, C::waiting), "7 / 8 good", SmTone::neutral},
      {"one unstable", with(3, C::unstable), "7 / 8 good", SmTone::warn},
      {"a check beside an unstable",
       [&] {
         // The unstable contact comes first in channel order and the check last; the expected
         // danger tone shows that severity decides and not position. Two of eight are not good,
         // hence 6 / 8.
         EegChannelContacts c = with(0, C::unstable);
         c[7] = C::check;
         return c;
       }(),
       "6 / 8 good", SmTone::danger},
      {"no contacts known", {}, "0 / 8 good", SmTone::ok},
  };
  const std::vector<int> channels = {0, 1, 2, 3, 4, 5, 6, 7};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The total comes from the channel list, so empty contacts still read 0 / 8. A channel without
    // a known state doesn't count as good, but it doesn't worsen the tone either.
    const ElectrodeBadgeLook look = electrodeBadgeLook(channels, c.contacts, en);
    EXPECT_EQ(look.text, QString::fromUtf8(c.text));
    EXPECT_EQ(look.tone, c.tone);
  }
  EXPECT_EQ(electrodeBadgeLook(channels, allStable, ko).text, QStringLiteral("8 / 8 정상"));
}

TEST(ElectrodeCard, MapLayoutPlacesCapLabelsOnly) {
  const EegChannelLabels labels = {{0, "Fp1"}, {1, "T7"}, {2, "O2"}, {3, "o1"}, {5, "O2"}};
  const ElectrodeMapLayout layout = ElectrodeMapLayout::of({0, 1, 2, 3, 4, 5}, labels, {300, 238});
  // Half the height is 119, so a radius of 111 leaves room above and below the head, and it is the
  // height that limits this wide map.
  EXPECT_DOUBLE_EQ(layout.radius, 111);
  EXPECT_EQ(layout.center, QPointF(150, 125));
  EXPECT_GE(layout.ringRadius, 8);
  EXPECT_LE(layout.ringRadius, 17);
  // T7 (cap label T3), a lower-case o1 and channel 4 without a label are not placed.
  ASSERT_EQ(layout.positions.size(), 3u);
  EXPECT_EQ(layout.positions[0].first, 0);
  EXPECT_EQ(layout.positions[1].first, 2);
  EXPECT_EQ(layout.positions[2].first, 5);
  // Channels 2 and 5 share the label O2. Both keep an entry at the same point, in the order of the
  // channel list, while the lookup by position can hold one channel and keeps the later.
  EXPECT_EQ(layout.positions[1].second, layout.positions[2].second);
  EXPECT_EQ(layout.channelForPosition.at(EegElectrodePosition::o2), 5);  // the later takes over
  // A narrow, tall map: the width limits the head; a tiny one keeps 20 px.
  EXPECT_DOUBLE_EQ(ElectrodeMapLayout::of({}, {}, {200, 400}).radius, 90);
  // The minimum beats the fit: a radius of 20 is more than half of 30, so the head runs past the
  // edges of so small a map instead of shrinking further.
  EXPECT_DOUBLE_EQ(ElectrodeMapLayout::of({}, {}, {30, 30}).radius, 20);
}

TEST(ElectrodeCard, RingAtPicksTheNearestRingAndTheLaterOneOnATie) {
  // The two centres are 10 px apart with radii of 12, so the rings overlap and ringAt has to
  // choose. At (101, 100) the distances are 1 and 9, so the nearer ring 0 wins although ring 1
  // comes later. At (100, 116) ring 0 is 16 px away, exactly 12 + 4, and still hit.
  ElectrodeMapLayout layout;
  layout.ringRadius = 12;
  layout.positions = {{0, QPointF(100, 100)}, {1, QPointF(110, 100)}};
  struct Case {
    QPointF pointer;
    std::optional<int> channel;
  };
  const Case cases[] = {
      {{105, 100}, 1},  // exactly between: the later in placement order
      {{101, 100}, 0},
      {{100, 116}, 0},  // ringRadius + 4 is still on the ring
      {{100, 116.5}, std::nullopt},
      {{140, 140}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(layout.ringAt(c.pointer), c.channel) << c.pointer.x() << "," << c.pointer.y();
  }
}

TEST(ElectrodeCard, DetailBoxOpensAboveTheRingWhenItFitsElseBelow) {
  struct Case {
    const char* name;
    QPointF ring;
    double mapWidth;
    QRectF box;
  };
  // The box is 132 by 56, centred on the ring with 6 px between them. For a ring at (150, 100) of
  // radius 12, left is 150 - 66 = 84 and top 100 - 12 - 6 - 56 = 26. At y 40 the top would be -34,
  // so the box goes below, at 40 + 12 + 6 = 58. Sideways it is held within the map, 300 - 132 =
  // 168 at most; in a map narrower than the box the left edge wins with 0.
  const Case cases[] = {
      {"room above", {150, 100}, 300, {84, 26, 132, 56}},
      {"ring 40 px from the top", {150, 40}, 300, {84, 58, 132, 56}},
      {"near the left edge", {30, 100}, 300, {0, 26, 132, 56}},
      {"near the right edge", {290, 100}, 300, {168, 26, 132, 56}},
      {"map narrower than the box", {50, 100}, 100, {0, 26, 132, 56}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(electrodeDetailRect(c.ring, 12, c.mapWidth), c.box) << c.name;
  }
}

TEST(ElectrodeCard, PointingAtARingShowsItsDetailAndLeavingHidesIt) {
  ElectrodeStatusCard card({{0, "Fp1"}, {1, "O2"}},
                           {{0, SmContactState::stable}, {1, SmContactState::check}}, {0, 1}, false,
                           en);
  card.resize(320, card.sizeHint().height());
  card.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
  ElectrodeMap* map = card.map();
  // Ring positions depend on the map's size, so they are read after the card has been sized and
  // shown.
  const QPointF o2 = *map->mapLayout().pointOf(1);
  QTest::mouseMove(map, o2.toPoint());
  // The pointer move may reach the widget through the event loop, so the check polls until the
  // focus has changed.
  QTRY_COMPARE(map->focusedChannel(), std::optional<int>(1));
  ASSERT_NE(map->detailBox(), nullptr);
  const auto lines = map->detailBox()->findChildren<SmTextLine*>();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0]->text(), QStringLiteral("O2 · CH2"));
  EXPECT_EQ(lines[1]->text(), SmContactRing::labelOf(SmContactState::check, en));

  // New contacts keep the focus; the badge follows them.
  card.setContacts({{0, SmContactState::stable}, {1, SmContactState::stable}});
  EXPECT_EQ(map->focusedChannel(), std::optional<int>(1));
  EXPECT_EQ(card.badge()->label(), QStringLiteral("2 / 2 good"));
  EXPECT_EQ(card.badge()->tone(), SmTone::ok);

  QEvent leave(QEvent::Leave);
  // sendEvent delivers the leave at once, so focus and detail box can be checked without waiting
  // and without moving the real pointer.
  QCoreApplication::sendEvent(map, &leave);
  EXPECT_EQ(map->focusedChannel(), std::nullopt);
  EXPECT_EQ(map->detailBox(), nullptr);
  // A tap on the other ring focuses it.
  QTest::mousePress(map, Qt::LeftButton, {}, map->mapLayout().pointOf(0)->toPoint());
  EXPECT_EQ(map->focusedChannel(), std::optional<int>(0));
}

TEST(MotionCard, DegreesReadSignedWithOneDecimal) {
  // A missing angle reads as a long dash. Zero takes a plus sign, and negatives take the
  // typographic minus, not the keyboard hyphen, so a comparison with "-3.1°" would fail.
  EXPECT_EQ(formatTiltDegrees(std::nullopt), QStringLiteral("—"));
  EXPECT_EQ(formatTiltDegrees(-3.14), QStringLiteral("−3.1°"));
  EXPECT_EQ(formatTiltDegrees(0.0), QStringLiteral("+0.0°"));
  EXPECT_EQ(formatTiltDegrees(12.06), QStringLiteral("+12.1°"));
}

TEST(MotionCard, SubtitleTellsTheImuStateAndWhetherTheHeadMoves) {
  ImuDeviceInfo absent;
  absent.status = ImuSensorStatus::absent;
  ImuDeviceInfo failed;
  failed.status = ImuSensorStatus::error;
  const ImuDeviceInfo ok;
  // No device information at all and a device that reports its sensor absent are separate cases
  // with separate texts.
  EXPECT_EQ(headMotionValues(nullptr, std::nullopt, en).subtitle, QStringLiteral("No IMU"));
  EXPECT_EQ(headMotionValues(nullptr, std::nullopt, ko).subtitle, QStringLiteral("IMU 없음"));
  EXPECT_EQ(headMotionValues(nullptr, absent, en).subtitle, QStringLiteral("IMU No sensor"));
  EXPECT_EQ(headMotionValues(nullptr, absent, ko).subtitle, QStringLiteral("IMU 센서 없음"));
  EXPECT_EQ(headMotionValues(nullptr, failed, en).subtitle, QStringLiteral("IMU Error"));

  EventStream<ImuPacket> packets;
  // The monitor listens to the stream from its construction, so it must exist before the first
  // emit. Being declared after the stream, it is also destroyed first.
  MotionMonitor monitor(packets);
  HeadMotionValues values = headMotionValues(&monitor, ok, en);
  EXPECT_EQ(values.subtitle, QString());
  EXPECT_EQ(values.motionTime, QStringLiteral("0.0%"));
  EXPECT_EQ(values.eventCount, QStringLiteral("0"));
  EXPECT_EQ(values.pitchDegrees, std::nullopt);

  // 21 of 54 samples in motion give 38.9%.
  packets.emit(testing::motionRunPacket(0, 21, 33));  // one closed episode of 21 in 54 samples
  values = headMotionValues(&monitor, ok, en);
  EXPECT_EQ(values.subtitle, QString());
  EXPECT_EQ(values.eventCount, QStringLiteral("1"));
  EXPECT_EQ(values.motionTime, QStringLiteral("38.9%"));
  EXPECT_TRUE(values.pitchDegrees.has_value());

  // Fifteen still samples are too few to close this episode, where the 33 of the first packet were
  // enough. The share counts received samples, not the gap in their numbers: 21 / (54 + 40) =
  // 22.3%.
  packets.emit(testing::motionRunPacket(100, 25, 15));  // open and announced: moving now
  values = headMotionValues(&monitor, ok, ko);
  EXPECT_EQ(values.subtitle, QStringLiteral("움직임 감지"));
  EXPECT_EQ(values.motionTime, QStringLiteral("22.3%"));  // the open episode is not counted yet

  HeadMotionCard card(en);
  card.setMotion(&monitor, ok);
  ASSERT_NE(card.card()->captionLine(), nullptr);
  EXPECT_EQ(card.card()->captionLine()->text(), QStringLiteral("Motion detected"));
  // With no device information the caption says so, even though the monitor still has an open
  // episode.
  card.setMotion(&monitor, std::nullopt);
  EXPECT_EQ(card.card()->captionLine()->text(), QStringLiteral("No IMU"));
}

// Counts the paint events a widget and everything inside it receive.
class PaintCounter : public QObject {
 public:
  // The filter goes on the widgets that exist now; children created later would not be counted, so
  // make the counter after the card is complete.
  explicit PaintCounter(QWidget* root) {
    root->installEventFilter(this);
    for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
  }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    // Returning false passes the event on, so the widget still paints as usual.
    return false;
  }
};

// Still samples with gravity leaning forward (x) by `forwardMilliG` and the rest on z.
ImuPacket leaningPacket(std::uint32_t first, int samples, int forwardMilliG) {
  ImuPacket packet = testing::motionRunPacket(first, 0, samples);
  // Keeps the total at 1000 milli-g, so the lean changes the direction of gravity and not its
  // size: 500 forward leaves sqrt(1000000 - 250000) = 866 on z, a lean of 30 degrees. The forward
  // part must stay within ±1000, or the root has no real value.
  const auto upright = std::sqrt(1e6 - static_cast<double>(forwardMilliG) * forwardMilliG);
  for (ImuSample& sample : packet.samples) {
    sample.accelX = static_cast<std::int16_t>(forwardMilliG);
    sample.accelZ = static_cast<std::int16_t>(std::lround(upright));
  }
  return packet;
}

// A shown motion card fed by a still, upright head, and its pitch readout.
class MotionCardOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    packets.emit(leaningPacket(0, 50, 0));
    card.resize(420, 220);
    card.setMotion(&monitor, ok);
    card.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&card));
    // Handles the paints still pending from the first show, so a counter installed by a test
    // starts from a settled card.
    QCoreApplication::processEvents();
    pitch = card.findChild<SmReadout*>(QStringLiteral("motion-pitch"));
    ASSERT_NE(pitch, nullptr);
  }

  // The order of these members matters: the monitor is built on the stream and the card is handed
  // the monitor, so destruction in reverse takes the card down first and the stream last.
  EventStream<ImuPacket> packets;
  MotionMonitor monitor{packets};
  const ImuDeviceInfo ok{};
  HeadMotionCard card{en};
  SmReadout* pitch = nullptr;
};

TEST_F(MotionCardOnScreen, ReadingsThatReadTheSameLeaveTheCardUnpainted) {
  const QString shownPitch = pitch->value();
  ASSERT_EQ(shownPitch, QStringLiteral("+0.0°"));
  PaintCounter counter(&card);

  // A lean of a thousandth of g moves the pitch by far less than the tenth of a degree shown.
  packets.emit(leaningPacket(50, 5, 1));
  // The raw reading must really have changed; otherwise an unpainted card would prove nothing
  // about comparing the shown texts.
  ASSERT_NE(headMotionValues(&monitor, ok, en).pitchDegrees, card.values().pitchDegrees);
  card.setMotion(&monitor, ok);
  // Widget updates are painted from the event loop, so without this call the count would be zero
  // even if a repaint had been requested.
  QCoreApplication::processEvents();
  EXPECT_EQ(counter.paints, 0);
  EXPECT_EQ(pitch->value(), shownPitch);

  // A real lean shows.
  packets.emit(leaningPacket(55, 200, 500));
  card.setMotion(&monitor, ok);
  QCoreApplication::processEvents();
  ASSERT_EQ(card.values().subtitle, QString());  // still, so the same card took it
  EXPECT_NE(pitch->value(), shownPitch);
  EXPECT_GT(counter.paints, 0);
}

// What a change inside the card painted, in the card's coordinates.
class PaintedArea : public QObject {
 public:
  explicit PaintedArea(QWidget* root) : root_(root) {
    root->installEventFilter(this);
    for (QWidget* child : root->findChildren<QWidget*>()) child->installEventFilter(this);
  }
  QRegion area;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      auto* widget = static_cast<QWidget*>(watched);
      // A paint event's region is in the coordinates of the widget that receives it. Shifting it
      // by the widget's place under root_ lets the regions of nested widgets be joined and
      // compared with one rectangle.
      area += static_cast<QPaintEvent*>(event)->region().translated(widget->mapTo(root_, QPoint()));
    }
    return false;
  }

 private:
  QWidget* root_;
};

TEST_F(MotionCardOnScreen, ANewTiltRepaintsInsideTheBodyAlone) {
  QWidget* body = pitch->parentWidget();
  const QRect bodyPlace(body->mapTo(&card, QPoint()), body->size());
  const QString shownPitch = pitch->value();
  PaintedArea painted(&card);

  packets.emit(leaningPacket(50, 200, 500));
  card.setMotion(&monitor, ok);
  QCoreApplication::processEvents();
  ASSERT_NE(pitch->value(), shownPitch);
  // An empty area would pass the check below by itself, so something must have been painted first.
  EXPECT_FALSE(painted.area.isEmpty());
  // Neither the card as a whole, nor its title row, nor its shadow.
  EXPECT_TRUE(painted.area.subtracted(bodyPlace).isEmpty());
}

TEST_F(MotionCardOnScreen, TheGaugeLaysItsKeptDialAsItWouldDrawIt) {
  auto* gauge = card.findChild<TiltGauge*>(QStringLiteral("tilt-gauge"));
  ASSERT_NE(gauge, nullptr);
  const QRect place(gauge->mapTo(&card, QPoint()), gauge->size());
  // Into an image the gauge lays the dial it keeps; into a pixmap it draws the dial afresh.
  const auto kept = [&] {
    // Both shots are brought to the same format before comparison, since images of different
    // formats don't compare equal. The fill is needed because a new QImage holds undefined pixels.
    QImage shot(card.size(), QImage::Format_ARGB32_Premultiplied);
    shot.fill(Qt::black);
    card.render(&shot);
    return shot.copy(place).convertToFormat(QImage::Format_ARGB32);
  };
  const auto drawn = [&] {
    return card.grab(place).toImage().convertToFormat(QImage::Format_ARGB32);
  };
  std::uint32_t first = 50;
  // The leans go to both sides and change by growing steps, so a dial kept from one angle and laid
  // wrongly at the next would differ from the one drawn afresh. Sample numbers run on from the 50
  // sent in SetUp.
  for (const int forwardMilliG : {0, 300, -450, 700, -900}) {
    SCOPED_TRACE(forwardMilliG);
    packets.emit(leaningPacket(first, 200, forwardMilliG));
    first += 200;
    card.setMotion(&monitor, ok);
    QCoreApplication::processEvents();
    const QImage a = kept();
    const QImage b = drawn();
    ASSERT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
  }
}

}  // namespace
}  // namespace sm

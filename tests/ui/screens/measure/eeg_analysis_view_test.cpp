// The analysis view: its range rules and sensor notes on hand-made snapshots, the heatmap's rows
// and decibel scale, and the whole view over a real analysis store fed with simulated signals
// (a 10 Hz alpha rhythm on O1 and O2, a flat channel), looked at in both languages, with the
// publication figure saved, refused by a failing disk, and outliving a closed view.
#include "ui/screens/measure/eeg_analysis_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>
#include <numbers>

#include "core/executor.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/known_folders.h"
#include "core/timestamps.h"
#include "features/eeg/model/eeg_electrode_position.h"
#include "support/manual_event_loop.h"
#include "support/power_loss_file_system.h"
#include "support/qt/qt_test_support.h"
#include "support/temp_dir.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/measure/eeg_band_power_card.h"
#include "ui/screens/measure/eeg_power_heatmap.h"
#include "ui/screens/measure/eeg_topography_panel.h"
#include "ui/theme/sm_theme.h"

namespace sm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Quality = EegSignalQualityStatus;
using Status = EegAnalysisStatus;

// Scans the default band list and returns a reference into it. An unknown key throws, so a
// misspelt key in a test fails there instead of quietly checking another band.
const EegFrequencyBand& bandOf(const char* key) {
  for (const auto& band : defaultEegFrequencyBands())
    if (band.key == key) return band;
  throw std::runtime_error(key);
}

// A hand-made published snapshot: every channel good with the given alpha percent per channel
// (other bands share the rest) and a falling spectrum scaled by the factor.
EegAnalysisSnapshot snapshotWith(double alphaBase, double spectrumScale,
                                 Status status = Status::stable) {
  EegAnalysisSnapshot snapshot;
  snapshot.status = status;
  snapshot.fillRatio = 1.0;
  // Zero-based channel indices, so 0 stands for CH1 and 7 for CH8.
  snapshot.activeChannelIndices = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int c = 0; c < kEegChannelCount; ++c) {
    auto& result = snapshot.channelResults[c];
    result.windowComplete = true;
    result.usedSegmentCount = 3;
    // Builds 211 bins of 0.5 Hz, from 0 to 105 Hz. Density is scale * (1 + c) / (1 + j): with
    // scale 1, CH1 starts at 1 and CH8 at 8. A larger scale moves all levels up by the same number
    // of decibels, which moves the spectrum range.
    for (int j = 0; j <= 210; ++j) {
      result.frequenciesHz.push_back(j * 0.5);
      result.powerSpectralDensity.push_back(spectrumScale * (1.0 + c) / (1.0 + j));
    }
    // Rises by 4 per channel, so base 10 gives 10 to 38 percent and base 70 gives 70 to 98. A base
    // above 72 would push CH8 past 100 and make the other bands negative.
    const double alpha = alphaBase + 4.0 * c;
    // The four remaining bands split what alpha leaves, so each channel sums to 100. With alpha at
    // 10 each gets 22.5. Beta therefore falls from CH1 to CH8 while alpha rises, which gives the
    // two bands different ranges.
    for (const auto& band : defaultEegFrequencyBands())
      result.bandValues.push_back({band, band.key == "alpha" ? alpha : (100 - alpha) / 4});
    snapshot.channelQuality[c].status = Quality::good;
  }
  return snapshot;
}

// Lists all bands but leaves each percentage empty and the spectra unfilled, so a band can be
// looked up and still has no value. Neither the topography nor the spectrum range can be derived
// from it.
EegAnalysisSnapshot warmingUp() {
  EegAnalysisSnapshot snapshot;
  snapshot.activeChannelIndices = {0, 1, 2, 3, 4, 5, 6, 7};
  for (auto& result : snapshot.channelResults)
    for (const auto& band : defaultEegFrequencyBands()) result.bandValues.push_back({band, {}});
  return snapshot;
}

// ---- Range rules -----------------------------------------------------------------------------

enum class Op {
  warm,
  snapshotA,
  snapshotB,
  lock,
  selectBeta,
  selectAlpha,
  equalConfig,
  otherConfig
};

// One sequence of steps and the state expected after it. The two range flags hold for topography
// and spectrum alike, because the test checks both against the same flag.
struct RangeCase {
  const char* name;
  std::vector<Op> ops;
  bool locked;
  bool autoPresent;
  bool lockedPresent;
  // Whether the shown topography range moves when a snapshot with other values arrives next.
  bool shownRangeMoves;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const RangeCase& c, std::ostream* out) {
  *out << c.name;
}

class EegAnalysisRangeTest : public ::testing::TestWithParam<RangeCase> {};

// Runs one step on the model. The snapshot is passed by reference because the snapshot steps
// replace it, and later steps such as the lock or a band change must work on the latest one.
void apply(EegAnalysisViewModel& model, Op op, EegAnalysisSnapshot& current) {
  // Puts Pz on CH7, where the default montage has O1, so the model has to treat it as a real
  // change.
  const auto otherConfig = EegChannelConfiguration::fromLabels(
      {{1, "Fp1"}, {2, "Fp2"}, {3, "C3"}, {4, "C4"}, {5, "P3"}, {6, "P4"}, {7, "Pz"}, {8, "O2"}});
  switch (op) {
    case Op::warm:
      current = warmingUp();
      model.recompute(current);
      break;
    case Op::snapshotA:
      current = snapshotWith(10, 1.0);
      model.recompute(current);
      break;
    case Op::snapshotB:
      // Alpha runs from 40 to 68 percent here and density is 50 times higher, about 17 dB, so both
      // ranges have a reason to move after snapshot A.
      current = snapshotWith(40, 50.0);
      model.recompute(current);
      break;
    case Op::lock:
      // This is a toggle: a second lock step in the same sequence unlocks.
      model.toggleScaleLock(current);
      break;
    case Op::selectBeta:
      EXPECT_TRUE(model.selectBand(bandOf("beta"), current));
      break;
    case Op::selectAlpha:
      model.selectBand(bandOf("alpha"), current);
      break;
    case Op::equalConfig:
      // False means the model saw no difference and left its ranges alone; the other configuration
      // below must return true.
      EXPECT_FALSE(model.changeInputs(false, EegChannelConfiguration::defaultMontage(), current));
      break;
    case Op::otherConfig:
      EXPECT_TRUE(model.changeInputs(false, otherConfig, current));
      break;
  }
}

TEST_P(EegAnalysisRangeTest, FollowsTheLockTheBandAndTheInputs) {
  const RangeCase& c = GetParam();
  EegAnalysisViewModel model(EegChannelConfiguration::defaultMontage());
  // Starting without values keeps the setup from creating a range, so any range checked later
  // comes from the listed steps.
  EegAnalysisSnapshot current = warmingUp();
  ASSERT_TRUE(model.setL10n(AppL10n::of(AppLanguage::en), current));
  for (const Op op : c.ops) apply(model, op, current);
  EXPECT_EQ(model.scaleLocked(), c.locked);
  EXPECT_EQ(model.autoTopographyRange().has_value(), c.autoPresent);
  EXPECT_EQ(model.autoPsdRange().has_value(), c.autoPresent);
  EXPECT_EQ(model.lockedTopographyRange().has_value(), c.lockedPresent);
  EXPECT_EQ(model.lockedPsdRange().has_value(), c.lockedPresent);
  // The range in use is the frozen one while locked and the automatic one otherwise. It may be
  // empty in either state.
  EXPECT_EQ(model.activeTopographyRange().has_value(), c.locked ? c.lockedPresent : c.autoPresent);

  const auto shownBefore = model.activeTopographyRange();
  const auto psdBefore = model.activePsdRange();
  const auto autoBefore = model.autoTopographyRange();
  // Alpha from 70 to 98 percent and a density scale of 2000 lie far from both earlier snapshots,
  // so a range that isn't frozen has to change.
  model.recompute(snapshotWith(70, 2000.0));
  // Going from no range to a first range also counts as a move. That is why the cases that end
  // without a range expect true here, even the locked one.
  EXPECT_EQ(model.activeTopographyRange() != shownBefore, c.shownRangeMoves);
  EXPECT_EQ(model.activePsdRange() != psdBefore, c.shownRangeMoves);
  if (c.locked) {
    EXPECT_EQ(model.autoTopographyRange(), autoBefore) << "auto ranges stand still";
  }
}

// After the steps come locked, automatic range present, frozen range present, and shown range
// moves. If the lock is set before any value exists, the first values go straight into the frozen
// range and the automatic one stays empty. A new band or configuration under lock drops the old
// ranges and freezes new ones from the current snapshot at once, hence false then true in those
// rows.
INSTANTIATE_TEST_SUITE_P(
    Cases, EegAnalysisRangeTest,
    ::testing::Values(
        RangeCase{"WarmingUpHasNoRange", {Op::warm}, false, false, false, true},
        RangeCase{"AutoRangesAdapt", {Op::snapshotA}, false, true, false, true},
        RangeCase{"LockFreezesTheAutoRanges", {Op::snapshotA, Op::lock}, true, true, true, false},
        RangeCase{"LockBeforeAnyRangeFreezesTheFirstValues",
                  {Op::warm, Op::lock, Op::snapshotA},
                  true,
                  false,
                  true,
                  false},
        RangeCase{"LockBeforeAnyValueStaysEmpty", {Op::warm, Op::lock}, true, false, false, true},
        RangeCase{"UnlockClearsTheFrozenRanges",
                  {Op::snapshotA, Op::lock, Op::snapshotB, Op::lock},
                  false,
                  true,
                  false,
                  true},
        RangeCase{"BandChangeWhileLockedFreezesTheNewBandsFirstRanges",
                  {Op::snapshotA, Op::lock, Op::selectBeta},
                  true,
                  false,
                  true,
                  false},
        RangeCase{"SameBandChangesNothing",
                  {Op::snapshotA, Op::lock, Op::selectAlpha},
                  true,
                  true,
                  true,
                  false},
        RangeCase{"EqualConfigurationKeepsTheRanges",
                  {Op::snapshotA, Op::lock, Op::equalConfig},
                  true,
                  true,
                  true,
                  false},
        RangeCase{"OtherConfigurationClearsTheRanges",
                  {Op::snapshotA, Op::lock, Op::otherConfig},
                  true,
                  false,
                  true,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

// Proves that snapshots arriving under lock don't advance the automatic ranges in secret. The
// expected value is rebuilt with the same resolver functions, starting from the range saved before
// the lock and applying snapshot B exactly once.
TEST(EegAnalysisRangeResumeTest, UnlockedAutoRangesResumeFromWhereTheLockFoundThem) {
  EegAnalysisViewModel model(EegChannelConfiguration::defaultMontage());
  const auto a = snapshotWith(10, 1.0);
  const auto b = snapshotWith(40, 50.0);
  model.setL10n(AppL10n::of(AppLanguage::en), a);
  // Taken before the lock; setting the language has already computed the first ranges from
  // snapshot A.
  const auto atLock = model.autoTopographyRange();
  const auto psdAtLock = model.autoPsdRange();
  model.toggleScaleLock(a);
  model.recompute(b);
  // Sent twice on purpose: if the automatic range moved under lock, it would be several steps
  // ahead by the time of the unlock and the comparison would fail.
  model.recompute(b);
  model.toggleScaleLock(b);  // unlock: one step from the range the lock found
  std::vector<double> values;
  // Only valid sensors are visited, so each value can be dereferenced.
  for (const auto& sensor : model.result()->validSensors()) values.push_back(*sensor.value);
  EXPECT_EQ(model.autoTopographyRange(), resolveStableEegTopographyColorRange(atLock, values));
  EXPECT_EQ(model.autoPsdRange(),
            resolveStableEegPsdColorRange(psdAtLock, model.psd()->usableDensityDb()));
}

// ---- Sensor notes ----------------------------------------------------------------------------

struct NoteCase {
  const char* name;
  Status status;
  Quality quality;
  bool hasValue;
  AppLanguage language;
  const char* note;  // null: none
  bool bad;
};

void PrintTo(const NoteCase& c, std::ostream* out) {
  *out << c.name;
}

class EegAnalysisNoteTest : public ::testing::TestWithParam<NoteCase> {};

// Changes CH7 alone and asks for its sensor input. A case may carry several problems at once, and
// the expected note shows which one wins.
TEST_P(EegAnalysisNoteTest, FirstApplyingNoteWins) {
  const NoteCase& c = GetParam();
  auto snapshot = snapshotWith(20, 1.0, c.status);
  snapshot.channelQuality[6].status = c.quality;
  // Index 2 is alpha, since the default bands run delta, theta, alpha, beta, gamma. The entry
  // stays in the list and loses only its value.
  if (!c.hasValue) snapshot.channelResults[6].bandValues[2].relativePercent.reset();
  const auto input = eegAnalysisSensorInput(snapshot, 6, EegElectrodePosition::o1, bandOf("alpha"),
                                            AppL10n::of(c.language));
  EXPECT_EQ(input.isBad, c.bad);
  if (c.note == nullptr) {
    // The streamed operand is evaluated only if the expectation fails, which is exactly when the
    // optional holds a reason, so the dereference never meets an empty one.
    EXPECT_FALSE(input.exclusionReason.has_value()) << *input.exclusionReason;
    // Index 6 with base 20 gives 20 + 4 * 6 = 44 percent: a good channel passes its value through
    // unchanged.
    EXPECT_DOUBLE_EQ(*input.value, 20 + 4.0 * 6);
  } else {
    // The fallback text turns a missing reason into a readable mismatch instead of a read of an
    // empty optional.
    EXPECT_EQ(input.exclusionReason.value_or("<none>"), c.note);
  }
}

// The order of precedence is analysis error, stale data, missing value, then signal quality. The
// first row has an error, a detached electrode and no value together, and only the error is named.
// A missing value gives the same note while warming up as when stable, but it marks the sensor bad
// only in the stable case.
INSTANTIATE_TEST_SUITE_P(
    Cases, EegAnalysisNoteTest,
    ::testing::Values(NoteCase{"ErrorBeatsEverything", Status::error, Quality::detached, false,
                               AppLanguage::en, "Analysis error", true},
                      NoteCase{"StaleBeatsMissingValue", Status::stale, Quality::good, false,
                               AppLanguage::en, "Recent data is delayed; the result is out of date",
                               true},
                      NoteCase{"MissingValueBeatsQuality", Status::stable, Quality::flatline, false,
                               AppLanguage::en, "Band analysis pending", true},
                      NoteCase{"WarmingUpWithoutValue", Status::warmingUp, Quality::good, false,
                               AppLanguage::en, "Band analysis pending", false},
                      NoteCase{"PoorQuality", Status::provisional, Quality::excessiveNoise, true,
                               AppLanguage::en, "Signal quality: Weak", true},
                      NoteCase{"PoorQualityKorean", Status::stable, Quality::packetGap, true,
                               AppLanguage::ko, "신호 품질: 패킷 누락", true},
                      NoteCase{"StaleKorean", Status::stale, Quality::good, true, AppLanguage::ko,
                               "최근 데이터가 지연되어 결과가 오래되었습니다", true},
                      NoteCase{"GoodChannelHasNone", Status::provisional, Quality::good, true,
                               AppLanguage::en, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Joining the options into one string checks their order as well as their text. Other tests lean
// on that order, by indexing alpha as 2 and by pressing Down once to get from alpha to beta.
TEST(EegAnalysisBandOptionTest, OptionsReadLabelAndLimits) {
  QStringList options;
  for (const auto& band : defaultEegFrequencyBands()) options << eegAnalysisBandOptionText(band);
  EXPECT_EQ(options.join(QStringLiteral(" | ")),
            QStringLiteral("Delta 0.5~4 Hz | Theta 4~8 Hz | Alpha 8~13 Hz | Beta 13~30 Hz | "
                           "Gamma 30~45 Hz"));
}

// ---- Heatmap rows and scale ------------------------------------------------------------------

TEST(EegPsdHeatmapTest, RowsKeepTheShownBinsAndSayWhyTheyAreUnusable) {
  auto snapshot = snapshotWith(20, 1.0);
  auto& first = snapshot.channelResults[0];
  // Both limits of the shown span, 0.5 and 100 Hz, are inclusive: 0.25, 100.5 and the NaN
  // frequency are dropped together with their densities, leaving four bins.
  first.frequenciesHz = {0.25, 0.5, 1.0, 2.0, 100.0, 100.5, std::nan("")};
  // Decibels are 10 * log10(density), so 10 gives 10 dB and 100 gives 20 dB. Zero and negative
  // densities have no logarithm; their bins stay in the row as empty values so that frequencies
  // and levels keep lining up.
  first.powerSpectralDensity = {1.0, 10.0, 0.0, -1.0, 100.0, 1.0, 1.0};
  auto& allEmpty = snapshot.channelResults[1];
  // Quality is good here but no bin has a usable level, so the row is reported as pending and not
  // as a signal problem.
  allEmpty.frequenciesHz = {1.0, 2.0};
  allEmpty.powerSpectralDensity = {0.0, std::nan("")};
  snapshot.channelQuality[2].status = Quality::detached;
  // Deliberately out of order: the rows must still come out as CH1, CH2, CH3, CH8. Index 5 has no
  // configured electrode and is skipped, which leaves four rows.
  snapshot.activeChannelIndices = {7, 2, 1, 0, 5};  // CH6 is not configured below
  const auto configuration =
      EegChannelConfiguration::fromLabels({{1, "Fp1"}, {2, "Fp2"}, {3, "C3"}, {8, "O2"}});
  const auto data = buildEegPsdHeatmapData(configuration, AppL10n::of(AppLanguage::en), snapshot);
  ASSERT_EQ(data->rows.size(), 4u);
  EXPECT_EQ(data->rows[0].channelLabel, "CH1");
  EXPECT_EQ(data->rows[3].capLabel, "O2");
  EXPECT_EQ(data->rows[0].frequenciesHz, (std::vector<double>{0.5, 1.0, 2.0, 100.0}));
  EXPECT_EQ(data->rows[0].densityDb,
            (std::vector<std::optional<double>>{10.0, std::nullopt, std::nullopt, 20.0}));
  EXPECT_TRUE(data->rows[0].usable);
  EXPECT_FALSE(data->rows[1].usable);
  EXPECT_EQ(data->rows[1].unavailableReason, QStringLiteral("Analysis pending"));
  EXPECT_EQ(data->rows[2].unavailableReason, QStringLiteral("Not attached"));
  // One usable row is enough, even with CH2 and CH3 unusable.
  EXPECT_TRUE(data->hasUsableData());

  snapshot.activeChannelIndices = {4, 5};  // none configured: every configured channel
  // Stale status overrides the rows' own state: CH1 had usable levels above, yet now it is
  // reported as delayed and no row counts as usable.
  snapshot.status = Status::stale;
  const auto fallback =
      buildEegPsdHeatmapData(configuration, AppL10n::of(AppLanguage::ko), snapshot);
  ASSERT_EQ(fallback->rows.size(), 4u);
  EXPECT_EQ(fallback->rows[3].channelLabel, "CH8");
  EXPECT_EQ(fallback->rows[0].unavailableReason, QStringLiteral("데이터 지연"));
  EXPECT_FALSE(fallback->hasUsableData());
}

// An end that must move outwards jumps to its target at once, so no value falls outside the scale.
// An end that could move inwards covers only a tenth of the distance, which keeps the colours from
// flickering between updates.
TEST(EegPsdHeatmapTest, StableRangeWidensAtOnceAndNarrowsATenth) {
  struct Case {
    const char* name;
    std::optional<EegPsdColorRange> previous;
    std::vector<double> values;
    std::optional<EegPsdColorRange> expected;
  };
  // A narrow spread is widened to 20 dB around its centre, so -10 gives -20 to 0. In the second
  // case -40 asks for -50 to -30: the lower end drops from -20 to -50 at once, while the upper
  // goes from 0 a tenth of the way to -30 and stops at -3. In the wide case the padding is 4
  // percent of the 90 dB between the percentiles.
  const Case cases[] = {
      {"CentredOnASingleLevel", std::nullopt, {-10, -10, -10}, EegPsdColorRange{-20, 0}},
      {"LowerEndFallsAtOnceUpperMovesATenth",
       EegPsdColorRange{-20, 0},
       {-40},
       EegPsdColorRange{-50, -3}},
      {"BothEndsNarrowATenth", EegPsdColorRange{-30, 10}, {-10}, EegPsdColorRange{-29, 9}},
      // P5 = 5 and P95 = 95, padded by 3.6 on each side.
      {"PaddedWhenWide", std::nullopt, {0, 50, 100}, EegPsdColorRange{1.4, 98.6}},
      {"NoFiniteValueKeepsThePrevious",
       EegPsdColorRange{-5, 30},
       {std::nan("")},
       EegPsdColorRange{-5, 30}},
      {"NoValueAndNoPrevious", std::nullopt, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto range = resolveStableEegPsdColorRange(c.previous, c.values);
    // Must come before the dereferences below. A mismatch ends the whole test, so later cases
    // don't run.
    ASSERT_EQ(range.has_value(), c.expected.has_value()) << c.name;
    if (!range) continue;
    EXPECT_NEAR(range->minimumDb, c.expected->minimumDb, 1e-9) << c.name;
    EXPECT_NEAR(range->maximumDb, c.expected->maximumDb, 1e-9) << c.name;
  }
}

// Seven stops make six equal steps: 0.5 * 6 = 3 lands exactly on the fourth stop, and 0.25 * 6 =
// 1.5 lies between two. Input below zero is clamped to the first colour.
TEST(EegPsdHeatmapTest, RampRunsThroughItsSevenStops) {
  EXPECT_EQ(eegPowerRampColor(0.5), QColor(0x3F, 0xA3, 0xB6));
  EXPECT_EQ(eegPowerRampColor(-2), QColor(0xEE, 0xF1, 0xF7));
  EXPECT_EQ(eegPowerRampColor(1), QColor(0x24, 0x30, 0x6B));
  EXPECT_EQ(eegPowerRampColor(0.25), QColor(0x94, 0xD6, 0xCA));  // halfway, stops 1 and 2
}

// The side is 72 percent of the shorter edge. For 400 x 200 that is 144, centred at x = 200 and y
// = 100 + 5, so the square starts at 200 - 72 = 128 and 105 - 72 = 33.
TEST(EegTopographyPanelTest, HeadIsSizedFromTheShortSideAndSitsFiveBelowTheCentre) {
  EXPECT_EQ(eegTopographyHeadSquare(QSizeF(400, 200)), QRectF(128, 33, 144, 144));
  EXPECT_EQ(eegTopographyHeadSquare(QSizeF(100, 300)), QRectF(14, 119, 72, 72));
}

// ---- The view over a live analysis store -----------------------------------------------------

enum class Signal { alpha, flat };

// Eight channels at 250 samples per second: a strong 10 Hz rhythm on O1 and O2 (CH7, CH8) over
// a mixture elsewhere; a flat channel holds a constant level.
OpenBciSample simulatedSample(long long n, int flatChannel) {
  OpenBciSample s;
  // Wraps to 0 after 255, while the device index below keeps counting.
  s.sampleNumber = static_cast<int>(n & 0xFF);
  s.deviceSampleIndex = static_cast<std::uint32_t>(n);
  EegChannelValues raw{};
  // Time comes from the running sample number, so the waves continue without a jump from one batch
  // to the next.
  const double t = static_cast<double>(n) / 250.0;
  auto wave = [t](double hz, double microvolts, double phase) {
    return microvolts * std::sin(2.0 * std::numbers::pi * hz * t + phase);
  };
  for (int c = 0; c < 8; ++c) {
    const bool posterior = c >= 6;
    // One sine falls in each default band: 2, 6, 10, 21 and 37 Hz. Power goes with amplitude
    // squared, so the other four add up to 49 + 36 + 25 + 4 = 114. Alpha adds 900 at the back,
    // roughly 89 percent of the total, and 9 elsewhere, roughly 7 percent.
    double v = wave(10.0, posterior ? 30.0 : 3.0, c) + wave(6.0, 7.0, 0.3 * c) +
               wave(21.0, 6.0, 0.7 * c) + wave(2.0, 5.0, 0.1 * c) + wave(37.0, 2.0, c);
    if (c == flatChannel) v = 0.0;
    s.eegMicrovolts[c] = v;
    // The raw level carries an offset of 1000, and the counts are derived from it, so a flat
    // channel is 0 in the first field but constant and non-zero in the raw ones.
    raw[c] = 1000.0 + v;
    s.eegCounts[c] = static_cast<std::int32_t>(std::lround(raw[c] / 0.02235174));
  }
  s.eegRawMicrovolts = raw;
  return s;
}

// Owns the signal source, the store and a window holding the view. Tests open a view, stream
// samples into the source and call settle before reading results, since work is delivered through
// the manual loop and Qt's event queue.
class MeasureAnalysisViewTest : public ::testing::Test {
 protected:
  MeasureAnalysisViewTest() {
    // The executors and known folders are process-wide, so they are replaced before the store is
    // created and reset in the destructor to keep tests apart.
    Executors::setBackground(std::make_shared<InlineExecutor>());
    Executors::setIo(std::make_shared<InlineExecutor>());
    KnownFolders::install(std::make_shared<FixedKnownFolders>(dir_.path()));
    store_ = EegAnalysisStore::create(batches_, EegWelchProfile(250.0));
  }
  ~MeasureAnalysisViewTest() override {
    // The window goes first because its view uses the store; the store is then disposed while the
    // executors are still in place.
    window_.reset();
    store_->dispose();
    KnownFolders::install(nullptr);
    Executors::setIo(nullptr);
    Executors::setBackground(nullptr);
  }

  MeasureAnalysisView* open(AppLanguage language, QSize size = {1180, 560}) {
    // Replacing the window also destroys the previous view, so a test can open once per language.
    // The store and the sample counter carry on, and pointers found in the old window become
    // invalid.
    window_ = std::make_unique<QWidget>();
    applySmTheme(window_.get());
    setViewLanguage(window_.get(), language);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(16, 16, 16, 16);
    // The window owns the view as its Qt parent; view_ is only a borrowed pointer.
    view_ = new MeasureAnalysisView(
        store_, EegChannelConfiguration::defaultMontage(), [this] { ++closes_; }, window_.get());
    // A fixed clock makes the file names predictable: this instant becomes 20240305T140709042Z.
    view_->setExportClock([] { return *parseIsoTime("2024-03-05T14:07:09.042Z"); });
    layout->addWidget(view_);
    window_->resize(size);
    window_->show();
    settle();
    return view_;
  }

  // Nine seconds of signal in batches of 25 samples, one tenth of a second apart.
  void stream(int flatChannel = -1) {
    // 90 batches of 25 make 2250 samples, which is 9 seconds at 250 per second.
    for (int i = 0; i < 90; ++i) {
      EegSampleBatch batch;
      // Each call begins a new segment, although sample numbering continues from the previous
      // call.
      batch.startsNewSegment = i == 0;
      for (int k = 0; k < 25; ++k) batch.samples.push_back(simulatedSample(next_++, flatChannel));
      batches_.emit(batch);
      // 25 samples last 100 ms, so the manual loop's time keeps pace with the signal's.
      loop_.advanceBy(100ms);
    }
    settle();
  }
  // Drains the manual loop first, because its tasks may post Qt events. Deferred deletions are
  // sent explicitly, since processEvents doesn't deliver them outside a running Qt event loop, and
  // the last pass handles whatever the deletions caused.
  void settle() {
    loop_.runUntilIdle();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
  }
  template <class T = QWidget>
  T* find(const QString& name) const {
    return window_->findChild<T*>(name);
  }
  // A failed ASSERT returns only from this helper, so the calling test goes on to its next line.
  // Checking for an action first tells a disabled button apart from a click that had no effect.
  void clickExport() {
    auto* button = find<SmButton>(QStringLiteral("analysis-export"));
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(button->hasAction());
    QTest::mouseClick(button, Qt::LeftButton);
  }
  fs::path figures() const { return dir_.path() / "Documents" / "Sermelique" / "EEG" / "figures"; }
  // Lists whatever is in the folder, temporary files included, so an empty result also rules out
  // leftovers. The folder may not exist before the first export, and the names are sorted because
  // directory order is unspecified.
  std::vector<std::string> figureFiles() const {
    std::vector<std::string> names;
    if (!fs::exists(figures())) return names;
    for (const auto& entry : fs::directory_iterator(figures()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The canvas colour at a top-view point.
  QColor colourAt(double x, double y) const {
    // Coordinates run from -1 to 1 across the head square, with y pointing to the front. Widget y
    // grows downwards, hence the minus sign. On a 400 x 200 canvas the centre is (200, 105) and
    // the half side 72, so y = 0.75 is read at 105 - 54 = 51.
    auto* canvas = find(QStringLiteral("measure-topography-canvas"));
    const QImage image = canvas->grab().toImage();
    const QRectF head = eegTopographyHeadSquare(canvas->size());
    const QPointF p(head.center().x() + x * head.width() / 2,
                    head.center().y() - y * head.height() / 2);
    // The grabbed image is in device pixels, so on a scaled display the logical point has to be
    // multiplied by the ratio.
    const double ratio = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(p.x() * ratio), static_cast<int>(p.y() * ratio));
  }

  testing::ManualEventLoop loop_;
  testing::TempDir dir_;
  EventStream<EegSampleBatch> batches_;
  std::shared_ptr<EegAnalysisStore> store_;
  std::unique_ptr<QWidget> window_;
  MeasureAnalysisView* view_ = nullptr;
  long long next_ = 0;
  int closes_ = 0;
};

TEST_F(MeasureAnalysisViewTest, BeforeTheFirstResultEverythingIsPendingAndExportIsOff) {
  open(AppLanguage::en);
  const auto& result = view_->model().result();
  ASSERT_NE(result, nullptr);
  EXPECT_FALSE(result->grid.has_value());
  for (const auto& sensor : result->sensors)
    EXPECT_EQ(sensor.exclusionReason.value_or(""), "Band analysis pending");
  EXPECT_FALSE(view_->topographyCaption().isEmpty());
  // No quality verdict yet: the rows say so.
  EXPECT_EQ(view_->heatmapCaption(), QStringLiteral("Waiting"));
  EXPECT_FALSE(find<SmButton>(QStringLiteral("analysis-export"))->hasAction());
  QTest::mouseClick(find(QStringLiteral("analysis-close")), Qt::LeftButton);
  // Closing is left to the owner: the view only calls its callback, and the window is still there
  // for the screenshot.
  EXPECT_EQ(closes_, 1);
  testing::saveScreenshot(window_.get(), QStringLiteral("measure-analysis-pending-en"));
}

TEST_F(MeasureAnalysisViewTest, AlphaOnTheOccipitalSitesIsAPosteriorHotSpot) {
  for (const AppLanguage language : {AppLanguage::en, AppLanguage::ko}) {
    open(language);
    stream();
    const auto& result = view_->model().result();
    ASSERT_TRUE(result->grid.has_value());
    // Starting from zero makes the comparison below fail if O1 is missing from the sensors.
    double o1 = 0, fp1 = 0;
    for (const auto& sensor : result->sensors) {
      if (sensor.position == EegElectrodePosition::o1) o1 = *sensor.value;
      if (sensor.position == EegElectrodePosition::fp1) fp1 = *sensor.value;
    }
    // The simulated shares are near 89 and 7 percent, so a factor of two leaves ample room for
    // spectral leakage.
    EXPECT_GT(o1, 2 * fp1);
    // The ramp darkens towards its maximum: the back of the head is darker than the front.
    const QColor back = colourAt(0.0, -0.75);
    const QColor front = colourAt(0.0, 0.75);
    // Lightness runs from 0 to 255; the margin of 40 demands a clearly visible difference.
    EXPECT_LT(back.lightness() + 40, front.lightness());
    const bool korean = language == AppLanguage::ko;
    EXPECT_EQ(view_->topographyCaption(),
              korean ? QStringLiteral("전극 8개") : QStringLiteral("8 electrodes"));
    EXPECT_EQ(view_->heatmapCaption(), korean ? QStringLiteral("강조: Alpha 구간")
                                              : QStringLiteral("Highlight: Alpha band"));
    testing::saveScreenshot(window_.get(),
                            QStringLiteral("measure-analysis-alpha-") + (korean ? "ko" : "en"));
  }
}

TEST_F(MeasureAnalysisViewTest, AFlatChannelIsCrossedInTheMapAndHatchedInTheHeatmap) {
  for (const AppLanguage language : {AppLanguage::en, AppLanguage::ko}) {
    open(language, {900, 820});  // phone width: the cards stack
    stream(2);                   // CH3, C3
    const bool korean = language == AppLanguage::ko;
    const auto& result = view_->model().result();
    ASSERT_TRUE(result->grid.has_value());
    const auto excluded = result->excludedSensors();
    ASSERT_EQ(excluded.size(), 1u);
    EXPECT_EQ(excluded[0].position, EegElectrodePosition::c3);
    // A flat line has no band power at all: the missing value is named before the quality.
    EXPECT_EQ(excluded[0].exclusionReason.value_or(""),
              korean ? "밴드 분석 준비 중" : "Band analysis pending");
    // All eight channels are configured, so row 2 is CH3. The heatmap names the quality of this
    // channel where the map names its missing value, so the two reasons differ on purpose.
    const auto& row = view_->model().psd()->rows[2];
    EXPECT_FALSE(row.usable);
    EXPECT_EQ(row.unavailableReason,
              korean ? QStringLiteral("부착 안됨") : QStringLiteral("Not attached"));
    // With a sensor excluded, the caption lists its site in place of the electrode count.
    EXPECT_EQ(view_->topographyCaption(),
              korean ? QStringLiteral("제외 C3") : QStringLiteral("Excluded C3"));
    EXPECT_EQ(view_->heatmapCaption(), korean
                                           ? QStringLiteral("강조: Alpha 구간 · 제외 C3")
                                           : QStringLiteral("Highlight: Alpha band · Excluded C3"));
    testing::saveScreenshot(window_.get(),
                            QStringLiteral("measure-analysis-flat-") + (korean ? "ko" : "en"));
  }
}

TEST_F(MeasureAnalysisViewTest, LabelsToggleOnlyRepaintsAndTheBandChoiceRecomputes) {
  open(AppLanguage::en);
  stream();
  // Copies the pointer instead of binding a reference, so the comparisons below can tell whether
  // the model replaced its result object.
  const auto result = view_->model().result();
  auto* canvas = find<EegTopographyCanvas>(QStringLiteral("measure-topography-canvas"));
  QTest::mouseClick(find(QStringLiteral("analysis-sensor-labels")), Qt::LeftButton);
  EXPECT_FALSE(canvas->showsLabels());
  EXPECT_EQ(view_->model().result(), result) << "nothing is recomputed";

  auto* choice = find<MeasureDropdownView>(QStringLiteral("analysis-band"));
  QTest::mouseClick(choice->face(), Qt::LeftButton);
  ASSERT_NE(choice->openMenu(), nullptr);
  QTest::keyClick(choice->openMenu(), Qt::Key_Down);  // from alpha to beta
  QTest::keyClick(choice->openMenu(), Qt::Key_Return);
  EXPECT_EQ(view_->model().band().key, "beta");
  EXPECT_NE(view_->model().result(), result);
  EXPECT_EQ(view_->heatmapCaption(), QStringLiteral("Highlight: Beta band"));
  settle();
  testing::saveScreenshot(window_.get(), QStringLiteral("measure-analysis-beta-nolabels-en"));
}

TEST_F(MeasureAnalysisViewTest, ExportWritesTheFigureAndItsDescription) {
  open(AppLanguage::en);
  stream();
  clickExport();
  // Checked before settle: the export finishes only once the loop runs, so the busy state and the
  // changed button label can be observed here.
  EXPECT_TRUE(view_->isExporting());
  EXPECT_NE(find<SmButton>(QStringLiteral("analysis-export"))->options().label,
            QStringLiteral("Save publication PNG"));
  settle();
  EXPECT_FALSE(view_->isExporting());
  const fs::path png = figures() / "eeg_topography_alpha_20240305T140709042Z.png";
  EXPECT_EQ(view_->lastMessage(),
            QStringLiteral("Saved the publication PNG and reproducibility metadata. ") +
                QString::fromStdString(png.string()));
  const QImage image(QString::fromStdString(png.string()));
  EXPECT_EQ(image.size(), QSize(2400, 2400));
  EXPECT_EQ(image.pixelColor(5, 5), QColor(Qt::white));
  const Json metadata =
      *parseJson(readFileBytes(figures() / "eeg_topography_alpha_20240305T140709042Z.json"));
  EXPECT_EQ(metadata["sensors"]["usedCount"], 8);
  // The saved figure must use the same scale as the map on screen, so its minimum is compared with
  // the range in use.
  EXPECT_EQ(metadata["colorRange"]["minimum"].get<double>(),
            view_->model().activeTopographyRange()->minimum());
  testing::saveScreenshotImage(
      image.scaled(800, 800, Qt::KeepAspectRatio, Qt::SmoothTransformation),
      QStringLiteral("measure-analysis-publication-figure"));

  // The fixed clock yields the same base name again. The second export must take the suffix _2 and
  // not overwrite the first, which makes two PNG and JSON pairs, four files.
  clickExport();  // the same millisecond
  settle();
  EXPECT_TRUE(fs::exists(figures() / "eeg_topography_alpha_20240305T140709042Z_2.png"));
  EXPECT_EQ(figureFiles().size(), 4u);
}

TEST_F(MeasureAnalysisViewTest, AFailedWriteLeavesNoFileAndSaysSo) {
  open(AppLanguage::en);
  stream();
  auto files = std::make_shared<testing::PowerLossFileSystem>(dir_.path());
  // Fails only writes to the temporary JSON file. The PNG meets no fault of its own, so the empty
  // folder checked below shows that the pair is kept or dropped as a whole.
  files->setFaultRule([](const testing::FileEvent& event) -> std::optional<testing::FileFault> {
    if (event.kind != testing::FileEvent::Kind::write ||
        !event.path.string().ends_with(".json.tmp"))
      return std::nullopt;
    return testing::FileFault{28, 10};
  });
  testing::ScopedFileSystem installed(files);
  clickExport();
  settle();
  // Only the start is compared, as the rest of the message holds the details of the error.
  EXPECT_TRUE(view_->lastMessage().startsWith(
      QStringLiteral("Could not save the publication figure. FileSystemException")))
      << view_->lastMessage().toStdString();
  EXPECT_EQ(figureFiles(), std::vector<std::string>{});
  // A failure must also end the busy state and give the button its action back, so the user can
  // try again.
  EXPECT_FALSE(view_->isExporting());
  EXPECT_TRUE(find<SmButton>(QStringLiteral("analysis-export"))->hasAction());
}

TEST_F(MeasureAnalysisViewTest, AClosedViewStillFinishesItsExportWithoutAMessage) {
  open(AppLanguage::en);
  stream();
  clickExport();
  // Deleted while the export is still pending. Qt removes the child from its parent, so the window
  // won't delete it a second time; the pointer is cleared because nothing may use it after this.
  delete view_;
  view_ = nullptr;
  settle();
  // One PNG and its JSON: the export doesn't depend on the view staying alive.
  EXPECT_EQ(figureFiles().size(), 2u);
}

}  // namespace
}  // namespace sm

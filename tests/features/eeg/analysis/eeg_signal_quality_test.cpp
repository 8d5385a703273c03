/*
 * Checks the classification of EEG windows and the common reference built from the resulting
 * channel qualities, using synthetic signals at 250 samples per second. The helpers build a window
 * as microvolts with matching ADC counts, and `classify` sends both through the shared analyzer
 * and keeps only the status. Further tests hold the spectral sums to identical bits across summing
 * methods and threads, since callers may get their answer from either. The reference tests start
 * from hand-made qualities or channel lists instead of analysed windows, so they don't depend on
 * the classification thresholds.
 */
#include "features/eeg/analysis/eeg_signal_quality.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "features/eeg/analysis/eeg_common_reference_selection.h"
#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {
namespace {

using S = EegSignalQualityStatus;

// The two vectors run in parallel, one entry per sample. They are kept separate so that a test can
// change a raw count without moving the microvolt value beside it.
struct Window {
  std::vector<double> microvolts;
  std::vector<std::int32_t> counts;
};

// n samples of a 10 microvolt, 10 Hz sine on an offset, plus what `extra` adds at sample i.
Window window(int n, double offset = 1000.0, std::function<double(int)> extra = nullptr) {
  Window w;
  for (int i = 0; i < n; ++i) {
    double v = offset + 10.0 * std::sin(2.0 * std::numbers::pi * 10.0 * i / 250.0);
    if (extra) v += extra(i);
    w.microvolts.push_back(v);
    // The cast truncates toward zero: 1000 microvolts / 0.02235174 is 44739.2 and becomes 44739.
    // The -170000 offset case lands near -7.6 million counts, still short of the 8210350 clipping
    // magnitude, so it reaches the offset check.
    w.counts.push_back(static_cast<std::int32_t>(v / 0.02235174));
  }
  return w;
}

std::function<double(int)> tone(double frequencyHz, double rms) {
  return [=](int i) {
    return rms * std::sqrt(2.0) * std::sin(2.0 * std::numbers::pi * frequencyHz * i / 250.0);
  };
}

// With the defaults the window is fresh and unbroken, so the samples alone decide the status.
S classify(const Window& w, Micros age = Micros(0), bool broken = false) {
  return EegSignalQualityAnalyzer::instance().analyze(age, broken, w.microvolts, w.counts).status;
}

// Takes the window by value, so the shared `clean` window stays as it was. Only the count changes,
// which means a clipping result here can't come from the microvolts.
Window withCount(Window w, std::size_t at, std::int32_t count) {
  w.counts[at] = count;
  return w;
}

// Several cases carry more than one fault to pin which one wins. The empty window is also old and
// broken yet must be waiting, the stale one also has a clipping count and a break, and the
// 20-sample windows show that clipping is reported even below the 125-sample minimum.
TEST(EegSignalQualityTest, ClassifiesInTheStatedOrder) {
  const Window clean = window(250);
  Window flat;
  flat.microvolts.assign(250, -321.0);
  flat.counts.assign(250, -14361);
  // A rise of 24 microvolts per sample at 250 samples per second is 6000 per second, over the 5000
  // drift limit. The counts peak at 249000, so clipping can't claim the case first.
  Window ramp;
  for (int i = 0; i < 250; ++i) {
    ramp.microvolts.push_back(24.0 * i);
    ramp.counts.push_back(1000 * i);
  }
  // The age limit is exclusive: exactly this age is still good, and one microsecond more is stale.
  const Micros twoSeconds(2'000'000);
  struct Case {
    std::string name;
    Window w;
    Micros age;
    bool broken;
    S expected;
  } cases[] = {
      {"empty window", Window{}, Micros(5'000'000), true, S::waiting},
      {"stale beats everything", withCount(clean, 3, 8210350), twoSeconds + Micros(1), true,
       S::stale},
      {"exactly two seconds is not stale", clean, twoSeconds, false, S::good},
      {"a break in the window", withCount(clean, 3, 8210350), Micros(0), true, S::packetGap},
      {"positive clipping count", withCount(window(20), 3, 8210350), Micros(0), false, S::clipping},
      {"negative clipping count", withCount(window(20), 19, -8210350), Micros(0), false,
       S::clipping},
      {"just below clipping", withCount(window(20), 3, 8210349), Micros(0), false, S::waiting},
      {"124 samples", window(124), Micros(0), false, S::waiting},
      {"125 samples", window(125), Micros(0), false, S::good},
      {"constant", flat, Micros(0), false, S::flatline},
      {"offset below -168750", window(250, -170000.0), Micros(0), false, S::detached},
      {"drift of 6000 per second", ramp, Micros(0), false, S::detached},
      {"2500 RMS at 60 Hz", window(250, 1000.0, tone(60.0, 2500.0)), Micros(0), false, S::detached},
      {"1500 RMS at 50 Hz", window(250, 1000.0, tone(50.0, 1500.0)), Micros(0), false,
       S::excessiveNoise},
      {"60 RMS at 20 Hz", window(250, 1000.0, tone(20.0, 60.0)), Micros(0), false,
       S::excessiveNoise},
      {"20 RMS at 20 Hz", window(250, 1000.0, tone(20.0, 20.0)), Micros(0), false, S::good},
      // 200 samples test 35 bins (5 to 45 Hz, then 50 and 60 Hz): the top band bin and both
      // mains bins are the last ones, which a bin count off the group size leaves on their own.
      {"60 RMS at 45 Hz over 200 samples", window(200, 1000.0, tone(45.0, 60.0)), Micros(0), false,
       S::excessiveNoise},
      {"1500 RMS at 50 Hz over 200 samples", window(200, 1000.0, tone(50.0, 1500.0)), Micros(0),
       false, S::excessiveNoise},
      {"2500 RMS at 60 Hz over 200 samples", window(200, 1000.0, tone(60.0, 2500.0)), Micros(0),
       false, S::detached},
      {"20 RMS at 20 Hz over 200 samples", window(200, 1000.0, tone(20.0, 20.0)), Micros(0), false,
       S::good},
      {"clean", clean, Micros(0), false, S::good},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.w, c.age, c.broken), c.expected) << c.name;
  }
}

TEST(EegSignalQualityTest, ClassifiesAlikeOnEveryThreadAndWindowLength) {
  // The spectral tables are shared between threads and built on first use: several threads
  // asking for the same new lengths at once must all get the answers a single thread gets, for
  // more lengths than are kept for the whole process, and in a different order on each thread.
  std::vector<Window> windows;
  // Gives 26 lengths with three windows each, 78 in all. The shortest is the 125-sample minimum,
  // so every window is long enough to be analysed.
  for (int n = 125; n <= 250; n += 5) {
    windows.push_back(window(n, 1000.0, tone(50.0, 1500.0)));
    windows.push_back(window(n, 1000.0, tone(20.0, 20.0)));
    windows.push_back(window(n, 1000.0, tone(60.0, 2500.0)));
  }
  constexpr int kThreads = 4;
  // Sized in full before the threads start, so each one writes only its own row and no lock or
  // reallocation is involved.
  std::vector<std::vector<S>> seen(kThreads, std::vector<S>(windows.size()));
  {
    // The jthreads join when this block ends, so `seen` is complete before the comparison below
    // reads it.
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      // `t` is captured by value because the loop goes on changing it while the thread runs; the
      // captured references outlive the join.
      threads.emplace_back([&, t] {
        for (std::size_t k = 0; k < windows.size(); ++k) {
          // Odd threads walk backwards, so their first window is index 77 while even threads begin
          // at 0.
          const std::size_t i = t % 2 == 0 ? k : windows.size() - 1 - k;
          seen[t][i] = classify(windows[i]);
        }
      });
    }
  }
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const S expected = classify(windows[i]);
    // Without this, a run in which every window was turned away as too short would still agree on
    // all threads.
    EXPECT_NE(expected, S::waiting);
    for (int t = 0; t < kThreads; ++t) {
      EXPECT_EQ(seen[t][i], expected) << windows[i].microvolts.size() << " samples, thread " << t;
    }
  }
}

TEST(EegSignalQualityTest, EveryWayOfSummingTheSpectrumGivesTheSameBits) {
  // Random windows of every length the test sees, a few at lengths whose bin count leaves the
  // last group part empty, with offsets, slopes and values over a wide range of magnitudes.
  std::mt19937_64 random(20261220);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int round = 0; round < 300; ++round) {
    const std::size_t n = 8 + random() % 243;
    // The exponent runs from -4 to 6, so scales range from 0.0001 to 1000000.
    const double scale = std::pow(10.0, 5.0 * (unit(random) + 1.0) - 4.0);
    std::vector<double> x(n);
    for (double& v : x) v = scale * unit(random);
    // Mean and slope are drawn at random, not fitted to `x`. That is enough here, because each way
    // of summing gets the same inputs and only their agreement matters.
    const double mean = scale * unit(random);
    const double slope = scale * unit(random) / 100.0;
    // The middle sample index, for example 124.5 for 250 samples.
    const double c = (static_cast<double>(n) - 1.0) / 2.0;
    const auto plain = detail::eegQualitySpectrum(x, mean, slope, c, detail::EegQualitySums::plain);
    for (const auto sums : {detail::EegQualitySums::twoLanes, detail::EegQualitySums::fastest}) {
      const auto other = detail::eegQualitySpectrum(x, mean, slope, c, sums);
      // Comparing bit patterns is stricter than comparing doubles, which would accept 0.0 for
      // -0.0.
      ASSERT_EQ(std::bit_cast<std::uint64_t>(other.mainsRms),
                std::bit_cast<std::uint64_t>(plain.mainsRms))
          << n << " samples, way " << static_cast<int>(sums);
      ASSERT_EQ(std::bit_cast<std::uint64_t>(other.bandRms),
                std::bit_cast<std::uint64_t>(plain.bandRms))
          << n << " samples, way " << static_cast<int>(sums);
    }
    // Rules out the ways agreeing merely because they all return zero.
    ASSERT_GT(plain.bandRms, 0.0);
  }
}

TEST(EegSignalQualityTest, MapsEveryStatusToAContactEstimate) {
  using E = EegElectrodeContactEstimate;
  // Waiting, stale and packetGap say nothing about the electrode itself, so they share the waiting
  // estimate.
  const std::pair<S, E> table[] = {
      {S::waiting, E::waiting},         {S::stale, E::waiting},
      {S::packetGap, E::waiting},       {S::good, E::stable},
      {S::excessiveNoise, E::unstable}, {S::flatline, E::checkElectrode},
      {S::clipping, E::checkElectrode}, {S::detached, E::checkElectrode},
  };
  for (const auto& [status, estimate] : table) {
    EXPECT_EQ(estimateElectrodeContact(status), estimate) << static_cast<int>(status);
  }
}

TEST(EegSignalQualityTest, ProfileDescribesItselfForTheSessionMetadata) {
  // Comparing the dumped text also pins the key order and number form, such as 125 against 5000.0.
  EXPECT_EQ(EegSignalQualityProfile{}.toJson().dump(),
            R"({"version":"reference-software-quality-v2","minimumSamples":125,)"
            R"("staleAfterMs":2000,"flatlineStdUv":0.5,"clippingCountMagnitude":8210350,)"
            R"("detachedOffsetFraction":0.9,"detachedDriftUvPerSecond":5000.0,)"
            R"("detachedMainsUv":2000.0,"weakMainsUv":1000.0,"weakBandUv":40.0,)"
            R"("bandHz":[4.0,45.0],"mainsHz":[50.0,60.0],"mainsHalfWidthHz":1.0,)"
            R"("states":{"good":"normal","excessiveNoise":"weak",)"
            R"("detached|flatline|clipping":"not attached"}})");
}

// Channels not listed are detached. `noisy` is applied last, so an index in both lists ends up
// noisy; indices must be 0 to 7.
std::array<EegChannelQuality, 8> qualities(std::initializer_list<int> good,
                                           std::initializer_list<int> noisy = {}) {
  std::array<EegChannelQuality, 8> q;
  q.fill({S::detached});
  for (int i : good) q[i] = {S::good};
  for (int i : noisy) q[i] = {S::excessiveNoise};
  return q;
}

TEST(EegCommonReferenceTest, SubtractsTheMedianOfTheUsableActiveChannels) {
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7};
  const EegChannelValues v = {10.0, 30.0, 20.0, 100.0, -5.0, 0.0, 7.0, 8.0};

  const auto three = EegCommonReferenceSelection::fromQuality(all, qualities({0, 1, 2}));
  EXPECT_TRUE(three.applies());
  // The median of 10, 30 and 20 is 20, and it is subtracted from the detached channels too: 100
  // becomes 80.
  EXPECT_EQ(three.apply(v), (EegChannelValues{-10.0, 10.0, 0.0, 80.0, -25.0, -20.0, -13.0, -12.0}));

  const auto two = EegCommonReferenceSelection::fromQuality(all, qualities({0, 1}));
  EXPECT_FALSE(two.applies());
  EXPECT_EQ(two.apply(v), v);

  // Excessive noise still counts; an even count takes the mean of the middle two (2 and 10).
  const EegChannelValues w = {1.0, 2.0, 10.0, 20.0, 0.0, 0.0, 0.0, 0.0};
  const auto four = EegCommonReferenceSelection::fromQuality(all, qualities({0, 1}, {2, 3}));
  EXPECT_EQ(four.apply(w)[4], -6.0);
  EXPECT_EQ(four.apply(w)[3], 14.0);

  // A channel outside the analysed set never changes, even when the reference applies.
  const std::vector<int> some = {0, 1, 2, 5};
  // Channel 3 is usable but not active, so it is no reference and keeps its 100. Channel 5 is
  // active but detached: it adds nothing to the median, yet still has 20 subtracted.
  const auto partial = EegCommonReferenceSelection::fromQuality(some, qualities({0, 1, 2, 3}));
  EXPECT_EQ(partial.referenceChannels(), (std::vector<int>{0, 1, 2}));
  const auto out = partial.apply(v);
  EXPECT_EQ(out[5], -20.0);
  EXPECT_EQ(out[3], 100.0);
  EXPECT_EQ(out[7], 8.0);

  // A short list changes only what it has; too few reference values leave it alone.
  const std::vector<double> shortList = {10.0, 30.0};
  // Channel 2 is absent here, which leaves two of the three reference values. A value that is
  // present but not finite is treated differently, as the next test shows.
  EXPECT_EQ(three.apply(shortList), shortList);
}

TEST(EegCommonReferenceTest, TheMedianIsTakenOverTheFiniteReferenceValuesOnly) {
  const std::vector<int> all = {0, 1, 2, 3, 4, 5, 6, 7};
  const auto four = EegCommonReferenceSelection::fromQuality(all, qualities({0, 1, 2, 3}));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::array<double, 4> reference;  // channels 0..3
    double median;
  } cases[] = {
      {"one NaN: median of 1, 3, 5", {nan, 5.0, 1.0, 3.0}, 3.0},
      {"NaN in another place", {5.0, 1.0, nan, 3.0}, 3.0},
      {"NaN last", {3.0, 5.0, 1.0, nan}, 3.0},
      {"infinities do not count either", {-inf, 2.0, inf, 4.0}, 3.0},
      {"one finite value is its own median", {nan, nan, 7.0, nan}, 7.0},
      {"none finite: NaN", {nan, inf, nan, -inf}, nan},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Channels 4 and 5 are active but not references, so they reveal the median: with infinities
    // around 2 and 4 it is 3, giving 97 and -8.
    EegChannelValues v = {0.0, 0.0, 0.0, 0.0, 100.0, -5.0, 0.0, 0.0};
    std::copy(c.reference.begin(), c.reference.end(), v.begin());
    const auto out = four.apply(v);
    // NaN never compares equal, even to itself, so this case needs its own check.
    if (std::isnan(c.median)) {
      EXPECT_TRUE(std::isnan(out[4]));
      EXPECT_TRUE(std::isnan(out[5]));
    } else {
      EXPECT_EQ(out[4], 100.0 - c.median);
      EXPECT_EQ(out[5], -5.0 - c.median);
    }
  }
}

TEST(EegCommonReferenceTest, TheMedianIsTheStableSortsMiddleToTheBit) {
  // Ties and zeros of either sign, three to sixteen reference values: the subtracted median must be
  // the value a stable sort puts in the middle, bit for bit, which shows in the sign of a zero.
  const double kPool[] = {-0.0, 0.0, 1.5, -1.5, 0.0, 2.25, -0.0, 1.5};
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps by definition, so the sequence is the same everywhere. The shift
  // drops the low bits, which repeat quickly in this kind of generator and would otherwise pick
  // the pool entry.
  const auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 16; };
  for (std::size_t count = 3; count <= 16; ++count) {
    for (int round = 0; round < 200; ++round) {
      std::vector<int> reference(count);
      std::vector<int> active(count + 1);
      for (std::size_t i = 0; i <= count; ++i) active[i] = static_cast<int>(i);
      // Subtracting 0.0 from -0.0 gives -0.0, while subtracting -0.0 gives 0.0.
      std::vector<double> values(count + 1, -0.0);  // the last channel shows the zero's sign
      for (std::size_t i = 0; i < count; ++i) {
        reference[i] = static_cast<int>(i);
        values[i] = kPool[next() % std::size(kPool)];
      }
      std::vector<double> sorted(values.begin(), values.end() - 1);
      // Zeros of either sign compare equal and keep their input order, so 0.0, -0.0, 1.5 has -0.0
      // in the middle.
      std::stable_sort(sorted.begin(), sorted.end());
      const double median =
          count % 2 == 1 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2.0;
      // Built from channel lists directly, since `qualities` covers eight channels and the counts
      // here go up to 16.
      const auto out = EegCommonReferenceSelection(active, reference).apply(values);
      for (std::size_t i = 0; i <= count; ++i) {
        ASSERT_EQ(std::bit_cast<std::uint64_t>(out[i]),
                  std::bit_cast<std::uint64_t>(values[i] - median))
            << "count " << count << " round " << round << " channel " << i;
      }
    }
  }
}

TEST(EegCommonReferenceTest, SelectionsCompareAsSets) {
  // Order and the repeated 1 must not matter, and equal selections must hash alike to work as keys
  // in unordered containers.
  const EegCommonReferenceSelection a({3, 1, 0}, {0, 1, 3});
  const EegCommonReferenceSelection b({0, 1, 3, 1}, {3, 1, 0});
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<EegCommonReferenceSelection>{}(a),
            std::hash<EegCommonReferenceSelection>{}(b));
  EXPECT_NE(a, EegCommonReferenceSelection({0, 1, 3}, {0, 1}));
  EXPECT_EQ(EegCommonReferenceSelection(), EegCommonReferenceSelection({}, {}));
  EXPECT_FALSE(EegCommonReferenceSelection().applies());
  // The JSON numbers channels from 1 in ascending order, so 3, 1, 0 is written as 1, 2, 4.
  EXPECT_EQ(a.toJson().dump(),
            R"({"applies":true,"activeChannels":[1,2,4],"referenceChannels":[1,2,4]})");
}

}  // namespace
}  // namespace sm

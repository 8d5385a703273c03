/*
 * Checks the EEG acquisition filter against an independent reference and against its own
 * specification. ReferenceChain recomputes the cascade of droop FIR, high-pass pair, low-pass pair
 * and optional notch in long double, and the production output must stay within rounding distance
 * of it. Other tests compare the eight-channel filter with single-channel ones bit for bit,
 * measure gains with sines, and pin the designs, error texts and metadata. Filter state matters
 * throughout: the first sample after construction, a reset or a restart primes the chain, so
 * samples must be fed in order and each channel needs its own state.
 */
#include "features/eeg/analysis/eeg_acquisition_filter.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/errors.h"

namespace sm {
namespace {

using Real = long double;

// The chain written out again as plain difference equations (direct form I, long double), with
// the coefficient formulas evaluated independently, to check the filter's arithmetic.
struct ReferenceSection {
  // These are already divided by a0, so the recurrence in step needs no a0 term.
  Real b0, b1, b2, a1, a2;
  Real x1 = 0, x2 = 0, y1 = 0, y2 = 0;

  // Puts the section in the state it would reach after an endless constant input v. The output is
  // then v times the DC gain, the sum of the b terms over 1 + a1 + a2: 0 for the high-pass and 1
  // for the low-pass and the notch.
  void settle(Real v) {
    const Real y = (b0 + b1 + b2) * v / (1 + a1 + a2);
    x1 = x2 = v;
    y1 = y2 = y;
  }
  Real step(Real x) {
    const Real y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    // The older value must be shifted before the newer one is overwritten; in the other order x2
    // would equal x1 and one sample of delay would be lost.
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

// The coefficients are the same doubles the cookbook formulas give (the difference equations are
// the same), the evaluation is independent.
ReferenceSection rbj(double b0, double b1, double b2, double a0, double a1, double a2) {
  // The divisions are done in double and only the quotients widen to Real. Dividing in long double
  // would give slightly different coefficients, and the comparison would then measure design
  // differences as well as arithmetic.
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

ReferenceSection referenceHighPass(double q, double fs) {
  const double w0 = 2 * std::numbers::pi * 0.5 / fs;
  const double c = std::cos(w0), alpha = std::sin(w0) / (2 * q);
  return rbj((1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}
ReferenceSection referenceLowPass(double q, double fs) {
  const double w0 = 2 * std::numbers::pi * 100.0 / fs;
  const double c = std::cos(w0), alpha = std::sin(w0) / (2 * q);
  return rbj((1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha);
}
ReferenceSection referenceNotch(double f, double fs) {
  const double w0 = 2 * std::numbers::pi * f / fs;
  // The divisor 60 is 2 * q with q = 30, the notch Q that the metadata test expects.
  const double c = std::cos(w0), alpha = std::sin(w0) / 60;
  return rbj(1, -2 * c, 1, 1 + alpha, -2 * c, 1 - alpha);
}

class ReferenceChain {
 public:
  explicit ReferenceChain(int notchHz) {
    // Correctly rounded 1/(2 cos(pi/8)) and 1/(2 cos(3 pi/8)).
    const double q1 = static_cast<double>(1 / (2 * std::cos(std::numbers::pi_v<Real> / 8)));
    const double q2 = static_cast<double>(1 / (2 * std::cos(3 * std::numbers::pi_v<Real> / 8)));
    // A fourth-order Butterworth response is two second-order sections with the same cutoff and
    // different Q, here about 0.541 and 1.307. That is why each edge appears twice.
    sections_ = {referenceHighPass(q1, 250), referenceHighPass(q2, 250), referenceLowPass(q1, 250),
                 referenceLowPass(q2, 250)};
    if (notchHz != 0) sections_.push_back(referenceNotch(notchHz, 250));
  }

  Real step(Real x) {
    // The first sample is treated as if it had been present forever. The FIR history is filled
    // with it and each section settles at the DC output of the one before: for x = 1000 the first
    // high-pass settles at 0, so the later sections settle at about 0 too. The sections start from
    // x itself, not from the FIR output, which leaves a tiny residue because the taps do not sum
    // to exactly 1.
    if (!primed_) {
      history_.assign(9, x);
      Real v = x;
      for (auto& s : sections_) {
        s.settle(v);
        v = (s.b0 + s.b1 + s.b2) * v / (1 + s.a1 + s.a2);
      }
      primed_ = true;
    }
    // Newest sample first, so index k is the sample k steps ago. Dropping the last one keeps the
    // length at nine, which the loop over the taps relies on.
    history_.insert(history_.begin(), x);
    history_.pop_back();
    Real y = 0;
    for (int k = 0; k < 9; ++k) y += static_cast<Real>(kEegDroopCompensationTaps[k]) * history_[k];
    for (auto& s : sections_) y = s.step(y);
    return y;
  }

 private:
  std::vector<ReferenceSection> sections_;
  std::vector<Real> history_;
  bool primed_ = false;
};

EegChannelValues frameOf(double value) {
  EegChannelValues v;
  v.fill(value);
  return v;
}

template <class Fn>
std::string errorTextOf(Fn fn) {
  // Only Error is caught; another exception type escapes and fails the calling test. The text "no
  // error" makes a missing exception show up as a plain string mismatch.
  try {
    fn();
  } catch (const Error& e) {
    return e.text();
  }
  return "no error";
}

TEST(EegAcquisitionFilterTest, MatchesTheDifferenceEquationsOverALongRandomInput) {
  for (int notch : {0, 50, 60}) {
    SCOPED_TRACE(notch);
    EegMultiChannelAcquisitionFilter filter(250.0, notch);
    // Eight separate copies, since every channel carries its own delays and primes on its own
    // first sample.
    std::vector<ReferenceChain> reference(8, ReferenceChain(notch));
    std::mt19937_64 random(1234 + notch);
    constexpr double kScale = 200.0;
    std::uniform_real_distribution<double> microvolts(-kScale, kScale);
    double worst = 0.0;
    for (int n = 0; n < 100000; ++n) {
      EegChannelValues input;
      for (auto& v : input) v = microvolts(random);
      const EegChannelValues output = filter.processFrame(input);
      for (int c = 0; c < 8; ++c) {
        worst =
            std::max(worst, std::abs(output[c] - static_cast<double>(reference[c].step(input[c]))));
      }
    }
    // Double rounding against the long-double evaluation, relative to the input's scale (the
    // 0.5 Hz poles lift the rounding noise to a few 1e-13 of it).
    EXPECT_LT(worst / kScale, 1e-12);
  }
}

// Steady-state gain of the whole chain for a sine, measured after the transient.
double gainAt(double frequencyHz, int notch) {
  EegChannelAcquisitionFilter filter(250.0, notch);
  double peak = 0.0;
  // Runs 40 s of signal and reads the peak from the last 10 s, after the slow 0.5 Hz sections have
  // settled. Ten seconds is half a cycle of the slowest sine used, 0.05 Hz, which is just enough
  // for the absolute value to pass its maximum.
  for (int n = 0; n < 250 * 40; ++n) {
    const double y = filter.process(std::sin(2.0 * std::numbers::pi * frequencyHz * n / 250.0));
    if (n >= 250 * 30) peak = std::max(peak, std::abs(y));
  }
  return peak;
}

TEST(EegAcquisitionFilterTest, PassesTheEegBandAndRejectsTheEdgesAndTheMains) {
  EXPECT_NEAR(gainAt(10.0, 60), 1.0, 0.012);          // flat in the band
  EXPECT_NEAR(gainAt(0.5, 0), std::sqrt(0.5), 0.01);  // -3 dB high-pass edge
  // A fourth-order slope one decade below the edge gives about (0.05 / 0.5)^4 = 0.0001, well under
  // the bound.
  EXPECT_LT(gainAt(0.05, 0), 0.001);                  // fourth order below the edge
  EXPECT_LT(gainAt(50.0, 50), 0.01);
  EXPECT_LT(gainAt(60.0, 60), 0.01);
  EXPECT_GT(gainAt(60.0, 50), 0.9);  // the other mains passes
}

// The eight-channel filter keeps its channels' state side by side; every output must still be the
// one a channel of its own gives, to the bit, across breaks, for every design (with and without
// the droop compensation, the low-pass pair and the notch) and however many channels share an
// operation.
TEST(EegAcquisitionFilterTest, EightChannelsGiveEachSingleChannelsOutputToTheBit) {
  // The rates select different chains: 250 has the droop compensation, 500 drops it but keeps the
  // low-pass, and at 160 Nyquist is 80 Hz, so the 100 Hz low-pass is left out.
  struct Design {
    double rate;
    int notch;
  } designs[] = {{250.0, 0}, {250.0, 50}, {250.0, 60}, {500.0, 60}, {160.0, 50}};
  for (const auto lanes :
       {EegFilterLanes::plain, EegFilterLanes::twoLanes, EegFilterLanes::fastest}) {
    for (const Design& design : designs) {
      SCOPED_TRACE(testing::Message() << design.rate << " Hz, notch " << design.notch << ", lanes "
                                      << static_cast<int>(lanes));
      EegMultiChannelAcquisitionFilter eight(design.rate, design.notch, lanes);
      std::vector<EegChannelAcquisitionFilter> single(
          8, EegChannelAcquisitionFilter(design.rate, design.notch));
      std::mt19937_64 random(99);
      std::uniform_real_distribution<double> microvolts(-800.0, 800.0);
      for (int n = 0; n < 5000; ++n) {
        // Restarts fall on frames 600, 1837, 3074 and 4311, away from the start and at irregular
        // distances.
        const bool restart = n % 1237 == 600;
        EegChannelValues input;
        // Each channel sits on its own offset, from 0 to 2100, so a value taken from a
        // neighbouring channel would stand out.
        for (int c = 0; c < 8; ++c) input[c] = 300.0 * c + microvolts(random);
        const EegChannelValues out = eight.processFrame(input, restart);
        for (int c = 0; c < 8; ++c) {
          // A restart flag on the frame must equal a reset before the sample: that sample itself
          // primes the new state.
          if (restart) single[c].reset();
          const double expected = single[c].process(input[c]);
          // Comparing the bit patterns also tells 0.0 from -0.0, which compare equal as doubles.
          ASSERT_EQ(std::bit_cast<std::uint64_t>(out[c]), std::bit_cast<std::uint64_t>(expected))
              << "frame " << n << ", channel " << c << ": " << out[c] << " vs " << expected;
        }
      }
    }
  }
}

TEST(EegAcquisitionFilterTest, PrimesAtTheFirstSampleSoAConstantGivesZeroFromTheStart) {
  for (double level : {0.0, 1000.0, -53000.5, 187000.0}) {
    SCOPED_TRACE(level);
    EegMultiChannelAcquisitionFilter filter(250.0, 50);
    for (int n = 0; n < 2000; ++n) {
      const auto out = filter.processFrame(frameOf(level));
      // The FIR's DC gain differs from 1 by about 1e-8: that much of the level comes through.
      for (double v : out) ASSERT_LT(std::abs(v), 3e-8 * std::abs(level) + 1e-12) << n;
    }
  }
}

TEST(EegAcquisitionFilterTest, AStepAfterPrimingDecaysWithTheHighPass) {
  EegChannelAcquisitionFilter filter(250.0, 60);
  // Primes at 100, so the later 200 is a step of 100. More than half of it must appear within the
  // first 25 samples (0.1 s), and under 0.5 may remain after another 20 s.
  filter.process(100.0);
  double early = 0.0;
  for (int n = 0; n < 25; ++n) early = std::max(early, std::abs(filter.process(200.0)));
  for (int n = 0; n < 250 * 20; ++n) filter.process(200.0);
  EXPECT_GT(early, 50.0);
  EXPECT_LT(std::abs(filter.process(200.0)), 0.5);
}

TEST(EegAcquisitionFilterTest, ABreakReprimesEveryChannelAsIfTheFilterWereNew) {
  EegMultiChannelAcquisitionFilter used(250.0, 60);
  std::mt19937 random(7);
  std::uniform_real_distribution<double> microvolts(-500.0, 500.0);
  for (int n = 0; n < 3000; ++n) {
    EegChannelValues input;
    for (auto& v : input) v = microvolts(random);
    used.processFrame(input);
  }
  // Across the break the level jumps; the frame after it is again (almost) 0 on every channel,
  // and from there on the output is exactly that of a fresh filter.
  EegMultiChannelAcquisitionFilter fresh(250.0, 60);
  for (int n = 0; n < 1000; ++n) {
    EegChannelValues input;
    for (auto& v : input) v = 9000.0 + microvolts(random);
    // Only the first frame carries the restart flag. The fresh filter needs none, because it
    // primes on its first frame anyway.
    const auto a = used.processFrame(input, n == 0);
    const auto b = fresh.processFrame(input);
    if (n == 0) {
      // 9500 is the largest possible level here, 9000 plus 500, so the bound is about 0.0003
      // microvolts.
      for (double v : a) EXPECT_LT(std::abs(v), 3e-8 * 9500.0);
    }
    ASSERT_EQ(a, b) << n;
  }
  used.reset();
  for (int c = 0; c < 8; ++c) EXPECT_FALSE(used.channel(c).isPrimed());
}

TEST(EegAcquisitionFilterTest, BuildsTheStagesThatTheRateAllows) {
  using Kinds = std::vector<EegBiquadCoefficients>;
  const auto hp = [](double fs) {
    return Kinds{designEegHighPassBiquad(kEegButterworthQ1, fs),
                 designEegHighPassBiquad(kEegButterworthQ2, fs)};
  };
  const auto lp = [](double fs) {
    return Kinds{designEegLowPassBiquad(kEegButterworthQ1, fs),
                 designEegLowPassBiquad(kEegButterworthQ2, fs)};
  };
  // The first list is taken by value because it is extended and returned; the order of joining is
  // the order of the stages, high-pass, low-pass, then notch.
  const auto join = [](Kinds a, const Kinds& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    double rate;
    int notch;
    bool compensates;
    Kinds stages;
  } cases[] = {
      {250.0, 60, true, join(join(hp(250), lp(250)), {designEegNotchBiquad(60, 250)})},
      {250.0, 50, true, join(join(hp(250), lp(250)), {designEegNotchBiquad(50, 250)})},
      {250.0, 0, true, join(hp(250), lp(250))},
      // 100 Hz is not strictly below Nyquist at 200: no low-pass.
      {200.0, 60, false, join(hp(200), {designEegNotchBiquad(60, 200)})},
      {200.0, 50, false, join(hp(200), {designEegNotchBiquad(50, 200)})},
      // Neither mains frequency lies below Nyquist at 100.
      {100.0, 60, false, hp(100)},
      {100.0, 50, false, hp(100)},
      {500.0, 50, false, join(join(hp(500), lp(500)), {designEegNotchBiquad(50, 500)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " / " + std::to_string(c.notch));
    EegChannelAcquisitionFilter filter(c.rate, c.notch);
    EXPECT_EQ(filter.compensates(), c.compensates);
    Kinds actual;
    // Comparing coefficients in order checks the number, kind and sequence of stages at once: five
    // at 250 with a notch, three at 200, two at 100.
    for (const auto& stage : filter.stages()) actual.push_back(stage.coefficients());
    EXPECT_EQ(actual, c.stages);
  }
}

TEST(EegAcquisitionFilterTest, DesignsFollowTheCookbookFormulas) {
  // The comparisons below are exact, so the grouping of these expressions matters. An
  // algebraically equal form may round differently in the last bit and fail.
  const double w0 = (2.0 * std::numbers::pi * 0.5) / 250.0;
  const double alpha = std::sin(w0) / (2.0 * kEegButterworthQ1);
  const double a0 = 1.0 + alpha;
  const auto hp = designEegHighPassBiquad(kEegButterworthQ1, 250.0);
  EXPECT_EQ(hp.b0, ((1.0 + std::cos(w0)) / 2.0) / a0);
  EXPECT_EQ(hp.a1, (-2.0 * std::cos(w0)) / a0);
  EXPECT_EQ(hp.a2, (1.0 - alpha) / a0);
  EXPECT_EQ(hp.b0 + hp.b1 + hp.b2, 0.0);  // blocks DC exactly, so priming settles at 0
  const auto notch = designEegNotchBiquad(50.0, 250.0);
  const double wn = (2.0 * std::numbers::pi * 50.0) / 250.0;
  EXPECT_EQ(notch.b0, 1.0 / (1.0 + std::sin(wn) / 60.0));
  // Both are -2 cos(w0) / a0 in a notch.
  EXPECT_EQ(notch.b1, notch.a1);
  EXPECT_EQ(kEegButterworthQ1, 0.541196100146197);
  EXPECT_EQ(kEegButterworthQ2, 1.3065629648763766);
  double tapSum = 0.0;
  for (double h : kEegDroopCompensationTaps) tapSum += h;
  // The excess over 1, about 1.06e-8, is what the priming tests allow for with their 3e-8
  // tolerance.
  EXPECT_NEAR(tapSum, 1.0000000105816276, 1e-15);
}

TEST(EegAcquisitionFilterTest, RejectsUnusableArguments) {
  const std::string rate = "Invalid argument(s) (sampleRateHz): must be finite and greater than 0";
  const std::string nyquist =
      "Invalid argument(s) (cutoffHz): must be finite, greater than 0, and below Nyquist";
  struct Case {
    double rate;
    int notch;
    std::string text;
  } cases[] = {
      {0.0, 60, rate},
      {-250.0, 60, rate},
      {std::nan(""), 60, rate},
      {INFINITY, 60, rate},
      {1.0, 60, nyquist},  // the 0.5 Hz high-pass sits at Nyquist
      {250.0, 55, "Invalid argument (mainsNotchHz): must be 0, 50 or 60: 55"},
      {NAN, 55, rate},  // the rate is checked first
  };
  for (const auto& c : cases) {
    // The filter is built as a temporary, since only the constructor's checks are of interest.
    EXPECT_EQ(errorTextOf([&] { EegMultiChannelAcquisitionFilter(c.rate, c.notch); }), c.text);
  }
  // 125 Hz is exactly Nyquist at 250, so this pins the bound as exclusive.
  EXPECT_EQ(errorTextOf([] { designEegNotchBiquad(125.0, 250.0); }),
            "Invalid argument(s) (frequencyHz): must be finite, greater than 0, and below Nyquist");
  // The first argument is q, so the zero is reported under that name and not as a cutoff.
  EXPECT_EQ(errorTextOf([] { designEegLowPassBiquad(0.0, 250.0); }),
            "Invalid argument(s) (q): must be finite and greater than 0");
}

TEST(EegAcquisitionFilterTest, AFrameOfAnotherLengthLeavesTheStateUntouched) {
  EegMultiChannelAcquisitionFilter filter(250.0);
  const std::vector<double> seven(7, 1.0);
  // The restart flag is set on purpose: the length check must come before any restart or priming
  // takes effect.
  EXPECT_EQ(errorTextOf([&] { filter.processFrame(seven, true); }),
            "Invalid argument (microvolts.length): must equal channelCount (8): 7");
  for (int c = 0; c < 8; ++c) EXPECT_FALSE(filter.channel(c).isPrimed());
  // The constructor was given no notch argument, so this also pins the default of 60.
  EXPECT_EQ(filter.mainsNotchHz(), 60);
}

TEST(EegAcquisitionFilterTest, DescribesItselfForTheSessionMetadata) {
  // The whole string is compared, so key order and number formatting such as 100.0 are part of the
  // contract. The delay of 4 is that of a symmetric nine-tap FIR, (9 - 1) / 2.
  EXPECT_EQ(eegAcquisitionFilterMetadata(60).dump(),
            R"({"version":"sermelique-eeg-acquisition-filter-v1",)"
            R"("appliedTo":"every chN_uv value, the waveform and the spectrum",)"
            R"("bandHz":[0.5,100.0],"bandEdges":"-3 dB, fourth-order Butterworth, causal",)"
            R"("mainsNotchHz":60,"mainsNotchQ":30.0,"adcDroopCompensation":{)"
            R"("kind":"ADS1299 sinc3 at 250 SPS, 9-tap linear-phase FIR","flatWithinDb":0.1,)"
            R"("flatToHz":100.0,"delaySamples":4}})");
  const Json none = eegAcquisitionFilterMetadata(0);
  // Without a notch both keys stay in the object with a null value, so readers can rely on their
  // presence.
  EXPECT_TRUE(none["mainsNotchHz"].is_null());
  EXPECT_TRUE(none["mainsNotchQ"].is_null());
  EXPECT_EQ(eegAcquisitionFilterMetadata(50)["mainsNotchHz"], 50);
}

}  // namespace
}  // namespace sm

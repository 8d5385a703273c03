// One second-order section of the acquisition filter, in transposed direct form II, and the
// three coefficient designs it is built from (the RBJ audio-cookbook high-pass, low-pass and
// notch). Coefficients are normalised by a0, which is not kept. A stage can be settled at a
// value: its state is then that of a long constant input of that value, so a chain settled at
// its first sample starts without a transient.
#pragma once

namespace sm {

struct EegBiquadCoefficients {
  double b0 = 1.0;
  double b1 = 0.0;
  double b2 = 0.0;
  double a1 = 0.0;
  double a2 = 0.0;

  bool operator==(const EegBiquadCoefficients&) const = default;
};

// The Butterworth quality factors of a fourth-order section pair, 1/(2 cos(pi/8)) and
// 1/(2 cos(3 pi/8)), correctly rounded (evaluating the second formula in double precision lands
// one step lower).
inline constexpr double kEegButterworthQ1 = 0.541196100146197;
inline constexpr double kEegButterworthQ2 = 1.3065629648763766;

inline constexpr double kEegHighPassCutoffHz = 0.5;
inline constexpr double kEegLowPassCutoffHz = 100.0;
inline constexpr double kEegNotchQ = 30.0;

EegBiquadCoefficients designEegHighPassBiquad(double q, double sampleRateHz);
EegBiquadCoefficients designEegLowPassBiquad(double q, double sampleRateHz);
EegBiquadCoefficients designEegNotchBiquad(double frequencyHz, double sampleRateHz);

class EegBiquad {
 public:
  explicit EegBiquad(const EegBiquadCoefficients& coefficients) : c_(coefficients) {}

  double process(double x) { return step(c_, x, s1_, s2_); }

  // Puts the stage into its steady state for a constant input v and returns that output.
  double settleAt(double v) { return settle(c_, v, s1_, s2_); }

  const EegBiquadCoefficients& coefficients() const { return c_; }

  // The section's equations on a state held elsewhere, for filters that keep the state of many
  // channels side by side: the same operations in the same order, so the same bits.
  static double step(const EegBiquadCoefficients& c, double x, double& s1, double& s2) {
    const double y = c.b0 * x + s1;
    s1 = c.b1 * x - c.a1 * y + s2;
    s2 = c.b2 * x - c.a2 * y;
    return y;
  }
  static double settle(const EegBiquadCoefficients& c, double v, double& s1, double& s2) {
    const double y = (c.b1 + c.b0 + c.b2) * v / (c.a1 + 1.0 + c.a2);
    s1 = y - c.b0 * v;
    s2 = c.b2 * v - c.a2 * y;
    return y;
  }

 private:
  EegBiquadCoefficients c_;
  double s1_ = 0.0;
  double s2_ = 0.0;
};

}  // namespace sm

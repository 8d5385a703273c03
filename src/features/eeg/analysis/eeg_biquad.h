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

  double process(double x) {
    const double y = c_.b0 * x + s1_;
    s1_ = c_.b1 * x - c_.a1 * y + s2_;
    s2_ = c_.b2 * x - c_.a2 * y;
    return y;
  }

  // Puts the stage into its steady state for a constant input v and returns that output.
  double settleAt(double v) {
    const double y = (c_.b1 + c_.b0 + c_.b2) * v / (c_.a1 + 1.0 + c_.a2);
    s1_ = y - c_.b0 * v;
    s2_ = c_.b2 * v - c_.a2 * y;
    return y;
  }

  const EegBiquadCoefficients& coefficients() const { return c_; }

 private:
  EegBiquadCoefficients c_;
  double s1_ = 0.0;
  double s2_ = 0.0;
};

}  // namespace sm

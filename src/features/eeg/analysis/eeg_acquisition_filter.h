// The causal per-channel filter chain that every EEG sample passes before any store, writer or
// screen sees it: a 9-tap droop-compensation FIR for the headset's ADC (at 250 samples per
// second only), a fourth-order Butterworth high-pass at 0.5 Hz, a fourth-order Butterworth
// low-pass at 100 Hz (only where 100 Hz lies below Nyquist) and a mains notch at 50 or 60 Hz.
//
// A channel filter primes itself at its first sample: the FIR history and every stage are put
// into the steady state of a constant input equal to that sample, so the output starts at
// (almost exactly) 0 without a transient. reset() unprimes; the session controller resets on
// every break in the sample sequence. The design never changes after construction: a new notch
// setting means a new filter. Single-threaded, used on the event loop.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "core/json.h"
#include "features/eeg/analysis/eeg_biquad.h"
#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {

// Linear phase, group delay 4 samples; DC gain 1 to within about 1e-8.
inline constexpr std::array<double, 9> kEegDroopCompensationTaps = {
    0.0119530210828239, -0.0444276783590932, 0.129503154174389,
    -0.398574520610916, 1.60309205800722,    -0.398574520610916,
    0.129503154174389,  -0.0444276783590932, 0.0119530210828239};

// The only rate for which the droop compensation was designed.
inline constexpr double kEegCompensatedSampleRateHz = 250.0;

class EegChannelAcquisitionFilter {
 public:
  // Throws ArgumentError for an unusable rate ("sampleRateHz"), a notch other than 0, 50 or 60
  // ("mainsNotchHz"), or a stage that cannot be designed for the rate ("cutoffHz").
  EegChannelAcquisitionFilter(double sampleRateHz, int mainsNotchHz);

  double process(double x);
  void reset() { primed_ = false; }

  double sampleRateHz() const { return sampleRateHz_; }
  int mainsNotchHz() const { return mainsNotchHz_; }
  bool compensates() const { return compensates_; }
  bool isPrimed() const { return primed_; }
  // In processing order: high-pass, high-pass, then the low-pass pair and the notch where present.
  const std::vector<EegBiquad>& stages() const { return stages_; }

 private:
  // The eight-channel filter steps its channels side by side.
  friend class EegMultiChannelAcquisitionFilter;

  void prime(double x);
  double compensate(double x);

  double sampleRateHz_;
  int mainsNotchHz_;
  bool compensates_;
  std::vector<EegBiquad> stages_;
  // Every input is stored twice, kTaps slots apart, so the newest kTaps inputs always lie in one
  // contiguous run ending at firWritePosition_ + kTaps: the convolution needs no wrap-around.
  static constexpr int kTaps = static_cast<int>(kEegDroopCompensationTaps.size());
  std::array<double, 2 * kTaps> firHistory_{};
  int firWritePosition_ = 0;
  bool primed_ = false;
};

// How many channels one arithmetic operation of the eight-channel filter covers: one (the
// reference), two, or the most the processor can take. All give the same bits.
enum class EegFilterLanes { plain, twoLanes, fastest };

class EegMultiChannelAcquisitionFilter {
 public:
  static constexpr int kChannelCount = kEegChannelCount;

  explicit EegMultiChannelAcquisitionFilter(double sampleRateHz, int mainsNotchHz = 60,
                                            EegFilterLanes lanes = EegFilterLanes::fastest);

  // Filters one frame of 8 channel values; with resetBefore every channel primes at this frame.
  // Throws ArgumentError ("microvolts.length") for another count, leaving every channel as it was.
  EegChannelValues processFrame(std::span<const double> microvolts, bool resetBefore = false);
  void reset();

  double sampleRateHz() const { return sampleRateHz_; }
  int mainsNotchHz() const { return mainsNotchHz_; }
  // A channel's design and priming; its running state is kept in the side-by-side lanes below.
  const EegChannelAcquisitionFilter& channel(int index) const { return channels_.at(index); }

 private:
  static constexpr int kTaps = EegChannelAcquisitionFilter::kTaps;

  // One stage's state for all eight channels side by side, so that a step of every channel is
  // one run of the same operations over adjacent values.
  struct StageLanes {
    EegBiquadCoefficients coefficients;
    EegChannelValues s1{};
    EegChannelValues s2{};
  };

  void primeChannel(int index, double x);

  double sampleRateHz_;
  int mainsNotchHz_;
  std::vector<EegChannelAcquisitionFilter> channels_;  // index = channel index 0..7
  std::vector<StageLanes> lanes_;                      // in processing order
  // Every frame is stored twice, kTaps rows apart, as in a single channel's FIR history.
  std::array<EegChannelValues, 2 * kTaps> firHistory_{};
  int firWritePosition_ = 0;
  EegFilterLanes laneChoice_;
};

// The filter's description for the session metadata; fixed apart from the notch (0: none).
Json eegAcquisitionFilterMetadata(int mainsNotchHz);

}  // namespace sm

// The heart-rate estimate of a running PPG measurement.
//
// Every 100 ms the analysis step looks at the 50 Hz grid's PPG values gathered since the last
// block; once 100 (2 s) are there it takes one block, puts it on a logarithmic scale, removes a
// quadratic trend (PolynomialDetrendProcessor), finds the pulse peaks (PeakDetector), turns their
// spacing into beats per minute and accepts or rejects that rate against the history of accepted
// rates. heartRate is 0 while there is no estimate. Blocks do not overlap; a noisy block (spread
// of the residuals above 1.0) gives no rate. Two console lines report rejected ("HR plus") and
// forced ("add outlier HR") rates.
#pragma once

#include <cstddef>
#include <vector>

#include "core/event_loop.h"
#include "core/event_stream.h"

namespace sm {

using namespace std::chrono_literals;

inline constexpr std::size_t kPpgHeartRateBlockSize = 100;
inline constexpr Micros kPpgAnalysisPeriod = 100ms;
inline constexpr double kPpgGridIntervalSeconds = 0.02;

// Least-squares polynomial trend over the first windowSize values; output holds the residuals,
// each rounded to four decimals.
class PolynomialDetrendProcessor {
 public:
  explicit PolynomialDetrendProcessor(std::vector<double> data, std::size_t windowSize = 100,
                                      int order = 2);
  const std::vector<double>& process();
  const std::vector<double>& output() const { return output_; }

 private:
  std::vector<double> data_;
  std::size_t windowSize_;
  int order_;
  std::vector<double> output_;
};

class PeakDetector {
 public:
  // Peak spacing of at least 12 samples (0.24 s at 50 Hz); at most 8 peaks.
  static constexpr std::ptrdiff_t kMinimumSpacing = 12;
  static constexpr std::size_t kMaximumPeaks = 8;

  // Strict local maxima above the threshold, largest first, each at least 12 samples from every
  // one taken before it; their indexes in increasing order. Of equal values the earlier wins.
  static std::vector<std::size_t> findPeaks(const std::vector<double>& values, double threshold);
};

class PpgHeartRateEstimator {
 public:
  // A rejection count at which the next rejected rate enters the history anyway.
  static constexpr int kMaxOutliers = 5;
  static constexpr std::size_t kHistoryLimit = 10;
  static constexpr double kOutlierRatio = 0.3;
  static constexpr double kMaxSpread = 1.0;
  static constexpr double kMinIntervalSeconds = 0.25;
  static constexpr double kMaxIntervalSeconds = 1.33;

  PpgHeartRateEstimator() = default;
  ~PpgHeartRateEstimator() { analysisTimer_.cancel(); }
  PpgHeartRateEstimator(const PpgHeartRateEstimator&) = delete;
  PpgHeartRateEstimator& operator=(const PpgHeartRateEstimator&) = delete;

  // A grid row's PPG value (the drain appends them in row order).
  void appendValue(double ppg) { analysisValues_.push_back(ppg); }
  const std::vector<double>& analysisValues() const { return analysisValues_; }

  // One analysis step: at most one block.
  void analysisStep();
  // The 100 ms analysis timer of a running measurement.
  void startAnalysis();
  void stopAnalysis() { analysisTimer_.cancel(); }
  // At a measurement stop: no estimate, no history; the outlier count is kept.
  void resetForStop();

  const Observable<double>& heartRate() const { return heartRate_; }
  const std::vector<double>& history() const { return history_; }
  int outlierCount() const { return outlierCount_; }

 private:
  void judgeRate(double rate);
  double historyMean() const;

  std::vector<double> analysisValues_;
  Observable<double> heartRate_{0.0};
  std::vector<double> history_;  // accepted rates, oldest first
  int outlierCount_ = 0;         // rejected rates since the last accepted one
  TimerHandle analysisTimer_;
};

}  // namespace sm

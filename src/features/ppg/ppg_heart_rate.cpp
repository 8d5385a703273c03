/*
 * Turns blocks of 100 PPG values into a heart rate in two stages. analysisStep waits for a full
 * block, moves it to the log scale, subtracts a fitted curve and measures the distance between the
 * remaining peaks. judgeRate then compares the resulting rate with the mean of history_, which
 * also supplies the published heartRate_. history_, outlierCount_ and heartRate_ carry over from
 * block to block.
 */
#include "features/ppg/ppg_heart_rate.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/number_text.h"
#include "features/ppg/ppg_console.h"

namespace sm {

namespace {

// PPG readings are put on this logarithmic scale: 20 x ln(v / 256).
constexpr double kLogScale = 20.0;
// A reading of 256 becomes 0 and one of 512 becomes 20 x ln 2, about 13.86.
constexpr double kLogReference = 256.0;
constexpr int kResidualDecimals = 4;

using Matrix = std::vector<std::vector<double>>;

Matrix transpose(const Matrix& matrix) {
  Matrix result(matrix.empty() ? 0 : matrix.front().size(), std::vector<double>(matrix.size()));
  for (std::size_t r = 0; r < matrix.size(); ++r) {
    for (std::size_t c = 0; c < matrix[r].size(); ++c) result[c][r] = matrix[r][c];
  }
  return result;
}

Matrix matrixMultiply(const Matrix& a, const Matrix& b) {
  const std::size_t inner = b.size();
  const std::size_t columns = b.empty() ? 0 : b.front().size();
  Matrix result(a.size(), std::vector<double>(columns, 0.0));
  for (std::size_t r = 0; r < a.size(); ++r) {
    for (std::size_t c = 0; c < columns; ++c) {
      double sum = 0.0;
      for (std::size_t k = 0; k < inner; ++k) sum += a[r][k] * b[k][c];
      result[r][c] = sum;
    }
  }
  return result;
}

std::vector<double> matrixVectorMultiply(const Matrix& a, const std::vector<double>& v) {
  std::vector<double> result(a.size(), 0.0);
  for (std::size_t r = 0; r < a.size(); ++r) {
    double sum = 0.0;
    for (std::size_t k = 0; k < v.size(); ++k) sum += a[r][k] * v[k];
    result[r] = sum;
  }
  return result;
}

// Partial pivoting: a later row becomes the pivot only when its magnitude is strictly larger.
std::vector<double> gaussianElimination(Matrix a, std::vector<double> b) {
  const std::size_t n = b.size();
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t pivot = i;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (std::abs(a[j][i]) > std::abs(a[pivot][i])) pivot = j;
    }
    std::swap(a[i], a[pivot]);
    std::swap(b[i], b[pivot]);
    for (std::size_t j = i + 1; j < n; ++j) {
      const double f = a[j][i] / a[i][i];
      b[j] = b[j] - b[i] * f;
      for (std::size_t k = i; k < n; ++k) a[j][k] = a[j][k] - a[i][k] * f;
    }
  }
  std::vector<double> c(n, 0.0);
  // Back substitution starts at the last unknown, because row i needs the coefficients that come
  // after it.
  for (std::size_t i = n; i-- > 0;) {
    double sum = 0.0;
    for (std::size_t j = i + 1; j < n; ++j) sum += a[i][j] * c[j];
    c[i] = (b[i] - sum) / a[i][i];
  }
  return c;
}

double roundedToFourDecimals(double value) {
  if (std::isnan(value)) return value;
  return parseDecimal(formatFixed(value, kResidualDecimals)).value_or(value);
}

}  // namespace

PolynomialDetrendProcessor::PolynomialDetrendProcessor(std::vector<double> data,
                                                       std::size_t windowSize, int order)
    : data_(std::move(data)), windowSize_(windowSize), order_(std::max(order, 0)) {}

const std::vector<double>& PolynomialDetrendProcessor::process() {
  output_.clear();
  const std::size_t count = std::min(windowSize_, data_.size());
  const auto terms = static_cast<std::size_t>(order_) + 1;
  Matrix design(count, std::vector<double>(terms));
  std::vector<double> y(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(i + 1);
    double power = 1.0;
    for (std::size_t t = 0; t < terms; ++t) {
      design[i][t] = power;
      power *= x;
    }
    y[i] = data_[i];
  }
  // Least squares through the normal equations, a 3 by 3 system for order 2. A non-empty window
  // needs at least as many values as terms.
  const Matrix designT = transpose(design);
  const std::vector<double> coefficients =
      gaussianElimination(matrixMultiply(designT, design), matrixVectorMultiply(designT, y));
  output_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double x = static_cast<double>(i + 1);
    // c0 + c1 x + c2 x^2 + ..., summed in that order.
    double fitted = 0.0;
    double power = 1.0;
    for (std::size_t t = 0; t < terms; ++t) {
      fitted += coefficients[t] * power;
      power *= x;
    }
    output_.push_back(roundedToFourDecimals(y[i] - fitted));
  }
  return output_;
}

std::vector<std::size_t> PeakDetector::findPeaks(const std::vector<double>& values,
                                                 double threshold) {
  std::vector<std::size_t> candidates;
  // Both neighbours are read, so the first and last values cannot be peaks. A flat top of equal
  // values is not one either.
  for (std::size_t i = 1; i + 1 < values.size(); ++i) {
    if (values[i] > values[i - 1] && values[i] > values[i + 1] && values[i] > threshold) {
      candidates.push_back(i);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [&](std::size_t a, std::size_t b) { return values[a] > values[b]; });
  std::vector<std::size_t> accepted;
  for (std::size_t candidate : candidates) {
    if (accepted.size() >= kMaximumPeaks) break;
    // Indexes are unsigned, so they are made signed before subtracting. With candidates 20, 28 and
    // 32 in falling height, 28 is dropped at distance 8 and 32 is taken at exactly 12.
    const bool separated = std::all_of(accepted.begin(), accepted.end(), [&](std::size_t peak) {
      return std::abs(static_cast<std::ptrdiff_t>(candidate) - static_cast<std::ptrdiff_t>(peak)) >=
             kMinimumSpacing;
    });
    if (separated) accepted.push_back(candidate);
  }
  // Back to time order, since analysisStep subtracts each index from the next.
  std::sort(accepted.begin(), accepted.end());
  return accepted;
}

void PpgHeartRateEstimator::startAnalysis() {
  // Cancelling first keeps a second start from leaving two timers running. The callback holds
  // this, so the destructor cancels as well.
  analysisTimer_.cancel();
  analysisTimer_ =
      EventLoop::current().startPeriodic(kPpgAnalysisPeriod, [this] { analysisStep(); });
}

void PpgHeartRateEstimator::resetForStop() {
  heartRate_.set(0.0);
  history_.clear();
}

double PpgHeartRateEstimator::historyMean() const {
  if (history_.empty()) return 0.0;
  return std::accumulate(history_.begin(), history_.end(), 0.0) /
         static_cast<double>(history_.size());
}

void PpgHeartRateEstimator::analysisStep() {
  if (analysisValues_.size() < kPpgHeartRateBlockSize) return;
  std::vector<double> block = analysisValues_;
  // There is no early return here. If the values are all 0, their logarithms are minus infinity,
  // the fit turns NaN and the spread test gives no rate.
  if (std::accumulate(block.begin(), block.end(), 0.0) == 0.0) {
    outlierCount_ = 0;
    heartRate_.set(0.0);
    history_.clear();
  }
  for (double& value : block) value = kLogScale * std::log(value / kLogReference);
  analysisValues_.clear();

  PolynomialDetrendProcessor detrend(std::move(block), kPpgHeartRateBlockSize, 2);
  const std::vector<double> residuals = detrend.process();
  const double count = static_cast<double>(residuals.size());
  const double mean = std::accumulate(residuals.begin(), residuals.end(), 0.0) / count;
  double squares = 0.0;
  for (double r : residuals) squares += (r - mean) * (r - mean);
  const double spread = std::sqrt(squares / count);

  const std::vector<std::size_t> peaks = PeakDetector::findPeaks(residuals, mean);
  std::vector<double> intervals;
  // A NaN spread fails this test too.
  if (spread <= kMaxSpread) {
    for (std::size_t k = 1; k < peaks.size(); ++k) {
      // Peaks 40 samples apart are 0.8 s apart, or 75 beats per minute. The limits admit about 45
      // to 240 beats per minute, so the 12-sample spacing findPeaks allows (0.24 s) is refused
      // here.
      const double d = static_cast<double>(peaks[k] - peaks[k - 1]) * kPpgGridIntervalSeconds;
      if (d >= kMinIntervalSeconds && d <= kMaxIntervalSeconds) intervals.push_back(d);
    }
  }
  if (intervals.empty()) return;
  const double meanInterval = std::accumulate(intervals.begin(), intervals.end(), 0.0) /
                              static_cast<double>(intervals.size());
  judgeRate(60.0 / meanInterval);
}

// With a history mean of 75, a rate between 52.5 and 97.5 is accepted and zeroes the rejection
// count. An empty history takes its first rate unchecked.
void PpgHeartRateEstimator::judgeRate(double rate) {
  if (history_.empty()) {
    history_.push_back(rate);
    heartRate_.set(historyMean());
  } else {
    const double average = historyMean();
    const double ratio = (average - rate) / average;
    if (std::abs(ratio) < kOutlierRatio) {
      outlierCount_ = 0;
      history_.push_back(rate);
      heartRate_.set(historyMean());
    } else {
      ppgConsoleLine("HR plus");
      if (outlierCount_ < kMaxOutliers) ++outlierCount_;
    }
  }
  // After five rejections in a row the rates are believed: each further one replaces the oldest.
  if (outlierCount_ >= kMaxOutliers) {
    ppgConsoleLine("add outlier HR");
    // At four, the next rejection reaches five again, until an accepted rate zeroes the count. The
    // mean is published before the swap, so the new rate first counts in the next published mean.
    --outlierCount_;
    heartRate_.set(historyMean());
    if (!history_.empty()) history_.erase(history_.begin());
    history_.push_back(rate);
  }
  // Trimming follows publishing, so a mean can cover ten rates although at most nine remain
  // between calls.
  if (history_.size() >= kHistoryLimit) history_.erase(history_.begin());
}

}  // namespace sm

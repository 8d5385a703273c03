// The small CSV beside every EEG recording that keeps the live relative band power the operator
// saw: one row per analysis snapshot (about one a second), five bands for each of the eight
// channels, two decimals, empty fields where a value is not available.
//
//   # band_power=relative_percent; window_s=8; hop_s=1; channels=CH1:Fp1 CH2:Fp2 CH3: ...
//   timestamp_utc,elapsed_ms,ch1_delta_pct,ch1_theta_pct,...,ch8_gamma_pct
//
// The session controller opens it when a recording starts, adds every snapshot while recording
// and closes it after the main CSV has stopped. It is a convenience output: failing to open,
// write or close it never affects the recording. Each row is written and flushed to disk on the
// I/O executor as soon as it is made, so a crash keeps every row written before it. add() never
// waits; rows reach the file in the order they were added. Event loop only.
#pragma once

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_loop.h"
#include "core/future.h"
#include "features/eeg/analysis/eeg_analysis_snapshot.h"

namespace sm {

// The band-power file of a recording: ".partial" and then ".csv" taken off the end (any case),
// "_band.csv" appended, in the same folder.
std::filesystem::path eegBandPowerFileFor(const std::filesystem::path& csvFile);
// Whether the path's lower-cased text ends with "_band.csv".
bool isEegBandPowerPath(const std::filesystem::path& path);

// The 42 column names: timestamp_utc, elapsed_ms, then ch<n>_<band>_pct for the channels 1..8 and
// the bands delta, theta, alpha, beta, gamma.
const std::vector<std::string>& eegBandPowerCsvHeader();

class EegBandPowerCsvWriter {
 public:
  // Creates or truncates the file and writes its two header lines, flushed. channelLabels maps a
  // channel index (0..7) to the cap label of its electrode. Any failure reaches the caller.
  static Future<std::shared_ptr<EegBandPowerCsvWriter>> start(
      std::set<int> activeChannelIndices, std::map<int, std::string> channelLabels,
      std::filesystem::path file, UtcTime sessionStart, double sampleRateHz);

  EegBandPowerCsvWriter(const EegBandPowerCsvWriter&) = delete;
  EegBandPowerCsvWriter& operator=(const EegBandPowerCsvWriter&) = delete;
  ~EegBandPowerCsvWriter();

  // Writes at most one row: none once closed, for a snapshot without samples or with the sample
  // count of the last row, or when all 40 values are unavailable (warming up).
  void add(const EegAnalysisSnapshot& snapshot);
  // The first call closes the file after every row added before it; later calls return the same
  // future. Fails with the first write, flush or close error.
  Future<void> close();

  const std::filesystem::path& file() const { return file_; }
  int writtenRowCount() const { return writtenRowCount_; }

  // The comment line (without its line feed).
  static std::string commentLine(const std::map<int, std::string>& channelLabels);
  // One data row (without its line feed), or empty when every value is unavailable.
  static std::string encodeRow(const EegAnalysisSnapshot& snapshot,
                               const std::set<int>& activeChannelIndices, UtcTime sessionStart,
                               double sampleRateHz);

 private:
  struct Output;

  EegBandPowerCsvWriter(std::filesystem::path file, std::shared_ptr<Output> output,
                        std::set<int> activeChannelIndices, UtcTime sessionStart,
                        double sampleRateHz);

  std::filesystem::path file_;
  std::shared_ptr<Output> output_;  // touched only by jobs on the I/O executor
  std::set<int> activeChannelIndices_;
  UtcTime sessionStart_;
  double sampleRateHz_;
  int lastSampleCount_ = -1;
  int writtenRowCount_ = 0;
  std::optional<Future<void>> closing_;
};

}  // namespace sm

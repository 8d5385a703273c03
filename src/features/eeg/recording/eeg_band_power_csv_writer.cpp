/*
 * Encodes analysis snapshots as CSV rows of relative band percentages and writes them through the
 * I/O executor. start() puts the two header lines on disk before a writer object exists, add()
 * encodes on the calling thread and queues the finished text, and close() queues the final job and
 * passes on the first failure. The file and that failure live in a shared Output that queued jobs
 * hold too, so they can outlive the writer. Row order and a complete file at close depend on the
 * executor running jobs in queue order.
 */
#include "features/eeg/recording/eeg_band_power_csv_writer.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

#include "core/executor.h"
#include "core/file_io.h"
#include "core/number_text.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_streaming_csv_writer_rows.h"

namespace sm {

namespace {

constexpr std::array<std::string_view, 5> kBandKeys = {"delta", "theta", "alpha", "beta", "gamma"};
constexpr int kPercentDecimals = 2;

std::string lowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char holding a non-ASCII byte can be.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool endsWith(const std::string& text, std::string_view suffix) {
  // The size test comes first: with a text shorter than the suffix, the unsigned subtraction would
  // wrap around.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// The open file and the first failure, both touched only by jobs on the I/O executor (which runs
// them one at a time, in order).
struct EegBandPowerCsvWriter::Output {
  OutputFile file;
  std::exception_ptr firstError;

  void writeRow(const std::string& text) {
    // After one failed write later rows are dropped, so the file never continues past a gap.
    if (firstError || !file.isOpen()) return;
    try {
      file.write(text);
      file.flush();
    } catch (...) {
      // add() discards the job's future, so an exception leaving here would go unheard; it is kept
      // for close() to rethrow.
      firstError = std::current_exception();
    }
  }
};

std::filesystem::path eegBandPowerFileFor(const std::filesystem::path& csvFile) {
  std::string name = csvFile.filename().string();
  // ".partial" must go first, because ".csv" is at the end only after that: "run.csv.partial"
  // becomes "run.csv", then "run", and finally "run_band.csv".
  if (endsWith(lowerCase(name), ".partial")) name.resize(name.size() - 8);
  if (endsWith(lowerCase(name), ".csv")) name.resize(name.size() - 4);
  return csvFile.parent_path() / (name + "_band.csv");
}

bool isEegBandPowerPath(const std::filesystem::path& path) {
  return endsWith(lowerCase(path.string()), "_band.csv");
}

const std::vector<std::string>& eegBandPowerCsvHeader() {
  static const std::vector<std::string> header = [] {
    std::vector<std::string> columns{"timestamp_utc", "elapsed_ms"};
    // Channels outside, bands inside: encodeRow() walks its values in the same order, and changing
    // one loop alone would put values under the wrong names. 2 + 8 x 5 gives 42 columns.
    for (int channel = 1; channel <= kEegChannelCount; ++channel) {
      for (auto key : kBandKeys) {
        columns.push_back("ch" + std::to_string(channel) + "_" + std::string(key) + "_pct");
      }
    }
    return columns;
  }();
  return header;
}

std::string EegBandPowerCsvWriter::commentLine(const std::map<int, std::string>& channelLabels) {
  // The window and hop are fixed text here, not read from the snapshot or a setting.
  std::string line = "# band_power=relative_percent; window_s=8; hop_s=1; channels=";
  for (int index = 0; index < kEegChannelCount; ++index) {
    if (index > 0) line += ' ';
    line += "CH" + std::to_string(index + 1) + ":";
    // Labels are looked up by zero-based index but printed from 1; a channel without a label keeps
    // its bare "CH3:" so the list still has eight entries.
    if (const auto it = channelLabels.find(index); it != channelLabels.end()) line += it->second;
  }
  return line;
}

std::string EegBandPowerCsvWriter::encodeRow(const EegAnalysisSnapshot& snapshot,
                                             const std::set<int>& activeChannelIndices,
                                             UtcTime sessionStart, double sampleRateHz) {
  std::string values;
  bool anyValue = false;
  for (int index = 0; index < kEegChannelCount; ++index) {
    const auto position = static_cast<std::size_t>(index);
    // A channel counts only when it is active, not detached and has a full analysis window;
    // otherwise its five fields stay empty.
    const bool usable =
        activeChannelIndices.contains(index) &&
        snapshot.channelQuality[position].status != EegSignalQualityStatus::detached &&
        snapshot.channelResults[position].windowComplete;
    const EegWelchBandPowerResult& result = snapshot.channelResults[position];
    for (auto key : kBandKeys) {
      // The comma is written before any test can skip the value, so a row has 40 value fields
      // whatever is missing. The first comma also separates the values from the elapsed time.
      values += ',';
      if (!usable) continue;
      const EegBandPowerValue* band = result.band(key);
      if (!band || !band->relativePercent || !std::isfinite(*band->relativePercent)) continue;
      values += formatFixed(*band->relativePercent, kPercentDecimals);
      anyValue = true;
    }
  }
  if (!anyValue) return {};
  // Time comes from the sample count, not from a clock: 2500 samples at 250 Hz give 10,000,000
  // microseconds, or 10 s after the session start.
  const auto elapsed = static_cast<std::int64_t>(
      std::llround(static_cast<double>(snapshot.sampleCount) * 1000000.0 / sampleRateHz));
  return isoUtcStandard(sessionStart + Micros(elapsed)) + "," +
         formatEegElapsedMilliseconds(elapsed) + values;
}

Future<std::shared_ptr<EegBandPowerCsvWriter>> EegBandPowerCsvWriter::start(
    std::set<int> activeChannelIndices, std::map<int, std::string> channelLabels,
    std::filesystem::path file, UtcTime sessionStart, double sampleRateHz) {
  std::string header = commentLine(channelLabels) + "\n";
  const auto& columns = eegBandPowerCsvHeader();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) header += ',';
    header += columns[i];
  }
  header += '\n';
  auto output = std::make_shared<Output>();
  auto opening = runOffLoop(Executors::io(), [output, file, header] {
    output->file = OutputFile(file, OutputFile::Mode::truncate);
    output->file.write(header);
    output->file.flush();
  });
  // A failure to open or write the header is rethrown here, so the caller gets no writer.
  co_await opening;
  // The constructor is private, which rules out std::make_shared.
  co_return std::shared_ptr<EegBandPowerCsvWriter>(new EegBandPowerCsvWriter(
      std::move(file), output, std::move(activeChannelIndices), sessionStart, sampleRateHz));
}

EegBandPowerCsvWriter::EegBandPowerCsvWriter(std::filesystem::path file,
                                             std::shared_ptr<Output> output,
                                             std::set<int> activeChannelIndices,
                                             UtcTime sessionStart, double sampleRateHz)
    : file_(std::move(file)),
      output_(std::move(output)),
      activeChannelIndices_(std::move(activeChannelIndices)),
      sessionStart_(sessionStart),
      sampleRateHz_(sampleRateHz) {}

EegBandPowerCsvWriter::~EegBandPowerCsvWriter() {
  // A writer dropped without close() still lets go of its file on the I/O executor, after the
  // rows queued before.
  if (!closing_ && output_) {
    try {
      // The job holds its own reference to the Output, since the writer is gone by the time it
      // runs.
      Executors::io().execute([output = output_] {
        try {
          output->file.close();
        } catch (...) {  // nobody is left to hear about it
        }
      });
    } catch (...) {  // no I/O executor any more: the file closes with the last reference
    }
  }
}

void EegBandPowerCsvWriter::add(const EegAnalysisSnapshot& snapshot) {
  if (closing_ || snapshot.sampleCount <= 0 || snapshot.sampleCount == lastSampleCount_) return;
  std::string row = encodeRow(snapshot, activeChannelIndices_, sessionStart_, sampleRateHz_);
  if (row.empty()) return;
  // Remembered only for a snapshot that produced a row. Like the row count, it changes when the
  // row is queued, not when it reaches the disk.
  lastSampleCount_ = snapshot.sampleCount;
  ++writtenRowCount_;
  row += '\n';
  // Flushed row by row: a crash keeps every row written before it.
  auto writing = runOffLoop(Executors::io(),
                            [output = output_, row = std::move(row)] { output->writeRow(row); });
  (void)writing;
}

Future<void> EegBandPowerCsvWriter::close() {
  if (closing_) return *closing_;
  // Setting closing_ also makes add() refuse further rows and tells the destructor that the file
  // is already taken care of.
  closing_ = runOffLoop(Executors::io(), [output = output_] {
    if (output->file.isOpen()) {
      try {
        output->file.flush();
        output->file.close();
      } catch (...) {
        // A write error from an earlier row takes precedence over a flush or close error, as it is
        // nearer to the cause.
        if (!output->firstError) output->firstError = std::current_exception();
      }
    }
    if (output->firstError) std::rethrow_exception(output->firstError);
  });
  return *closing_;
}

}  // namespace sm

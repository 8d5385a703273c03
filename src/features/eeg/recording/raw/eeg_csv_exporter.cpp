/*
 * Converts a raw EEG recording into a CSV file and its side file. The reader delivers the header
 * first, which fixes scale, rate and time origin, and then batches, whose samples the timeline
 * turns into row text in a block buffer that is written out whenever it fills. Each sample has two
 * positions: a row on the time grid, which skipped samples do not get, and an index on the marker
 * timeline, which every sample gets. The rows must be finished and the last block written before
 * the summary is taken. Output grows under a temporary name and takes its final name last, so a
 * failed export leaves no partial CSV.
 */
#include "features/eeg/recording/raw/eeg_csv_exporter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/event_loop.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/timestamps.h"
#include "features/eeg/analysis/eeg_sequence_continuity.h"
#include "features/eeg/recording/eeg_csv_sample_rate_comment.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "features/eeg/recording/eeg_reconnect_gap.h"
#include "features/eeg/recording/eeg_streaming_csv_writer_rows.h"
#include "features/eeg/recording/raw/eeg_legacy_marker_journal.h"
#include "features/eeg/recording/raw/eeg_raw_reader.h"

namespace sm {

namespace fs = std::filesystem;

namespace {

// Used only where the metadata gives no number. Together the scale defaults give 4.5 / 24 /
// 8388607 x 1000000, about 0.02235 microvolts per count.
constexpr double kDefaultSampleRateHz = 250.0;
constexpr double kDefaultGain = 24.0;
constexpr double kDefaultReferenceVoltageVolts = 4.5;
constexpr double kDefaultAdcPositiveFullScaleCount = 8388607.0;
constexpr double kMicrovoltsPerVolt = 1000000.0;
constexpr double kMicrosecondsPerSecond = 1000000.0;
// A reconnect pause never advances the marker timeline by more than this many steps.
constexpr double kMaximumReconnectTimelineSteps = 1073741824.0;
// Only fills the rate field of the "csvImu" metadata; no row of an export has IMU values.
constexpr double kImuRateWithoutStreamHz = 104.0;

constexpr const char* kGapLabel = "SYSTEM_DATA_GAP";
constexpr const char* kResumeLabel = "SYSTEM_DATA_RESUME";
constexpr const char* kReconnectLabel = "SYSTEM_RECONNECT";
constexpr const char* kSequenceResetLabel = "SYSTEM_SEQUENCE_RESET";

using Values = std::array<double, 8>;

// A missing key and a value of another type, such as the string "250", both give nullopt, so the
// caller moves on to its next choice.
std::optional<double> numberAt(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The order of the list is the priority. A number that is present but unusable, such as 0, still
// wins and is left for the caller to reject.
std::optional<double> firstNumber(std::initializer_list<std::optional<double>> choices) {
  for (const auto& choice : choices) {
    if (choice) return choice;
  }
  return std::nullopt;
}

bool finiteNonZero(double value) {
  return std::isfinite(value) && value != 0.0;
}

// Falls back to the metadata itself, so a lookup in a missing section searches the top level
// instead. The result refers into the argument and must not outlive it.
const Json& objectOr(const Json& metadata, const char* key) {
  const auto it = metadata.find(key);
  return it != metadata.end() && it->is_object() ? *it : metadata;
}

// A direct microvolts-per-count value takes precedence; gain, reference voltage and full scale are
// looked at only without one. In each case the "scale" section is searched before the top level.
double microvoltsPerCountOf(const Json& metadata) {
  const Json& scale = objectOr(metadata, "scale");
  if (const auto given = firstNumber(
          {numberAt(scale, "microvoltsPerCount"), numberAt(metadata, "microvoltsPerCount")})) {
    if (!finiteNonZero(*given)) {
      throw FormatError("metadata microvoltsPerCount must be finite and non-zero");
    }
    return *given;
  }
  const double gain =
      firstNumber({numberAt(scale, "gain"), numberAt(metadata, "gain")}).value_or(kDefaultGain);
  const double reference = firstNumber({numberAt(scale, "referenceVoltageVolts"),
                                        numberAt(metadata, "referenceVoltageVolts")})
                               .value_or(kDefaultReferenceVoltageVolts);
  const double fullScale =
      firstNumber({numberAt(scale, "adcPositiveFullScaleCount"), numberAt(scale, "adcMaxCount"),
                   numberAt(metadata, "adcPositiveFullScaleCount")})
          .value_or(kDefaultAdcPositiveFullScaleCount);
  // Gain and full scale are divisors below, so zero is refused along with values that are not
  // finite.
  if (!finiteNonZero(gain) || !finiteNonZero(fullScale) || !std::isfinite(reference)) {
    throw FormatError("metadata contains an invalid EEG scale");
  }
  return ((reference / gain) / fullScale) * kMicrovoltsPerVolt;
}

double sampleRateOf(const Json& metadata) {
  const double rate = firstNumber({numberAt(objectOr(metadata, "scale"), "sampleRateHz"),
                                   numberAt(metadata, "sampleRateHz")})
                          .value_or(kDefaultSampleRateHz);
  // The row interval is 1000000 / rate, so zero and negative rates have to stop here.
  if (!std::isfinite(rate) || !(rate > 0)) {
    throw FormatError("metadata contains an invalid sample rate");
  }
  return rate;
}

std::int64_t clampedToInt64(double value) {
  // Casting a double beyond the integer range is undefined, so the limit sits just below the
  // largest 64-bit value. Written as a negated comparison, the test also catches NaN. There is no
  // lower guard; the caller passes a positive interval.
  if (!(value < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

// A missing, non-text or unparsable origin is not an error: the file's creation time then becomes
// the time of row 0.
UtcTime timestampOriginOf(const EegRawHeader& header) {
  const Json& timing = objectOr(header.metadata, "timing");
  const auto it = timing.find("timestampOriginUtc");
  if (it != timing.end() && it->is_string()) {
    if (const auto parsed = parseIsoTime(it->get<std::string>())) return *parsed;
  }
  return header.createdAtUtc;
}

std::string sourceFileNameOf(const fs::path& rawFile) {
  std::string name = rawFile.string();
  // Makes Windows separators count too, so both "C:\rec\a.raw" and "/rec/a.raw" give "a.raw".
  std::replace(name.begin(), name.end(), '\\', '/');
  const auto slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

UtcTime currentUtc() {
  // Inside an event loop its clock is used, so the conversion time agrees with other times taken
  // from that loop.
  if (EventLoop::hasCurrent()) return EventLoop::current().utcNow();
  return std::chrono::time_point_cast<Micros>(std::chrono::system_clock::now());
}

// The output file behind a text buffer written in blocks.
class CsvBlockSink {
 public:
  explicit CsvBlockSink(const fs::path& path) : file_(path, OutputFile::Mode::truncate) {
    // Fullness is tested only after a row was added, so the extra room takes the row that crosses
    // the block size.
    buffer_.reserve(kEegCsvExportBlockCharacters + 4096);
  }

  void add(std::string_view text) {
    if (closed_) throw StateError("CSV output is already closed");
    buffer_ += text;
  }
  // Lets writeRow append directly to the block. Text added here does not count as written until
  // writeBlock().
  std::string& buffer() {
    if (closed_) throw StateError("CSV output is already closed");
    return buffer_;
  }
  bool blockIsFull() const { return buffer_.size() >= kEegCsvExportBlockCharacters; }

  void writeBlock() {
    // An empty buffer makes no block, so calling this just before close() does not raise the block
    // count twice.
    if (buffer_.empty()) return;
    file_.write(buffer_);
    file_.flush();
    // Counted only after write and flush returned, so the totals cover text handed to the file and
    // not text still buffered.
    ++writtenBlockCount_;
    writtenByteCount_ += static_cast<std::int64_t>(buffer_.size());
    buffer_.clear();
  }
  void close() {
    if (closed_) return;
    writeBlock();
    // Set before the file is closed: if closing throws, the abort() that follows returns at once
    // and does not close a second time.
    closed_ = true;
    file_.close();
  }
  // Discards the buffered text. Errors from closing are swallowed because this runs while another
  // exception is being handled, and that one has to reach the caller.
  void abort() noexcept {
    if (closed_) return;
    closed_ = true;
    try {
      file_.close();
    } catch (...) {
    }
  }

  std::int64_t writtenBlockCount() const { return writtenBlockCount_; }
  std::int64_t writtenByteCount() const { return writtenByteCount_; }

 private:
  OutputFile file_;
  std::string buffer_;
  std::int64_t writtenBlockCount_ = 0;
  std::int64_t writtenByteCount_ = 0;
  bool closed_ = false;
};

// sampleCount covers only samples that got a row, so writtenRowCount is sampleCount plus
// insertedMissingSampleCount. A row is counted when it is held back, before its text exists, so
// the totals match the output only after finishRows().
struct Counters {
  std::int64_t eventMarkerCount = 0;
  std::int64_t systemMarkerCount = 0;
  std::int64_t sampleCount = 0;
  std::int64_t writtenRowCount = 0;
  std::int64_t insertedMissingSampleCount = 0;
  std::int64_t skippedDuplicateSampleCount = 0;
  std::int64_t skippedReorderedSampleCount = 0;
  std::int64_t sequenceResetCount = 0;
};

// Puts the samples of one export on the CSV row grid and on the marker timeline, and yields the
// row text into the sink. The newest real row is held back until the next sample that gets a
// row arrives, or the end of the export, which may still add labels to it.
class LegacyCsvTimeline {
 public:
  // The interval is rounded to whole microseconds, so 256 Hz gives 3906 instead of 3906.25, and
  // all row times are multiples of it. The marker timeline uses the unrounded rate. The sink is
  // held by reference and must outlive this object.
  LegacyCsvTimeline(UtcTime origin, double sampleRateHz, double microvoltsPerCount,
                    EegLegacyMarkerMap markers, CsvBlockSink& sink)
      : origin_(origin),
        rateHz_(sampleRateHz),
        microvoltsPerCount_(microvoltsPerCount),
        intervalMicroseconds_(clampedToInt64(std::round(kMicrosecondsPerSecond / sampleRateHz))),
        markers_(std::move(markers)),
        sink_(sink) {}

  void addBatch(const EegRawBatchRecord& batch) {
    const auto count = static_cast<std::int64_t>(batch.samples.size());
    for (std::int64_t i = 0; i < count; ++i) {
      // Only the first sample of a batch can start a reconnect. The last argument is the number of
      // samples after this one in the batch: a batch of three passes 2, 1 and 0.
      addSample(batch.samples[static_cast<std::size_t>(i)], i == 0 && batch.reconnect,
                batch.receivedAtMicroseconds, count - i - 1);
      if (sink_.blockIsFull()) sink_.writeBlock();
    }
  }

  void finishRows() {
    if (!pending_) return;
    // Still set when no sample since the restart got a row; the label then goes to the last row
    // there is.
    if (reconnectPending_) {
      pending_->labels.emplace_back(kReconnectLabel);
      ++counters_.systemMarkerCount;
    }
    // Markers of samples skipped at the very end have no later row to move to, so the held row
    // takes them.
    counters_.eventMarkerCount += static_cast<std::int64_t>(carried_.size());
    for (auto& label : carried_) pending_->labels.push_back(std::move(label));
    carried_.clear();
    writeRow(*pending_);
    pending_.reset();
  }

  const Counters& counters() const { return counters_; }
  // The start time of the last row, not its end: 250 gapless samples at 4000 microseconds give
  // 996000. Zero without rows.
  std::int64_t durationMicroseconds() const { return previousRow_ ? previousElapsed_ : 0; }
  // takeMarkers() removes what it hands out, so whatever is left in the map found no sample.
  // Meaningful only after finishRows(), which places the carried labels.
  std::int64_t unmatchedEventMarkerCount() const {
    auto count = static_cast<std::int64_t>(carried_.size());
    for (const auto& [index, labels] : markers_) count += static_cast<std::int64_t>(labels.size());
    return count;
  }

 private:
  struct Row {
    std::int64_t elapsedMicroseconds = 0;
    Values values{};
    std::vector<std::string> labels;
  };

  // Sequence classification works on the numbering alone, so the channel values are left unset
  // here and converted separately by valuesOf().
  static OpenBciSample sequenceOf(const EegRawSampleRecord& record) {
    OpenBciSample sample;
    sample.sampleNumber = record.sampleNumber;
    sample.deviceSampleIndex = record.deviceSampleIndex;
    return sample;
  }

  Values valuesOf(const EegRawSampleRecord& record) const {
    Values values{};
    for (std::size_t c = 0; c < values.size(); ++c) {
      values[c] = static_cast<double>(record.eegCounts[c]) * microvoltsPerCount_;
    }
    return values;
  }

  // The placement of the live waveform buffer, at the recording's rate.
  std::int64_t placeOnMarkerTimeline(const OpenBciSample& sample, bool startsReconnect,
                                     std::int64_t receivedAt) {
    // The first sample is at 0 and each later one moves at least one step, duplicates and backward
    // samples included. These indices can therefore run ahead of the row numbers and must not be
    // used in their place.
    std::int64_t index = 0;
    if (previousPlaced_) {
      std::int64_t step = 1;
      if (startsReconnect) {
        const std::int64_t pause = receivedAt - previousPlacedReceivedAt_;
        // A pause of 2 s at 250 Hz moves 500 steps. The lower bound of 1 keeps very short pauses
        // advancing, and the upper one keeps the cast in range. If the receive time did not move
        // forward, the step stays 1.
        if (pause > 0) {
          step = static_cast<std::int64_t>(
              std::clamp(std::round(static_cast<double>(pause) * rateHz_ / kMicrosecondsPerSecond),
                         1.0, kMaximumReconnectTimelineSteps));
        }
      } else {
        // Only a gap uses the classified step. Device indices are not consulted at a reconnect,
        // where receive times decide.
        const EegSequenceStep s = classifyEegSequence(&*previousPlaced_, sample);
        if (s.kind == EegSequenceClass::gap) step = s.step;
      }
      index = previousPlacedIndex_ + step;
    }
    previousPlaced_ = sample;
    previousPlacedIndex_ = index;
    previousPlacedReceivedAt_ = receivedAt;
    return index;
  }

  // Moves the labels out and erases the entry, so a marker is placed at most once. Only an exact
  // index matches: a marker that falls inside a jump stays in the map and is reported as
  // unmatched.
  void takeMarkers(std::int64_t index, std::vector<std::string>& into) {
    const auto it = markers_.find(index);
    if (it == markers_.end()) return;
    for (auto& label : it->second) into.push_back(std::move(label));
    markers_.erase(it);
  }

  // Places the sample on the marker timeline, then either skips it, keeping its markers for the
  // next row, or writes the held row, fills the gap before the sample and holds the sample's own
  // row.
  void addSample(const EegRawSampleRecord& record, bool startsReconnect, std::int64_t receivedAt,
                 std::int64_t trailing) {
    const OpenBciSample sample = sequenceOf(record);
    // Runs before the early returns, because skipped samples take up a marker index too; otherwise
    // every later marker would shift.
    const std::int64_t markerIndex = placeOnMarkerTimeline(sample, startsReconnect, receivedAt);
    // Stays set until a sample gets a row, so a restart that begins with duplicates is still
    // labelled and can still be recognised as a sequence reset. A reconnect before the first row
    // is not noted.
    if (previousRow_ && startsReconnect) reconnectPending_ = true;

    // Compared with the last sample that has a row, not the last one received: after 10, 11 and a
    // skipped 9, sample 12 is measured against 11.
    const EegSequenceStep d = classifyEegSequence(previousRow_ ? &*previousRow_ : nullptr, sample);
    if (previousRow_ && d.kind == EegSequenceClass::duplicate) {
      ++counters_.skippedDuplicateSampleCount;
      takeMarkers(markerIndex, carried_);
      return;
    }
    const bool backwards = d.kind == EegSequenceClass::reordered;
    // A backward index is a late sample in normal running, but a restarted device counter once a
    // reconnect is pending.
    if (backwards && !reconnectPending_) {
      ++counters_.skippedReorderedSampleCount;
      takeMarkers(markerIndex, carried_);
      return;
    }
    const bool sequenceReset = backwards;
    std::int64_t advance = d.step;
    if (sequenceReset) {
      ++counters_.sequenceResetCount;
      // The device indices say nothing about the pause after a reset, so it is estimated. An
      // estimate of 3 missing samples gives an advance of 4: three inserted rows, then this one.
      advance = 1 + estimateReconnectGapSampleCount(previousRowReceivedAt_, previousRowTrailing_,
                                                    receivedAt, intervalMicroseconds_, trailing);
    }
    // The held row goes out before the inserted ones to keep the rows in time order. From here on
    // it can take no more labels.
    if (pending_) {
      writeRow(*pending_);
      pending_.reset();
    }
    const Values values = valuesOf(record);
    const bool inserted = previousRow_ && advance > 1;
    // Needs the previous row's time and values, so it has to run before they are replaced below.
    if (inserted) insertRows(advance, values);

    Row row;
    // With the previous row at 8000, an interval of 4000 and an advance of 3, the inserted rows
    // are at 12000 and 16000 and this one at 20000.
    row.elapsedMicroseconds = previousRow_ ? previousElapsed_ + advance * intervalMicroseconds_ : 0;
    row.values = values;
    auto addSystemLabel = [&](const char* label) {
      row.labels.emplace_back(label);
      ++counters_.systemMarkerCount;
    };
    if (reconnectPending_) addSystemLabel(kReconnectLabel);
    if (sequenceReset) addSystemLabel(kSequenceResetLabel);
    if (inserted) addSystemLabel(kResumeLabel);
    // Marks where the system labels end, so that what is added after it is counted as event
    // markers. Carried labels come before the sample's own, which keeps them in time order.
    const std::size_t systemLabels = row.labels.size();
    for (auto& label : carried_) row.labels.push_back(std::move(label));
    carried_.clear();
    takeMarkers(markerIndex, row.labels);
    counters_.eventMarkerCount += static_cast<std::int64_t>(row.labels.size() - systemLabels);

    // Replaced only for samples that got a row; the skipping branches return earlier and leave the
    // reference point alone.
    previousRow_ = sample;
    previousElapsed_ = row.elapsedMicroseconds;
    previousValues_ = values;
    previousRowReceivedAt_ = receivedAt;
    previousRowTrailing_ = trailing;
    reconnectPending_ = false;
    ++counters_.sampleCount;
    ++counters_.writtenRowCount;
    pending_ = std::move(row);
  }

  void insertRows(std::int64_t advance, const Values& values) {
    const std::int64_t missing = advance - 1;
    // Checked before any inserted row is written. The exception ends the whole export, so a
    // corrupt index cannot expand into an enormous file.
    if (missing > kEegCsvExportMaximumInsertedRows) {
      throw FormatError("Device-index gap of " + std::to_string(missing) +
                        " samples exceeds the safe CSV expansion limit of " +
                        std::to_string(kEegCsvExportMaximumInsertedRows) + ".");
    }
    Row row;
    for (std::int64_t j = 1; j <= missing; ++j) {
      row.elapsedMicroseconds = previousElapsed_ + j * intervalMicroseconds_;
      // Straight line between the two real rows: with an advance of 4 and values 0 and 8, the
      // three inserted rows get 2, 4 and 6.
      const double fraction = static_cast<double>(j) / static_cast<double>(advance);
      for (std::size_t c = 0; c < values.size(); ++c) {
        row.values[c] = previousValues_[c] + fraction * (values[c] - previousValues_[c]);
      }
      // The row object is reused, so the gap label of the first inserted row has to be removed for
      // the rest.
      row.labels.clear();
      if (j == 1) {
        row.labels.emplace_back(kGapLabel);
        ++counters_.systemMarkerCount;
      }
      writeRow(row);
      ++counters_.insertedMissingSampleCount;
      ++counters_.writtenRowCount;
      // Also tested here, since one gap can add many rows before addBatch() gets to test again.
      if (sink_.blockIsFull()) sink_.writeBlock();
    }
  }

  void writeRow(const Row& row) {
    std::string& out = sink_.buffer();
    // Computed from the origin for every row instead of adding to the previous timestamp, so the
    // two time columns always agree.
    out += isoUtcMicroseconds(origin_ + Micros(row.elapsedMicroseconds));
    out += ',';
    out += formatEegElapsedMilliseconds(row.elapsedMicroseconds);
    for (double value : row.values) {
      out += ',';
      out += formatEegCsvChannelValue(value);
    }
    // Supplies eight commas, one before each empty IMU field; the comma added next belongs to the
    // marker field.
    out += eegCsvEmptyImuFields;
    out += ',';
    out += eegCsvMarkerField(row.labels);
    out += '\n';
  }

  UtcTime origin_;
  double rateHz_;
  double microvoltsPerCount_;
  std::int64_t intervalMicroseconds_;
  // Markers not yet placed; entries leave as samples reach their index.
  EegLegacyMarkerMap markers_;
  CsvBlockSink& sink_;

  // The last sample that got a real row, its row and its batch.
  std::optional<OpenBciSample> previousRow_;
  std::int64_t previousElapsed_ = 0;
  Values previousValues_{};
  std::optional<std::int64_t> previousRowReceivedAt_;
  std::int64_t previousRowTrailing_ = 0;

  // The sample placed last on the marker timeline, whether or not it got a row.
  std::optional<OpenBciSample> previousPlaced_;
  std::int64_t previousPlacedIndex_ = 0;
  std::int64_t previousPlacedReceivedAt_ = 0;

  // Held back so finishRows() can still add labels to the last real row.
  std::optional<Row> pending_;
  std::vector<std::string> carried_;  // markers of skipped samples, for the next row
  bool reconnectPending_ = false;
  Counters counters_;
};

Json sideFileMetadataOf(const EegRawHeader& header, double sampleRateHz,
                        const std::string& sourceFileName) {
  // Starts from a copy, so fields of the recording that are not overwritten below carry over to
  // the side file.
  Json metadata = header.metadata;
  const auto kind = metadata.find("kind");
  // Saved before "kind" is overwritten below; a null or absent kind leaves no entry.
  if (kind != metadata.end() && !kind->is_null()) metadata["sourceMetadataKind"] = *kind;
  metadata["csvSchemaVersion"] = kEegCsvExportSchemaVersion;
  metadata["kind"] = "sermelique.eeg.csv";
  metadata["csvTimeline"] = eegCsvTimelineMetadata(sampleRateHz);
  Json imu = eegCsvImuColumnMetadata(false, kImuRateWithoutStreamHz);
  imu["note"] =
      "raw recordings carry no IMU stream; the columns are present for a uniform schema and "
      "always empty";
  metadata["csvImu"] = std::move(imu);
  Json conversion = Json::object();
  conversion["sourceFormat"] = "sermelique.eegraw";
  conversion["sourceFormatVersion"] = header.formatVersion;
  conversion["sourceFileName"] = sourceFileName;
  conversion["sourceCrcValidation"] = "every raw chunk validated during export";
  conversion["eventMarkerTimeline"] = "EegWaveformBuffer receive-time and sequence placement";
  metadata["conversion"] = std::move(conversion);
  return metadata;
}

// Must run after finishRows() and the last writeBlock(), or the block and byte counts miss the end
// of the file.
Json summaryOf(const LegacyCsvTimeline& timeline, const EegRawStreamSummary& stream,
               const CsvBlockSink& sink, const std::string& sourceFileName,
               double microvoltsPerCount) {
  const Counters& c = timeline.counters();
  Json summary = Json::object();
  summary["state"] = "converted";
  summary["convertedAtUtc"] = isoUtcStandard(currentUtc());
  summary["sourceFileName"] = sourceFileName;
  summary["sourceCrcValidated"] = true;
  summary["sampleCount"] = c.sampleCount;
  summary["sourceSampleCount"] = stream.sourceSampleCount;
  summary["chunkCount"] = stream.chunkCount;
  summary["batchCount"] = stream.batchCount;
  summary["eventMarkerCount"] = c.eventMarkerCount;
  summary["unmatchedEventMarkerCount"] = timeline.unmatchedEventMarkerCount();
  summary["systemMarkerCount"] = c.systemMarkerCount;
  summary["durationMicroseconds"] = timeline.durationMicroseconds();
  summary["microvoltsPerCount"] = microvoltsPerCount;
  Json diagnostics = Json::object();
  diagnostics["state"] = "completed";
  diagnostics["writtenSampleCount"] = c.sampleCount;
  diagnostics["writtenReceivedSampleCount"] = c.sampleCount;
  diagnostics["writtenRowCount"] = c.writtenRowCount;
  diagnostics["insertedMissingSampleCount"] = c.insertedMissingSampleCount;
  diagnostics["skippedDuplicateSampleCount"] = c.skippedDuplicateSampleCount;
  diagnostics["skippedReorderedSampleCount"] = c.skippedReorderedSampleCount;
  diagnostics["sequenceResetCount"] = c.sequenceResetCount;
  diagnostics["writtenBlockCount"] = sink.writtenBlockCount();
  diagnostics["writtenByteCount"] = sink.writtenByteCount();
  // The export has no bounded backlog to drop from; samples without a row appear in the two
  // skipped counts instead.
  diagnostics["droppedSampleCount"] = 0;
  summary["writerDiagnostics"] = std::move(diagnostics);
  return summary;
}

}  // namespace

EegCsvExportResult EegCsvExporter::exportFile(const fs::path& rawFile, const fs::path& outputFile) {
  // Neither the CSV nor its side file is ever overwritten, and both are checked before anything is
  // created.
  if (fs::exists(outputFile) || fs::exists(eegCsvSessionSidecarFile(outputFile))) {
    throw ArgumentError("outputFile", "destination already exists");
  }
  if (!fs::exists(rawFile)) throw ArgumentError("rawFile", "source does not exist");
  if (outputFile.has_parent_path()) fs::create_directories(outputFile.parent_path());
  // Placed next to the output so that the final rename stays within one directory.
  const fs::path temporary = withSuffix(outputFile, ".partial");
  if (fs::exists(temporary)) {
    throw ArgumentError::withValue("outputFile", "temporary destination already exists",
                                   quotedValue(temporary.string()));
  }
  // Read before the sink opens its file, so a failure here leaves no temporary file behind.
  EegLegacyMarkerMap markers = readEegLegacyMarkerJournal(rawFile);
  const std::string sourceFileName = sourceFileNameOf(rawFile);

  // Declared outside the try block so that the handler can still close it.
  CsvBlockSink sink(temporary);
  try {
    // Empty until the header arrives, because scale, rate and origin are known only then.
    std::optional<LegacyCsvTimeline> timeline;
    Json metadata = Json::object();
    double microvoltsPerCount = 0;
    const EegRawStreamSummary stream = EegRawReader::stream(
        rawFile,
        [&](const EegRawHeader& header) {
          microvoltsPerCount = microvoltsPerCountOf(header.metadata);
          const double rate = sampleRateOf(header.metadata);
          // The markers are moved into the timeline, so this callback can do its work only once
          // per export.
          timeline.emplace(timestampOriginOf(header), rate, microvoltsPerCount, std::move(markers),
                           sink);
          metadata = sideFileMetadataOf(header, rate, sourceFileName);
          sink.add(eegCsvSampleRateComment(rate));
          sink.add("\n");
          sink.add(kEegCsvHeaderLine);
          sink.add("\n");
        },
        [&](const EegRawBatchRecord& batch) {
          if (!timeline) throw StateError("raw header was not initialized before samples");
          timeline->addBatch(batch);
        });
    if (!timeline) throw FormatError("raw recording header is missing");
    timeline->finishRows();
    // Written now rather than left to close(), so that the summary counts the last block.
    sink.writeBlock();
    Json summary = summaryOf(*timeline, stream, sink, sourceFileName, microvoltsPerCount);
    sink.close();
    // The side file comes before the rename, so the CSV does not appear under its final name
    // without it.
    writeEegCsvSessionSidecarSync(
        outputFile, metadata,
        {.schemaVersion = kEegCsvExportSchemaVersion, .summary = std::move(summary)});
    renameReplacing(temporary, outputFile);
    return EegCsvExportResult{outputFile, timeline->counters().sampleCount};
  } catch (...) {
    // The file is closed before removal, since Windows does not delete a file that is open in the
    // usual way.
    sink.abort();
    std::error_code ignored;
    // The overload with an error code does not throw on a failed removal, so the original
    // exception is the one passed on.
    fs::remove(temporary, ignored);
    throw;
  }
}

}  // namespace sm

// The one-pass summary of a CSV recording that the review screen draws: per second the signal
// amplitude and how much of the second holds real samples, the spans of missing data and of
// head motion, and the marker and row counts.
//
// EegRecordingTimelineScanner reads every CSV layout the system has written (streaming CSV,
// files converted from raw recordings, recovered files and the older layouts with their comment
// lines) line by line, keeping only one bin per second and the span and marker lists; rows are
// never kept. A file whose elapsed times are negative, not finite or far beyond what its bytes
// can hold is refused as a format error before any bin is made for it, so a hostile file cannot
// make the scan allocate beyond a bound set by the bytes it has read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/future.h"
#include "core/json.h"

namespace sm {

struct EegTimelineSpan {
  std::int64_t startMilliseconds = 0;
  std::int64_t endMilliseconds = 0;

  bool operator==(const EegTimelineSpan&) const = default;
};

// One researcher marker: the row's rounded elapsed time and the label.
struct EegTimelineMarker {
  std::int64_t elapsedMilliseconds = 0;
  std::string label;

  bool operator==(const EegTimelineMarker&) const = default;
};

struct EegRecordingTimeline {
  static constexpr std::int64_t kBinMilliseconds = 1000;

  std::int64_t csvSchemaVersion = 0;  // 0 when unknown
  std::int64_t binMilliseconds = kBinMilliseconds;
  std::int64_t rowCount = 0;            // rows whose elapsed_ms parsed
  std::int64_t sampleCount = 0;         // real-sample rows
  std::int64_t missingSampleCount = 0;  // gap rows
  std::int64_t durationMilliseconds = 0;
  // One value per bin: the mean over channels of each channel's standard deviation (microvolts),
  // none for a bin without channel values.
  std::vector<std::optional<double>> amplitudes;
  std::vector<double> coverage;  // one value per bin, 0 to 1
  std::vector<EegTimelineMarker> markers;
  std::vector<EegTimelineSpan> motionSpans;
  std::vector<EegTimelineSpan> gapSpans;

  // The review names the row counts by what they mean for the strip.
  std::int64_t validRowCount() const { return sampleCount; }
  std::int64_t missingRowCount() const { return missingSampleCount; }
  // The summed length of the motion spans over the duration; 0 for an empty recording.
  double motionFraction() const;

  bool operator==(const EegRecordingTimeline&) const = default;
};

// What the side file tells the scan before the first line.
struct EegTimelineSidecarFacts {
  std::optional<Json> metadata;
  std::optional<Json> summary;
  std::int64_t csvSchemaVersion = 0;  // 0 without a side file
};

// How a large file's lines are shared among threads. The defaults suit every caller; tests pick
// small reads so that the reads' ends land everywhere in the ranges.
struct EegTimelineThreading {
  std::size_t threads = 0;                        // 0: as many as the machine has, up to eight
  std::size_t chunkBytes = std::size_t{1} << 20;  // what a thread reads of its range at a time
  std::uint64_t minimumFileBytes = std::uint64_t{8} << 20;  // smaller files are read on one thread
};

// Builds a timeline from a CSV's lines, one at a time. Throws FormatError at the first fatal
// problem (no header, a header without elapsed or channel columns, malformed JSON in a metadata
// or summary comment, an elapsed time out of range); the builder is then unusable.
class EegRecordingTimelineBuilder {
 public:
  explicit EegRecordingTimelineBuilder(const EegTimelineSidecarFacts& sidecar = {});
  ~EegRecordingTimelineBuilder();
  EegRecordingTimelineBuilder(const EegRecordingTimelineBuilder&) = delete;
  EegRecordingTimelineBuilder& operator=(const EegRecordingTimelineBuilder&) = delete;

  // One line without its line end.
  void addLine(std::string_view line);
  // Whole lines as a block of the file holds them, each ending in a LF, all ASCII without a CR; the
  // kPlainLinesPadding bytes either side of `lines` must be readable (word loads near a line's
  // ends reach past it). The same as addLine for each line, read faster.
  static constexpr std::size_t kPlainLinesPadding = 64;
  void addPlainLines(std::string_view lines);
  // Every line of a file, on `threads` threads: the lines up to the header are read here, then
  // each thread reads its own range of the rest straight from the file (cut at a row that starts
  // a new second) into its own partial timeline, `chunkBytes` at a time; the partials are joined
  // in file order at the end. A range's lines that are not plain ASCII, or a partial that cannot
  // be joined exactly, are read again here in order, so the result and the first error are those
  // of reading the file line by line (split at LF, CRLF and lone CR, checked as strict UTF-8).
  // A file whose header line does not end within its first megabyte is read line by line here.
  void addFileLines(const std::filesystem::path& file, std::size_t threads, std::size_t chunkBytes);
  EegRecordingTimeline finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A number field of a row: the writers' fixed-decimal form exactly by a fast path, anything else
// as parseDecimal reads it.
std::optional<double> parseEegTimelineNumber(std::string_view text);

class EegRecordingTimelineScanner {
 public:
  EegRecordingTimelineScanner() = delete;

  // Reads the side file and the CSV on the I/O executor; completes on the calling loop.
  static Future<EegRecordingTimeline> scan(std::filesystem::path csvFile);
  static EegRecordingTimeline scanSync(const std::filesystem::path& csvFile,
                                       const EegTimelineThreading& threading = {});
  static EegRecordingTimeline scanLines(std::span<const std::string> lines,
                                        const EegTimelineSidecarFacts& sidecar = {});
};

}  // namespace sm

// PpgCsvRecorder: the CSV file of one PPG measurement with its JSON side file.
//
// The measure screen owns one. A measurement runs: prepare() (right after the start, without the
// start waiting for it), rows queued by the drain, writes every 100 ms, one last write and close()
// at the stop. The file lives in <documents>/Sermelique/PPG-MOTION and is named
// data_<local yyyyMMdd_HHmmss>.csv; it is always created new: when the name (or its side file)
// exists already, as after two starts within one second, the new file takes the suffix "_2",
// "_3", ... so that two measurements never share a file. The side file is written at preparation
// (metadata) and again at closing (metadata and summary).
//
// Contract:
// - File work runs on the I/O executor, in order; everything else on the event loop.
// - Every failure of prepare(), writeRows() or close() is raised to the caller and leaves the
//   recorder idle with its file closed; a failure of a timed write is kept in lastError() and
//   ends the file the same way. The recorder is never left busy.
// - close() waits for a preparation still running, so the stop never races the file's creation.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/event_stream.h"
#include "core/file_io.h"
#include "core/future.h"
#include "core/json.h"
#include "features/ppg/ppg_sample_grid.h"

namespace sm {

using namespace std::chrono_literals;

inline constexpr Micros kPpgCsvWritePeriod = 100ms;
inline constexpr const char* kPpgRecordingFolder = "/Sermelique/PPG-MOTION";
inline constexpr const char* kPpgNoDocumentsFolderText =
    "Exception: Unable to find a suitable directory";

enum class PpgCsvRecorderState { idle, preparing, recording, closing };

// The grid's counters as the summary needs them, taken when the file is closed.
struct PpgCsvGridCounts {
  std::int64_t rowCount = 0;
  std::int64_t receivedSampleCount = 0;
  std::int64_t missingSampleCount = 0;
  std::int64_t droppedSampleCount = 0;
  bool usesDeviceSequence = false;

  static PpgCsvGridCounts of(const PpgSampleGrid& grid);
};

class PpgCsvRecorder : public std::enable_shared_from_this<PpgCsvRecorder> {
 public:
  static std::shared_ptr<PpgCsvRecorder> create();
  ~PpgCsvRecorder();
  PpgCsvRecorder(const PpgCsvRecorder&) = delete;
  PpgCsvRecorder& operator=(const PpgCsvRecorder&) = delete;

  // Creates the file, writes the prefix and the side file without summary, and prints "File
  // created at: <path>". The metadata's start is the measurement's start when already known,
  // else the time now. Only from idle (a StateError otherwise).
  Future<void> prepare();

  // The measurement's start: the UTC time its first sample was drained. Set once per
  // measurement; rows are written only once it is known.
  void setStartedAtUtc(UtcTime startedAt);
  std::optional<UtcTime> startedAtUtc() const { return startedAt_; }
  void queueRows(const std::vector<PpgResampledRow>& rows);
  std::size_t queuedRowCount() const { return rows_.size(); }

  // Writes every waiting row in one write (the stream is not flushed until closing). Nothing
  // without an open file, a start time or waiting rows.
  Future<void> writeRows();
  void startPeriodicWrites();
  void stopPeriodicWrites();

  // Flushes and closes the file, then rewrites the side file with the summary when a sample was
  // drained. Ends idle; the rows still waiting are discarded.
  Future<void> close(PpgCsvGridCounts counts);

  const Observable<PpgCsvRecorderState>& state() const { return state_; }
  const std::optional<std::filesystem::path>& file() const { return file_; }
  // The failure that ended the last file outside a caller's call (a timed write), or null.
  const std::exception_ptr& lastError() const { return lastError_; }

 private:
  struct Passkey {};

 public:
  explicit PpgCsvRecorder(Passkey) {}

 private:
  struct Sink;

  Future<void> runPrepare();
  Future<void> runClose(PpgCsvGridCounts counts);
  void endFile();

  Observable<PpgCsvRecorderState> state_{PpgCsvRecorderState::idle};
  std::shared_ptr<Sink> sink_;  // the open file, or null
  std::optional<std::filesystem::path> file_;
  std::optional<Json> metadata_;
  std::optional<UtcTime> startedAt_;
  std::vector<PpgResampledRow> rows_;
  std::optional<Future<void>> preparation_;
  std::optional<Future<void>> writing_;  // a timed write in flight
  TimerHandle writeTimer_;
  std::exception_ptr lastError_;
};

}  // namespace sm

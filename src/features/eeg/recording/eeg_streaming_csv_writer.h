// Records one EEG session into a crash-tolerant streaming CSV file.
//
// start() refuses to overwrite anything, creates base + ".csv.partial" with its two header
// lines, the checkpoint journal and a partial side file. The session controller then hands over
// every filtered batch, IMU packet and marker; the row grid (EegCsvRowGrid) turns them into rows
// and seals blocks of about one second. One drain at a time writes each block at the end of the
// partial CSV, flushes it to disk and only then appends and flushes the journal line that vouches
// for it, so a crash or a power loss costs at most the unjournalled tail. The file work runs on
// the I/O executor; everything else runs on the event loop and never waits.
//
// stop() is single-flight: it writes the last rows as one block, writes the final side file with
// the summary and "dataCrc32", renames the partial CSV into place and removes the journal and the
// partial side file. A write failure during the recording is not thrown at anyone: it makes
// submit() return false, shows in the diagnostics, and makes stop() fail, leaving every partial
// file on disk for recovery.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crc32.h"
#include "core/errors.h"
#include "core/event_stream.h"
#include "core/future.h"
#include "core/json.h"
#include "features/eeg/protocol/open_bci_sample.h"
#include "features/eeg/recording/eeg_streaming_csv_writer_diagnostics.h"
#include "features/eeg/recording/eeg_streaming_csv_writer_grid.h"
#include "features/eeg/session/eeg_event_marker.h"
#include "features/imu/protocol/imu_packet.h"

namespace sm {

// "EegCsvWriterException: <message>", followed by ": <cause>" when there is a cause.
class EegCsvWriterException : public Error {
 public:
  explicit EegCsvWriterException(std::string message, std::exception_ptr cause = nullptr);
  EegCsvWriterException(std::string message, std::string causeText);
  const std::string& message() const { return message_; }
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::string message_;
  std::exception_ptr cause_;
};

inline constexpr std::string_view kEegCsvPathExists = "recording path already exists";
inline constexpr std::string_view kEegCsvNotFinalized =
    "CSV recording could not be finalized; partial file was retained";
inline constexpr std::string_view kEegCsvPartialSuffix = ".csv.partial";
// The writer's error when a block write was dropped at exit (the I/O executor had closed).
inline constexpr std::string_view kEegCsvBlockWriteAbandoned =
    "a block write was abandoned before it completed";

// The block size in rows: round(rate) within 1 .. 65535.
std::int64_t eegCsvBlockRows(double sampleRateHz);

class EegStreamingCsvWriter : public std::enable_shared_from_this<EegStreamingCsvWriter> {
 public:
  // Diagnostics go out at most this often, except for forced publications.
  static constexpr std::int64_t kDiagnosticsIntervalMicroseconds = 250000;

  // Fails with ArgumentError for a bad rate, holdback or base name, EegCsvWriterException
  // "recording path already exists" when any of the recording's files is present, or the
  // file-system error of creating the files (files already created stay).
  static Future<std::shared_ptr<EegStreamingCsvWriter>> start(
      std::string baseName, Json sessionMetadata, std::filesystem::path recordingDirectory,
      UtcTime sessionStart, double imuHoldbackSeconds, double imuSampleRateHz, double sampleRateHz);

  EegStreamingCsvWriter(const EegStreamingCsvWriter&) = delete;
  EegStreamingCsvWriter& operator=(const EegStreamingCsvWriter&) = delete;
  ~EegStreamingCsvWriter();

  bool submit(const EegSampleBatch& batch);
  bool submitMarker(const EegEventMarker& marker);
  bool submitMarkerAtDeviceSampleIndex(long long deviceSampleIndex, std::string_view label);
  bool completeToDeviceSampleIndex(long long endExclusiveIndex);
  bool submitImuPacket(const ImuPacket& packet);

  // The first call does the work; every later call gets the same result whatever its summary.
  Future<std::filesystem::path> stop(Json summary);

  EventStream<EegCsvWriterDiagnostics>& diagnosticUpdates() { return diagnosticUpdates_; }
  EegCsvWriterDiagnostics diagnostics() const;
  EegCsvImuDiagnostics imuDiagnostics() const { return grid_.imuDiagnostics(); }

  const std::filesystem::path& file() const { return paths_.finalFile; }
  const std::filesystem::path& partialFile() const { return paths_.partialFile; }
  const std::filesystem::path& journalFile() const { return paths_.journalFile; }
  const Json& metadata() const { return metadata_; }
  std::int64_t imuHoldbackSampleCount() const { return imuHoldbackSampleCount_; }
  std::int64_t blockRows() const { return blockRows_; }

 private:
  struct Files;
  struct Paths {
    std::filesystem::path finalFile, partialFile, journalFile;
  };

  EegStreamingCsvWriter(Paths paths, Json metadata, std::shared_ptr<Files> files,
                        const EegCsvRowGridOptions& gridOptions, std::string_view header);

  static Future<void> drain(std::shared_ptr<EegStreamingCsvWriter> self);
  static Future<std::filesystem::path> runStop(std::shared_ptr<EegStreamingCsvWriter> self,
                                               Json summary);
  static Future<void> closeAfterFailure(std::shared_ptr<EegStreamingCsvWriter> self);

  void onGridCycle(bool forced);
  void ensureDrain();
  void emitDiagnostics(bool forced);
  void publishDiagnostics();
  void failWrite(std::exception_ptr error);
  void abandonDrain();
  Json finalSummary(const Json& summary) const;

  Paths paths_;
  Json metadata_;
  std::shared_ptr<Files> files_;  // touched only by jobs on the I/O executor
  EegCsvRowGrid grid_;
  std::int64_t imuHoldbackSampleCount_;
  std::int64_t blockRows_;

  EegCsvWriterState state_ = EegCsvWriterState::recording;
  std::exception_ptr writerError_;
  Crc32Accumulator fileCrc_;
  std::int64_t writtenByteCount_ = 0;
  std::int64_t writtenBlockCount_ = 0;
  std::int64_t writtenRowCount_ = 0;
  std::int64_t writtenSampleCount_ = 0;
  std::int64_t writtenBatchCount_ = 0;
  std::int64_t maximumWriteLatencyMicroseconds_ = 0;
  std::int64_t realRowsBeingWritten_ = 0;

  bool draining_ = false;
  Promise<void> drainDone_;
  std::optional<Future<std::filesystem::path>> stopResult_;

  EventStream<EegCsvWriterDiagnostics> diagnosticUpdates_;
  std::int64_t lastPublishedAtMicros_ = 0;
  TimerHandle publishTimer_;
};

}  // namespace sm

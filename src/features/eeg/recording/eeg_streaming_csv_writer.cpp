/*
 * Feeds EEG batches, markers and IMU packets to a row grid and streams the blocks it seals to a
 * partial CSV, each followed by a checkpoint line in a journal. start() creates the files and the
 * writer; grid cycles then start a drain coroutine that encodes, writes and accounts for one block
 * at a time. Counters, state and the error stay on the event loop, while file work runs on the I/O
 * executor through shared handles. stop() waits for the last drain and renames the partial file to
 * its final name.
 */
#include "features/eeg/recording/eeg_streaming_csv_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>

#include "core/executor.h"
#include "core/file_io.h"
#include "core/number_text.h"
#include "core/scope_exit.h"
#include "features/eeg/recording/eeg_csv_checkpoint.h"
#include "features/eeg/recording/eeg_csv_sample_rate_comment.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "features/eeg/recording/eeg_streaming_csv_writer_rows.h"

namespace sm {

namespace {

constexpr std::string_view kCsvKind = "sermelique.eeg.csv";
constexpr std::string_view kBaseNameMessage = "must be a plain file name without path separators";

std::string causeSuffix(const std::exception_ptr& cause) {
  return cause ? ": " + errorText(cause) : std::string();
}

// Trims the name and drops one ".csv" suffix in any letter case: " rec.CSV " gives "rec",
// "a.csv.csv" gives "a.csv", and ".csv" alone becomes empty and is refused.
std::string validatedBaseName(const std::string& baseName) {
  std::string name(trimBlanks(baseName));
  if (name.size() >= 4) {
    std::string suffix = name.substr(name.size() - 4);
    // The byte passes through unsigned char because tolower is undefined for negative values,
    // which non-ASCII bytes can have.
    std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (suffix == ".csv") name.resize(name.size() - 4);
  }
  // The name is joined to the recording directory, so separators or dot names would place the
  // files elsewhere. Both kinds of slash are refused on every platform.
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of("/\\") != std::string::npos) {
    throw ArgumentError::withValue("baseName", std::string(kBaseNameMessage),
                                   quotedValue(baseName));
  }
  return name;
}

void checkRate(double value, const char* name) {
  if (!std::isfinite(value) || value <= 0) {
    throw ArgumentError::withValue(name, "must be finite and positive", formatShortest(value));
  }
}

// Keeps the session's own keys and sets the CSV ones over them. A non-null "kind" is copied aside
// first and survives as "sourceMetadataKind", since "kind" itself is overwritten.
Json csvMetadata(const Json& session, double sampleRateHz, bool imuExpected,
                 double imuSampleRateHz) {
  Json metadata = session.is_object() ? session : Json::object();
  std::optional<Json> sourceKind;
  if (const auto it = metadata.find("kind"); it != metadata.end() && !it->is_null())
    sourceKind = *it;
  metadata["kind"] = std::string(kCsvKind);
  if (sourceKind) metadata["sourceMetadataKind"] = *sourceKind;
  metadata["csvSchemaVersion"] = kEegCsvSchemaVersion;
  metadata["csvTimeline"] = eegCsvTimelineMetadata(sampleRateHz);
  metadata["csvImu"] = eegCsvImuColumnMetadata(imuExpected, imuSampleRateHz);
  return metadata;
}

// For cleanup once a recording is complete, when a file that cannot be deleted must not turn
// success into failure.
void removeIgnoringFailure(const std::filesystem::path& path) {
  try {
    fileSystem().remove(path);
  } catch (...) {
  }
}

// Creates one of the recording's files. The name was free when it was checked; one that
// appeared since is never written over but refused like any taken name.
OutputFile createRecordingFile(const std::filesystem::path& path,
                               const std::filesystem::path& finalFile) {
  try {
    return OutputFile(path, OutputFile::Mode::createNew);
  } catch (const FileSystemError& error) {
    // The error names the final CSV, not the file that clashed, to match the existence check in
    // start().
    if (error.osErrno() == EEXIST)
      throw EegCsvWriterException(std::string(kEegCsvPathExists), finalFile.string());
    throw;
  }
}

}  // namespace

// The base class is initialized before the members, so message is still intact when the full text
// is built from it.
EegCsvWriterException::EegCsvWriterException(std::string message, std::exception_ptr cause)
    : Error("EegCsvWriterException: " + message + causeSuffix(cause)),
      message_(std::move(message)),
      cause_(std::move(cause)) {}

EegCsvWriterException::EegCsvWriterException(std::string message, std::string causeText)
    : Error("EegCsvWriterException: " + message + ": " + causeText), message_(std::move(message)) {}

// About one second of rows: 250 Hz gives 250, 0.2 Hz rounds to 0 and is raised to 1, and 100000 Hz
// is cut to 65535. Clamping comes before the conversion, so the result fits.
std::int64_t eegCsvBlockRows(double sampleRateHz) {
  return static_cast<std::int64_t>(std::clamp(std::round(sampleRateHz), 1.0, 65535.0));
}

// Shared between the writer and its I/O tasks, so the handles stay open while a task still uses
// them.
struct EegStreamingCsvWriter::Files {
  OutputFile csv;
  OutputFile journal;
};

// Checks the arguments and derives the paths first, creates the files on the executor, and builds
// the writer only when that has succeeded, so a writer starts with both handles open.
Future<std::shared_ptr<EegStreamingCsvWriter>> EegStreamingCsvWriter::start(
    std::string baseName, Json sessionMetadata, std::filesystem::path recordingDirectory,
    UtcTime sessionStart, double imuHoldbackSeconds, double imuSampleRateHz, double sampleRateHz) {
  checkRate(sampleRateHz, "sampleRateHz");
  checkRate(imuSampleRateHz, "imuSampleRateHz");
  if (!std::isfinite(imuHoldbackSeconds) || imuHoldbackSeconds < 0 ||
      imuHoldbackSeconds >= kEegCsvMaximumBacklogSeconds) {
    throw ArgumentError::withValue("imuHoldbackSeconds",
                                   "must be at least 0 and below maximumBacklogSeconds",
                                   formatShortest(imuHoldbackSeconds));
  }
  // The name is checked before any file work so that a refused name creates nothing.
  const std::string name = validatedBaseName(baseName);

  Paths paths;
  paths.finalFile = recordingDirectory / (name + ".csv");
  paths.partialFile = withSuffix(paths.finalFile, ".partial");
  paths.journalFile = eegCsvCheckpointJournalFile(paths.partialFile);
  // A hold-back of 0 is how a caller says that no IMU data will come, and the metadata records it.
  const bool imuExpected = imuHoldbackSeconds > 0;
  Json metadata = csvMetadata(sessionMetadata, sampleRateHz, imuExpected, imuSampleRateHz);
  // The same bytes later seed the running CRC and the byte count, so block offsets are measured
  // from the start of the file.
  const std::string header =
      eegCsvSampleRateComment(sampleRateHz) + "\n" + std::string(kEegCsvHeaderLine) + "\n";

  // The future is named before it is awaited: g++ 12 destroys the temporaries of a co_await
  // full-expression twice, which would release the lambda's captures once too often.
  Future<std::shared_ptr<Files>> opening =
      runOffLoop(Executors::io(), [recordingDirectory, paths, metadata, header] {
        auto& files = fileSystem();
        files.createDirectories(recordingDirectory);
        // A path that cannot even be examined must not be written over either: exists() throws.
        for (const auto& existing : {paths.finalFile, paths.partialFile, paths.journalFile,
                                     eegCsvSessionSidecarFile(paths.finalFile),
                                     eegCsvSessionSidecarFile(paths.partialFile)}) {
          // One taken name refuses the whole recording, so a partial CSV or journal left by a
          // crash stays available for recovery.
          if (files.exists(existing))
            throw EegCsvWriterException(std::string(kEegCsvPathExists), paths.finalFile.string());
        }
        // Handles left open by a failure close with the Files object; created files stay.
        auto opened = std::make_shared<Files>();
        opened->csv = createRecordingFile(paths.partialFile, paths.finalFile);
        opened->journal = createRecordingFile(paths.journalFile, paths.finalFile);
        opened->csv.write(header);
        opened->csv.flush();
        // The two new names must survive a power cut before any block is vouched for.
        files.syncDirectory(parentFolder(paths.partialFile));
        // This side file has no summary yet; it holds the metadata for recovery in case the
        // recording never reaches stop().
        writeEegCsvSessionSidecarSync(paths.partialFile, metadata);
        return opened;
      });
  std::shared_ptr<Files> files = co_await opening;

  EegCsvRowGridOptions grid;
  grid.sampleRateHz = sampleRateHz;
  grid.startedAtUtc = sessionStart;
  grid.imuSampleRateHz = imuSampleRateHz;
  // Rounded up so that the hold-back covers at least the requested time: 256 Hz for 0.3 s is 76.8,
  // which becomes 77 samples.
  grid.imuHoldbackSampleCount =
      static_cast<std::int64_t>(std::ceil(sampleRateHz * imuHoldbackSeconds));
  grid.blockRows = eegCsvBlockRows(sampleRateHz);
  co_return std::shared_ptr<EegStreamingCsvWriter>(new EegStreamingCsvWriter(
      std::move(paths), std::move(metadata), std::move(files), grid, header));
}

// Needs a current event loop, whose clock it reads. Taking the present as the last publication
// makes the first unforced update wait for a full interval.
EegStreamingCsvWriter::EegStreamingCsvWriter(Paths paths, Json metadata,
                                             std::shared_ptr<Files> files,
                                             const EegCsvRowGridOptions& gridOptions,
                                             std::string_view header)
    : paths_(std::move(paths)),
      metadata_(std::move(metadata)),
      files_(std::move(files)),
      grid_(gridOptions),
      imuHoldbackSampleCount_(grid_.imuHoldbackSampleCount()),
      blockRows_(gridOptions.blockRows),
      writtenByteCount_(static_cast<std::int64_t>(header.size())),
      lastPublishedAtMicros_(EventLoop::current().monotonicMicros()) {
  // The header belongs to the running CRC, so the file CRC in a journal line covers everything
  // from the first byte to the end of that block.
  fileCrc_.add(header);
  // The grid is a member, so the captured pointer lasts as long as the listener. A shared pointer
  // here would form a cycle and keep the writer alive.
  grid_.setCycleListener([this](bool forced) { onGridCycle(forced); });
}

EegStreamingCsvWriter::~EegStreamingCsvWriter() {
  publishTimer_.cancel();
}

// This and the other submit methods only hand data to the grid and return its answer; writing
// follows from the grid's cycle listener.
bool EegStreamingCsvWriter::submit(const EegSampleBatch& batch) {
  return grid_.submit(batch);
}

bool EegStreamingCsvWriter::submitMarker(const EegEventMarker& marker) {
  return grid_.submitMarker(marker.label);
}

bool EegStreamingCsvWriter::submitMarkerAtDeviceSampleIndex(long long deviceSampleIndex,
                                                            std::string_view label) {
  return grid_.submitMarkerAtDeviceSampleIndex(deviceSampleIndex, label);
}

bool EegStreamingCsvWriter::completeToDeviceSampleIndex(long long endExclusiveIndex) {
  return grid_.completeToDeviceSampleIndex(endExclusiveIndex);
}

bool EegStreamingCsvWriter::submitImuPacket(const ImuPacket& packet) {
  return grid_.submitImuPacket(packet);
}

// The grid fills in its part first and the writer's own fields are set afterwards. A block still
// being written is not yet in the written counts.
EegCsvWriterDiagnostics EegStreamingCsvWriter::diagnostics() const {
  EegCsvWriterDiagnostics d;
  grid_.fillDiagnostics(d);
  d.state = state_;
  d.writtenBatchCount = writtenBatchCount_;
  d.writtenSampleCount = writtenSampleCount_;
  d.writtenRowCount = writtenRowCount_;
  d.writtenBlockCount = writtenBlockCount_;
  d.writtenByteCount = writtenByteCount_;
  d.maximumWriteLatencyMicroseconds = maximumWriteLatencyMicroseconds_;
  if (writerError_) d.writerError = errorText(writerError_);
  return d;
}

void EegStreamingCsvWriter::onGridCycle(bool forced) {
  emitDiagnostics(forced);
  ensureDrain();
}

// One drain runs at a time, which keeps blocks in order and lets each offset and CRC build on the
// block before. A call during a drain does nothing, since its loop picks up new blocks itself.
// After a write error no drain starts again.
void EegStreamingCsvWriter::ensureDrain() {
  if (draining_ || !grid_.hasSealedBlock() || writerError_) return;
  draining_ = true;
  // The previous promise may already be completed, so each drain gets its own. It is set together
  // with draining_, before the microtask runs, so that runStop() can wait for a drain that has not
  // begun.
  drainDone_ = Promise<void>();
  // Started right after the caller's synchronous work, never inside it.
  EventLoop::current().postMicrotask([self = shared_from_this()] { drain(self); });
}

// Holding self by value keeps the writer alive until the frame ends, even if its other owners let
// go during a write.
Future<void> EegStreamingCsvWriter::drain(std::shared_ptr<EegStreamingCsvWriter> self) {
  // The drain ends here however the frame ends. A frame destroyed while a block is being written
  // (the I/O executor refused the write at exit) leaves the writer failed, so that no stop can
  // finish a file with a hole in it; the partial file stays for recovery.
  bool ended = false;
  ScopeExit settle([self, &ended] {
    if (!ended) self->abandonDrain();
    self->draining_ = false;
    // Without a current loop there is nothing to resume a waiter on, so the promise is left as it
    // is.
    if (EventLoop::hasCurrent()) self->drainDone_.tryComplete();
  });
  while (self->grid_.hasSealedBlock() && !self->writerError_) {
    EegCsvBlock block = self->grid_.takeBlock();
    // Kept in a member because failWrite() and abandonDrain() must tell the grid how many real
    // rows were in the block being written, and neither can see the block.
    self->realRowsBeingWritten_ = block.realRowCount();
    self->emitDiagnostics(false);
    std::exception_ptr failure;
    try {
      // Shared with the I/O task, which needs the bytes even if this frame is destroyed before it
      // has finished.
      auto bytes = std::make_shared<const std::string>(self->grid_.encodeBlock(block));
      const std::uint32_t blockCrc = crc32Of(*bytes);
      const std::int64_t startOffset = self->writtenByteCount_;
      auto files = self->files_;

      // The clock runs inside the task, so the latency covers the write and the flush but not the
      // wait for an executor thread.
      Future<std::int64_t> writing = runOffLoop(Executors::io(), [files, bytes] {
        const auto began = std::chrono::steady_clock::now();
        files->csv.write(*bytes);
        files->csv.flush();
        return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                             std::chrono::steady_clock::now() - began)
                                             .count());
      });
      const std::int64_t latency = co_await writing;
      self->maximumWriteLatencyMicroseconds_ =
          std::max(self->maximumWriteLatencyMicroseconds_, latency);
      // The CRC advances on a copy: if the journal write fails, the member still describes the
      // last block that has a journal line.
      Crc32Accumulator fileCrc = self->fileCrc_;
      fileCrc.add(*bytes);

      EegCsvCheckpointRecord record;
      record.blockSequence = self->writtenBlockCount_;
      record.startOffset = startOffset;
      record.endOffset = startOffset + static_cast<std::int64_t>(bytes->size());
      // With 1000 rows written, 990 of them real, a block of 250 rows with 5 inserted gives 245
      // samples and totals of 1250 rows, 1235 samples and 15 missing.
      record.rowCount = block.rowCount();
      record.missingSampleCount = block.insertedRowCount();
      record.sampleCount = record.rowCount - record.missingSampleCount;
      record.totalSampleCount = self->writtenSampleCount_ + record.sampleCount;
      record.totalRowCount = self->writtenRowCount_ + record.rowCount;
      record.totalMissingSampleCount = record.totalRowCount - record.totalSampleCount;
      record.blockCrc32 = blockCrc;
      record.fileCrc32 = fileCrc.value();

      // The line goes out only after the block's flush has succeeded. In the reverse order a crash
      // could leave a line vouching for bytes that never reached the CSV.
      Future<void> journalling = runOffLoop(Executors::io(), [files, line = record.toJsonLine()] {
        files->journal.write(line);
        files->journal.flush();
      });
      co_await journalling;
      // Only now are both the block and its journal line on disk: what the counters report
      // as written survives a power cut.
      self->fileCrc_ = fileCrc;
      self->writtenByteCount_ = record.endOffset;
      self->writtenBlockCount_ = record.blockSequence + 1;
      self->writtenSampleCount_ = record.totalSampleCount;
      self->writtenRowCount_ = record.totalRowCount;
      self->writtenBatchCount_ += block.batchEndCount();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      self->failWrite(failure);
      break;
    }
    self->realRowsBeingWritten_ = 0;
    // Pairs with takeBlock() on success; after a failure discardAfterFailure() takes its place.
    self->grid_.finishBlock();
    self->emitDiagnostics(false);
  }
  // Also reached after failWrite(), so that the scope exit does not replace the recorded error
  // with the abandoned one.
  ended = true;
}

void EegStreamingCsvWriter::abandonDrain() {
  // No listener runs from here: this is called while a coroutine frame is being destroyed.
  writerError_ = std::make_exception_ptr(StateError(std::string(kEegCsvBlockWriteAbandoned)));
  state_ = EegCsvWriterState::failed;
  grid_.discardAfterFailure(realRowsBeingWritten_);
  realRowsBeingWritten_ = 0;
}

// The error is stored first, so that ensureDrain() starts nothing from here on. The forced update
// tells listeners at once instead of after the interval.
void EegStreamingCsvWriter::failWrite(std::exception_ptr error) {
  writerError_ = std::move(error);
  state_ = EegCsvWriterState::failed;
  grid_.discardAfterFailure(realRowsBeingWritten_);
  realRowsBeingWritten_ = 0;
  emitDiagnostics(true);
}

// Limits unforced updates to one per interval. One that comes too early arms a timer for the
// remaining time, and later ones are absorbed by it, because the timer publishes the values
// current when it fires. A forced update cancels the timer and goes out immediately.
void EegStreamingCsvWriter::emitDiagnostics(bool forced) {
  if (diagnosticUpdates_.isClosed()) return;
  auto& loop = EventLoop::current();
  if (forced) {
    publishTimer_.cancel();
    publishDiagnostics();
    return;
  }
  if (publishTimer_.isActive()) return;
  const std::int64_t since = loop.monotonicMicros() - lastPublishedAtMicros_;
  if (since >= kDiagnosticsIntervalMicroseconds) {
    publishDiagnostics();
    return;
  }
  // A weak pointer keeps a pending timer from prolonging the writer's life.
  std::weak_ptr<EegStreamingCsvWriter> weak = weak_from_this();
  publishTimer_ = loop.startTimer(Micros(kDiagnosticsIntervalMicroseconds - since), [weak] {
    if (auto self = weak.lock()) self->publishDiagnostics();
  });
}

void EegStreamingCsvWriter::publishDiagnostics() {
  // The timer gets here without passing through emitDiagnostics(), so the check is repeated.
  if (diagnosticUpdates_.isClosed()) return;
  // Set before the emit, so that a listener causing another update finds the interval already
  // running.
  lastPublishedAtMicros_ = EventLoop::current().monotonicMicros();
  diagnosticUpdates_.emit(diagnostics());
}

// Adds the writer's results to the caller's summary, replacing equal keys; a summary that is not
// an object counts as empty. The CRC covers the header and the journalled blocks, so this must run
// after the last drain.
Json EegStreamingCsvWriter::finalSummary(const Json& summary) const {
  Json result = summary.is_object() ? summary : Json::object();
  EegCsvWriterDiagnostics d = diagnostics();
  d.state = EegCsvWriterState::completed;
  result["writerDiagnostics"] = d.toJson();
  result["imuDiagnostics"] = imuDiagnostics().toJson();
  result["imuHoldbackSampleCount"] = imuHoldbackSampleCount_;
  result["dataCrc32"] = hex32(fileCrc_.value());
  return result;
}

Future<std::filesystem::path> EegStreamingCsvWriter::stop(Json summary) {
  // Repeated calls share the first call's result, and their summaries are ignored.
  if (!stopResult_) stopResult_ = runStop(shared_from_this(), std::move(summary));
  return *stopResult_;
}

Future<std::filesystem::path> EegStreamingCsvWriter::runStop(
    std::shared_ptr<EegStreamingCsvWriter> self, Json summary) {
  // Input is refused before the final block is prepared, so nothing can arrive behind it.
  self->grid_.stopAccepting();
  // A writer that has already failed keeps that state.
  if (self->state_ == EegCsvWriterState::recording) {
    self->state_ = EegCsvWriterState::stopping;
    self->emitDiagnostics(true);
  }
  self->grid_.prepareFinalBlock();
  self->ensureDrain();
  // ensureDrain() raises this flag at once, so a drain that is only scheduled is waited for as
  // well.
  if (self->draining_) {
    Future<void> drained = self->drainDone_.future();
    co_await drained;
  }

  // A block was lost, so the CSV keeps its partial name and its journal, and recovery can still
  // use the blocks before it.
  if (self->writerError_) {
    Future<void> closing = closeAfterFailure(self);
    co_await closing;
    throw EegCsvWriterException(std::string(kEegCsvNotFinalized), self->writerError_);
  }

  std::exception_ptr failure;
  try {
    self->state_ = EegCsvWriterState::completed;
    // Built here on the loop because it reads the counters; the I/O task gets a finished copy.
    Json finalSummary = self->finalSummary(summary);
    Future<void> finishing = runOffLoop(
        Executors::io(),
        [files = self->files_, paths = self->paths_, metadata = self->metadata_, finalSummary] {
          files->csv.flush();
          files->csv.close();
          files->journal.close();
          EegCsvSessionSidecarOptions options;
          options.summary = finalSummary;
          // Written before the rename, so that the CSV does not appear under its final name
          // without its metadata.
          writeEegCsvSessionSidecarSync(paths.finalFile, metadata, options);
          auto& fileSystem = sm::fileSystem();
          fileSystem.rename(paths.partialFile, paths.finalFile);
          const auto folder = parentFolder(paths.finalFile);
          try {
            fileSystem.syncDirectory(folder);
          } catch (...) {
            // The new name may not survive a power cut: give the journal its partial CSV back
            // so that recovery still finds every block, and report the failure.
            try {
              fileSystem.rename(paths.finalFile, paths.partialFile);
            } catch (...) {
            }
            throw;
          }
          // The recording is complete from here on; leftovers only cost disk space.
          removeIgnoringFailure(paths.journalFile);
          removeIgnoringFailure(eegCsvSessionSidecarFile(paths.partialFile));
          try {
            fileSystem.syncDirectory(folder);
          } catch (...) {
          }
        });
    co_await finishing;
  } catch (...) {
    // A handler cannot contain co_await, so the error is carried out of it and the files are
    // closed below.
    failure = std::current_exception();
  }
  if (failure) {
    self->writerError_ = failure;
    self->state_ = EegCsvWriterState::failed;
    self->emitDiagnostics(true);
    Future<void> closing = closeAfterFailure(self);
    co_await closing;
    throw EegCsvWriterException(std::string(kEegCsvNotFinalized), failure);
  }
  // The final state has to go out before the stream closes, because emitDiagnostics() does nothing
  // afterwards.
  self->emitDiagnostics(true);
  self->publishTimer_.cancel();
  self->diagnosticUpdates_.close();
  co_return self->paths_.finalFile;
}

// Each step has its own handler, so a failed flush does not keep the handles from being closed.
// Errors are dropped because the caller already has the one to report, and no file is deleted.
Future<void> EegStreamingCsvWriter::closeAfterFailure(std::shared_ptr<EegStreamingCsvWriter> self) {
  Future<void> closing = runOffLoop(Executors::io(), [files = self->files_] {
    try {
      files->csv.flush();
    } catch (...) {
    }
    try {
      files->csv.close();
    } catch (...) {
    }
    try {
      files->journal.close();
    } catch (...) {
    }
  });
  co_await closing;
  self->publishTimer_.cancel();
  self->diagnosticUpdates_.close();
}

}  // namespace sm

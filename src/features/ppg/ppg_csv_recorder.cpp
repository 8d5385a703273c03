/*
 * Carries one measurement at a time from file creation to the closing summary. Rows gather in
 * memory on the event loop; each write turns them into one text and hands it to the I/O executor,
 * whose jobs share ownership of the open file and touch no recorder member. Taking sink_ away ends
 * the file: later writes find nothing to do, while jobs already queued keep the file alive until
 * they finish. A row leaves the queue for the file only once both the file and the start time
 * exist, and close() clears that start for the next measurement.
 */
#include "features/ppg/ppg_csv_recorder.h"

#include <cerrno>

#include "core/call_outcome.h"
#include "core/errors.h"
#include "core/executor.h"
#include "core/known_folders.h"
#include "core/log.h"
#include "core/timestamps.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"
#include "features/ppg/ppg_console.h"
#include "features/ppg/ppg_csv_format.h"

namespace sm {

namespace fs = std::filesystem;

namespace {

// Enough numbered names for any number of starts within one second.
constexpr int kMaxNumberedNames = 1000;

// Goes through UTF-8 so that the text does not depend on the system's narrow encoding; pathOf is
// the inverse.
std::string pathText(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

fs::path pathOf(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// "yyyyMMdd_HHmmss" in local time, from the one local-time form.
std::string localFileStamp(UtcTime now) {
  // The offsets below skip the separators: a time part T14:07:09 yields 140709 from positions 11,
  // 14 and 17.
  const std::string local = isoLocalStandard(now);  // YYYY-MM-DDTHH:MM:SS...
  return local.substr(0, 4) + local.substr(5, 2) + local.substr(8, 2) + "_" + local.substr(11, 2) +
         local.substr(14, 2) + local.substr(17, 2);
}

EegCsvSessionSidecarOptions sidecarOptions(std::optional<Json> summary = std::nullopt) {
  EegCsvSessionSidecarOptions options;
  options.kind = kPpgCsvSessionSidecarKind;
  options.schemaVersion = kPpgCsvSchemaVersion;
  options.summary = std::move(summary);
  return options;
}

}  // namespace

struct PpgCsvRecorder::Sink {
  fs::path path;
  OutputFile file;
};

namespace {

// Creates data_<stamp>.csv, or the first free data_<stamp>_<n>.csv: a name counts as taken when
// the file or its side file exists, and the file is created exclusively, so an existing
// recording is never continued or replaced.
OutputFile createNumberedFile(const std::string& folder, const std::string& stamp,
                              fs::path& created) {
  for (int number = 1; number <= kMaxNumberedNames; ++number) {
    const std::string name =
        "data_" + stamp + (number == 1 ? "" : "_" + std::to_string(number)) + ".csv";
    const fs::path path = pathOf(folder + "/" + name);
    // Checked separately because the exclusive creation below covers only the CSV name, not its
    // side file.
    if (fileSystem().exists(eegCsvSessionSidecarFile(path))) continue;
    try {
      OutputFile file(path, OutputFile::Mode::createNew);
      created = path;
      return file;
    } catch (const FileSystemError& error) {
      // Only a taken name leads to the next number; any other error ends the search at once.
      if (error.osErrno() != EEXIST) throw;
    }
  }
  throw StateError("No free PPG recording file name for " + stamp + " in " + folder);
}

}  // namespace

PpgCsvGridCounts PpgCsvGridCounts::of(const PpgSampleGrid& grid) {
  // Without a value from the grid, the source counts as arrival time.
  return PpgCsvGridCounts{grid.rowCount(), grid.receivedSampleCount(), grid.missingSampleCount(),
                          grid.droppedSampleCount(), grid.usesDeviceSequence().value_or(false)};
}

std::shared_ptr<PpgCsvRecorder> PpgCsvRecorder::create() {
  return std::make_shared<PpgCsvRecorder>(Passkey{});
}

PpgCsvRecorder::~PpgCsvRecorder() {
  writeTimer_.cancel();
}

void PpgCsvRecorder::setStartedAtUtc(UtcTime startedAt) {
  // The first call wins until close() resets it, so rows already written keep the same time base.
  if (!startedAt_) startedAt_ = startedAt;
}

void PpgCsvRecorder::queueRows(const std::vector<PpgResampledRow>& rows) {
  rows_.insert(rows_.end(), rows.begin(), rows.end());
}

Future<void> PpgCsvRecorder::prepare() {
  if (state_.get() != PpgCsvRecorderState::idle) {
    return Future<void>::failedWith(StateError("A PPG recording file is already in use."));
  }
  // Set before any file work, so a second call made meanwhile is refused.
  state_.set(PpgCsvRecorderState::preparing);
  lastError_ = nullptr;
  file_.reset();
  metadata_.reset();
  Future<void> run = runPrepare();
  preparation_ = run;
  return run;
}

Future<void> PpgCsvRecorder::runPrepare() {
  // Keeps the recorder alive across the awaits below, even if its owner lets go.
  auto self = shared_from_this();
  fs::path documents;
  try {
    documents = KnownFolders::current().documentsDirectory();
  } catch (const std::exception& error) {
    logLine(std::string("Unable to find the documents folder: ") + error.what());
  }
  std::exception_ptr failure;
  if (documents.empty()) failure = std::make_exception_ptr(Error(kPpgNoDocumentsFolderText));

  if (!failure) {
    const std::string folder = pathText(documents) + kPpgRecordingFolder;
    const std::string stamp = localFileStamp(EventLoop::current().utcNow());
    // The prefix is written before sink_ is set, so no row can precede the header. settleOutcome
    // turns a throw into a value, which lets the failures share the cleanup at the end.
    auto opening = settleOutcome(runOffLoop(Executors::io(), [folder, stamp] {
      fileSystem().createDirectories(pathOf(folder));
      auto sink = std::make_shared<Sink>();
      sink->file = createNumberedFile(folder, stamp, sink->path);
      sink->file.write(ppgCsvPrefix());
      return sink;
    }));
    auto opened = co_await opening;
    failure = opened.error;
    if (opened.ok()) {
      sink_ = *opened.value;
      file_ = sink_->path;
    }
  }
  if (!failure) {
    // This may run before the first sample is drained; the time now then stands in here, while the
    // summary later carries the measurement's start.
    metadata_ = ppgCsvSessionMetadata(startedAt_.value_or(EventLoop::current().utcNow()));
    auto describing =
        settleOutcome(writeEegCsvSessionSidecar(*file_, *metadata_, sidecarOptions()));
    failure = (co_await describing).error;
  }
  if (!failure) {
    ppgConsoleLine("File created at: " + pathText(*file_));
    state_.set(PpgCsvRecorderState::recording);
    co_return;
  }
  endFile();
  state_.set(PpgCsvRecorderState::idle);
  std::rethrow_exception(failure);
}

// Closes the file without flushing it on purpose: the file already failed, and whatever the
// stream still holds is handed to the system when the handle goes.
void PpgCsvRecorder::endFile() {
  writeTimer_.cancel();
  auto sink = std::move(sink_);
  sink_.reset();
  if (!sink) return;
  auto closing = runOffLoop(Executors::io(), [sink] {
    try {
      sink->file.close();
    } catch (...) {
    }
  });
  (void)closing;
}

Future<void> PpgCsvRecorder::writeRows() {
  if (!sink_ || !startedAt_ || rows_.empty()) return Future<void>::ready();
  std::string text;
  for (const auto& row : rows_) {
    text += ppgCsvRow({row.acc, row.gyro, row.mag, row.index, *startedAt_, row.ppg});
  }
  // Cleared at once, so rows queued during the write go to the next one; rows of a failed write
  // are not put back.
  rows_.clear();
  auto sink = sink_;
  Promise<void> written;
  auto writing =
      runOffLoop(Executors::io(), [sink, text = std::move(text)] { sink->file.write(text); });
  std::weak_ptr<PpgCsvRecorder> weak = weak_from_this();
  writing.onSettled([weak, writing, written, sink]() mutable {
    if (!writing.isDone()) return;  // the loop is going; nothing is left to report to
    auto self = weak.lock();
    // The sink comparison keeps a late failure from ending a newer file, or one that close() has
    // already taken over.
    if (writing.hasError() && self && self->sink_ == sink) {
      self->endFile();
      self->state_.set(PpgCsvRecorderState::idle);
    }
    // Forwarded last, so a caller woken by the failure already finds the recorder idle.
    forwardOutcome(writing, written);
  });
  return written.future();
}

void PpgCsvRecorder::startPeriodicWrites() {
  writeTimer_.cancel();
  std::weak_ptr<PpgCsvRecorder> weak = weak_from_this();
  writeTimer_ = EventLoop::current().startPeriodic(kPpgCsvWritePeriod, [weak] {
    auto self = weak.lock();
    // A tick is skipped while the last timed write is running; waiting rows stay queued for a
    // later tick.
    if (!self || (self->writing_ && !self->writing_->isDone())) return;
    Future<void> writing = self->writeRows();
    self->writing_ = writing;
    writing.onComplete([weak, writing] {
      auto owner = weak.lock();
      if (!owner || !writing.hasError()) return;
      owner->lastError_ = writing.error();
      logLine("Unable to write the PPG recording: " + errorText(writing.error()));
    });
  });
}

void PpgCsvRecorder::stopPeriodicWrites() {
  writeTimer_.cancel();
}

Future<void> PpgCsvRecorder::close(PpgCsvGridCounts counts) {
  return runClose(counts);
}

Future<void> PpgCsvRecorder::runClose(PpgCsvGridCounts counts) {
  auto self = shared_from_this();
  if (preparation_) {
    // A failed preparation is waited for too, and its error is left to the caller of prepare().
    auto preparing = settleOutcome(*preparation_);
    co_await preparing;
  }
  writeTimer_.cancel();
  rows_.clear();
  auto sink = std::move(sink_);
  sink_.reset();
  if (!sink) {
    startedAt_.reset();
    state_.set(PpgCsvRecorderState::idle);
    co_return;
  }
  state_.set(PpgCsvRecorderState::closing);
  // Runs behind the writes already queued on the executor, so their text reaches the file before
  // it is closed.
  auto closing = settleOutcome(runOffLoop(Executors::io(), [sink] {
    sink->file.flush();
    sink->file.close();
  }));
  std::exception_ptr failure = (co_await closing).error;
  // Without a drained sample there is no start, and the side file keeps its metadata only.
  if (!failure && file_ && metadata_ && startedAt_) {
    const Json summary = ppgCsvSessionSummary(
        {counts.droppedSampleCount, EventLoop::current().utcNow(), counts.missingSampleCount,
         counts.receivedSampleCount, counts.rowCount, *startedAt_,
         counts.usesDeviceSequence ? kPpgTimelineDeviceSequence : kPpgTimelineArrivalTime});
    auto describing =
        settleOutcome(writeEegCsvSessionSidecar(*file_, *metadata_, sidecarOptions(summary)));
    failure = (co_await describing).error;
  }
  // Reset before rethrowing, so a failed close also leaves the recorder ready for prepare().
  startedAt_.reset();
  state_.set(PpgCsvRecorderState::idle);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace sm

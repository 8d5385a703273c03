#include "features/eeg/recording/eeg_csv_recovery.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <system_error>
#include <vector>

#include "core/crc32.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/number_text.h"
#include "core/timestamps.h"
#include "core/utf8.h"
#include "features/eeg/recording/eeg_csv_checkpoint.h"
#include "features/eeg/recording/eeg_csv_session_sidecar.h"

namespace sm {

namespace fs = std::filesystem;

EegCsvRecoveryException::EegCsvRecoveryException(std::string message,
                                                 std::optional<std::string> detail,
                                                 std::exception_ptr cause)
    : Error("EegCsvRecoveryException: " + message + (detail ? ": " + *detail : std::string())),
      message_(std::move(message)),
      detail_(std::move(detail)),
      cause_(std::move(cause)) {}

namespace {

constexpr std::string_view kPartialSuffix = ".csv.partial";
constexpr std::size_t kHeaderReadBytes = 262144;
constexpr std::int64_t kMaximumBlockBytes = 16777216;
// Blocks copied per I/O job: enough to make the hand-offs cheap, small enough that a recording
// written meanwhile is never held up for long.
constexpr std::size_t kBytesPerRecoveryJob = 4u << 20;
// Names tried when the chosen output name is taken by someone else meanwhile.
constexpr int kCreateAttempts = 100;

std::string utf8Text(const fs::path& path) {
  const auto text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string lowerAscii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Sequential and positioned reads of a file that is only ever read.
class InputFile {
 public:
  explicit InputFile(const fs::path& path) : path_(path) {
#if defined(_WIN32)
    file_ = ::_wfopen(path.c_str(), L"rb");
#else
    file_ = std::fopen(path.c_str(), "rb");
#endif
    if (!file_) throw FileSystemError("Cannot open file", path, errno);
  }
  ~InputFile() {
    close();
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  void close() noexcept {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  void seek(std::uint64_t offset) {
#if defined(_WIN32)
    const int result = ::_fseeki64(file_, static_cast<long long>(offset), SEEK_SET);
#else
    const int result = ::fseeko(file_, static_cast<off_t>(offset), SEEK_SET);
#endif
    if (result != 0) throw FileSystemError("Cannot seek in file", path_, errno);
  }

  // Up to size bytes from the current position; fewer only at the end of the file.
  std::size_t read(char* buffer, std::size_t size) {
    const std::size_t count = std::fread(buffer, 1, size, file_);
    if (count < size && std::ferror(file_)) throw FileSystemError("Cannot read file", path_, errno);
    return count;
  }

 private:
  fs::path path_;
  std::FILE* file_ = nullptr;
};

// ---- Block validation ----------------------------------------------------------------------

int columnCountOf(std::int64_t schema) {
  switch (schema) {
    case 1:
    case 2:
      return 12;
    case 3:
      return 11;
    case 4:
    case 5:
    case 6:
      return 18;
    case 7:
    case 9:
    case 10:
      return 19;
    case 8:
      return 27;
    default:
      return 0;
  }
}

// Splits one row into fields. Unquoted fields are views into the line; quoted ones are unescaped
// into the scratch store, which keeps its strings in place while it grows.
void splitCsvRow(std::string_view line, std::vector<std::string_view>& fields,
                 std::deque<std::string>& scratch) {
  fields.clear();
  scratch.clear();
  std::size_t i = 0;
  const std::size_t n = line.size();
  while (true) {
    if (i < n && line[i] == '"') {
      std::string& text = scratch.emplace_back();
      ++i;
      bool closed = false;
      while (i < n) {
        const std::size_t quote = line.find('"', i);
        if (quote == std::string_view::npos) {
          i = n;
          break;
        }
        text.append(line.substr(i, quote - i));
        if (quote + 1 < n && line[quote + 1] == '"') {
          text.push_back('"');
          i = quote + 2;
          continue;
        }
        i = quote + 1;
        closed = true;
        break;
      }
      if (!closed) throw FormatError("CSV checkpoint row contains an unterminated quote");
      fields.push_back(text);
      if (i == n) return;
      if (line[i] != ',')
        throw FormatError("CSV checkpoint row contains characters after a closing quote");
      ++i;
      continue;
    }
    // Fields are short: one pass for the comma and a stray quote beats two memchr calls.
    std::size_t end = i;
    while (end < n && line[end] != ',') {
      if (line[end] == '"') throw FormatError("CSV checkpoint row contains an unexpected quote");
      ++end;
    }
    fields.push_back(line.substr(i, end - i));
    if (end == n) return;
    i = end + 1;
  }
}

// Whether text is a finite decimal number. The writer's fixed-point form ("-12.345678901") is
// recognised without converting it: with fewer than 300 integer digits it is always finite. Any
// other form goes through the full parser.
bool isFiniteDecimal(std::string_view text) {
  std::size_t i = text.empty() || text[0] != '-' ? 0 : 1;
  const std::size_t integerStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  const std::size_t integerDigits = i - integerStart;
  if (integerDigits > 0 && integerDigits < 300) {
    if (i == text.size()) return true;
    if (text[i] == '.') {
      const std::size_t fractionStart = ++i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
      if (i == text.size() && i > fractionStart) return true;
    }
  }
  const auto value = parseDecimal(text);
  return value && std::isfinite(*value);
}

bool isNonNegativeFiniteNumber(std::string_view text) {
  text = trimBlanks(text);
  return isFiniteDecimal(text) && (text.empty() || text[0] != '-' || *parseDecimal(text) >= 0);
}

bool isIntegerInRange(std::string_view text, long long low, long long high) {
  const auto value = parseInteger(text);
  return value && *value >= low && *value <= high;
}

void checkRow(std::string_view line, std::int64_t schema, int columns,
              std::vector<std::string_view>& fields, std::deque<std::string>& scratch,
              EegCsvBlockCounts& counts) {
  splitCsvRow(line, fields, scratch);
  if (static_cast<int>(fields.size()) != columns)
    throw FormatError("CSV checkpoint row does not contain " + std::to_string(columns) +
                      " columns");
  bool coordinatesValid = parseIsoTime(fields[0]).has_value();
  if (coordinatesValid) {
    if (schema >= 3) {
      coordinatesValid = isNonNegativeFiniteNumber(fields[1]);
    } else {
      coordinatesValid = isIntegerInRange(fields[1], 0, std::numeric_limits<long long>::max()) &&
                         isIntegerInRange(fields[2], 0, 4294967295LL);
    }
  }
  if (!coordinatesValid)
    throw FormatError("CSV checkpoint row contains an invalid sample coordinate");
  const std::size_t firstChannel = schema <= 2 ? 3 : 2;
  int missing = 0;
  for (std::size_t c = firstChannel; c < firstChannel + 8; ++c)
    missing += fields[c] == "NaN" ? 1 : 0;
  if (missing == 8) {
    ++counts.missingRows;
  } else if (missing > 0) {
    throw FormatError("CSV checkpoint row mixes missing and received channel values");
  } else {
    for (std::size_t c = firstChannel; c < firstChannel + 8; ++c) {
      if (!isFiniteDecimal(fields[c]))
        throw FormatError("CSV checkpoint row contains an invalid channel value");
    }
  }
  ++counts.rows;
}

}  // namespace

EegCsvBlockCounts inspectEegCsvBlock(std::string_view block, std::int64_t schemaVersion) {
  if (block.empty() || block.back() != '\n')
    throw FormatError("CSV checkpoint block is not line-complete");
  if (const auto bad = firstInvalidUtf8Offset(block))
    throw FormatError("Invalid UTF-8 byte (at offset " + std::to_string(*bad) + ")");
  const int columns = columnCountOf(schemaVersion);
  if (columns == 0)
    throw FormatError("unsupported checkpoint schema version " + std::to_string(schemaVersion));
  EegCsvBlockCounts counts;
  std::vector<std::string_view> fields;
  fields.reserve(32);
  std::deque<std::string> scratch;
  std::size_t start = 0;
  bool anyLine = false;
  // Lines end at LF, CRLF or a lone CR; the block ends with a line end, so no partial line is left.
  while (start < block.size()) {
    // The next line feed, then any carriage return before it: two memchr passes are far
    // cheaper than find_first_of, which calls memchr once per byte.
    std::size_t end = block.find('\n', start);
    const void* cr = std::memchr(block.data() + start, '\r', end - start);
    if (cr) end = static_cast<std::size_t>(static_cast<const char*>(cr) - block.data());
    const std::string_view line = block.substr(start, end - start);
    std::size_t next = end + 1;
    if (block[end] == '\r' && next < block.size() && block[next] == '\n') ++next;
    if (line.empty()) throw FormatError("CSV checkpoint block contains a blank row");
    checkRow(line, schemaVersion, columns, fields, scratch, counts);
    anyLine = true;
    start = next;
  }
  if (!anyLine) throw FormatError("CSV checkpoint block contains no rows");
  return counts;
}

namespace {

// ---- Recovery -----------------------------------------------------------------------------

EegCsvRecoveryCandidate emptyCandidate(const fs::path& partial, const char* reason) {
  EegCsvRecoveryCandidate candidate;
  candidate.partialFile = partial;
  candidate.checkpointFile = eegCsvCheckpointJournalFile(partial);
  candidate.reason = reason;
  return candidate;
}

std::uint64_t currentLength(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  if (error) throw FileSystemError("Cannot read file", file, error.value());
  return size;
}

// A recovered name must be a plain file name: no folder may be reached through it.
std::string validatedRecoveredBaseName(std::string_view name) {
  std::string text(trimBlanks(name));
  if (text.size() >= 4 && lowerAscii(text.substr(text.size() - 4)) == ".csv")
    text.resize(text.size() - 4);
  if (text.empty() || text == "." || text == ".." || text.find_first_of("/\\") != std::string::npos)
    throw ArgumentError("recoveredBaseName", "must be a plain file name");
  return text;
}

bool existsOrUnknown(const fs::path& path) {
  std::error_code error;
  const bool exists = fs::exists(path, error);
  return exists || error;  // a name that cannot be checked is not taken either
}

// Whether a name is taken; a name that cannot be checked fails the search rather than being
// skipped, so an unreadable folder cannot make the search run forever.
bool isTaken(const fs::path& path) {
  return fileSystem().exists(path);
}

// The output of a recovery that was cut short (a crash or a power cut before its rename): a
// ".partial" without a journal or side file beside it, which no writer leaves.
bool isInterruptedRecoveryOutput(const fs::path& output) {
  return !isTaken(eegCsvCheckpointJournalFile(output)) &&
         !isTaken(eegCsvSessionSidecarFile(output));
}

// With removeLeftovers, the output of an interrupted earlier recovery is removed and its name
// used again, so that repeating a recovery cut short leaves no stray files.
fs::path availableTarget(const fs::path& partial, bool removeLeftovers) {
  const std::string fileName = utf8Text(partial.filename());
  const std::string name = validatedRecoveredBaseName(
      fileName.substr(0, fileName.size() - kPartialSuffix.size()) + "_recovered");
  const fs::path folder = partial.parent_path();
  for (long long number = 1;; ++number) {
    const std::string candidate =
        number == 1 ? name + ".csv" : name + "_" + std::to_string(number) + ".csv";
    const fs::path target = folder / fs::path(std::u8string(candidate.begin(), candidate.end()));
    if (isTaken(target)) continue;
    const fs::path output = withSuffix(target, ".partial");
    if (!isTaken(output)) return target;
    if (removeLeftovers && isInterruptedRecoveryOutput(output)) {
      fileSystem().remove(output);
      return target;
    }
  }
}

// One recovery, step by step. Every step runs on the I/O executor (or in the caller for the
// synchronous form), never two at once.
class CsvRecoveryRun {
 public:
  explicit CsvRecoveryRun(fs::path partial) : partial_(std::move(partial)) {}

  // Everything before the first file is created; failures pass to the caller as they are.
  void prepare() {
    if (!lowerAscii(utf8Text(partial_)).ends_with(kPartialSuffix))
      throw EegCsvRecoveryException("only a .csv.partial recording can be recovered");
    const auto candidate = EegStreamingCsvRecovery::inspectQuickSync(partial_);
    if (candidate.checkpointCount < 1 || candidate.totalSampleCount < 1 ||
        candidate.validByteLength < 1)
      throw EegCsvRecoveryException("the partial CSV has no checkpointed sample blocks",
                                    candidate.reason);
    records_ =
        readEegCsvCheckpointPrefix(eegCsvCheckpointJournalFile(partial_), currentLength(partial_))
            .records;
    if (records_.empty())
      throw EegCsvRecoveryException("the checkpoint sidecar has no usable blocks");
    target_ = availableTarget(partial_, true);
    output_ = withSuffix(target_, ".partial");
  }

  void open() {
    input_ = std::make_unique<InputFile>(partial_);
    for (int attempt = 1;; ++attempt) {
      try {
        out_ = OutputFile(output_, OutputFile::Mode::createNew);
        break;
      } catch (const FileSystemError& error) {
        // A name taken since it was chosen is never written over: the next free one is used.
        if (error.osErrno() != EEXIST || attempt >= kCreateAttempts) throw;
        target_ = availableTarget(partial_, false);
        output_ = withSuffix(target_, ".partial");
      }
    }
    outputCreated_ = true;
    std::uint64_t left = static_cast<std::uint64_t>(records_.front().startOffset);
    buffer_.resize(kHeaderReadBytes);
    while (left > 0) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, kHeaderReadBytes));
      const std::size_t got = input_->read(buffer_.data(), want);
      if (got == 0) throw EegCsvRecoveryException("partial CSV header is truncated");
      const std::string_view piece(buffer_.data(), got);
      runningCrc_.add(piece);
      out_.write(piece);
      left -= got;
    }
  }

  // Copies accepted blocks until about a job's worth of bytes is done; false once no block is
  // left to try.
  bool copyBlocks() {
    std::size_t copied = 0;
    while (!finished_ && copied < kBytesPerRecoveryJob) {
      if (next_ >= records_.size() || !copyBlock(records_[next_])) {
        finished_ = true;
        break;
      }
      copied += static_cast<std::size_t>(records_[next_].endOffset - records_[next_].startOffset);
      ++next_;
    }
    return !finished_;
  }

  fs::path finish(UtcTime recoveredAt) {
    if (acceptedBlocks_ == 0 || realRows_ < 1)
      throw EegCsvRecoveryException("no CSV block passed CRC validation");
    Json diagnostics = Json::object();
    diagnostics["state"] = "recovered";
    diagnostics["writtenSampleCount"] = realRows_;
    diagnostics["writtenReceivedSampleCount"] = realRows_;
    diagnostics["writtenRowCount"] = rows_;
    diagnostics["insertedMissingSampleCount"] = missingRows_;
    diagnostics["writtenBlockCount"] = acceptedBlocks_;
    diagnostics["writtenByteCount"] = lastEndOffset_;
    diagnostics["droppedSampleCount"] = 0;
    Json summary = Json::object();
    summary["state"] = "recoveredWithPotentialLoss";
    summary["recoveredAtUtc"] = isoUtcStandard(recoveredAt);
    summary["sourceFileName"] = utf8Text(partial_.filename());
    summary["knownDataLoss"] = true;
    summary["notice"] = "Only fully checkpointed, CRC-valid CSV blocks were kept.";
    summary["dataCrc32"] = hex32(lastFileCrc_);
    summary["writerDiagnostics"] = std::move(diagnostics);

    const auto sidecar = readEegCsvSessionSidecarSync(partial_);
    if (!sidecar) out_.write("# session_summary_json=" + toCompactJson(summary) + "\n");
    out_.flush();
    out_.close();
    input_->close();
    if (sidecar) {
      writeEegCsvSessionSidecarSync(target_, sidecar->metadata, {.summary = summary});
      targetSidecarWritten_ = true;
    }
    renameDurably(output_, target_);
    renamed_ = true;
    return target_;
  }

  // After a failure: nothing of the attempt stays on disk. Never throws.
  void discard() noexcept {
    try {
      if (input_) input_->close();
      if (out_.isOpen()) out_.close();
    } catch (...) {
    }
    auto removeQuietly = [](const fs::path& path) {
      try {
        fileSystem().remove(path);
      } catch (...) {
      }
    };
    if (outputCreated_ && !renamed_) removeQuietly(output_);
    if (targetSidecarWritten_ && !renamed_) removeQuietly(eegCsvSessionSidecarFile(target_));
  }

 private:
  // False when the block fails a test: it and everything after it are left out.
  bool copyBlock(const EegCsvCheckpointRecord& record) {
    const std::int64_t length = record.endOffset - record.startOffset;
    if (length < 1 || length > kMaximumBlockBytes) return false;
    buffer_.resize(static_cast<std::size_t>(length));
    input_->seek(static_cast<std::uint64_t>(record.startOffset));
    if (input_->read(buffer_.data(), buffer_.size()) != buffer_.size()) return false;
    const std::string_view bytes(buffer_.data(), buffer_.size());
    const std::uint32_t blockCrc = crc32Of(bytes);
    if (blockCrc != record.blockCrc32) return false;
    Crc32Accumulator continued = runningCrc_;
    continued.addKnown(blockCrc, bytes.size());
    if (continued.value() != record.fileCrc32) return false;
    EegCsvBlockCounts counts;
    try {
      counts = inspectEegCsvBlock(bytes, record.schemaVersion);
    } catch (const FormatError&) {
      return false;
    }
    // From schema 6 on, inserted rows carry interpolated values, so only the journal knows them.
    const std::int64_t missing =
        record.schemaVersion >= 6 ? record.missingSampleCount : counts.missingRows;
    if (missing > counts.rows)
      return false;  // a line that claims more inserted rows than the block has
    out_.write(bytes);
    runningCrc_ = continued;
    rows_ += counts.rows;
    missingRows_ += missing;
    realRows_ += counts.rows - missing;
    lastFileCrc_ = record.fileCrc32;
    lastEndOffset_ = record.endOffset;
    ++acceptedBlocks_;
    return true;
  }

  fs::path partial_;
  fs::path target_;
  fs::path output_;  // target + ".partial", renamed to the target at the end
  std::vector<EegCsvCheckpointRecord> records_;
  std::unique_ptr<InputFile> input_;
  OutputFile out_;
  bool outputCreated_ = false;
  bool targetSidecarWritten_ = false;
  bool renamed_ = false;
  std::string buffer_;
  Crc32Accumulator runningCrc_;
  std::size_t next_ = 0;
  bool finished_ = false;
  std::int64_t acceptedBlocks_ = 0;
  std::int64_t rows_ = 0;
  std::int64_t missingRows_ = 0;
  std::int64_t realRows_ = 0;
  std::uint32_t lastFileCrc_ = 0;
  std::int64_t lastEndOffset_ = 0;
};

std::exception_ptr asRecoveryFailure(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const EegCsvRecoveryException&) {
    return error;
  } catch (...) {
    return std::make_exception_ptr(
        EegCsvRecoveryException("CSV recovery failed", errorText(error), error));
  }
}

}  // namespace

EegCsvRecoveryCandidate EegStreamingCsvRecovery::inspectQuickSync(const fs::path& partialFile) {
  const fs::path journal = eegCsvCheckpointJournalFile(partialFile);
  if (!existsOrUnknown(partialFile))
    return emptyCandidate(partialFile, "partial CSV does not exist");
  if (!existsOrUnknown(journal))
    return emptyCandidate(partialFile, "checkpoint sidecar is missing");
  if (currentLength(journal) > kEegCsvCheckpointJournalMaxBytes)
    return emptyCandidate(partialFile, "checkpoint sidecar exceeds the safety limit");
  auto prefix = readEegCsvCheckpointPrefix(journal, currentLength(partialFile));
  EegCsvRecoveryCandidate candidate;
  candidate.partialFile = partialFile;
  candidate.checkpointFile = journal;
  candidate.checkpointCount = static_cast<std::int64_t>(prefix.records.size());
  if (!prefix.records.empty()) {
    candidate.totalSampleCount = prefix.records.back().totalSampleCount;
    candidate.validByteLength = prefix.records.back().endOffset;
  }
  candidate.reason = std::move(prefix.reason);
  return candidate;
}

fs::path EegStreamingCsvRecovery::recoverSync(const EegCsvRecoveryCandidate& candidate,
                                              UtcTime recoveredAt) {
  CsvRecoveryRun run(candidate.partialFile);
  run.prepare();
  try {
    run.open();
    while (run.copyBlocks()) {
    }
    return run.finish(recoveredAt);
  } catch (...) {
    run.discard();
    std::rethrow_exception(asRecoveryFailure(std::current_exception()));
  }
}

Future<EegCsvRecoveryCandidate> EegStreamingCsvRecovery::inspectQuick(fs::path partialFile) {
  return runOffLoop(Executors::io(), [partialFile = std::move(partialFile)] {
    return inspectQuickSync(partialFile);
  });
}

namespace {

// Each step's future is named before it is awaited: a lambda temporary inside a co_await
// expression is destroyed twice by g++ 12, which released the run while it was still in use.
Future<fs::path> runRecovery(std::shared_ptr<CsvRecoveryRun> run) {
  Future<void> prepared = runOffLoop(Executors::io(), [run] { run->prepare(); });
  co_await prepared;
  std::exception_ptr failure;
  fs::path target;
  try {
    Future<void> opened = runOffLoop(Executors::io(), [run] { run->open(); });
    co_await opened;
    for (bool more = true; more;) {
      Future<bool> copied = runOffLoop(Executors::io(), [run] { return run->copyBlocks(); });
      more = co_await copied;
    }
    const UtcTime now = EventLoop::current().utcNow();
    Future<fs::path> finished =
        runOffLoop(Executors::io(), [run, now] { return run->finish(now); });
    target = co_await finished;
  } catch (...) {
    failure = asRecoveryFailure(std::current_exception());
  }
  if (!failure) co_return target;
  Future<void> discarded = runOffLoop(Executors::io(), [run] { run->discard(); });
  co_await discarded;
  std::rethrow_exception(failure);
}

}  // namespace

Future<fs::path> EegStreamingCsvRecovery::recover(EegCsvRecoveryCandidate candidate) {
  return runRecovery(std::make_shared<CsvRecoveryRun>(std::move(candidate.partialFile)));
}

}  // namespace sm

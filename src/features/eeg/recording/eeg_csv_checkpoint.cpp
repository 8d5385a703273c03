/*
 * Converts checkpoint records to and from JSON lines and reads a journal back as the longest
 * acceptable run from its start. Bytes pass through LineSplitter, which cuts them into lines, to
 * PrefixReader, which decodes each line with fromJson() and tests it against the last accepted
 * record with followsOn(). The first refused line sets a reason, and that reason is also the stop
 * flag that ends splitting and file reading. The in-memory and the file reader differ only in
 * where the bytes come from, so both accept the same lines.
 */
#include "features/eeg/recording/eeg_csv_checkpoint.h"

#include <cstdio>
#include <limits>

#include "core/crc32.h"
#include "core/errors.h"
#include "core/file_io.h"
#include "core/unicode_space.h"
#include "core/utf8.h"

namespace sm {

namespace fs = std::filesystem;

fs::path eegCsvCheckpointJournalFile(const fs::path& partialCsvFile) {
  return withSuffix(partialCsvFile, ".checkpoints.jsonl");
}

Json EegCsvCheckpointRecord::toJson() const {
  Json line = Json::object();
  line["schemaVersion"] = schemaVersion;
  line["blockSequence"] = blockSequence;
  line["startOffset"] = startOffset;
  line["endOffset"] = endOffset;
  line["sampleCount"] = sampleCount;
  line["totalSampleCount"] = totalSampleCount;
  // Version 1 lines leave these four keys out; fromJson() fills them in from the sample counts
  // when it reads such a line back.
  if (schemaVersion >= 2) {
    line["rowCount"] = rowCount;
    line["totalRowCount"] = totalRowCount;
    line["missingSampleCount"] = missingSampleCount;
    line["totalMissingSampleCount"] = totalMissingSampleCount;
  }
  line["blockCrc32"] = hex32(blockCrc32);
  line["fileCrc32"] = hex32(fileCrc32);
  return line;
}

std::string EegCsvCheckpointRecord::toJsonLine() const {
  return toCompactJson(toJson()) + "\n";
}

namespace {

// A JSON integer that fits 64 signed bits; 10.0, "10" and larger numbers are not integers.
std::optional<std::int64_t> strictInteger(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  // Tested before the signed conversion below, which would turn a number above 2^63 - 1 into a
  // different, negative one.
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  return it->get<std::int64_t>();
}

std::int64_t requiredInteger(const Json& object, const char* key) {
  const auto value = strictInteger(object, key);
  if (!value) throw FormatError(std::string(key) + " is not an integer");
  return *value;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::uint32_t requiredCrc(const Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    throw FormatError(std::string(key) + " is not hexadecimal");
  std::string_view text = it->get_ref<const std::string&>();
  bool negative = false;
  // A leading sign is tolerated, but a minus only in front of zero: "-0" gives 0 and "-1" is
  // refused further down.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const auto notCrc = [key] { return FormatError(std::string(key) + " is not a CRC-32 value"); };
  if (text.empty()) throw notCrc();
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = hexDigit(c);
    if (digit < 0) throw notCrc();
    value = value * 16 + static_cast<std::uint64_t>(digit);
    // Testing after each digit keeps value within 32 bits before the next multiplication, so the
    // 64-bit sum cannot overflow however long the text is. "1FFFFFFFF" fails at its ninth digit.
    if (value > 0xFFFFFFFFull) throw notCrc();  // leading zeros never get here
  }
  if (negative && value != 0) throw notCrc();
  return static_cast<std::uint32_t>(value);
}

// a + b == expected, without overflowing.
bool sumEquals(std::int64_t a, std::int64_t b, std::int64_t expected) {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  // The limit is moved instead of adding first, because signed overflow is undefined. With b = 1
  // and a at the maximum, a > max - 1 holds and the answer is false; for b <= 0, min - b cannot
  // overflow either.
  if (b > 0 ? a > max - b : a < min - b) return false;
  return a + b == expected;
}

}  // namespace

EegCsvCheckpointRecord EegCsvCheckpointRecord::fromJson(const Json& object) {
  if (!object.is_object()) throw FormatError(std::string(kEegCsvCheckpointRootNotObject));
  EegCsvCheckpointRecord record;
  // The version is settled before any other key, since it decides which keys are required.
  const auto schema = strictInteger(object, "schemaVersion");
  if (!schema) throw FormatError("schemaVersion is not an integer");
  if (*schema < kEegCsvOldestCheckpointSchemaVersion ||
      *schema > kEegCsvNewestCheckpointSchemaVersion)
    throw FormatError("unsupported checkpoint schema version " + std::to_string(*schema));
  record.schemaVersion = *schema;
  record.sampleCount = requiredInteger(object, "sampleCount");
  record.totalSampleCount = requiredInteger(object, "totalSampleCount");
  if (record.schemaVersion >= 2) {
    record.rowCount = requiredInteger(object, "rowCount");
    record.totalRowCount = requiredInteger(object, "totalRowCount");
    record.missingSampleCount = requiredInteger(object, "missingSampleCount");
    record.totalMissingSampleCount = requiredInteger(object, "totalMissingSampleCount");
  } else {
    // Version 1 journals count received samples only: every row was a real one.
    record.rowCount = record.sampleCount;
    record.totalRowCount = record.totalSampleCount;
    record.missingSampleCount = 0;
    record.totalMissingSampleCount = 0;
  }
  record.blockSequence = requiredInteger(object, "blockSequence");
  record.startOffset = requiredInteger(object, "startOffset");
  record.endOffset = requiredInteger(object, "endOffset");
  record.blockCrc32 = requiredCrc(object, "blockCrc32");
  record.fileCrc32 = requiredCrc(object, "fileCrc32");
  return record;
}

bool EegCsvCheckpointRecord::followsOn(const EegCsvCheckpointRecord* previous,
                                       std::size_t acceptedCount, std::uint64_t csvLength) const {
  // Sequence numbers start at 0, so the next one equals the number of records already accepted.
  // The sign is tested first because a negative number would turn into a huge unsigned one.
  if (blockSequence < 0 || static_cast<std::uint64_t>(blockSequence) != acceptedCount) return false;
  if (previous && schemaVersion != previous->schemaVersion) return false;
  if (previous && startOffset != previous->endOffset) return false;
  // Offset 0 is refused even for the first block, which leaves room for the header before it. An
  // empty block is refused too.
  if (startOffset < 1 || endOffset <= startOffset) return false;
  // The cast is sound here because the line above has shown endOffset to be positive. A block
  // reaching past the end of the CSV is refused.
  if (static_cast<std::uint64_t>(endOffset) > csvLength) return false;
  // A block may consist of inserted rows alone, so sampleCount can be 0, but it must have at least
  // one row.
  if (sampleCount < 0 || rowCount < 1 || missingSampleCount < 0) return false;
  if (!sumEquals(sampleCount, missingSampleCount, rowCount)) return false;
  // The first record is checked as if it followed totals of zero. For example, after totals of 250
  // samples, 250 rows and 0 missing, a block of 248 samples and 2 missing must state 250 rows and
  // totals of 498, 500 and 2.
  const std::int64_t previousSamples = previous ? previous->totalSampleCount : 0;
  const std::int64_t previousRows = previous ? previous->totalRowCount : 0;
  const std::int64_t previousMissing = previous ? previous->totalMissingSampleCount : 0;
  return sumEquals(previousSamples, sampleCount, totalSampleCount) &&
         sumEquals(previousRows, rowCount, totalRowCount) &&
         sumEquals(previousMissing, missingSampleCount, totalMissingSampleCount) &&
         sumEquals(totalSampleCount, totalMissingSampleCount, totalRowCount);
}

namespace {

// A line holding nothing but white space, by the same Unicode set as every trimmed text.
bool isBlankLine(std::string_view line) {
  return trimUnicodeSpace(line).empty();
}

// Accumulates journal lines and stops at the first one that cannot be accepted.
class PrefixReader {
 public:
  explicit PrefixReader(std::uint64_t csvLength) : csvLength_(csvLength) {}

  // False once reading has stopped.
  bool line(std::string_view text) {
    if (stopped()) return false;
    // The line is checked before it is parsed: a journal with a stray non-UTF-8 byte keeps the
    // blocks vouched for before it, as a torn JSON line does.
    if (const auto bad = firstInvalidUtf8Offset(text)) {
      stop(std::string(kEegCsvCheckpointUndecodablePrefix) +
           FormatError("Invalid UTF-8 byte (at offset " + std::to_string(*bad) + ")").text());
      return false;
    }
    // A blank line is passed over without using up a sequence number, as only accepted records are
    // counted.
    if (isBlankLine(text)) return true;
    Json root;
    try {
      root = decodeJson(text);
    } catch (const FormatError& error) {
      stop(std::string(kEegCsvCheckpointUndecodablePrefix) + error.text());
      return false;
    }
    // fromJson() would refuse this too, but its message would then get the "could not be decoded"
    // prefix; testing here keeps the reason as the bare constant.
    if (!root.is_object()) {
      stop(std::string(kEegCsvCheckpointRootNotObject));
      return false;
    }
    EegCsvCheckpointRecord record;
    try {
      record = EegCsvCheckpointRecord::fromJson(root);
    } catch (const FormatError& error) {
      stop(std::string(kEegCsvCheckpointUndecodablePrefix) + error.text());
      return false;
    }
    // This pointer goes into the vector and is valid only until the push_back below, which may
    // move the records.
    const EegCsvCheckpointRecord* previous =
        prefix_.records.empty() ? nullptr : &prefix_.records.back();
    if (!record.followsOn(previous, prefix_.records.size(), csvLength_)) {
      stop(std::string(kEegCsvCheckpointInconsistent));
      return false;
    }
    prefix_.records.push_back(record);
    return true;
  }

  bool stopped() const { return prefix_.reason.has_value(); }
  // Moves the result out, so the reader must not be used afterwards.
  EegCsvCheckpointPrefix take() { return std::move(prefix_); }

 private:
  void stop(std::string reason) { prefix_.reason = std::move(reason); }

  std::uint64_t csvLength_;
  EegCsvCheckpointPrefix prefix_;
};

// Splits a byte stream into lines at LF, CRLF or a lone CR, across chunk boundaries.
class LineSplitter {
 public:
  template <class OnLine>
  bool feed(std::string_view chunk, OnLine&& onLine) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      const char c = chunk[i];
      // A CR has already ended its line, so an LF right after it belongs to the same line end and
      // is skipped. The flag outlives the call: for the chunks "a\r" and "\nb", "a" is delivered
      // from the first, and the second skips its LF and keeps only "b".
      if (afterCr_) {
        afterCr_ = false;
        if (c == '\n') {
          start = i + 1;
          continue;
        }
      }
      if (c == '\n' || c == '\r') {
        pending_.append(chunk.substr(start, i - start));
        // On refusal the line stays in pending_, so finish() must not be called after feed() has
        // returned false, or the line would be delivered again.
        if (!onLine(std::string_view(pending_))) return false;
        pending_.clear();
        afterCr_ = c == '\r';
        start = i + 1;
      }
    }
    // The unfinished tail waits here for the next chunk or for finish().
    pending_.append(chunk.substr(start));
    return true;
  }

  template <class OnLine>
  void finish(OnLine&& onLine) {
    // A last line without a line end is still offered: a whole record can be accepted, while a
    // torn one stops the reader with a reason.
    if (!pending_.empty()) onLine(std::string_view(pending_));
    pending_.clear();
  }

 private:
  std::string pending_;
  bool afterCr_ = false;
};

}  // namespace

EegCsvCheckpointPrefix parseEegCsvCheckpointPrefix(std::string_view journal,
                                                   std::uint64_t csvLength) {
  PrefixReader reader(csvLength);
  LineSplitter splitter;
  auto onLine = [&](std::string_view line) { return reader.line(line); };
  if (splitter.feed(journal, onLine)) splitter.finish(onLine);
  return reader.take();
}

EegCsvCheckpointPrefix readEegCsvCheckpointPrefix(const fs::path& journalFile,
                                                  std::uint64_t csvLength) {
  std::FILE* file = nullptr;
#if defined(_WIN32)
  // Binary mode keeps the C library from translating line ends, so the splitter sees the bytes as
  // stored.
  file = ::_wfopen(journalFile.c_str(), L"rb");
#else
  file = std::fopen(journalFile.c_str(), "rb");
#endif
  if (!file) throw FileSystemError("Cannot open file", journalFile, errno);
  PrefixReader reader(csvLength);
  LineSplitter splitter;
  auto onLine = [&](std::string_view line) { return reader.line(line); };
  char buffer[1 << 16];
  bool going = true;
  std::size_t count = 0;
  // Reading ends at the first refused line, and the rest of the journal is never loaded.
  while (going && (count = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    going = splitter.feed(std::string_view(buffer, count), onLine);
  // errno is saved before fclose() can overwrite it. Once a line has been refused the result is
  // settled, so the stream's error state is no longer consulted.
  const int error = going && std::ferror(file) ? errno : 0;
  std::fclose(file);
  // Thrown only after the file is closed, and before finish(), so a line cut off by a read error
  // is not judged as the journal's last one.
  if (error != 0) throw FileSystemError("Cannot read file", journalFile, error);
  if (going) splitter.finish(onLine);
  return reader.take();
}

}  // namespace sm

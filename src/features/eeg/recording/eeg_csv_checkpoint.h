// The checkpoint journal of a streaming CSV: one compact JSON line per written block, appended
// and flushed only after the block's bytes are on disk. A line vouches for the block's byte
// range, its counts and two CRC-32 values (of the block, and of the whole file up to its end).
//
// EegCsvCheckpointRecord is one line. The writer builds it and appends toJsonLine(); recovery
// parses each line with fromJson(), keeps the longest run of lines that follow on from each
// other (followsOn()) and uses that run to decide which blocks to trust. Journals of every CSV
// schema version from 1 to 10 parse; version 1 has no row counts.
//
// readEegCsvCheckpointPrefix() reads a journal file and stops at the first line that is torn,
// malformed, not valid UTF-8 or inconsistent, returning the accepted lines and the reason it
// stopped. Nothing in a journal makes it throw except an unreadable file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"

namespace sm {

// A journal longer than this is not read: about four days of one-second blocks.
inline constexpr std::uintmax_t kEegCsvCheckpointJournalMaxBytes = 16777216;
inline constexpr int kEegCsvOldestCheckpointSchemaVersion = 1;
inline constexpr int kEegCsvNewestCheckpointSchemaVersion = 10;

// The partial CSV's journal: partial path + ".checkpoints.jsonl".
std::filesystem::path eegCsvCheckpointJournalFile(const std::filesystem::path& partialCsvFile);

struct EegCsvCheckpointRecord {
  std::int64_t schemaVersion = kEegCsvNewestCheckpointSchemaVersion;
  std::int64_t blockSequence = 0;
  std::int64_t startOffset = 0;
  std::int64_t endOffset = 0;    // startOffset + the block's byte length
  std::int64_t sampleCount = 0;  // real (received) rows of the block
  std::int64_t totalSampleCount = 0;
  std::int64_t rowCount = 0;
  std::int64_t totalRowCount = 0;
  std::int64_t missingSampleCount = 0;  // inserted rows of the block
  std::int64_t totalMissingSampleCount = 0;
  std::uint32_t blockCrc32 = 0;
  std::uint32_t fileCrc32 = 0;  // CRC-32 of the CSV's bytes from offset 0 up to endOffset

  // The journal keys in their stored order; CRCs as eight lowercase hex digits.
  Json toJson() const;
  // toJson() in compact form followed by "\n".
  std::string toJsonLine() const;

  // Parses a decoded journal object. Throws FormatError naming the first bad key, in the order
  // schemaVersion, sampleCount, totalSampleCount, the row counts (schema 2 and above),
  // blockSequence, startOffset, endOffset, blockCrc32, fileCrc32.
  static EegCsvCheckpointRecord fromJson(const Json& object);

  // Whether this record may follow `previous` (nullptr for the first line) after `acceptedCount`
  // accepted lines in a journal whose CSV is csvLength bytes long: consecutive sequence, same
  // schema, contiguous offsets inside the file, and counts and totals that add up.
  bool followsOn(const EegCsvCheckpointRecord* previous, std::size_t acceptedCount,
                 std::uint64_t csvLength) const;

  bool operator==(const EegCsvCheckpointRecord&) const = default;
};

// The accepted lines of a journal, in file order, and why reading stopped early (nullopt when
// every line was accepted).
struct EegCsvCheckpointPrefix {
  std::vector<EegCsvCheckpointRecord> records;
  std::optional<std::string> reason;
};

// Reasons a journal read stops early.
inline constexpr std::string_view kEegCsvCheckpointUndecodablePrefix =
    "checkpoint could not be decoded: ";
inline constexpr std::string_view kEegCsvCheckpointRootNotObject =
    "checkpoint root is not a JSON object";
inline constexpr std::string_view kEegCsvCheckpointInconsistent =
    "checkpoint sequence, offsets, or sample totals are invalid";

// Reads journal text line by line (LF, CRLF or a lone CR end a line; blank lines are skipped).
EegCsvCheckpointPrefix parseEegCsvCheckpointPrefix(std::string_view journal,
                                                   std::uint64_t csvLength);
// Streams a journal file through parseEegCsvCheckpointPrefix's rules without holding it whole.
// Throws FileSystemError when the file cannot be opened or read.
EegCsvCheckpointPrefix readEegCsvCheckpointPrefix(const std::filesystem::path& journalFile,
                                                  std::uint64_t csvLength);

}  // namespace sm

// Recovery of a streaming CSV left behind by a crash or power loss.
//
// EegStreamingCsvRecovery turns base.csv.partial, with its checkpoint journal and (usually) its
// partial side file, into a new complete CSV beside it, base_recovered.csv (or _2, _3, ... when
// that name is taken). The new file holds the header and exactly the blocks, up to the first bad
// one, whose bytes match what their journal line vouched for: length, block CRC, the running file
// CRC and a well-formed row layout for the journal's schema version. Its summary (in a new side
// file, or as a last "# session_summary_json=" line when the partial had none) marks it as
// recovered with potential loss and counts what was kept.
//
// The partial CSV, its journal and its side file are only ever read. A failed recovery leaves no
// output file behind. Journals and blocks of every CSV schema version from 1 to 10 are read.
//
// inspectQuick() checks the journal and the blocks it vouches for exactly as recover() does, so
// the candidate counts what a recovery would write; it never fails for a damaged journal or block:
// the candidate's reason tells why the trusted prefix ended early. Both operations run their
// file work on the I/O executor, a few megabytes at a time, so a recording that is being written
// meanwhile keeps its turn.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "core/errors.h"
#include "core/event_loop.h"
#include "core/future.h"

namespace sm {

// "EegCsvRecoveryException: <message>", followed by ": <detail>" when there is a detail.
class EegCsvRecoveryException : public Error {
 public:
  explicit EegCsvRecoveryException(std::string message,
                                   std::optional<std::string> detail = std::nullopt,
                                   std::exception_ptr cause = nullptr);
  const std::string& message() const { return message_; }
  const std::optional<std::string>& detail() const { return detail_; }
  // The underlying failure of "CSV recovery failed", when there was one.
  const std::exception_ptr& cause() const { return cause_; }

 private:
  std::string message_;
  std::optional<std::string> detail_;
  std::exception_ptr cause_;
};

// What a recovery of a partial CSV would keep: the blocks, up to the first one that cannot be
// trusted, whose journal lines and bytes agree.
struct EegCsvRecoveryCandidate {
  std::filesystem::path partialFile;
  std::filesystem::path checkpointFile;  // partialFile + ".checkpoints.jsonl"
  std::int64_t checkpointCount = 0;      // trusted blocks
  std::int64_t totalSampleCount = 0;     // real (received) rows of the trusted blocks
  std::int64_t validByteLength = 0;      // the last trusted block's endOffset, 0 without one
  std::optional<std::string> reason;     // why the trusted prefix ended before the journal did

  bool operator==(const EegCsvRecoveryCandidate&) const = default;
};

class EegStreamingCsvRecovery {
 public:
  EegStreamingCsvRecovery() = delete;

  static Future<EegCsvRecoveryCandidate> inspectQuick(std::filesystem::path partialFile);
  // Uses only the candidate's partialFile: the journal is read again. Yields the recovered CSV.
  static Future<std::filesystem::path> recover(EegCsvRecoveryCandidate candidate);

  // The same work done in the calling thread (tools and tests); recoveredAt stamps the summary.
  static EegCsvRecoveryCandidate inspectQuickSync(const std::filesystem::path& partialFile);
  static std::filesystem::path recoverSync(const EegCsvRecoveryCandidate& candidate,
                                           UtcTime recoveredAt);
};

// Rows and, among them, missing rows (all eight channels "NaN") of one checkpointed block.
struct EegCsvBlockCounts {
  std::int64_t rows = 0;
  std::int64_t missingRows = 0;
};

// Checks that a block is whole rows of the given CSV schema version's layout; throws FormatError
// with the first problem.
EegCsvBlockCounts inspectEegCsvBlock(std::string_view block, std::int64_t schemaVersion);

}  // namespace sm

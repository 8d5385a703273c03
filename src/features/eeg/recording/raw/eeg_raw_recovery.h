// Recovery of an interrupted raw recording (".eegraw.partial"): the CRC-validated prefix found by
// a scan is copied into a staging file (destination + ".recovering"), closed with a fresh
// terminator, read back as a complete recording and only then renamed into place. The partial
// file is never changed; a staging file already present (another recovery, or a crash during
// one) blocks recovery of that destination until someone removes it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "core/errors.h"
#include "features/eeg/recording/raw/eeg_raw_format.h"

namespace sm {

struct EegRawRecoveryCandidate {
  std::filesystem::path file;          // the ".eegraw.partial" file
  std::optional<EegRawHeader> header;  // from its scan
  std::int64_t validByteLength = 0;    // from its scan
};

// "EegRawRecoveryException: " + the message.
class EegRawRecoveryException : public Error {
 public:
  explicit EegRawRecoveryException(std::string message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

class EegRawRecoveryScanner {
 public:
  // The recovered file. Throws EegRawRecoveryException, EegRawFormatException (the staging file
  // did not read back as complete) or a file-system error; no staging file is left behind. A
  // file that takes the chosen destination's name while recovery runs is never replaced.
  static std::filesystem::path recover(const EegRawRecoveryCandidate& candidate);

  // rec.eegraw.partial -> rec.eegraw, or rec.recoveredN.eegraw for the first free N.
  static std::filesystem::path destinationFor(const std::filesystem::path& partialFile);
};

}  // namespace sm

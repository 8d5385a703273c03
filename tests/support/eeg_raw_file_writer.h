// Builds legacy raw recordings byte by byte for tests, the fuzz seeds and the benchmark: the
// fixed header with its metadata, CHNK chunks and the DONE terminator, each with correct CRCs
// unless a test damages the bytes afterwards (the put helpers write little-endian fields at an
// offset, for that purpose).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "features/eeg/recording/raw/eeg_raw_format.h"

namespace sm::testing {

class EegRawFileWriter {
 public:
  // The 28-byte fixed header followed by the metadata bytes.
  static std::string header(int version, std::string_view metadata,
                            std::int64_t createdAtMicroseconds = 1767225600000000LL);
  // A chunk payload of the given format version; a sample's index and drop count set its flags.
  static std::string payload(int version, std::uint32_t sequence,
                             const std::vector<EegRawBatchRecord>& batches);
  // "CHNK", the payload's length and CRC, the payload.
  static std::string chunk(std::string_view payload);
  static std::string chunk(int version, std::uint32_t sequence,
                           const std::vector<EegRawBatchRecord>& batches) {
    return chunk(payload(version, sequence, batches));
  }
  // A whole file: header, one chunk per entry (sequences 0, 1, ...) and, when asked, the
  // terminator.
  static std::string file(int version, std::string_view metadata,
                          const std::vector<std::vector<EegRawBatchRecord>>& chunks,
                          bool terminated = true);

  // A batch of count samples; with firstIndex >= 0 each sample carries the device index
  // firstIndex + i (version 2 only) and the sample number (firstIndex + i) mod 256.
  static EegRawBatchRecord batch(std::int64_t receivedAtMicroseconds, std::int64_t firstIndex,
                                 int count, bool withIndex = true, bool reconnect = false);

  static void putUint16(std::string& bytes, std::size_t offset, std::uint16_t value);
  static void putUint32(std::string& bytes, std::size_t offset, std::uint32_t value);
  static void putUint64(std::string& bytes, std::size_t offset, std::uint64_t value);
  static void appendUint16(std::string& bytes, std::uint16_t value);
  static void appendUint32(std::string& bytes, std::uint32_t value);
  static void appendUint64(std::string& bytes, std::uint64_t value);

  static void save(const std::filesystem::path& path, std::string_view bytes);
};

}  // namespace sm::testing

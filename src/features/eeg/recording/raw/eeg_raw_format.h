// The legacy raw recording (".eegraw"): a 28-byte fixed header with a JSON metadata document,
// CRC-protected chunks of sample batches, and a 12-byte "DONE" terminator. The system no longer
// writes it; recordings in it are validated, recovered and converted to CSV.
//
// EegRawCodec::scan validates a whole file image and reports how far it is valid, never throwing
// for a format problem. decodeEegRawChunkPayload is the one payload decoder both the scan and the
// sequential reader use; it checks every batch and sample count against the bytes left in the
// payload before it reserves room for them, so a hostile count cannot allocate beyond the
// payload's size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "core/event_loop.h"
#include "core/json.h"

namespace sm {

inline constexpr std::string_view kEegRawMagic = "SMEEGRAW";
inline constexpr std::size_t kEegRawFixedHeaderBytes = 28;
inline constexpr std::size_t kEegRawFrameBytes = 12;
inline constexpr std::uint32_t kEegRawMaxMetadataBytes = 16777216;
inline constexpr std::uint32_t kEegRawMaxPayloadBytes = 67108864;
// Creation times beyond +-100,000,000 days from 1970 are refused.
inline constexpr std::int64_t kEegRawMaxCreationMicroseconds = 8640000000000000000LL;

enum class EegRawReadErrorCode {
  truncatedHeader,
  invalidMagic,
  unsupportedVersion,
  invalidMetadataLength,
  metadataChecksumMismatch,
  invalidMetadata,
  truncatedChunkHeader,
  invalidChunkMarker,
  invalidTerminator,
  trailingData,
  invalidChunkLength,
  truncatedChunk,
  chunkChecksumMismatch,
  invalidChunkPayload,
  chunkSequenceMismatch,
  missingTerminator,
};

// The member name ("truncatedHeader").
std::string_view eegRawReadErrorCodeName(EegRawReadErrorCode code);

struct EegRawReadIssue {
  EegRawReadErrorCode code = EegRawReadErrorCode::truncatedHeader;
  std::string message;
  std::int64_t byteOffset = 0;

  // "<code> at byte <offset>: <message>".
  std::string text() const;
  bool operator==(const EegRawReadIssue&) const = default;
};

// "EegRawFormatException: " + the issue's text.
class EegRawFormatException : public Error {
 public:
  explicit EegRawFormatException(EegRawReadIssue issue);
  const EegRawReadIssue& issue() const { return issue_; }

 private:
  EegRawReadIssue issue_;
};

struct EegRawHeader {
  int formatVersion = 1;  // 1 or 2
  UtcTime createdAtUtc{};
  Json metadata = Json::object();  // the metadata object, keys uninterpreted

  bool operator==(const EegRawHeader&) const = default;
};

struct EegRawSampleRecord {
  int sampleNumber = 0;  // 0..255
  int frameByte = 0;     // 0..255, carried unchanged
  std::array<std::int32_t, 8> eegCounts{};
  std::optional<std::uint32_t> deviceSampleIndex;  // version 2 only
  std::optional<std::uint16_t> firmwareDropCount;  // version 2 only

  bool operator==(const EegRawSampleRecord&) const = default;
};

struct EegRawBatchRecord {
  std::int64_t receivedAtMicroseconds = 0;  // non-negative; only differences are meaningful
  bool reconnect = false;                   // first batch after a stream start or restart
  std::vector<EegRawSampleRecord> samples;  // 1 to 65,535

  bool operator==(const EegRawBatchRecord&) const = default;
};

// One decoded chunk payload.
struct EegRawChunk {
  std::uint32_t sequence = 0;
  std::vector<EegRawBatchRecord> batches;
};

struct EegRawScanResult {
  std::optional<EegRawHeader> header;  // none when the fixed header or the metadata failed
  std::vector<EegRawBatchRecord> batches;
  std::int64_t chunkCount = 0;
  // The fixed header, the metadata and every valid chunk; 0 without a header. For a complete
  // file, the terminator's offset.
  std::int64_t validByteLength = 0;
  bool complete = false;
  std::optional<EegRawReadIssue> issue;

  std::int64_t sampleCount() const;
};

// A payload rule broken: the message of that rule (FormatError carries it as message()).
class EegRawPayloadError : public FormatError {
 public:
  using FormatError::FormatError;
};

// Decodes one chunk payload of a file whose header has formatVersion. Throws EegRawPayloadError.
EegRawChunk decodeEegRawChunkPayload(std::string_view payload, int formatVersion);

// The outcome of the header checks over an image that begins at the file's first byte.
struct EegRawHeaderCheck {
  std::optional<EegRawHeader> header;
  std::optional<EegRawReadIssue> issue;
  std::size_t metadataEnd = 0;  // 28 + metadata length once accepted
};

// The fixed-header and metadata checks, in file order, over a file image (or its first
// 28 + metadata length bytes).
EegRawHeaderCheck checkEegRawHeader(std::string_view image);

// CRC-32 of IEEE 802.3.
std::uint32_t eegRawCrc32(std::string_view bytes);

std::uint32_t eegRawUint32At(std::string_view bytes, std::size_t offset);

class EegRawCodec {
 public:
  static EegRawScanResult scan(std::string_view image);
  // "DONE" followed by eight zero bytes.
  static std::string encodeTerminator();
};

}  // namespace sm

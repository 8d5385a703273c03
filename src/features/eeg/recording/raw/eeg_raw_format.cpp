/*
 * Reads the chunked raw recording format from a byte image held in memory and reports damage as an
 * error code with a byte offset. A scan checks the fixed header and its JSON metadata first, then
 * walks 12-byte frames, each a marker, a length and a CRC-32. A chunk's payload is decoded through
 * a cursor into batches and samples after its checksum matches. Payload errors travel as
 * exceptions up to the scan, which turns them into an issue on its result, so batches from earlier
 * chunks survive a damaged tail.
 */
#include "features/eeg/recording/raw/eeg_raw_format.h"

#include <cstring>

#include "core/crc32.h"

namespace sm {

namespace {

// Version (2 bytes), flags (2), sequence (4) and batch count (4) open every payload.
constexpr std::size_t kChunkPrefixBytes = 12;
// The smallest batch of either version: 12 bytes of batch fields and one 36-byte sample.
constexpr std::size_t kMinimumBatchBytes = 48;
// Version 1 has 4 bytes ahead of the counts, version 2 has 12 (the extra index, drop count and
// reserved field); the remaining 32 bytes are the counts in both. These sizes must match what
// decodeSample reads, because decodeBatch uses them to bound the sample count.
constexpr std::size_t kSampleBytesV1 = 36;
constexpr std::size_t kSampleBytesV2 = 44;
// Bits 0 and 1 together make 3, so a plain "greater than" test rejects a value with any higher bit
// set.
constexpr std::uint32_t kMaxBatchFlags = 3;
constexpr std::uint32_t kMaxSampleFlags = 3;

// Assembles the value byte by byte, so neither host byte order nor alignment matters: bytes 2C 01
// give 0x2C + 0x100 = 300. There is no bounds check; the caller must have made sure that offset +
// sizeof(T) lies within bytes.
template <typename T>
T littleEndianAt(std::string_view bytes, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended over
    // the higher bytes.
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[offset + i])) << (8 * i);
  }
  return static_cast<T>(value);
}

// Digits are put in front from the lowest nibble up, so 26 yields "a" and then "1a". The loop body
// runs before the test so that zero gives "0" and not an empty string.
std::string lowerHex(std::uint32_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), kDigits[value & 0xFu]);
    value >>= 4;
  } while (value != 0);
  return text;
}

// Reads a chunk payload front to back; a read past its end is a payload error.
class ByteCursor {
 public:
  explicit ByteCursor(std::string_view bytes) : bytes_(bytes) {}

  std::uint8_t readUint8() { return read<std::uint8_t>(); }
  std::uint16_t readUint16() { return read<std::uint16_t>(); }
  std::uint32_t readUint32() { return read<std::uint32_t>(); }
  std::int32_t readInt32() { return read<std::int32_t>(); }
  std::int64_t readInt64() { return read<std::int64_t>(); }
  bool isAtEnd() const { return position_ == bytes_.size(); }
  std::size_t remaining() const { return bytes_.size() - position_; }

 private:
  template <typename T>
  T read() {
    // Tested before the position moves, so position_ cannot pass the end and remaining() cannot
    // wrap around.
    if (remaining() < sizeof(T)) throw EegRawPayloadError("chunk payload ended unexpectedly");
    const T value = littleEndianAt<T>(bytes_, position_);
    position_ += sizeof(T);
    return value;
  }

  std::string_view bytes_;
  std::size_t position_ = 0;
};

// The order of the reads is the byte layout itself; moving one shifts every field after it. Both
// versions share the first two bytes and the counts and differ in what lies between.
EegRawSampleRecord decodeSample(ByteCursor& cursor, int version) {
  EegRawSampleRecord sample;
  sample.sampleNumber = cursor.readUint8();
  sample.frameByte = cursor.readUint8();
  if (version == 1) {
    if (cursor.readUint16() != 0) throw EegRawPayloadError("sample reserved bytes must be zero");
  } else {
    const std::uint16_t flags = cursor.readUint16();
    if (flags > kMaxSampleFlags) {
      throw EegRawPayloadError("unsupported sample flags 0x" + lowerHex(flags));
    }
    const std::uint32_t index = cursor.readUint32();
    const std::uint16_t drops = cursor.readUint16();
    if (cursor.readUint16() != 0) throw EegRawPayloadError("sample reserved bytes must be zero");
    // The flag separates "absent" from "zero": index 0 with bit 0 set is stored as a real index,
    // while without the bit the optional stays unset. A non-zero value without its bit is
    // contradictory and rejects the payload.
    if ((flags & 1u) == 0 && index != 0) {
      throw EegRawPayloadError("device sample index is present without its sample flag");
    }
    if ((flags & 2u) == 0 && drops != 0) {
      throw EegRawPayloadError("firmware drop count is present without its sample flag");
    }
    if (flags & 1u) sample.deviceSampleIndex = index;
    if (flags & 2u) sample.firmwareDropCount = drops;
  }
  for (auto& count : sample.eegCounts) count = cursor.readInt32();
  return sample;
}

EegRawBatchRecord decodeBatch(ByteCursor& cursor, int version) {
  EegRawBatchRecord batch;
  batch.receivedAtMicroseconds = cursor.readInt64();
  if (batch.receivedAtMicroseconds < 0) {
    throw EegRawPayloadError("batch timestamp must be non-negative");
  }
  const std::uint8_t flags = cursor.readUint8();
  if (flags > kMaxBatchFlags)
    throw EegRawPayloadError("unsupported batch flags 0x" + lowerHex(flags));
  // Bit 1 passes the range check above but is not carried into the record.
  batch.reconnect = (flags & 1u) != 0;
  if (cursor.readUint8() != 0) throw EegRawPayloadError("batch reserved byte must be zero");
  const std::uint16_t sampleCount = cursor.readUint16();
  if (sampleCount == 0) throw EegRawPayloadError("batch contains no samples");
  const std::size_t sampleBytes = version == 1 ? kSampleBytesV1 : kSampleBytesV2;
  // Checked before the reserve, so a false count cannot cause a large allocation. With 100 bytes
  // left in version 2, 100 / 44 gives 2, and a count of 3 is refused.
  if (cursor.remaining() / sampleBytes < sampleCount) {
    throw EegRawPayloadError("sample count exceeds the remaining chunk payload");
  }
  batch.samples.reserve(sampleCount);
  for (std::uint16_t i = 0; i < sampleCount; ++i)
    batch.samples.push_back(decodeSample(cursor, version));
  return batch;
}

// Takes the result by value so that callers can move it in; the header, batches and valid length
// gathered so far go back together with the issue.
EegRawScanResult failedAt(EegRawScanResult result, EegRawReadErrorCode code, std::string message,
                          std::int64_t byteOffset) {
  result.issue = EegRawReadIssue{code, std::move(message), byteOffset};
  return result;
}

}  // namespace

std::string_view eegRawReadErrorCodeName(EegRawReadErrorCode code) {
  switch (code) {
    case EegRawReadErrorCode::truncatedHeader:
      return "truncatedHeader";
    case EegRawReadErrorCode::invalidMagic:
      return "invalidMagic";
    case EegRawReadErrorCode::unsupportedVersion:
      return "unsupportedVersion";
    case EegRawReadErrorCode::invalidMetadataLength:
      return "invalidMetadataLength";
    case EegRawReadErrorCode::metadataChecksumMismatch:
      return "metadataChecksumMismatch";
    case EegRawReadErrorCode::invalidMetadata:
      return "invalidMetadata";
    case EegRawReadErrorCode::truncatedChunkHeader:
      return "truncatedChunkHeader";
    case EegRawReadErrorCode::invalidChunkMarker:
      return "invalidChunkMarker";
    case EegRawReadErrorCode::invalidTerminator:
      return "invalidTerminator";
    case EegRawReadErrorCode::trailingData:
      return "trailingData";
    case EegRawReadErrorCode::invalidChunkLength:
      return "invalidChunkLength";
    case EegRawReadErrorCode::truncatedChunk:
      return "truncatedChunk";
    case EegRawReadErrorCode::chunkChecksumMismatch:
      return "chunkChecksumMismatch";
    case EegRawReadErrorCode::invalidChunkPayload:
      return "invalidChunkPayload";
    case EegRawReadErrorCode::chunkSequenceMismatch:
      return "chunkSequenceMismatch";
    case EegRawReadErrorCode::missingTerminator:
      return "missingTerminator";
  }
  // Reached when the value matches no enumerator, such as one cast from an integer.
  return "unknown";
}

std::string EegRawReadIssue::text() const {
  return std::string(eegRawReadErrorCodeName(code)) + " at byte " + std::to_string(byteOffset) +
         ": " + message;
}

// The base class is initialised before issue_, so the message is built from the issue before it is
// moved away.
EegRawFormatException::EegRawFormatException(EegRawReadIssue issue)
    : Error("EegRawFormatException: " + issue.text()), issue_(std::move(issue)) {}

// Counts samples in the batches held by the result, so after a failed scan it covers the intact
// chunks before the damage.
std::int64_t EegRawScanResult::sampleCount() const {
  std::int64_t total = 0;
  for (const auto& batch : batches) total += static_cast<std::int64_t>(batch.samples.size());
  return total;
}

std::uint32_t eegRawCrc32(std::string_view bytes) {
  return crc32Of(bytes);
}

std::uint32_t eegRawUint32At(std::string_view bytes, std::size_t offset) {
  return littleEndianAt<std::uint32_t>(bytes, offset);
}

// Expects one payload without its frame, whose CRC-32 the caller has to compare. Throws
// EegRawPayloadError on any breach of the layout. The sequence number is returned unchecked,
// because only the caller knows which one is due.
EegRawChunk decodeEegRawChunkPayload(std::string_view payload, int formatVersion) {
  ByteCursor cursor(payload);
  const std::uint16_t version = cursor.readUint16();
  if (version != 1 && version != 2) {
    throw EegRawPayloadError("unsupported chunk version " + std::to_string(version));
  }
  if (version != formatVersion) {
    throw EegRawPayloadError("chunk version " + std::to_string(version) +
                             " does not match header version " + std::to_string(formatVersion));
  }
  if (cursor.readUint16() != 0) throw EegRawPayloadError("non-zero chunk flags are not supported");
  EegRawChunk chunk;
  chunk.sequence = cursor.readUint32();
  const std::uint32_t batchCount = cursor.readUint32();
  if (batchCount == 0) throw EegRawPayloadError("chunk contains no batches");
  // The prefix has been read by now, so the subtraction cannot wrap. A payload of 108 bytes leaves
  // 96, room for 2 batches at most. For version 2 the bound is loose, since its smallest batch
  // takes 56 bytes; the checks in decodeBatch catch the rest.
  if ((payload.size() - kChunkPrefixBytes) / kMinimumBatchBytes < batchCount) {
    throw EegRawPayloadError("batch count exceeds the remaining chunk payload");
  }
  chunk.batches.reserve(batchCount);
  for (std::uint32_t i = 0; i < batchCount; ++i)
    chunk.batches.push_back(decodeBatch(cursor, version));
  if (!cursor.isAtEnd()) throw EegRawPayloadError("chunk has trailing payload bytes");
  return chunk;
}

// Stops at the first problem and returns with header unset and issue filled. On success
// metadataEnd is the offset of the first frame.
EegRawHeaderCheck checkEegRawHeader(std::string_view image) {
  using Code = EegRawReadErrorCode;
  EegRawHeaderCheck check;
  auto fail = [&](Code code, std::string message, std::int64_t offset) {
    check.issue = EegRawReadIssue{code, std::move(message), offset};
    return check;
  };
  if (image.size() < kEegRawFixedHeaderBytes) {
    return fail(Code::truncatedHeader, "file is shorter than the fixed header",
                static_cast<std::int64_t>(image.size()));
  }
  if (image.substr(0, kEegRawMagic.size()) != kEegRawMagic) {
    return fail(Code::invalidMagic, "not a Sermelique EEG raw file", 0);
  }
  const auto version = littleEndianAt<std::uint16_t>(image, 8);
  if (version != 1 && version != 2) {
    return fail(Code::unsupportedVersion,
                "format version " + std::to_string(version) + " is not supported", 8);
  }
  const auto flags = littleEndianAt<std::uint16_t>(image, 10);
  if (flags != 0) {
    return fail(Code::unsupportedVersion,
                "header flags " + std::to_string(flags) + " are not supported", 10);
  }
  const auto metadataLength = littleEndianAt<std::uint32_t>(image, 20);
  if (metadataLength > kEegRawMaxMetadataBytes) {
    return fail(Code::invalidMetadataLength, "metadata exceeds the format limit", 20);
  }
  // Compared by subtraction, which cannot wrap because the size was tested against the fixed
  // header above.
  if (image.size() - kEegRawFixedHeaderBytes < metadataLength) {
    return fail(Code::truncatedHeader, "metadata is truncated", 28);
  }
  const std::string_view metadata = image.substr(kEegRawFixedHeaderBytes, metadataLength);
  // The checksum comes before the JSON parse, so damaged bytes are reported as a mismatch and not
  // as bad metadata.
  if (eegRawCrc32(metadata) != littleEndianAt<std::uint32_t>(image, 24)) {
    return fail(Code::metadataChecksumMismatch, "metadata CRC-32 does not match", 28);
  }
  Json document;
  try {
    document = decodeJson(metadata);
  } catch (const FormatError& error) {
    return fail(Code::invalidMetadata, "metadata is not valid UTF-8 JSON: " + error.message(), 28);
  }
  if (!document.is_object()) {
    return fail(Code::invalidMetadata,
                "metadata is not valid UTF-8 JSON: the root is not a JSON object", 28);
  }
  const auto created = littleEndianAt<std::int64_t>(image, 12);
  // The range test must precede the conversion to UtcTime below. The stored value is signed, so
  // times before the epoch are accepted down to the same limit.
  if (created > kEegRawMaxCreationMicroseconds || created < -kEegRawMaxCreationMicroseconds) {
    return fail(Code::invalidMetadata,
                "recording creation timestamp is invalid: " + std::to_string(created) +
                    " microseconds is outside +-" + std::to_string(kEegRawMaxCreationMicroseconds),
                12);
  }
  check.header = EegRawHeader{version, UtcTime(Micros(created)), std::move(document)};
  check.metadataEnd = kEegRawFixedHeaderBytes + metadataLength;
  return check;
}

// Returns problems in the image as an issue instead of throwing. Each pass of the loop handles one
// frame: either the terminator, which ends the scan, or a chunk, which has to pass every check
// before its batches are kept.
EegRawScanResult EegRawCodec::scan(std::string_view image) {
  using Code = EegRawReadErrorCode;
  EegRawScanResult result;
  EegRawHeaderCheck check = checkEegRawHeader(image);
  if (!check.header) {
    result.issue = std::move(check.issue);
    return result;
  }
  result.header = std::move(check.header);
  const int version = result.header->formatVersion;
  std::size_t p = check.metadataEnd;
  std::uint32_t expectedSequence = 0;
  while (p < image.size()) {
    // Set before the frame is examined, so on failure it marks the end of the last good chunk. In
    // a complete file it is the offset of DONE, leaving out the terminator's own 12 bytes.
    result.validByteLength = static_cast<std::int64_t>(p);
    const auto at = static_cast<std::int64_t>(p);
    if (image.size() - p < kEegRawFrameBytes) {
      return failedAt(std::move(result), Code::truncatedChunkHeader,
                      "chunk header or DONE terminator is truncated", at);
    }
    const std::string_view marker = image.substr(p, 4);
    const std::uint32_t length = eegRawUint32At(image, p + 4);
    const std::uint32_t crc = eegRawUint32At(image, p + 8);
    if (marker == "DONE") {
      if (length != 0 || crc != 0) {
        return failedAt(std::move(result), Code::invalidTerminator,
                        "DONE must have zero length and zero CRC", at);
      }
      if (image.size() - p > kEegRawFrameBytes) {
        return failedAt(std::move(result), Code::trailingData, "bytes follow the DONE terminator",
                        at + 12);
      }
      result.complete = true;
      return result;
    }
    if (marker != "CHNK") {
      return failedAt(std::move(result), Code::invalidChunkMarker, "expected CHNK or DONE marker",
                      at);
    }
    if (length == 0 || length > kEegRawMaxPayloadBytes) {
      return failedAt(std::move(result), Code::invalidChunkLength,
                      "chunk payload length " + std::to_string(length) + " is invalid", at + 4);
    }
    // The frame itself is known to fit, so this subtraction cannot wrap, and the substr below gets
    // its full length.
    if (image.size() - p - kEegRawFrameBytes < length) {
      return failedAt(std::move(result), Code::truncatedChunk, "chunk payload is truncated",
                      at + 12);
    }
    const std::string_view payload = image.substr(p + kEegRawFrameBytes, length);
    if (eegRawCrc32(payload) != crc) {
      return failedAt(std::move(result), Code::chunkChecksumMismatch, "chunk CRC-32 does not match",
                      at + 12);
    }
    EegRawChunk chunk;
    try {
      chunk = decodeEegRawChunkPayload(payload, version);
    } catch (const EegRawPayloadError& error) {
      return failedAt(std::move(result), Code::invalidChunkPayload, error.message(), at + 12);
    }
    // Numbering starts at 0 and rises by one, which exposes lost, repeated or reordered chunks
    // whose checksums are fine. The reported offset is that of the sequence field: 12 frame bytes
    // plus 4 for version and flags.
    if (chunk.sequence != expectedSequence) {
      return failedAt(std::move(result), Code::chunkSequenceMismatch,
                      "expected chunk " + std::to_string(expectedSequence) + ", found " +
                          std::to_string(chunk.sequence),
                      at + 16);
    }
    // Appended after the last check, so a rejected chunk contributes none of its batches.
    for (auto& batch : chunk.batches) result.batches.push_back(std::move(batch));
    ++expectedSequence;
    ++result.chunkCount;
    p += kEegRawFrameBytes + length;
  }
  // Here p equals the image size: the data ended exactly on a frame boundary. All chunks are kept,
  // but complete is not set. An image that holds nothing after its metadata also ends up here.
  result.validByteLength = static_cast<std::int64_t>(p);
  return failedAt(std::move(result), Code::missingTerminator, "DONE terminator is missing",
                  static_cast<std::int64_t>(p));
}

// Marker plus zero length and zero CRC, the 12 bytes that scan accepts as the end. The zeros are
// appended by count because a string literal would be cut at its first NUL.
std::string EegRawCodec::encodeTerminator() {
  std::string terminator = "DONE";
  terminator.append(8, '\0');
  return terminator;
}

}  // namespace sm

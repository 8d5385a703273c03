/*
 * Loads a legacy raw recording either whole, by scanning the complete image, or as a walk that
 * hands batches to a callback chunk by chunk. The walk reads the fixed header, the metadata, then
 * frame and payload in turn, and passes them through the same header check and payload decoder the
 * format code offers. inspect() returns a format problem inside its result, while read() and
 * stream() throw it. The open file keeps the real read position and a separate offset mirrors it
 * for error reports and the end test, so both must advance together.
 */
#include "features/eeg/recording/raw/eeg_raw_reader.h"

#include <cerrno>
#include <cstdio>

#include "core/file_io.h"

namespace sm {

namespace {

using Code = EegRawReadErrorCode;

// Exact reads grow their buffer by at most this much ahead of the bytes actually read.
constexpr std::size_t kReadPieceBytes = 65536;

// The file open for reading; closed on every path.
class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "rb");
    if (file_ == nullptr) throw FileSystemError("Cannot open file", path, errno);
  }
  ~InputFile() { close(); }
  // A copy would hold the same FILE pointer and close it a second time.
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Appends up to count bytes to out; fewer only at the end of the file.
  void readUpTo(std::string& out, std::size_t count) {
    while (count > 0) {
      const std::size_t piece = count < kReadPieceBytes ? count : kReadPieceBytes;
      const std::size_t before = out.size();
      // The buffer grows by one piece, then shrinks to what arrived. A claimed 64 MiB payload in a
      // file with 100 bytes left costs one 65,536-byte piece.
      out.resize(before + piece);
      const std::size_t got = std::fread(out.data() + before, 1, piece, file_);
      out.resize(before + got);
      // A short fread means an error or the end of the file, and only ferror tells them apart. The
      // end is left to the caller, who compares sizes.
      if (got < piece) {
        if (std::ferror(file_)) throw FileSystemError("Read failed", path_, errno);
        return;
      }
      count -= got;
    }
  }

  // Clearing the pointer makes a second call harmless: stream() closes early on success and the
  // destructor still runs afterwards.
  void close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
  }

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
};

[[noreturn]] void raise(Code code, std::string message, std::int64_t offset) {
  throw EegRawFormatException(EegRawReadIssue{code, std::move(message), offset});
}

// start is the file offset of the first wanted byte, and the issue points to where the data ran
// out: a 12-byte frame at offset 100 with 5 bytes present is reported at 105.
std::string readExact(InputFile& file, std::size_t count, std::int64_t start, Code code) {
  std::string bytes;
  file.readUpTo(bytes, count);
  if (bytes.size() < count) {
    raise(code,
          "expected " + std::to_string(count) + " bytes, received " + std::to_string(bytes.size()),
          start + static_cast<std::int64_t>(bytes.size()));
  }
  return bytes;
}

}  // namespace

EegRawScanResult EegRawReader::inspect(const std::filesystem::path& file) {
  return EegRawCodec::scan(readFileBytes(file));
}

EegRawRecording EegRawReader::read(const std::filesystem::path& file) {
  EegRawScanResult scan = inspect(file);
  if (scan.issue) throw EegRawFormatException(*scan.issue);
  // Covers a scan that ended without an issue yet incomplete, and guards the header dereference
  // below.
  if (!scan.complete || !scan.header) {
    raise(Code::missingTerminator, "recording is incomplete", 0);
  }
  return EegRawRecording{std::move(*scan.header), std::move(scan.batches)};
}

EegRawStreamSummary EegRawReader::stream(
    const std::filesystem::path& path, const std::function<void(const EegRawHeader&)>& onHeader,
    const std::function<void(const EegRawBatchRecord&)>& onBatch) {
  const auto fileLength = static_cast<std::int64_t>(std::filesystem::file_size(path));
  InputFile file(path);
  std::string image = readExact(file, kEegRawFixedHeaderBytes, 0, Code::truncatedHeader);
  // The metadata length is needed before the header can be checked as a whole, so it is read from
  // the raw bytes and limited here; checkEegRawHeader judges the rest once the metadata is in
  // memory.
  const std::uint32_t metadataLength = eegRawUint32At(image, 20);
  if (metadataLength > kEegRawMaxMetadataBytes) {
    raise(Code::invalidMetadataLength, "metadata exceeds the format limit", 20);
  }
  image += readExact(file, metadataLength, 28, Code::truncatedHeader);
  EegRawHeaderCheck check = checkEegRawHeader(image);
  if (check.issue) throw EegRawFormatException(*check.issue);
  // Frees the header image, which may hold up to 16 MiB of metadata, before the chunks are read.
  image = std::string();
  const int version = check.header->formatVersion;
  onHeader(*check.header);

  EegRawStreamSummary summary;
  std::int64_t p = static_cast<std::int64_t>(check.metadataEnd);
  std::uint32_t expectedSequence = 0;
  while (p < fileLength) {
    const std::string frame = readExact(file, kEegRawFrameBytes, p, Code::truncatedChunkHeader);
    const std::string_view marker = std::string_view(frame).substr(0, 4);
    const std::uint32_t length = eegRawUint32At(frame, 4);
    const std::uint32_t crc = eegRawUint32At(frame, 8);
    if (marker == "DONE") {
      // Both frame fields must be zero and the terminator must end exactly at the file length
      // measured at the start.
      if (length == 0 && crc == 0 && p + 12 == fileLength) {
        file.close();
        return summary;
      }
      raise(Code::invalidTerminator, "DONE terminator is invalid or followed by trailing data", p);
    }
    if (marker != "CHNK") raise(Code::invalidChunkMarker, "expected CHNK or DONE marker", p);
    // Tested before the payload is read; p + 4 is the position of the length field in the frame.
    if (length == 0 || length > kEegRawMaxPayloadBytes) {
      raise(Code::invalidChunkLength,
            "chunk payload length " + std::to_string(length) + " is invalid", p + 4);
    }
    const std::string payload = readExact(file, length, p + 12, Code::truncatedChunk);
    // The checksum comes before decoding, so damaged bytes are reported as such and do not reach
    // the decoder.
    if (eegRawCrc32(payload) != crc) {
      raise(Code::chunkChecksumMismatch, "chunk CRC-32 does not match", p + 12);
    }
    EegRawChunk chunk;
    try {
      chunk = decodeEegRawChunkPayload(payload, version);
    } catch (const EegRawPayloadError& error) {
      raise(Code::invalidChunkPayload, "chunk payload could not be decoded: " + error.message(),
            p + 12);
    }
    // Chunks count up from 0 without gaps. The test precedes the callbacks, so no batch of a
    // misplaced chunk is handed over.
    if (chunk.sequence != expectedSequence) {
      raise(Code::chunkSequenceMismatch,
            "expected chunk " + std::to_string(expectedSequence) + ", found " +
                std::to_string(chunk.sequence),
            p + 16);
    }
    for (const auto& batch : chunk.batches) {
      onBatch(batch);
      ++summary.batchCount;
      summary.sourceSampleCount += static_cast<std::int64_t>(batch.samples.size());
    }
    ++expectedSequence;
    ++summary.chunkCount;
    // Skips frame and payload: a chunk at offset 500 with 1,000 payload bytes puts the next frame
    // at 1,512.
    p += 12 + static_cast<std::int64_t>(length);
  }
  // Reached when the data ends on a chunk boundary without DONE, including a file that holds
  // nothing after its metadata.
  raise(Code::missingTerminator, "DONE terminator is missing", p);
}

}  // namespace sm

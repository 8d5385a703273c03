/*
 * Serialises raw EEG recordings into strings, with multi-byte fields in little-endian order. A
 * whole file is the header, then one framed chunk for each list of batches, then an optional
 * terminator; the payload step lays out batches and samples, and the chunk step adds the tag,
 * length and CRC around them. The magic, CRC function and terminator are taken from the recording
 * code, so they follow it when it changes. The functions share no state, and the output depends
 * only on the arguments.
 */
#include "support/eeg_raw_file_writer.h"

#include <fstream>

namespace sm::testing {

namespace {

// The type of the argument sets the field width, so callers must pass the exact integer type: a
// uint16_t 0x1234 appends the bytes 34 12.
template <typename T>
void appendLittleEndian(std::string& bytes, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes.push_back(static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFFu));
  }
}

// Overwrites in place and never grows the string, so offset + sizeof(T) must not exceed its size.
// Stored CRCs are not recomputed.
template <typename T>
void putLittleEndian(std::string& bytes, std::size_t offset, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    bytes[offset + i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFFu);
  }
}

}  // namespace

void EegRawFileWriter::putUint16(std::string& b, std::size_t o, std::uint16_t v) {
  putLittleEndian(b, o, v);
}
void EegRawFileWriter::putUint32(std::string& b, std::size_t o, std::uint32_t v) {
  putLittleEndian(b, o, v);
}
void EegRawFileWriter::putUint64(std::string& b, std::size_t o, std::uint64_t v) {
  putLittleEndian(b, o, v);
}
void EegRawFileWriter::appendUint16(std::string& b, std::uint16_t v) {
  appendLittleEndian(b, v);
}
void EegRawFileWriter::appendUint32(std::string& b, std::uint32_t v) {
  appendLittleEndian(b, v);
}
void EegRawFileWriter::appendUint64(std::string& b, std::uint64_t v) {
  appendLittleEndian(b, v);
}

std::string EegRawFileWriter::header(int version, std::string_view metadata,
                                     std::int64_t createdAtMicroseconds) {
  std::string bytes(kEegRawMagic);
  appendUint16(bytes, static_cast<std::uint16_t>(version));
  appendUint16(bytes, 0);
  appendUint64(bytes, static_cast<std::uint64_t>(createdAtMicroseconds));
  // The length counts bytes, and the CRC covers the metadata alone, so patching an earlier header
  // field leaves this CRC valid.
  appendUint32(bytes, static_cast<std::uint32_t>(metadata.size()));
  appendUint32(bytes, eegRawCrc32(metadata));
  bytes += metadata;
  return bytes;
}

// With eight counts a sample takes 36 bytes in version 1 and 44 otherwise. One version 2 batch of
// 10 samples is 12 bytes of payload header, 12 of batch header and 440 of samples, 464 in all.
std::string EegRawFileWriter::payload(int version, std::uint32_t sequence,
                                      const std::vector<EegRawBatchRecord>& batches) {
  std::string bytes;
  appendUint16(bytes, static_cast<std::uint16_t>(version));
  appendUint16(bytes, 0);
  appendUint32(bytes, sequence);
  appendUint32(bytes, static_cast<std::uint32_t>(batches.size()));
  for (const auto& batch : batches) {
    appendUint64(bytes, static_cast<std::uint64_t>(batch.receivedAtMicroseconds));
    bytes.push_back(static_cast<char>(batch.reconnect ? 1 : 0));
    bytes.push_back('\0');
    // The field has 16 bits, so a batch may hold at most 65535 samples.
    appendUint16(bytes, static_cast<std::uint16_t>(batch.samples.size()));
    for (const auto& sample : batch.samples) {
      bytes.push_back(static_cast<char>(sample.sampleNumber));
      bytes.push_back(static_cast<char>(sample.frameByte));
      // Version 1 has no place for the device index or drop count; values set in the record are
      // left out.
      if (version == 1) {
        appendUint16(bytes, 0);
      } else {
        // Bit 0 marks an index and bit 1 a drop count. Absent values are written as 0 below, so
        // only the flags tell a real 0 from a missing one.
        const std::uint16_t flags =
            (sample.deviceSampleIndex ? 1 : 0) | (sample.firmwareDropCount ? 2 : 0);
        appendUint16(bytes, flags);
        appendUint32(bytes, sample.deviceSampleIndex.value_or(0));
        appendUint16(bytes, sample.firmwareDropCount.value_or(0));
        appendUint16(bytes, 0);
      }
      for (std::int32_t count : sample.eegCounts) {
        // Negative counts keep their two's complement bits: -1 becomes FF FF FF FF.
        appendUint32(bytes, static_cast<std::uint32_t>(count));
      }
    }
  }
  return bytes;
}

// The CRC covers neither the tag nor the length, so damage to those must be caught in another way.
std::string EegRawFileWriter::chunk(std::string_view payload) {
  std::string bytes = "CHNK";
  appendUint32(bytes, static_cast<std::uint32_t>(payload.size()));
  appendUint32(bytes, eegRawCrc32(payload));
  bytes += payload;
  return bytes;
}

std::string EegRawFileWriter::file(int version, std::string_view metadata,
                                   const std::vector<std::vector<EegRawBatchRecord>>& chunks,
                                   bool terminated) {
  std::string bytes = header(version, metadata);
  std::uint32_t sequence = 0;
  // An empty batch list still produces a chunk, with batch count 0, and uses up a sequence number.
  for (const auto& batches : chunks) bytes += chunk(version, sequence++, batches);
  if (terminated) bytes += EegRawCodec::encodeTerminator();
  return bytes;
}

EegRawBatchRecord EegRawFileWriter::batch(std::int64_t receivedAtMicroseconds,
                                          std::int64_t firstIndex, int count, bool withIndex,
                                          bool reconnect) {
  EegRawBatchRecord batch;
  batch.receivedAtMicroseconds = receivedAtMicroseconds;
  batch.reconnect = reconnect;
  for (int i = 0; i < count; ++i) {
    EegRawSampleRecord sample;
    // For firstIndex 250, the sample at i = 10 has index 260, sample number 4 and counts 2600 to
    // 2607. Each channel value therefore identifies its sample and channel.
    const std::int64_t index = firstIndex + i;
    sample.sampleNumber = static_cast<int>(index & 0xFF);
    if (withIndex) sample.deviceSampleIndex = static_cast<std::uint32_t>(index);
    for (int c = 0; c < 8; ++c)
      sample.eegCounts[static_cast<std::size_t>(c)] = static_cast<std::int32_t>(index * 10 + c);
    batch.samples.push_back(sample);
  }
  return batch;
}

void EegRawFileWriter::save(const std::filesystem::path& path, std::string_view bytes) {
  // Binary mode prevents newline translation, which would alter the bytes on Windows.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace sm::testing

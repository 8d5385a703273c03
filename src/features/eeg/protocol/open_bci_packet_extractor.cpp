/*
 * Turns a byte stream into decoded samples, with one frame decoder shared by the strict
 * single-packet parser and the tolerant extractor. feed() and feedInto() append to the buffer,
 * then extractAvailableInto() walks it, decoding frames, skipping what does not fit and keeping a
 * tail shorter than one frame for the next call. The selected dialect decides which stop bytes are
 * accepted and whether the aux bytes are read as counters. Statistics build up across calls until
 * reset().
 */
#include "features/eeg/protocol/open_bci_packet_extractor.h"

#include <algorithm>

#include "core/errors.h"

namespace sm {

namespace {

constexpr std::size_t kStopByteOffset = 32;
constexpr std::size_t kAuxOffset = 26;

bool isStopByteFamily(std::uint8_t stopByte) {
  return isOpenBciFrameEnd(stopByte);
}

// Decodes a frame already known to be 33 bytes with a valid header and stop byte.
OpenBciSample decodeFrame(const std::uint8_t* frame, OpenBciPacketProtocol protocol) {
  OpenBciSample sample;
  sample.sampleNumber = frame[1];
  for (int channel = 0; channel < kEegChannelCount; ++channel) {
    // Each channel takes three bytes, high byte first, starting after the header and sample
    // number: channel 0 at offset 2, channel 1 at offset 5.
    const std::uint8_t* bytes = frame + 2 + std::ptrdiff_t{3} * channel;
    std::int32_t count = (static_cast<std::int32_t>(bytes[0]) << 16) |
                         (static_cast<std::int32_t>(bytes[1]) << 8) | bytes[2];
    // Extends the sign of a 24-bit value: 0xFFFFFF is 16777215, less 16777216 gives -1; 0x7FFFFF
    // stays positive.
    if ((count & 0x800000) != 0) count -= 0x1000000;
    sample.eegCounts[channel] = count;
    sample.eegMicrovolts[channel] = openBciCountToMicrovolts(count);
  }
  std::copy_n(frame + kAuxOffset, sample.auxBytes.size(), sample.auxBytes.begin());
  sample.stopByte = frame[kStopByteOffset];
  if (protocol == OpenBciPacketProtocol::sermeliqueV1) {
    const std::uint8_t* aux = frame + kAuxOffset;
    // Big-endian, so 00 00 01 02 gives 258. The casts come before the shifts because a promoted
    // int would overflow on a high first byte.
    sample.deviceSampleIndex = (static_cast<std::uint32_t>(aux[0]) << 24) |
                               (static_cast<std::uint32_t>(aux[1]) << 16) |
                               (static_cast<std::uint32_t>(aux[2]) << 8) | aux[3];
    sample.firmwareDropCount = static_cast<std::uint16_t>((aux[4] << 8) | aux[5]);
  }
  return sample;
}

}  // namespace

OpenBciSample parseOpenBciPacket(std::span<const std::uint8_t> packet,
                                 OpenBciPacketProtocol protocol) {
  // The length is tested first because the checks below, and the decoder, read at fixed offsets
  // without bounds checks.
  if (packet.size() != kOpenBciPacketLength) {
    throw FormatError("OpenBCI packet length must be 33 bytes.");
  }
  if (packet[0] != kOpenBciPacketHeader) throw FormatError("Invalid OpenBCI packet header.");
  const std::uint8_t stopByte = packet[kStopByteOffset];
  if (!isStopByteFamily(stopByte)) throw FormatError("Invalid OpenBCI packet stop byte.");
  if (protocol == OpenBciPacketProtocol::sermeliqueV1 && stopByte != kSermeliqueV1StopByte) {
    throw FormatError("Sermelique protocol-v1 packets must use stop byte 0xC1.");
  }
  return decodeFrame(packet.data(), protocol);
}

std::vector<OpenBciSample> OpenBciPacketExtractor::feed(std::span<const std::uint8_t> bytes) {
  std::vector<OpenBciSample> samples;
  feedInto(bytes, samples);
  return samples;
}

void OpenBciPacketExtractor::feedInto(std::span<const std::uint8_t> bytes,
                                      std::vector<OpenBciSample>& samples) {
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  extractAvailableInto(samples);
}

std::vector<OpenBciSample> OpenBciPacketExtractor::extractAvailable() {
  std::vector<OpenBciSample> samples;
  extractAvailableInto(samples);
  return samples;
}

void OpenBciPacketExtractor::extractAvailableInto(std::vector<OpenBciSample>& samples) {
  samples.clear();
  // This pointer holds for the whole loop because the buffer is not changed until the erase at the
  // end.
  const std::uint8_t* const data = buffer_.data();
  const std::size_t size = buffer_.size();
  std::size_t position = 0;
  samples.reserve(size / kOpenBciPacketLength);
  while (size - position >= kOpenBciPacketLength) {
    if (data[position] != kOpenBciPacketHeader) {
      const std::uint8_t* found = std::find(data + position, data + size, kOpenBciPacketHeader);
      const std::size_t header = static_cast<std::size_t>(found - data);
      ++stats_.resyncCount;
      if (header == size) {
        stats_.discardedByteCount += static_cast<std::int64_t>(size - position);
        position = size;
        break;
      }
      stats_.discardedByteCount += static_cast<std::int64_t>(header - position);
      position = header;
      // The position already stands on the header, so the skipped bytes are erased below and the
      // partial frame is kept.
      if (size - position < kOpenBciPacketLength) break;
    }
    const std::uint8_t stopByte = data[position + kStopByteOffset];
    if (isStopByteFamily(stopByte)) {
      if (protocol_ == OpenBciPacketProtocol::legacyOpaqueAux ||
          stopByte == kSermeliqueV1StopByte) {
        samples.push_back(decodeFrame(data + position, protocol_));
      } else {
        // The frame is well formed but belongs to the other dialect, so all 33 bytes go at once
        // and it counts as both invalid and mismatched.
        ++stats_.invalidFrameCount;
        ++stats_.protocolMismatchFrameCount;
        stats_.discardedByteCount += static_cast<std::int64_t>(kOpenBciPacketLength);
        ++stats_.resyncCount;
      }
      position += kOpenBciPacketLength;
    } else {
      // Only the header byte is dropped, since a real frame may begin inside these 33 bytes. With
      // a false header at 0 and the next 0xA0 at 5, this drops one byte and the next pass four:
      // five discarded, two resynchronisations, one invalid frame.
      ++stats_.invalidFrameCount;
      ++stats_.discardedByteCount;
      ++stats_.resyncCount;
      position += 1;
    }
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(position));
}

// Bytes still needed must be fetched with takeBufferedBytes() before a switch.
void OpenBciPacketExtractor::configureProtocol(OpenBciPacketProtocol protocol) {
  if (protocol == protocol_) return;
  protocol_ = protocol;
  buffer_.clear();
}

void OpenBciPacketExtractor::reset() {
  buffer_.clear();
  stats_ = {};
}

// Bytes taken here enter no counter; a caller that drops them can report them through
// recordDiscardedFrameFragment().
std::vector<std::uint8_t> OpenBciPacketExtractor::takeBufferedBytes() {
  std::vector<std::uint8_t> bytes = std::move(buffer_);
  buffer_.clear();
  return bytes;
}

void OpenBciPacketExtractor::recordDiscardedFrameFragment(std::int64_t byteCount) {
  // Zero and negative counts are ignored, so the totals never shrink. A fragment of 20 bytes adds
  // 20 discarded bytes but just one to each of the other two counters.
  if (byteCount <= 0) return;
  stats_.discardedByteCount += byteCount;
  ++stats_.invalidFrameCount;
  ++stats_.resyncCount;
}

}  // namespace sm

// Decoding of 33-byte EEG frames and the extractor that finds them in the notification stream.
//
// parseOpenBciPacket() decodes exactly one frame and raises a FormatError for anything that is
// not one. OpenBciPacketExtractor keeps the bytes of a partial frame across notifications,
// resynchronises on the 0xA0 header and turns every whole frame into an OpenBciSample. It never
// fails on device bytes: everything it has to throw away is counted in its four counters, so
// that bytes fed = 33 x samples + discarded bytes + bytes still buffered. The samples do not
// depend on how the stream was cut into notifications; the resynchronisation count does, since
// each search for a header counts one, and fewer than 33 buffered bytes are never examined. The
// device controller owns one extractor and picks its dialect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "features/eeg/protocol/open_bci_sample.h"

namespace sm {

inline constexpr std::size_t kOpenBciPacketLength = 33;
inline constexpr std::uint8_t kOpenBciPacketHeader = 0xA0;
inline constexpr std::uint8_t kSermeliqueV1StopByte = 0xC1;
// A frame ends in one of the stop bytes 0xC0 to 0xCF (the low nibble names the aux format).
inline constexpr bool isOpenBciFrameEnd(std::uint8_t byte) {
  return byte >= 0xC0 && byte <= 0xCF;
}

// Decodes one frame; FormatError on a wrong length, header or stop byte.
OpenBciSample parseOpenBciPacket(std::span<const std::uint8_t> packet,
                                 OpenBciPacketProtocol protocol);

struct OpenBciPacketExtractorStats {
  std::int64_t discardedByteCount = 0;
  std::int64_t invalidFrameCount = 0;
  std::int64_t resyncCount = 0;
  std::int64_t protocolMismatchFrameCount = 0;

  bool operator==(const OpenBciPacketExtractorStats&) const = default;
};

class OpenBciPacketExtractor {
 public:
  static constexpr double kGain = 24.0;
  static constexpr double kReferenceVoltage = 4.5;  // volts

  OpenBciPacketExtractor() = default;
  OpenBciPacketExtractor(const OpenBciPacketExtractor&) = delete;
  OpenBciPacketExtractor& operator=(const OpenBciPacketExtractor&) = delete;

  double gain() const { return kGain; }
  double referenceVoltage() const { return kReferenceVoltage; }
  OpenBciPacketProtocol protocol() const { return protocol_; }

  // Appends the bytes and returns the samples of every whole frame now buffered.
  std::vector<OpenBciSample> feed(std::span<const std::uint8_t> bytes);
  // The same into `samples` (replacing what it held), whose storage a caller may reuse.
  void feedInto(std::span<const std::uint8_t> bytes, std::vector<OpenBciSample>& samples);
  // Samples of every whole frame in the buffer, in frame order; only the unconsumed tail stays.
  std::vector<OpenBciSample> extractAvailable();
  void extractAvailableInto(std::vector<OpenBciSample>& samples);

  // A different dialect clears the buffer (a partial frame of the old dialect is worthless);
  // the same dialect keeps it. Counters are kept either way.
  void configureProtocol(OpenBciPacketProtocol protocol);
  // Clears the buffer and the counters; the dialect stays.
  void reset();
  // Hands the buffered bytes to a command-answer reader and clears the buffer.
  std::vector<std::uint8_t> takeBufferedBytes();
  // Counts frame bytes that had to be dropped outside the extractor: for byteCount > 0, adds
  // the bytes and one invalid frame and one resynchronisation.
  void recordDiscardedFrameFragment(std::int64_t byteCount);

  OpenBciPacketExtractorStats stats() const { return stats_; }
  std::size_t bufferedByteCount() const { return buffer_.size(); }

 private:
  OpenBciPacketProtocol protocol_ = OpenBciPacketProtocol::legacyOpaqueAux;
  std::vector<std::uint8_t> buffer_;
  OpenBciPacketExtractorStats stats_;
};

}  // namespace sm

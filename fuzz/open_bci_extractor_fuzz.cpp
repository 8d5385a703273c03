// Any bytes, fed whole and cut into notifications: the extractor must not crash, must give the
// same samples and judge the same frames invalid either way, and must account for every byte it
// was fed.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/errors.h"
#include "features/eeg/protocol/open_bci_packet_extractor.h"

using namespace sm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto protocol = (data[0] & 1) != 0 ? OpenBciPacketProtocol::sermeliqueV1
                                           : OpenBciPacketProtocol::legacyOpaqueAux;
  const std::span<const std::uint8_t> stream(data + 1, size - 1);

  OpenBciPacketExtractor whole;
  whole.configureProtocol(protocol);
  const auto expected = whole.feed(stream);

  OpenBciPacketExtractor cut;
  cut.configureProtocol(protocol);
  std::vector<OpenBciSample> samples;
  // Notification sizes follow the stream's own bytes, so the fuzzer explores the cuts too.
  std::size_t at = 0;
  std::size_t cursor = 0;
  while (at < stream.size()) {
    const std::size_t length =
        std::min<std::size_t>(1 + stream[cursor % stream.size()] % 80, stream.size() - at);
    ++cursor;
    const auto got = cut.feed(stream.subspan(at, length));
    samples.insert(samples.end(), got.begin(), got.end());
    at += length;
  }
  if (samples != expected || cut.stats().invalidFrameCount != whole.stats().invalidFrameCount ||
      cut.stats().protocolMismatchFrameCount != whole.stats().protocolMismatchFrameCount) {
    std::abort();
  }
  const auto stats = cut.stats();
  if (static_cast<std::int64_t>(stream.size()) !=
      33 * static_cast<std::int64_t>(samples.size()) + stats.discardedByteCount +
          static_cast<std::int64_t>(cut.bufferedByteCount())) {
    std::abort();
  }

  // The frame decoder on its own: a FormatError is the only allowed failure.
  try {
    parseOpenBciPacket(stream.first(std::min<std::size_t>(33, stream.size())), protocol);
  } catch (const FormatError&) {
  }
  return 0;
}

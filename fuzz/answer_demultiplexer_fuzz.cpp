// Any bytes as what the data characteristic delivers while a command waits for its answer line:
// answer lines among whole frames, fragments, stray text and empty lines, cut into notifications
// by the input itself. The demultiplexer must not crash, must keep at most 512 bytes while no
// answer came, must hand back only whole frames and printable answers that begin with an
// expected prefix, and must account for every notification fed before the wait ended.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "features/eeg/protocol/eeg_answer_line_demultiplexer.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/eeg/protocol/open_bci_packet_extractor.h"

using namespace sm;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

void checkOutput(const EegAnswerLineDemultiplexer::Output& output,
                 const std::vector<std::string>& prefixes, bool passThrough) {
  if (output.answer) {
    check(isPrintableAnswerLine(*output.answer));
    bool prefixed = false;
    for (const auto& prefix : prefixes) prefixed = prefixed || output.answer->starts_with(prefix);
    check(prefixed);
  }
  check(passThrough || output.frames.empty());
  check(output.frames.size() % kOpenBciPacketLength == 0);
  for (std::size_t at = 0; at < output.frames.size(); at += kOpenBciPacketLength) {
    check(output.frames[at] == kOpenBciPacketHeader);
    check(isOpenBciFrameEnd(output.frames[at + kOpenBciPacketLength - 1]));
  }
  check(output.discardedFrameBytes >= 0);
  for (const auto& settled : output.settled) check(settled.streamBytes >= 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool passThrough = (data[0] & 1) != 0;
  std::vector<std::string> prefixes;
  switch ((data[0] >> 1) % 3) {
    case 0:
      prefixes = {std::string(EegDeviceProfile::deviceInfoPrefix)};
      break;
    case 1:
      prefixes = {std::string(EegDeviceProfile::channelMaskAckPrefix),
                  std::string(EegDeviceProfile::channelMaskErrorPrefix)};
      break;
    default:
      prefixes = {std::string(EegDeviceProfile::stopAckPrefix)};
      break;
  }
  const std::size_t cut = 1 + data[1] % 64;  // notification size, as the link cut it

  EegAnswerLineDemultiplexer reader;
  reader.begin(prefixes, passThrough);
  std::int64_t fed = 0;
  std::int64_t settled = 0;
  std::int64_t streamBytes = 0;
  bool ended = false;
  for (std::size_t at = 2; at < size && !ended; at += cut) {
    const std::size_t end = std::min(size, at + cut);
    const std::vector<std::uint8_t> bytes(data + at, data + end);
    const auto output = reader.feed(bytes, static_cast<std::int64_t>(at));
    checkOutput(output, prefixes, passThrough);
    ++fed;
    settled += static_cast<std::int64_t>(output.settled.size());
    for (const auto& notification : output.settled) streamBytes += notification.streamBytes;
    ended = output.answer.has_value() || output.overflow;
    if (!ended) check(reader.heldByteCount() <= EegDeviceProfile::maxPendingAnswerBytes);
  }
  const auto rest = reader.finish();
  checkOutput(rest, prefixes, passThrough);
  check(rest.frames.empty() && !rest.answer && !rest.overflow);
  check(reader.heldByteCount() == 0 && !reader.isWaiting());
  settled += static_cast<std::int64_t>(rest.settled.size());
  for (const auto& notification : rest.settled) streamBytes += notification.streamBytes;
  if (passThrough) {
    // Every notification is accounted once, and never with more stream bytes than it had.
    check(settled == fed);
    check(streamBytes <= static_cast<std::int64_t>(size - 2));
  } else {
    check(settled == 0);
  }
  return 0;
}

/*
 * Splits the bytes of a starting stream into stream data and a refusal code. Each feed() appends
 * to one shared buffer and walks it from the front; the byte found there selects the branch: a
 * frame header, the first letter of the error prefix, or anything else, which passes at once. A
 * tail that cannot be judged yet stays in the buffer and is examined again from its start by the
 * next feed(). When starting is over, release() empties that tail ahead of newer bytes.
 */
#include "features/eeg/protocol/eeg_start_error_demultiplexer.h"

#include <algorithm>
#include <string_view>

#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/eeg/protocol/open_bci_packet_extractor.h"

namespace sm {

namespace {

bool isPrintable(std::uint8_t byte) {
  return byte >= 32 && byte <= 126;
}

bool isStartErrorCode(std::string_view code) {
  if (code.empty()) return false;
  return std::all_of(code.begin(), code.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

std::vector<std::uint8_t> EegStartErrorDemultiplexer::release(
    const std::vector<std::uint8_t>& bytes) {
  if (buffer_.empty()) return bytes;
  std::vector<std::uint8_t> joined = std::move(buffer_);
  // A moved-from vector has no guaranteed content, so the clear is what makes the buffer certainly
  // empty.
  buffer_.clear();
  joined.insert(joined.end(), bytes.begin(), bytes.end());
  return joined;
}

EegStartErrorDemultiplexer::Output EegStartErrorDemultiplexer::feed(
    const std::vector<std::uint8_t>& bytes) {
  Output output;
  if (bytes.empty()) return output;
  constexpr std::string_view prefix = EegDeviceProfile::startErrorPrefix;
  auto& buffer = buffer_;
  buffer.insert(buffer.end(), bytes.begin(), bytes.end());
  // Advancing an index and erasing once after the loop avoids shifting the buffer for every byte
  // passed.
  std::size_t front = 0;  // bytes of the buffer already passed on or removed
  auto pass = [&](std::size_t count) {
    output.passed.insert(output.passed.end(), buffer.begin() + static_cast<std::ptrdiff_t>(front),
                         buffer.begin() + static_cast<std::ptrdiff_t>(front + count));
    front += count;
  };
  while (front < buffer.size()) {
    const std::size_t held = buffer.size() - front;
    const std::uint8_t first = buffer[front];
    if (first == kOpenBciPacketHeader) {
      if (held < kOpenBciPacketLength) {
        // A frame still arriving, unless an error line begins inside the short run.
        std::optional<std::size_t> errorAt;
        for (std::size_t at = front + 1; at + prefix.size() <= buffer.size(); ++at) {
          if (std::equal(prefix.begin(), prefix.end(),
                         buffer.begin() + static_cast<std::ptrdiff_t>(at))) {
            errorAt = at - front;
            break;
          }
        }
        if (errorAt) {
          pass(*errorAt);
          continue;
        }
        break;
      }
      // With 33 bytes held, the last one decides: a frame end passes all 33, otherwise only the
      // header byte goes and the search resumes right behind it.
      pass(isOpenBciFrameEnd(buffer[front + kOpenBciPacketLength - 1]) ? kOpenBciPacketLength : 1);
      continue;
    }
    if (first != static_cast<std::uint8_t>(prefix[0])) {
      pass(1);
      continue;
    }
    std::size_t matched = 0;
    while (matched < prefix.size() && matched < held &&
           buffer[front + matched] == static_cast<std::uint8_t>(prefix[matched])) {
      ++matched;
    }
    // A partial match waits only when the data ran out: a held "ERR" stays, while "ERX" gives up
    // its "E" and moves on.
    if (matched < prefix.size()) {
      if (matched == held) break;  // all held bytes match so far
      pass(1);
      continue;
    }
    const auto lineFeed = std::find(buffer.begin() + static_cast<std::ptrdiff_t>(front),
                                    buffer.end(), EegDeviceProfile::lineFeed);
    if (lineFeed != buffer.end()) {
      const auto lineFeedAt = static_cast<std::size_t>(lineFeed - buffer.begin());
      std::string line(buffer.begin() + static_cast<std::ptrdiff_t>(front), lineFeed);
      front = lineFeedAt + 1;
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const bool printable = std::all_of(line.begin(), line.end(), [](char c) {
        return isPrintable(static_cast<std::uint8_t>(c));
      });
      // The prefix matched in full and holds neither CR nor LF, so the line has at least its six
      // characters and substr cannot throw.
      const std::string code = line.substr(prefix.size());
      if (printable && isStartErrorCode(code)) {
        // A refusal ends the call: bytes gathered earlier in it and bytes behind the line feed are
        // dropped too.
        buffer.clear();
        return Output{{}, code};
      }
      output.passed.insert(output.passed.end(), line.begin(), line.end());
      output.passed.push_back(EegDeviceProfile::lineFeed);
      continue;
    }
    // The held count includes the six prefix bytes, so 128 leaves room for 122 after them. One
    // byte more, or a byte neither printable nor CR, releases the "E", and the rest is judged
    // afresh.
    bool plausible = held <= kMaxHeldBytes;
    for (std::size_t i = front + prefix.size(); plausible && i < buffer.size(); ++i) {
      plausible = isPrintable(buffer[i]) || buffer[i] == EegDeviceProfile::carriageReturn;
    }
    if (plausible) break;
    pass(1);
  }
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(front));
  return output;
}

}  // namespace sm

/*
 * Sorts the bytes that arrive during a wait into whole frames, one answer line and leftovers.
 * feed() appends a notification to one buffer and works from its front: a header byte selects the
 * frame path, anything else the line path, until the buffer is empty, more bytes are needed or the
 * answer is found. Each held byte has an owner entry at the same index, and consume() removes both
 * together, so notifications can be settled across several feeds. begin() must come before feed(),
 * and finish() accounts for the rest.
 */
#include "features/eeg/protocol/eeg_answer_line_demultiplexer.h"

#include <algorithm>

#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/eeg/protocol/open_bci_packet_extractor.h"

namespace sm {

namespace {

bool matchesBytesAt(const std::vector<std::uint8_t>& bytes, std::string_view sequence,
                    std::size_t start) {
  if (start + sequence.size() > bytes.size()) return false;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    if (bytes[start + i] != static_cast<std::uint8_t>(sequence[i])) return false;
  }
  return true;
}

// The smallest position at which any non-empty prefix occurs whole, searching [0, limit).
std::optional<std::size_t> earliestPrefixAt(const std::vector<std::uint8_t>& bytes,
                                            const std::vector<std::string>& prefixes,
                                            std::size_t limit) {
  std::optional<std::size_t> best;
  for (const auto& prefix : prefixes) {
    if (prefix.empty() || prefix.size() > limit) continue;
    for (std::size_t at = 0; at + prefix.size() <= limit; ++at) {
      // A later hit cannot improve on the best, and only the position is returned, so equal hits
      // of two prefixes need no tie-break.
      if (best && at >= *best) break;
      if (matchesBytesAt(bytes, prefix, at)) {
        best = at;
        break;
      }
    }
  }
  return best;
}

// Length of the longest tail of the bytes that begins some prefix and is shorter than it.
std::size_t longestPrefixStartAtEnd(const std::vector<std::uint8_t>& bytes,
                                    const std::vector<std::string>& prefixes) {
  std::size_t longest = 0;
  for (const auto& prefix : prefixes) {
    if (prefix.empty()) continue;
    // Starts one below the full prefix length, because whole prefixes are searched for separately.
    // With prefix "ACK" and a buffer ending in "xAC" the result is 2.
    for (std::size_t length = std::min(prefix.size() - 1, bytes.size()); length > longest;
         --length) {
      if (matchesBytesAt(bytes, std::string_view(prefix).substr(0, length),
                         bytes.size() - length)) {
        longest = length;
        break;
      }
    }
  }
  return longest;
}

}  // namespace

void EegAnswerLineDemultiplexer::begin(std::vector<std::string> prefixes, bool passThroughFrames,
                                       std::vector<std::uint8_t> held) {
  clear();
  waiting_ = true;
  passThrough_ = passThroughFrames;
  prefixes_ = std::move(prefixes);
  buffer_ = std::move(held);
  // Null owners for the held bytes: they came before this wait and settle no notification, but the
  // two vectors must keep equal length.
  owners_.resize(buffer_.size());
}

void EegAnswerLineDemultiplexer::clear() {
  waiting_ = false;
  passThrough_ = false;
  done_ = false;
  prefixes_.clear();
  buffer_.clear();
  owners_.clear();
}

void EegAnswerLineDemultiplexer::discardHeld() {
  buffer_.clear();
  owners_.clear();
}

// Removes bytes from the front and books them on their notifications. A 40-byte notification with
// one 33-byte frame and 7 bytes of answer line settles when its last byte goes, with 33 stream
// bytes.
void EegAnswerLineDemultiplexer::consume(std::size_t count, bool asStreamData, bool discarded,
                                         Output& output) {
  count = std::min(count, buffer_.size());
  if (count == 0) return;
  for (std::size_t i = 0; i < count; ++i) {
    const auto& owner = owners_[i];
    if (!owner) continue;
    owner->remainingBytes -= 1;
    if (asStreamData) owner->streamBytes += 1;
    if (owner->remainingBytes <= 0 && !owner->settled) {
      owner->settled = true;
      output.settled.push_back({owner->arrivedAtMicros, owner->streamBytes});
    }
  }
  const auto end = static_cast<std::ptrdiff_t>(count);
  buffer_.erase(buffer_.begin(), buffer_.begin() + end);
  owners_.erase(owners_.begin(), owners_.begin() + end);
  if (discarded && passThrough_) output.discardedFrameBytes += static_cast<std::int64_t>(count);
}

// Bytes outside any frame and any answer: frame data that lost its frame while frames pass
// through, otherwise just noise.
void EegAnswerLineDemultiplexer::consumeUnframed(std::size_t count, Output& output) {
  consume(count, passThrough_, passThrough_, output);
}

EegAnswerLineDemultiplexer::Output EegAnswerLineDemultiplexer::feed(
    const std::vector<std::uint8_t>& bytes, std::int64_t arrivedAtMicros) {
  Output output;
  // After an answer or an overflow, new bytes are neither stored nor accounted until the next
  // begin().
  if (!waiting_ || done_) return output;
  std::shared_ptr<Owner> owner;
  if (passThrough_ && !bytes.empty()) {
    owner = std::make_shared<Owner>();
    owner->arrivedAtMicros = arrivedAtMicros;
    owner->remainingBytes = static_cast<std::int64_t>(bytes.size());
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  // All bytes of a notification share one owner; without pass-through it is null, so nothing is
  // settled.
  owners_.insert(owners_.end(), bytes.size(), owner);

  auto& buffer = buffer_;
  while (!buffer.empty()) {
    if (buffer[0] == kOpenBciPacketHeader) {
      if (buffer.size() < kOpenBciPacketLength) {
        // A short run from a header: a frame still arriving, unless an answer line follows.
        const auto prefixAt = earliestPrefixAt(buffer, prefixes_, buffer.size());
        const bool lineFeedAfter =
            prefixAt && std::find(buffer.begin() + static_cast<std::ptrdiff_t>(*prefixAt),
                                  buffer.end(), EegDeviceProfile::lineFeed) != buffer.end();
        // The prefix must lie behind the header byte: at position 0 nothing would be consumed and
        // the loop would never end. The line feed is required because a frame still arriving may
        // hold prefix bytes by chance.
        if (prefixAt && *prefixAt >= 1 && lineFeedAfter) {
          consume(*prefixAt, true, true, output);
          continue;
        }
        break;
      }
      if (isOpenBciFrameEnd(buffer[kOpenBciPacketLength - 1])) {
        if (passThrough_) {
          output.frames.insert(output.frames.end(), buffer.begin(),
                               buffer.begin() + static_cast<std::ptrdiff_t>(kOpenBciPacketLength));
        }
        consume(kOpenBciPacketLength, true, false, output);
      } else {
        // No frame end where one is due, so this header byte was not a frame start. Dropping just
        // that byte lets a real header among the next 32 still be found.
        consume(1, true, true, output);
      }
      continue;
    }
    const auto lineFeed = std::find(buffer.begin(), buffer.end(), EegDeviceProfile::lineFeed);
    const auto header = std::find(buffer.begin(), buffer.end(), kOpenBciPacketHeader);
    // The header comes before any line feed, so that line feed may be data inside a frame. The
    // bytes ahead of the header go first and the frame path decides about the rest.
    if (header != buffer.end() && (lineFeed == buffer.end() || header < lineFeed)) {
      consumeUnframed(static_cast<std::size_t>(header - buffer.begin()), output);
      continue;
    }
    if (lineFeed == buffer.end()) {
      // No line end yet: keep what may still become an answer.
      const auto prefixAt = earliestPrefixAt(buffer, prefixes_, buffer.size());
      if (prefixAt) {
        if (*prefixAt > 0) consumeUnframed(*prefixAt, output);
      } else {
        // Keeps just a tail that may grow into a prefix with the next notification, so noise
        // without line ends does not pile up.
        consumeUnframed(buffer.size() - longestPrefixStartAtEnd(buffer, prefixes_), output);
      }
      break;
    }
    const auto lineFeedAt = static_cast<std::size_t>(lineFeed - buffer.begin());
    std::size_t lineLength = lineFeedAt;
    if (lineLength > 0 && buffer[lineLength - 1] == EegDeviceProfile::carriageReturn) {
      --lineLength;
    }
    if (lineLength == 0) {
      // An empty line counts as neither stream data nor a discarded fragment, yet its bytes still
      // help to settle their notification.
      consume(lineFeedAt + 1, false, false, output);
      continue;
    }
    // The search stops at the line's end, so a prefix cannot match across the line break.
    const auto prefixAt = earliestPrefixAt(buffer, prefixes_, lineLength);
    if (!prefixAt) {
      consume(lineFeedAt + 1, passThrough_, passThrough_, output);
      continue;
    }
    // Copied before the two consume calls, which erase these bytes from the buffer.
    std::string answer(buffer.begin() + static_cast<std::ptrdiff_t>(*prefixAt),
                       buffer.begin() + static_cast<std::ptrdiff_t>(lineLength));
    consumeUnframed(*prefixAt, output);
    // The prefix offset is already gone from the front: with the line feed at 12 and the prefix at
    // 4, 9 bytes remain to the line feed inclusive.
    consume(lineFeedAt + 1 - *prefixAt, false, false, output);
    // An unprintable candidate is dropped and the loop goes on with the next line. After a
    // printable one, the bytes behind it stay held for finish() to account.
    if (isPrintableAnswerLine(answer)) {
      output.answer = std::move(answer);
      done_ = true;
      return output;
    }
  }
  // Checked after the loop, so a large notification made of whole frames does not count as
  // overflow; what matters is what could not be resolved.
  if (buffer.size() > EegDeviceProfile::maxPendingAnswerBytes) {
    output.overflow = true;
    done_ = true;
  }
  return output;
}

EegAnswerLineDemultiplexer::Output EegAnswerLineDemultiplexer::finish() {
  Output output;
  // Without pass-through there are no owners and no discard count, so clearing is enough.
  if (!buffer_.empty() && passThrough_) {
    const auto prefixAt = earliestPrefixAt(buffer_, prefixes_, buffer_.size());
    if (prefixAt) {
      // Bytes ahead of a started answer are lost frame data; the answer's own bytes count as
      // neither stream data nor discarded.
      consume(*prefixAt, true, true, output);
      consume(buffer_.size(), false, false, output);
    } else if (buffer_[0] == kOpenBciPacketHeader) {
      consume(buffer_.size(), true, true, output);
    } else {
      // Even a partial prefix at the end is taken as answer text; only the bytes before it count
      // as lost frame data.
      const std::size_t tail = longestPrefixStartAtEnd(buffer_, prefixes_);
      consumeUnframed(buffer_.size() - tail, output);
      consume(buffer_.size(), false, false, output);
    }
  }
  clear();
  return output;
}

}  // namespace sm

// EegAnswerLineDemultiplexer: picks one command's answer line out of the bytes that arrive on
// the headset's data characteristic while the command waits, among whole 33-byte frames, frame
// fragments, stray text and empty lines.
//
// A plain class with no clock and no loop, owned by the device controller's command channel and
// fed one notification at a time. An answer line is a line (ending in LF, an optional CR before
// it dropped) that contains one of the expected prefixes; the answer runs from the prefix to the
// line end and counts only when printable (isPrintableAnswerLine). With pass-through on (the
// graceful stop), whole frames are handed back for decoding, and every byte that belonged to a
// notification is accounted to it: once all bytes of a notification are consumed, it is
// reported with the number of its bytes that were stream data, so the caller counts it as a
// stream notification then. Frame fragments that had to be dropped are reported as discarded.
// More than 512 bytes held without an answer is reported as an overflow; the caller fails the
// wait with it. Bytes never raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sm {

class EegAnswerLineDemultiplexer {
 public:
  // A notification whose every byte has now been consumed.
  struct SettledNotification {
    std::int64_t arrivedAtMicros = 0;
    std::int64_t streamBytes = 0;  // bytes that were frames or frame data
  };
  struct Output {
    std::optional<std::string> answer;  // the answer line, at most once per wait
    bool overflow = false;              // more than the byte limit held without an answer
    std::vector<std::uint8_t> frames;   // whole frames to decode (pass-through only)
    std::int64_t discardedFrameBytes = 0;
    std::vector<SettledNotification> settled;
  };

  EegAnswerLineDemultiplexer() = default;
  EegAnswerLineDemultiplexer(const EegAnswerLineDemultiplexer&) = delete;
  EegAnswerLineDemultiplexer& operator=(const EegAnswerLineDemultiplexer&) = delete;

  // Starts a wait for a line with one of the prefixes. `held` are bytes already received that
  // come first (the frame extractor's partial frame when passing frames through).
  void begin(std::vector<std::string> prefixes, bool passThroughFrames,
             std::vector<std::uint8_t> held = {});
  // Consumes one notification's bytes.
  Output feed(const std::vector<std::uint8_t>& bytes, std::int64_t arrivedAtMicros);
  // Ends the wait: what is still held is accounted (stream data or discarded) and dropped.
  Output finish();
  // Drops the held bytes unaccounted (a new stream session begins); the wait goes on.
  void discardHeld();

  bool isWaiting() const { return waiting_; }
  bool passesFramesThrough() const { return passThrough_; }
  std::size_t heldByteCount() const { return buffer_.size(); }

 private:
  struct Owner {
    std::int64_t arrivedAtMicros = 0;
    std::int64_t remainingBytes = 0;
    std::int64_t streamBytes = 0;
    bool settled = false;
  };

  void consume(std::size_t count, bool asStreamData, bool discarded, Output& output);
  void consumeUnframed(std::size_t count, Output& output);
  void clear();

  bool waiting_ = false;
  bool passThrough_ = false;
  bool done_ = false;  // answered or overflowed: later bytes of this wait are dropped
  std::vector<std::string> prefixes_;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::shared_ptr<Owner>> owners_;  // one per held byte; none for unaccounted bytes
};

}  // namespace sm

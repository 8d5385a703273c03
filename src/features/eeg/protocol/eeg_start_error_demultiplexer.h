// EegStartErrorDemultiplexer: cuts the headset's start-error line ("ERR,B," and a code of
// capital letters, digits and '_', ending in LF, an optional CR before it) out of the stream
// bytes while a stream starts, and passes every other byte on in order.
//
// A plain class with no clock and no loop, owned by the device controller's intake. Whole
// 33-byte frames pass as a unit (so a frame's bytes never start an error line); bytes that may
// still become an error line are held, at most 128 printable ones; a line that turns out to be
// no error line passes on whole. Once the start has ended, release() hands on what is held
// before the next bytes. Bytes never raise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sm {

class EegStartErrorDemultiplexer {
 public:
  // Printable bytes held after "ERR,B," while its line end has not arrived.
  static constexpr std::size_t kMaxHeldBytes = 128;

  struct Output {
    std::vector<std::uint8_t> passed;      // stream bytes, in order
    std::optional<std::string> errorCode;  // the start was refused; nothing passes then
  };

  EegStartErrorDemultiplexer() = default;
  EegStartErrorDemultiplexer(const EegStartErrorDemultiplexer&) = delete;
  EegStartErrorDemultiplexer& operator=(const EegStartErrorDemultiplexer&) = delete;

  // While the stream starts: one notification's bytes.
  Output feed(const std::vector<std::uint8_t>& bytes);
  // Outside the start: the held bytes, then these.
  std::vector<std::uint8_t> release(const std::vector<std::uint8_t>& bytes);
  void clear() { buffer_.clear(); }
  std::size_t heldByteCount() const { return buffer_.size(); }

 private:
  std::vector<std::uint8_t> buffer_;
};

}  // namespace sm

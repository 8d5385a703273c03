// A stopwatch on the current event loop's monotonic clock. It accumulates the time it ran:
// stop() freezes the reading, start() continues from it, reset() returns it to zero (keeping
// whether it runs). Readings are in microseconds.
#pragma once

#include <cstdint>

#include "core/event_loop.h"

namespace sm {

class Stopwatch {
 public:
  // A new stopwatch stands still at zero.
  Stopwatch() = default;

  void start() {
    if (running_) return;
    startedAt_ = now();
    running_ = true;
  }
  void stop() {
    if (!running_) return;
    accumulated_ += now() - startedAt_;
    running_ = false;
  }
  void reset() {
    accumulated_ = 0;
    if (running_) startedAt_ = now();
  }
  bool isRunning() const { return running_; }
  std::int64_t elapsedMicros() const {
    return running_ ? accumulated_ + (now() - startedAt_) : accumulated_;
  }

 private:
  static std::int64_t now() { return EventLoop::current().monotonicMicros(); }

  std::int64_t accumulated_ = 0;
  std::int64_t startedAt_ = 0;
  bool running_ = false;
};

}  // namespace sm

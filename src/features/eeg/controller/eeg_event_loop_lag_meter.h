// EegEventLoopLagMeter: how late the controller's 250 ms supervision tick runs.
//
// Each tick reports its time; while a stream session runs, the lag is the time since the
// previous tick beyond the tick interval (never negative), and the largest lag is kept for the
// acquisition diagnostics. Outside a stream session the lag reads 0 but the tick time is still
// noted, so the first tick of a session measures from the last tick before it.
// resetForStream() clears both values at a fresh stream start.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

#include "core/event_loop.h"

namespace sm {

class EegEventLoopLagMeter {
 public:
  static constexpr Micros kTickInterval = std::chrono::milliseconds(250);

  void observeTick(std::int64_t nowMicros, bool streamRunning) {
    if (streamRunning && lastTickAt_) {
      lagMicros_ = std::max<std::int64_t>(0, nowMicros - *lastTickAt_ - kTickInterval.count());
      maximumLagMicros_ = std::max(maximumLagMicros_, lagMicros_);
    } else {
      lagMicros_ = 0;
    }
    lastTickAt_ = nowMicros;
  }
  // A stream session reset takes its tick reference from now, so the time before it is no lag.
  void markTick(std::int64_t nowMicros) { lastTickAt_ = nowMicros; }
  void resetForStream() {
    lagMicros_ = 0;
    maximumLagMicros_ = 0;
  }

  std::int64_t lagMicros() const { return lagMicros_; }
  std::int64_t maximumLagMicros() const { return maximumLagMicros_; }

 private:
  std::optional<std::int64_t> lastTickAt_;
  std::int64_t lagMicros_ = 0;
  std::int64_t maximumLagMicros_ = 0;
};

}  // namespace sm

// The process's runtime: the event loop that all application logic runs on, the I/O executor
// (file writes, flushes and fsyncs, one job at a time in submission order) and the background
// worker (CPU work such as band power). It owns all three, installs them as the current loop and
// as Executors::io() / Executors::background(), and ends them in a fixed order so that no work
// off the loop can outlive the loop it reports to:
//   1. both executors run what is queued and are joined (a file write in flight finishes);
//   2. the loop delivers the completions they posted; work started from there on is refused,
//      and its futures are abandoned;
//   3. the executors are uninstalled and destroyed, then the loop.
// Create it first in main() (after the toolkit's application object) and let it go last.
#pragma once

#include <memory>

#include "core/event_loop.h"
#include "core/executor.h"

namespace sm {

class AppRuntime {
 public:
  static constexpr unsigned kBackgroundThreadCount = 2;

  // The loop must be the current one (loops install themselves when constructed).
  explicit AppRuntime(std::unique_ptr<EventLoop> loop);
  // With given executors (tests).
  AppRuntime(std::unique_ptr<EventLoop> loop, std::shared_ptr<Executor> io,
             std::shared_ptr<Executor> background);
  ~AppRuntime();
  AppRuntime(const AppRuntime&) = delete;
  AppRuntime& operator=(const AppRuntime&) = delete;

  EventLoop& loop() const { return *loop_; }
  Executor& io() const { return *io_; }
  Executor& background() const { return *background_; }

  // Steps 1 and 2 above; the destructor does them when nobody did. Loop thread only.
  void shutdown();
  bool isShutDown() const { return shutDown_; }

 private:
  std::unique_ptr<EventLoop> loop_;
  std::shared_ptr<Executor> io_;
  std::shared_ptr<Executor> background_;
  bool shutDown_ = false;
};

}  // namespace sm

/*
 * Takes ownership of a loop and two executors, publishes the executors to Executors as raw
 * pointers, and on destruction shuts them down, clears those pointers and only then lets go of the
 * objects behind them.
 */
#include "core/app_runtime.h"

#include "core/errors.h"

namespace sm {

AppRuntime::AppRuntime(std::unique_ptr<EventLoop> loop)
    : AppRuntime(std::move(loop), std::make_shared<ThreadExecutor>(1),
                 std::make_shared<ThreadExecutor>(kBackgroundThreadCount)) {}

AppRuntime::AppRuntime(std::unique_ptr<EventLoop> loop, std::shared_ptr<Executor> io,
                       std::shared_ptr<Executor> background)
    : loop_(std::move(loop)), io_(std::move(io)), background_(std::move(background)) {
  // Both checks come before the install, so a constructor that throws leaves Executors as it was.
  if (!loop_ || !io_ || !background_) throw StateError("AppRuntime needs a loop and executors");
  if (!EventLoop::hasCurrent() || &EventLoop::current() != loop_.get()) {
    throw StateError("AppRuntime's loop is not the current loop");
  }
  Executors::installRuntimeExecutors(io_.get(), background_.get());
}

AppRuntime::~AppRuntime() {
  shutdown();
  Executors::installRuntimeExecutors(nullptr, nullptr);
  io_.reset();
  background_.reset();
  loop_.reset();
}

void AppRuntime::shutdown() {
  if (shutDown_) return;
  loop_->assertLoopThread("AppRuntime::shutdown");
  // Set before the joins, so a task delivered by runPendingWork() that calls shutdown() again
  // returns at once.
  shutDown_ = true;
  // No job waits on the loop, so joining cannot stall: completions queue up in the loop's
  // inbox until runPendingWork() delivers them.
  background_->drainAndJoin();
  io_->drainAndJoin();
  loop_->runPendingWork();
}

}  // namespace sm

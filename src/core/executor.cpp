/*
 * Runs queued jobs on a fixed set of threads and holds the process-wide choice of background and
 * I/O executors. execute() appends a job under mutex_ and wakes one worker; workers take jobs from
 * the front and run them with the mutex released. Once stopping_ is set, new jobs are refused, the
 * queue is emptied and the threads end. Lookups prefer a replacement to the runtime's executor.
 */
#include "core/executor.h"

#include "core/errors.h"

namespace sm {

ThreadExecutor::ThreadExecutor(unsigned threadCount) {
  if (threadCount == 0) threadCount = 1;
  for (unsigned i = 0; i < threadCount; ++i) threads_.emplace_back([this] { workerMain(); });
}

ThreadExecutor::~ThreadExecutor() {
  drainAndJoin();
}

void ThreadExecutor::drainAndJoin() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that no worker can test the wait condition, miss this change and then
    // sleep through the notification.
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

void ThreadExecutor::execute(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      queue_.push_back(std::move(work));
      // A moved-from std::function has an unspecified state, so it is cleared: after the block,
      // non-empty work means refused.
      work = nullptr;
    }
  }
  if (work) return;  // refused: released here, outside the lock
  wake_.notify_one();
}

void ThreadExecutor::workerMain() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

namespace {
std::mutex gExecutorsMutex;
std::shared_ptr<Executor> gBackground;
std::shared_ptr<Executor> gIo;
Executor* gRuntimeBackground = nullptr;
Executor* gRuntimeIo = nullptr;

Executor& pick(const std::shared_ptr<Executor>& replacement, Executor* runtime, const char* name) {
  if (replacement) return *replacement;
  if (runtime) return *runtime;
  throw StateError(std::string("No ") + name + " executor is installed (AppRuntime owns them)");
}
}  // namespace

namespace Executors {

Executor& background() {
  std::lock_guard lock(gExecutorsMutex);
  return pick(gBackground, gRuntimeBackground, "background");
}

Executor& io() {
  std::lock_guard lock(gExecutorsMutex);
  return pick(gIo, gRuntimeIo, "I/O");
}

void setBackground(std::shared_ptr<Executor> executor) {
  std::lock_guard lock(gExecutorsMutex);
  // The old executor now sits in the parameter, which outlives the lock, so a destructor that
  // joins threads runs unlocked.
  gBackground.swap(executor);
}

void setIo(std::shared_ptr<Executor> executor) {
  std::lock_guard lock(gExecutorsMutex);
  gIo.swap(executor);
}

void installRuntimeExecutors(Executor* io, Executor* background) {
  std::lock_guard lock(gExecutorsMutex);
  gRuntimeIo = io;
  gRuntimeBackground = background;
}

}  // namespace Executors
}  // namespace sm

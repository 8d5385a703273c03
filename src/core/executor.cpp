#include "core/executor.h"

namespace sm {

ThreadExecutor::ThreadExecutor(unsigned threadCount) {
  if (threadCount == 0) threadCount = 1;
  for (unsigned i = 0; i < threadCount; ++i) threads_.emplace_back([this] { workerMain(); });
}

ThreadExecutor::~ThreadExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void ThreadExecutor::execute(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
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
}  // namespace

namespace Executors {

Executor& background() {
  std::lock_guard lock(gExecutorsMutex);
  if (!gBackground) gBackground = std::make_shared<ThreadExecutor>(2);
  return *gBackground;
}

Executor& io() {
  std::lock_guard lock(gExecutorsMutex);
  if (!gIo) gIo = std::make_shared<ThreadExecutor>(1);
  return *gIo;
}

void setBackground(std::shared_ptr<Executor> executor) {
  std::lock_guard lock(gExecutorsMutex);
  gBackground = std::move(executor);
}

void setIo(std::shared_ptr<Executor> executor) {
  std::lock_guard lock(gExecutorsMutex);
  gIo = std::move(executor);
}

}  // namespace Executors
}  // namespace sm

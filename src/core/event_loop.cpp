/*
 * Holds the process-wide current-loop pointer and the parts of the loop that do not depend on its
 * platform. Other threads reach a loop through its LoopInbox, whose mutex guards both the loop
 * pointer and the parked objects. Once close() has cleared that pointer, posts are refused and
 * nothing more is parked.
 */
#include "core/event_loop.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace sm {

namespace {
// Atomic so that a debug thread check made on a wrong thread is itself not a data race.
std::atomic<EventLoop*> gCurrentLoop = nullptr;
}  // namespace

bool LoopInbox::post(std::function<void()> task) {
  // Held during the hand-over too, so close() cannot complete while a post is still using the
  // loop.
  std::lock_guard lock(mutex_);
  if (loop_ == nullptr) return false;
  loop_->postFromAnyThread(std::move(task));
  return true;
}

LoopInbox::Ticket LoopInbox::keep(std::shared_ptr<void> held) {
  std::lock_guard lock(mutex_);
  const Ticket ticket = nextTicket_++;
  // On a closed inbox nothing is parked, and the returned ticket makes take() give null.
  if (loop_ != nullptr) parked_.emplace(ticket, std::move(held));
  return ticket;
}

std::shared_ptr<void> LoopInbox::take(Ticket ticket) {
  std::lock_guard lock(mutex_);
  auto it = parked_.find(ticket);
  if (it == parked_.end()) return nullptr;
  auto held = std::move(it->second);
  parked_.erase(it);
  return held;
}

void LoopInbox::releaseOnLoopThread(Ticket ticket) {
  // Declared before the lock, so the object is destroyed after the mutex is free and its
  // destructor may use this inbox.
  std::shared_ptr<void> released;
  std::lock_guard lock(mutex_);
  if (loop_ == nullptr || !loop_->isLoopThread()) return;
  auto it = parked_.find(ticket);
  if (it == parked_.end()) return;
  released = std::move(it->second);
  parked_.erase(it);
}

void LoopInbox::close() {
  std::map<Ticket, std::shared_ptr<void>> released;
  {
    std::lock_guard lock(mutex_);
    loop_ = nullptr;
    released.swap(parked_);
  }
  // Released outside the lock: releasing a promise may destroy coroutine frames.
}

bool LoopInbox::isClosed() const {
  std::lock_guard lock(mutex_);
  return loop_ == nullptr;
}

EventLoop::EventLoop()
    : thread_(std::this_thread::get_id()), inbox_(std::make_shared<LoopInbox>(*this)) {}

// The derived loop is already destroyed here, which is why its destructor calls closeInbox()
// first; closing twice does no harm.
EventLoop::~EventLoop() {
  inbox_->close();
}

void EventLoop::failThreadCheck(const char* call) {
  std::fprintf(stderr, "Event loop misuse: %s called outside the loop's thread\n", call);
  std::fflush(stderr);
  std::abort();
}

void TimerHandle::cancel() {
  if (!state_ || !state_->active) return;
  // Cleared before the hook runs, so a hook that cancels again returns at once.
  state_->active = false;
  if (auto hook = std::move(state_->onCancel)) hook();
}

EventLoop& EventLoop::current() {
  EventLoop* loop = gCurrentLoop.load();
  if (loop == nullptr) throw std::logic_error("No event loop is installed");
  return *loop;
}

bool EventLoop::hasCurrent() {
  return gCurrentLoop != nullptr;
}

EventLoop* EventLoop::setCurrent(EventLoop* loop) {
  return gCurrentLoop.exchange(loop);
}

}  // namespace sm

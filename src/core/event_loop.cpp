#include "core/event_loop.h"

#include <stdexcept>

namespace sm {

namespace {
EventLoop* gCurrentLoop = nullptr;
}

void TimerHandle::cancel() {
  if (!state_ || !state_->active) return;
  state_->active = false;
  if (auto hook = std::move(state_->onCancel)) hook();
}

EventLoop& EventLoop::current() {
  if (gCurrentLoop == nullptr) throw std::logic_error("No event loop is installed");
  return *gCurrentLoop;
}

bool EventLoop::hasCurrent() {
  return gCurrentLoop != nullptr;
}

EventLoop* EventLoop::setCurrent(EventLoop* loop) {
  EventLoop* previous = gCurrentLoop;
  gCurrentLoop = loop;
  return previous;
}

}  // namespace sm

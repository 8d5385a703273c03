// The one event loop that all application logic runs on.
//
// Tasks posted with post() run after the current event, in FIFO order. Microtasks posted with
// postMicrotask() run before the next event: every loop drains the microtask queue after each
// task, timer tick or platform event it handles. Timers fire on the loop thread and can be
// cancelled through their handle at any time, also from inside their own tick.
//
// Exactly one loop is current per process (EventLoop::current()); the application installs the
// Qt one, tests install ManualEventLoop. Only postFromAnyThread() may be called from another
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace sm {

using Micros = std::chrono::microseconds;
using UtcTime = std::chrono::sys_time<std::chrono::microseconds>;

namespace detail {
struct TimerState {
  bool active = true;
  std::function<void()> onCancel;  // lets a platform loop release its native timer
};
}  // namespace detail

// Handle of a one-shot or periodic timer. A default-constructed handle is inactive.
class TimerHandle {
 public:
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

  void cancel();
  bool isActive() const { return state_ && state_->active; }

 private:
  std::shared_ptr<detail::TimerState> state_;
};

class EventLoop {
 public:
  using Task = std::function<void()>;

  virtual ~EventLoop() = default;

  virtual void post(Task task) = 0;
  virtual void postMicrotask(Task task) = 0;
  virtual TimerHandle startTimer(Micros delay, Task task) = 0;
  // The task runs every interval until the handle is cancelled.
  virtual TimerHandle startPeriodic(Micros interval, Task task) = 0;
  virtual std::int64_t monotonicMicros() const = 0;
  virtual UtcTime utcNow() const = 0;
  virtual void postFromAnyThread(Task task) = 0;

  static EventLoop& current();
  static bool hasCurrent();
  // Installs the current loop; returns the previous one (may be null).
  static EventLoop* setCurrent(EventLoop* loop);
};

// Installs a loop as current for a scope and restores the previous one afterwards.
class ScopedCurrentLoop {
 public:
  explicit ScopedCurrentLoop(EventLoop& loop) : previous_(EventLoop::setCurrent(&loop)) {}
  ~ScopedCurrentLoop() { EventLoop::setCurrent(previous_); }
  ScopedCurrentLoop(const ScopedCurrentLoop&) = delete;
  ScopedCurrentLoop& operator=(const ScopedCurrentLoop&) = delete;

 private:
  EventLoop* previous_;
};

}  // namespace sm

// The one event loop that all application logic runs on.
//
// Tasks posted with post() run after the current event, in FIFO order. Microtasks posted with
// postMicrotask() run before the next event: every loop drains the microtask queue after each
// task, timer tick or platform event it handles. Timers fire on the loop thread and can be
// cancelled through their handle at any time, also from inside their own tick.
//
// Exactly one loop is current per process (EventLoop::current()); the application installs the
// Qt one (owned by AppRuntime), tests install ManualEventLoop. A loop belongs to the thread that
// constructed it: post(), postMicrotask() and the timers are loop-only calls, and debug builds
// abort when one of them runs on another thread. Only postFromAnyThread() and a LoopInbox may
// be used from other threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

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

class EventLoop;

// The way back to a loop from another thread, valid for as long as anyone holds it, also after
// the loop has gone: posts to a closed inbox are refused. Work started off the loop also parks
// what only the loop's thread may release (a promise) here with keep(); the loop takes it back
// when the completion arrives, and a loop that closes first releases everything still parked,
// on its own thread. So nothing off the loop ever holds the last reference to loop-only state.
class LoopInbox {
 public:
  using Ticket = std::uint64_t;

  explicit LoopInbox(EventLoop& loop) : loop_(&loop) {}
  LoopInbox(const LoopInbox&) = delete;
  LoopInbox& operator=(const LoopInbox&) = delete;

  // Any thread: hands the task to the loop. False when the loop has gone (the task is dropped).
  bool post(std::function<void()> task);
  // Loop thread: parks the object until take() or close().
  Ticket keep(std::shared_ptr<void> held);
  // Loop thread: the parked object, once; null when already taken or released by close().
  std::shared_ptr<void> take(Ticket ticket);
  // Releases the parked object now when called on the loop's thread; otherwise leaves it.
  void releaseOnLoopThread(Ticket ticket);
  // Loop thread, when the loop goes: refuses later posts and releases what is still parked.
  void close();
  bool isClosed() const;

 private:
  mutable std::mutex mutex_;
  EventLoop* loop_;  // null once closed
  Ticket nextTicket_ = 0;
  std::map<Ticket, std::shared_ptr<void>> parked_;
};

class EventLoop {
 public:
  using Task = std::function<void()>;

  virtual ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  virtual void post(Task task) = 0;
  virtual void postMicrotask(Task task) = 0;
  virtual TimerHandle startTimer(Micros delay, Task task) = 0;
  // The task runs every interval until the handle is cancelled.
  virtual TimerHandle startPeriodic(Micros interval, Task task) = 0;
  virtual std::int64_t monotonicMicros() const = 0;
  virtual UtcTime utcNow() const = 0;
  virtual void postFromAnyThread(Task task) = 0;
  // Runs what is already queued (tasks, completions posted from other threads, microtasks)
  // without waiting for anything new. The runtime calls it at shutdown, after the executors
  // have been joined, so that their last completions are delivered.
  virtual void runPendingWork() = 0;

  // Shared with work running off the loop (see LoopInbox).
  const std::shared_ptr<LoopInbox>& inbox() const { return inbox_; }

  bool isLoopThread() const { return std::this_thread::get_id() == thread_; }
  // Debug builds: aborts, naming the call, when it runs on another thread than the loop's.
  void assertLoopThread(const char* call) const {
#ifndef NDEBUG
    if (!isLoopThread()) failThreadCheck(call);
#else
    (void)call;
#endif
  }

  static EventLoop& current();
  static bool hasCurrent();
  // Installs the current loop; returns the previous one (may be null).
  static EventLoop* setCurrent(EventLoop* loop);

 protected:
  // Records the constructing thread as the loop's thread.
  EventLoop();
  // A loop's destructor calls this first, while the loop is still whole and current.
  void closeInbox() {
    inbox_->close();
  }

 private:
  [[noreturn]] static void failThreadCheck(const char* call);

  std::thread::id thread_;
  std::shared_ptr<LoopInbox> inbox_;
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

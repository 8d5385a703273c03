// The application's event loop over Qt's: tasks are queued invocations, timers are the loop
// object's own Qt timers (one registration each, no QTimer object per timer), and
// the microtask queue is drained after every task and timer tick and, for work that Qt itself
// dispatched (signals from QtBluetooth, input events), by a high-priority posted event. It is
// constructed, used and destroyed on the GUI thread; AppRuntime owns it in the application.
#pragma once

#include <QObject>
#include <deque>
#include <memory>
#include <unordered_map>

#include "core/event_loop.h"

namespace sm {

class QtEventLoop final : public QObject, public EventLoop {
  Q_OBJECT
 public:
  QtEventLoop();
  ~QtEventLoop() override;

  void post(Task task) override;
  void postMicrotask(Task task) override;
  TimerHandle startTimer(Micros delay, Task task) override;
  TimerHandle startPeriodic(Micros interval, Task task) override;
  std::int64_t monotonicMicros() const override;
  UtcTime utcNow() const override;
  void postFromAnyThread(Task task) override;
  void runPendingWork() override;

 protected:
  bool event(QEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  // Marks the work that runs during its life as work that drains the microtask queue before it
  // returns (a task, a timer tick, a drain), at the Qt loop level it runs at. A modal loop run
  // from such work is told apart by its level; QCoreApplication::processEvents() called from
  // inside a task is not, and would leave the microtasks of what it dispatches to the task's
  // own drain, so tasks do not spin the loop that way.
  class DrainScope {
   public:
    explicit DrainScope(QtEventLoop& loop);
    ~DrainScope();
    DrainScope(const DrainScope&) = delete;
    DrainScope& operator=(const DrainScope&) = delete;

   private:
    QtEventLoop& loop_;
    int outer_;
  };

  void runTask(const Task& task);
  void drainMicrotasks();
  // Whether a drain is sure to come before control goes back to the Qt loop that dispatched the
  // current work, so that a new microtask needs no drain event.
  bool drainComes() const;
  TimerHandle addTimer(Micros delay, Task task, bool periodic);
  void removeTimer(int id);

  // A running timer, by its Qt timer id. The task is shared so that a periodic tick that
  // cancels its own timer keeps running on a task still alive.
  struct Timer {
    std::shared_ptr<detail::TimerState> state;
    std::shared_ptr<const Task> task;
    bool periodic = false;
  };

  EventLoop* previous_;
  std::unordered_map<int, Timer> timers_;
  std::deque<Task> microtasks_;
  bool drainPosted_ = false;
  int drainingLoopLevel_ = -1;  // of the innermost DrainScope, -1 outside any
};

}  // namespace sm

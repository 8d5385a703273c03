// An event loop with virtual time for tests. Nothing runs until the test asks: runUntilIdle()
// runs every task, microtask and timer that is due now; advanceBy()/advanceTo() move the clock,
// firing timers in due order at their due times. Constructing one installs it as the current
// loop; destroying it restores the previous one. A 20 s time-out takes microseconds of real time.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "core/event_loop.h"

namespace sm::testing {

class ManualEventLoop final : public EventLoop {
 public:
  ManualEventLoop();
  ~ManualEventLoop() override;
  ManualEventLoop(const ManualEventLoop&) = delete;
  ManualEventLoop& operator=(const ManualEventLoop&) = delete;

  void post(Task task) override;
  void postMicrotask(Task task) override;
  TimerHandle startTimer(Micros delay, Task task) override;
  TimerHandle startPeriodic(Micros interval, Task task) override;
  std::int64_t monotonicMicros() const override { return now_; }
  UtcTime utcNow() const override { return utcBase_ + Micros(now_); }
  void postFromAnyThread(Task task) override;
  // The same as runUntilIdle().
  void runPendingWork() override;

  void runUntilIdle();
  void advanceBy(Micros duration);
  void advanceTo(std::int64_t monotonicMicros);
  // Runs until no timer is left (bounded by the limit of virtual time); returns the time reached.
  std::int64_t runUntilNoTimers(Micros limit = std::chrono::hours(24));

  void setUtcBase(UtcTime base) { utcBase_ = base; }
  std::size_t activeTimerCount() const;
  bool hasPendingWork() const;

 private:
  struct TimerEntry {
    std::shared_ptr<detail::TimerState> state;
    Task task;
    std::int64_t interval;  // 0 for one-shot
  };
  using TimerKey = std::pair<std::int64_t, std::uint64_t>;

  void drainMicrotasks();
  bool runOneTask();
  bool fireOneDueTimer();
  TimerHandle addTimer(std::int64_t delay, Task task, std::int64_t interval);

  EventLoop* previous_;
  std::int64_t now_ = 0;
  UtcTime utcBase_;
  std::uint64_t sequence_ = 0;
  std::deque<Task> tasks_;
  std::deque<Task> microtasks_;
  std::map<TimerKey, TimerEntry> timers_;
  mutable std::mutex crossThreadMutex_;
  std::deque<Task> crossThread_;
};

}  // namespace sm::testing

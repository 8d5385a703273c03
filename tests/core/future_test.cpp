/*
 * Tests coroutine futures on a virtual-time loop: resumption order, errors, timeouts, delays,
 * shared runs, chained operations, and objects disposed while a coroutine is suspended. Completing
 * a promise does not resume its awaiters on the spot, so the tests pump the loop before reading
 * results. The loop is declared first in each test and so outlives the promises and futures that
 * follow it.
 */
#include "core/future.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/manual_event_loop.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

using testing::ManualEventLoop;

TEST(FutureTest, AwaitersResumeInOrderAndNeverInsideTheCompletingCall) {
  ManualEventLoop loop;
  Promise<int> promise;
  std::vector<std::string> order;
  // The name is taken by value and lives in the coroutine frame, whereas promise and order are
  // reached through the lambda object, which must therefore outlive every suspended waiter.
  auto waiter = [&](std::string name) -> Future<void> {
    const int value = co_await promise.future();
    order.push_back(name + "=" + std::to_string(value));
  };
  auto a = waiter("a");
  auto b = waiter("b");
  auto c = waiter("c");
  loop.runUntilIdle();
  EXPECT_TRUE(order.empty());

  promise.complete(7);
  order.push_back("completed");  // still inside the completing call's turn
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"completed", "a=7", "b=7", "c=7"}));
  EXPECT_TRUE(a.isDone() && b.isDone() && c.isDone());
}

TEST(FutureTest, ErrorsPropagateThroughCoAwait) {
  ManualEventLoop loop;
  auto failing = []() -> Future<int> {
    throw StateError("broken");
    // Never reached, but it makes the lambda a coroutine, so the exception is stored in the
    // returned future instead of leaving the call.
    co_return 1;
  };
  auto outer = [&]() -> Future<std::string> {
    try {
      co_await failing();
    } catch (const StateError& error) {
      co_return error.text();
    }
    co_return "no error";
  };
  auto result = outer();
  loop.runUntilIdle();
  ASSERT_TRUE(result.isDone());
  EXPECT_EQ(result.value(), "Bad state: broken");
}

TEST(FutureTest, WithTimeoutFailsAtExactlyTheBoundAndIgnoresLateCompletion) {
  ManualEventLoop loop;
  Promise<int> call;
  auto bounded = withTimeout(call.future(), 20s, [] {
    return std::make_exception_ptr(TimeoutError("Timed out during EEG BLE connect"));
  });
  // One microsecond short of 20 s, so the next step lands exactly on the bound.
  loop.advanceBy(19999999us);
  EXPECT_FALSE(bounded.isDone());
  loop.advanceBy(1us);
  ASSERT_TRUE(bounded.hasError());
  EXPECT_EQ(errorText(bounded.error()), "TimeoutException: Timed out during EEG BLE connect");
  // The late answer must not replace the timeout error already stored.
  call.complete(5);
  loop.runUntilIdle();
  EXPECT_TRUE(bounded.hasError());
}

TEST(FutureTest, WithTimeoutPassesAnEarlyResultAndCancelsItsTimer) {
  ManualEventLoop loop;
  Promise<int> call;
  auto bounded = withTimeout(call.future(), 20s, [] { return std::exception_ptr(); });
  loop.advanceBy(1s);
  call.complete(3);
  loop.runUntilIdle();
  EXPECT_EQ(bounded.value(), 3);
  // A timer left behind would still have 19 s to run.
  EXPECT_EQ(loop.activeTimerCount(), 0u);
}

TEST(FutureTest, DelayCompletesAfterItsDuration) {
  ManualEventLoop loop;
  bool done = false;
  auto task = [&]() -> Future<void> {
    co_await delay(1500ms);
    done = true;
  };
  auto f = task();
  loop.advanceBy(1499ms);
  EXPECT_FALSE(done);
  loop.advanceBy(1ms);
  EXPECT_TRUE(done);
}

TEST(FutureTest, SingleFlightGivesALaterCallerTheFirstRunsResult) {
  ManualEventLoop loop;
  SingleFlight<int> flight;
  int starts = 0;
  Promise<int> promise;
  auto start = [&] {
    ++starts;
    return promise.future();
  };
  auto first = flight.run(start);
  // Joins the run in progress: start is not called again, and both futures get their 42 from one
  // promise.
  auto second = flight.run(start);
  EXPECT_EQ(starts, 1);
  promise.complete(42);
  loop.runUntilIdle();
  EXPECT_EQ(first.value(), 42);
  EXPECT_EQ(second.value(), 42);
  EXPECT_FALSE(flight.isRunning());
  Promise<int> next;
  // The first run has finished, so this one calls its own starter and the count reaches 2.
  auto third = flight.run([&] {
    ++starts;
    return next.future();
  });
  EXPECT_EQ(starts, 2);
}

TEST(FutureTest, OperationChainRunsEachStepAfterThePreviousWhateverItsOutcome) {
  ManualEventLoop loop;
  OperationChain chain;
  std::vector<std::string> order;
  Promise<void> firstStep;
  auto a = chain.enqueue([&] {
    order.push_back("a");
    return firstStep.future();
  });
  // Without a co_await or co_return this lambda is an ordinary function, so its exception leaves
  // the call directly; the chain has to turn it into b's error and still go on to c.
  auto b = chain.enqueue([&]() -> Future<void> {
    order.push_back("b");
    throw StateError("b failed");
  });
  auto c = chain.enqueue([&] {
    order.push_back("c");
    return Future<void>::ready();
  });
  loop.runUntilIdle();
  // Only a has started, since its future is still pending.
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));
  firstStep.failWith(StateError("a failed"));
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(a.hasError());
  EXPECT_TRUE(b.hasError());
  EXPECT_FALSE(c.hasError());
  EXPECT_TRUE(chain.isIdle());
}

TEST(FutureTest, WhenBothFailsWithTheFirstError) {
  ManualEventLoop loop;
  Promise<void> a, b;
  auto both = whenBoth(a.future(), b.future());
  // Fails while a is still pending; the combined future fails without waiting for it, and a's
  // later completion leaves the error as it is.
  b.failWith(StateError("second"));
  loop.runUntilIdle();
  ASSERT_TRUE(both.hasError());
  EXPECT_EQ(errorText(both.error()), "Bad state: second");
  a.complete();
  loop.runUntilIdle();
  EXPECT_EQ(errorText(both.error()), "Bad state: second");
}

// An object whose coroutine is suspended in a call that never answers can be disposed and
// released: the frame keeps the object alive, and dropping the call's producer releases both.
class Worker : public std::enable_shared_from_this<Worker> {
 public:
  explicit Worker(int* destroyed) : destroyed_(destroyed) {}
  ~Worker() { ++*destroyed_; }
  Future<void> runOnce(Future<int> call) {
    // This local lives in the coroutine frame and owns the object across the suspension. It
    // requires the Worker to be held by a shared_ptr already.
    auto self = shared_from_this();
    // Copied before suspending: dispose() raises the member, so a mismatch after resumption means
    // the object was disposed in between.
    const int generation = generation_;
    const int value = co_await call;
    if (generation != generation_) co_return;  // disposed meanwhile: touch nothing
    result_ = value;
  }
  void dispose() { ++generation_; }
  int result_ = 0;

 private:
  int generation_ = 0;
  int* destroyed_;
};

TEST(FutureTest, SuspendedCoroutineOfADisposedObjectIsReleasedWithoutUseAfterFree) {
  ManualEventLoop loop;
  int destroyed = 0;
  // Held by pointer so that the test can destroy the producer at a chosen moment.
  auto call = std::make_unique<Promise<int>>();
  {
    // Both the worker pointer and the returned future go out of scope with this block, leaving the
    // suspended frame as the object's owner.
    auto worker = std::make_shared<Worker>(&destroyed);
    auto running = worker->runOnce(call->future());
    worker->dispose();
  }
  loop.runUntilIdle();
  EXPECT_EQ(destroyed, 0);  // the suspended frame still holds it
  call.reset();             // the call can never answer now
  EXPECT_EQ(destroyed, 1);
}

TEST(FutureTest, LateAnswerAfterDisposeIsIgnoredThroughTheGeneration) {
  ManualEventLoop loop;
  int destroyed = 0;
  Promise<int> call;
  auto worker = std::make_shared<Worker>(&destroyed);
  auto running = worker->runOnce(call.future());
  worker->dispose();
  call.complete(9);
  loop.runUntilIdle();
  // The early co_return still completes the future, while result_ keeps its 0 instead of taking
  // the 9.
  EXPECT_TRUE(running.isDone());
  EXPECT_EQ(worker->result_, 0);
}

}  // namespace
}  // namespace sm

// Work whose every producer is gone: the helpers holding a slot for it let go, the code awaiting
// it is released, and nothing is ever resumed against stale state.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "core/future.h"
#include "support/counts_release.h"
#include "support/manual_event_loop.h"

namespace sm {
namespace {

using testing::ManualEventLoop;

using testing::CountsRelease;

// A coroutine suspended on a call: abandoning the call destroys the frame, so its own future is
// abandoned as well (the cascade that reaches the helpers' slots in real code).
Future<void> waitOn(Future<void> call, int* released, bool* resumed) {
  CountsRelease guard(released);
  co_await call;
  *resumed = true;
}

TEST(AbandonedWorkTest, AnAbandonedChainStepLetsTheNextStepsRun) {
  ManualEventLoop loop;
  OperationChain chain;
  auto call = std::make_optional<Promise<void>>();
  int released = 0;
  bool resumed = false;
  auto first = chain.enqueue([&] { return waitOn(call->future(), &released, &resumed); });
  bool secondRan = false;
  auto second = chain.enqueue([&] {
    secondRan = true;
    return Future<void>::ready();
  });
  bool awaiterResumed = false;
  int awaiterReleased = 0;
  auto awaiting = waitOn(first, &awaiterReleased, &awaiterResumed);
  loop.runUntilIdle();
  EXPECT_FALSE(secondRan);
  EXPECT_FALSE(chain.isIdle());

  call.reset();  // the step's only producer goes
  loop.runUntilIdle();
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(first.isAbandoned());
  EXPECT_TRUE(secondRan);
  EXPECT_TRUE(second.isDone());
  EXPECT_TRUE(chain.isIdle());
  // Whoever awaited the abandoned step's result is released, never resumed.
  EXPECT_EQ(awaiterReleased, 1);
  EXPECT_FALSE(awaiterResumed);

  bool thirdRan = false;
  auto third = chain.enqueue([&] {
    thirdRan = true;
    return Future<void>::ready();
  });
  loop.runUntilIdle();
  EXPECT_TRUE(thirdRan);
  EXPECT_TRUE(third.isDone());
}

TEST(AbandonedWorkTest, AStepAbandonedBeforeItsPredecessorEndsStillRunsInTurn) {
  ManualEventLoop loop;
  OperationChain chain;
  Promise<void> head;
  std::vector<std::string> order;
  auto a = chain.enqueue([&] {
    order.push_back("a");
    return head.future();
  });
  auto b = chain.enqueue([&] {
    order.push_back("b");
    return Promise<void>().future();  // abandoned as soon as it is returned
  });
  auto c = chain.enqueue([&] {
    order.push_back("c");
    return Future<void>::ready();
  });
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"a"}));
  head.complete();
  loop.runUntilIdle();
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(a.isDone());
  EXPECT_TRUE(b.isAbandoned());
  EXPECT_TRUE(c.isDone());
  EXPECT_TRUE(chain.isIdle());
}

TEST(AbandonedWorkTest, AnAbandonedFlightReleasesItsSlot) {
  ManualEventLoop loop;
  SingleFlight<int> flight;
  int starts = 0;
  auto call = std::make_optional<Promise<int>>();
  auto first = flight.run([&] {
    ++starts;
    return call->future();
  });
  EXPECT_TRUE(flight.isRunning());
  call.reset();
  // Free at once, before the settle callback has run.
  EXPECT_FALSE(flight.isRunning());
  Promise<int> next;
  auto second = flight.run([&] {
    ++starts;
    return next.future();
  });
  EXPECT_EQ(starts, 2);
  EXPECT_FALSE(second == first);
  loop.runUntilIdle();  // the first run's settle callback must not clear the second run's slot
  EXPECT_TRUE(flight.isRunning());
  auto joined = flight.run([&] {
    ++starts;
    return Future<int>::ready(0);
  });
  EXPECT_EQ(starts, 2);
  next.complete(7);
  loop.runUntilIdle();
  EXPECT_EQ(joined.value(), 7);
  EXPECT_FALSE(flight.isRunning());
}

TEST(AbandonedWorkTest, CodeThatStartsToAwaitAnAbandonedFutureIsReleased) {
  ManualEventLoop loop;
  Future<void> abandoned = Promise<void>().future();
  ASSERT_TRUE(abandoned.isAbandoned());
  int released = 0;
  bool resumed = false;
  auto waiting = waitOn(abandoned, &released, &resumed);
  loop.runUntilIdle();
  EXPECT_EQ(released, 1);
  EXPECT_FALSE(resumed);
  EXPECT_TRUE(waiting.isAbandoned());
  // onSettled still reports it; onComplete never does.
  bool settled = false, completed = false;
  abandoned.onSettled([&] { settled = true; });
  abandoned.onComplete([&] { completed = true; });
  loop.runUntilIdle();
  EXPECT_TRUE(settled);
  EXPECT_FALSE(completed);
}

TEST(InvalidFutureTest, EveryUseOfADefaultConstructedFutureRaisesAStateError) {
  ManualEventLoop loop;
  const std::string expected = "Bad state: Future is not valid (default-constructed)";
  auto awaiting = []() -> Future<int> {
    Future<int> never;
    co_return co_await never;
  }();
  loop.runUntilIdle();
  ASSERT_TRUE(awaiting.hasError());
  EXPECT_EQ(errorText(awaiting.error()), expected);

  Future<int> invalid;
  EXPECT_FALSE(invalid.isDone());
  EXPECT_FALSE(invalid.isAbandoned());
  for (const auto& use : std::vector<std::function<void()>>{
           [&] { (void)invalid.value(); },
           [&] { invalid.onComplete([] {}); },
           [&] { invalid.onSettled([] {}); },
       }) {
    try {
      use();
      ADD_FAILURE() << "no error";
    } catch (const StateError& error) {
      EXPECT_EQ(error.text(), expected);
    }
  }
}

TEST(InvalidFutureTest, ValueHandsOutACopy) {
  static_assert(
      std::is_same_v<decltype(std::declval<const Future<std::string>&>().value()), std::string>);
  ManualEventLoop loop;
  std::string value = Future<std::string>::ready("kept").value();  // the state is gone here
  EXPECT_EQ(value, "kept");
}

}  // namespace
}  // namespace sm

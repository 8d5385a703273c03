/*
 * Exercises delivery when listeners cancel, subscribe or throw in the middle of an emit, then the
 * lifetime of a Subscription and the change filter of Observable. A listener stays registered
 * while its Subscription lives, so the tests hold each one in a variable.
 */
#include "core/event_stream.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace sm {
namespace {

TEST(EventStreamTest, ListenersCancellingOrThrowingDuringDeliveryDoNotDisturbOthers) {
  EventStream<int> stream;
  std::vector<std::string> heard;
  // The previous sink is put back before the checks, so the silent one does not stay in force for
  // later tests.
  auto previousSink = setLogSink([](const std::string&) {});
  std::optional<Subscription> selfCancelling;
  // The optional gives the lambda a variable to cancel through before the subscription exists;
  // cancelling during emit(1) is why "self2" is never heard.
  selfCancelling.emplace(stream.listen([&](int v) {
    heard.push_back("self" + std::to_string(v));
    selfCancelling->cancel();
  }));
  auto thrower = stream.listen([&](int) {
    heard.push_back("thrower");
    throw StateError("listener failed");
  });
  Subscription late;
  auto adder = stream.listen([&](int v) {
    heard.push_back("adder" + std::to_string(v));
    // A listener added during emit(1) misses that event and first hears 2; the check keeps emit(2)
    // from adding another.
    if (!late.isActive())
      late = stream.listen([&](int w) { heard.push_back("late" + std::to_string(w)); });
  });
  stream.emit(1);
  stream.emit(2);
  setLogSink(previousSink);
  EXPECT_EQ(heard,
            (std::vector<std::string>{"self1", "thrower", "adder1", "thrower", "adder2", "late2"}));
}

TEST(EventStreamTest, ListenerCancelledByAnEarlierOneIsNotCalled) {
  EventStream<int> stream;
  int secondCalls = 0;
  Subscription second;
  auto first = stream.listen([&](int) { second.cancel(); });
  // Registered after first, so it is cancelled before its turn within the same emit.
  second = stream.listen([&](int) { ++secondCalls; });
  stream.emit(1);
  EXPECT_EQ(secondCalls, 0);
  EXPECT_EQ(stream.listenerCount(), 1u);
}

TEST(EventStreamTest, SubscriptionCancelsOnDestructionAndCloseSilencesEverything) {
  EventStream<int> stream;
  int calls = 0;
  {
    auto s = stream.listen([&](int) { ++calls; });
    stream.emit(1);
  }
  stream.emit(2);
  auto kept = stream.listen([&](int) { ++calls; });
  stream.close();
  stream.emit(3);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(stream.listen([&](int) { ++calls; }).isActive());
}

TEST(ObservableTest, NotifiesOnlyWhenTheValueDiffers) {
  Observable<int> value(1);
  std::vector<int> seen;
  auto s = value.listen([&](const int& v) { seen.push_back(v); });
  EXPECT_FALSE(value.set(1));
  EXPECT_TRUE(value.set(2));
  value.set(2);
  value.set(3);
  EXPECT_EQ(seen, (std::vector<int>{2, 3}));
}

}  // namespace
}  // namespace sm

#include <gtest/gtest.h>

#include <memory>

#include "core/future.h"
#include "support/manual_event_loop.h"

namespace sm {
namespace {

// An owner may go away while a step of its chain still runs (the step's coroutine holds the
// owner only until it returns): the chain's own bookkeeping must not outlive it unsafely.
TEST(OperationChainLifetimeTest, AChainDestroyedWhileAStepRunsStillCompletesItsResults) {
  testing::ManualEventLoop loop;
  Promise<void> firstStep;
  auto chain = std::make_unique<OperationChain>();
  auto first = chain->enqueue([firstStep] { return firstStep.future(); });
  bool secondRan = false;
  auto second = chain->enqueue([&secondRan] {
    secondRan = true;
    return Future<void>::ready();
  });
  chain.reset();

  firstStep.complete();
  loop.runUntilIdle();
  EXPECT_TRUE(first.isDone());
  EXPECT_TRUE(second.isDone());
  EXPECT_TRUE(secondRan);
}

}  // namespace
}  // namespace sm

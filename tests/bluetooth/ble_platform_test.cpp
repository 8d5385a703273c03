#include "bluetooth/ble_platform.h"

#include <gtest/gtest.h>

#include "support/manual_event_loop.h"

namespace sm {
namespace {

using testing::ManualEventLoop;

// On desktop platforms nothing is asked: both requests answer at once, the tuning with no flag.
TEST(BlePlatformTest, DesktopRequestsAnswerAtOnceAndAskForNothing) {
  ManualEventLoop loop;
  auto tuned = tuneEegBleLink("any");
  ASSERT_TRUE(tuned.isDone());
  EXPECT_EQ(tuned.value(), BleLinkTuningResult{});
  EXPECT_TRUE(requestBleScanPermissions().isDone());
}

}  // namespace
}  // namespace sm

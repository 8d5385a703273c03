/*
 * Checks the plain functions that judge a running stream from numbers alone: whether its silence
 * is a stall, whether it has lasted long enough to clear the attempt count, and how the reason and
 * the trigger line read. Times are microseconds passed in as arguments, so no event loop is needed
 * and a case can sit exactly on a threshold.
 */
#include "features/eeg/controller/eeg_stream_supervision.h"

#include <gtest/gtest.h>

namespace sm {
namespace {

constexpr std::int64_t kMs = 1000;

TEST(EegStreamSupervisionTest, StallThresholdsAreInclusive) {
  struct Case {
    std::int64_t now;
    std::int64_t last;
    std::optional<std::int64_t> stallStartedAt;
    EegStallAction expected;
  };
  // The 13'250 row has 5'250 ms of silence and enters a stall; counted from zero, the 12'000 row
  // would have entered one too. In the recover row, 7 s of silence and 2 s since the stall began
  // fall together.
  const Case cases[] = {
      {4'999 * kMs, 0, std::nullopt, EegStallAction::none},
      {4'999 * kMs, 0, 4'000 * kMs, EegStallAction::none},  // data again: the stall ends
      {5'000 * kMs, 0, std::nullopt, EegStallAction::enterStall},
      {6'999 * kMs, 0, 5'000 * kMs, EegStallAction::keepWaiting},
      {7'000 * kMs, 0, 5'000 * kMs, EegStallAction::recover},
      // Measured from the last notification, not from the stream start.
      {12'000 * kMs, 8'000 * kMs, std::nullopt, EegStallAction::none},
      {13'250 * kMs, 8'000 * kMs, std::nullopt, EegStallAction::enterStall},
  };
  for (const auto& c : cases) {
    const auto decision = eegCheckStall(c.now, c.last, c.stallStartedAt);
    EXPECT_EQ(decision.action, c.expected) << "now " << c.now << " last " << c.last;
    // The silence is reported with every action, none included.
    EXPECT_EQ(decision.silenceMicros, c.now - c.last);
  }
}

TEST(EegStreamSupervisionTest, TheAttemptCountReturnsAfterTwentySecondsWithNotifications) {
  // 21'000 - 1'000 is 20'000 ms exactly, which counts. The last two cases fail for want of a
  // stream start and of attempts to clear.
  EXPECT_TRUE(eegStableStreamReached(2, 1'000 * kMs, 1, 21'000 * kMs));
  EXPECT_FALSE(eegStableStreamReached(2, 1'000 * kMs, 1, 20'999 * kMs));
  EXPECT_FALSE(eegStableStreamReached(2, 1'000 * kMs, 0, 40'000 * kMs));  // silent restart
  EXPECT_FALSE(eegStableStreamReached(2, std::nullopt, 9, 40'000 * kMs));
  EXPECT_FALSE(eegStableStreamReached(0, 1'000 * kMs, 9, 40'000 * kMs));
}

TEST(EegStreamSupervisionTest, ReasonAndTriggerLineUseTheFixedWording) {
  EXPECT_EQ(eegNotificationTimeoutReason(7'000 * kMs),
            "EEG notification timeout (7.0s without data)");
  // 7.25 is exact in binary, so the tie goes to the even digit, 7.2; rounding half up would print
  // 7.3.
  EXPECT_EQ(eegNotificationTimeoutReason(7'250 * kMs),
            "EEG notification timeout (7.2s without data)");
  EXPECT_EQ(eegNotificationTimeoutReason(7'460 * kMs),
            "EEG notification timeout (7.5s without data)");

  EegRecoveryTriggerFacts facts;
  facts.source = kEegTriggerSourceNotificationTimeout;
  facts.reason = "EEG notification timeout (7.0s without data)";
  facts.stageName = "stalled";
  // Microseconds are rounded to the nearest millisecond, not cut off: 1'600 gives 2, 7'000'400
  // gives 7000 and 12'345 gives 12.
  facts.silenceMicros = 7'000'400;
  facts.notifications = 120;
  facts.samples = 600;
  facts.queueDrops = 0;
  facts.eventLoopLagMicros = 1'600;
  facts.maximumEventLoopLagMicros = 12'345;
  EXPECT_EQ(eegRecoveryTriggerLine(facts),
            "EEG recovery trigger: source=notification-timeout, reason=EEG notification timeout "
            "(7.0s without data), stage=stalled, rawSilenceMs=7000, notifications=120, "
            "samples=600, queueDrops=0, eventLoopLagMs=2, maxEventLoopLagMs=12");
}

}  // namespace
}  // namespace sm

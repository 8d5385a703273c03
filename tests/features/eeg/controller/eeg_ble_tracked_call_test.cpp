/*
 * Checks how outstanding BLE calls are counted, how long a caller waits for one, and which errors
 * count as a lost link. The tracking tests feed hand-completed promises to a tracker and drive a
 * manual event loop, so the test itself decides when an answer arrives and when time passes. Two
 * lifetimes are kept apart: the caller's future, which may end early with a time-out, and the
 * tracker's entry, which stays until the underlying call answers. The remaining tests need no loop
 * and check error classification and the mapping between code names and values.
 */
#include "features/eeg/controller/eeg_ble_tracked_call.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bluetooth/ble_client.h"
#include "support/manual_event_loop.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using testing::ManualEventLoop;

TEST(EegBleTrackedCallsTest, OverlappingCallsCountUpAndDownAndQuietWaitsForTheLast) {
  ManualEventLoop loop;
  EegBleTrackedCalls calls;
  std::vector<int> counts;
  auto sub = calls.listenCount([&](const int& n) { counts.push_back(n); });

  Promise<int> first;
  Promise<void> second;
  auto firstResult = calls.track(first.future());
  auto secondResult = calls.track(second.future());
  // Requested while two calls are open, so one answer must not be enough to finish it.
  auto quiet = calls.awaitIdle();

  first.complete(7);
  loop.runUntilIdle();
  EXPECT_EQ(firstResult.value(), 7);  // the caller still sees the call's own result
  EXPECT_FALSE(quiet.isDone());

  second.complete();
  loop.runUntilIdle();
  EXPECT_TRUE(quiet.isDone());
  EXPECT_FALSE(quiet.hasError());
  // The two track() calls give 1 and 2, the two answers 1 and 0. There is no leading 0, so
  // subscribing does not report the current count.
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 1, 0}));
  EXPECT_EQ(calls.count(), 0);
}

TEST(EegBleTrackedCallsTest, CallThatNeverAnswersFailsItsCallerAfterExactlyTwentySeconds) {
  ManualEventLoop loop;
  EegBleTrackedCalls calls;
  Promise<std::vector<BleService>> discovery;  // kept, never completed
  auto bounded = withEegBleTimeout(calls, discovery.future(), "service discovery");

  // Stopping one microsecond short shows the bound does not fire early; the next microsecond
  // reaches it exactly.
  loop.advanceBy(kEegBleCallBound - 1us);
  EXPECT_FALSE(bounded.isDone());
  loop.advanceBy(1us);
  // Must be fatal: the rethrow below needs a stored error.
  ASSERT_TRUE(bounded.hasError());
  try {
    std::rethrow_exception(bounded.error());
  } catch (const TimeoutError& error) {
    EXPECT_EQ(error.message(), "Timed out during EEG BLE service discovery");
    EXPECT_EQ(error.text(),
              "TimeoutException after 0:00:20.000000: Timed out during EEG BLE service discovery");
  } catch (...) {
    ADD_FAILURE() << "not a time-out: " << errorText(std::current_exception());
  }
  EXPECT_EQ(calls.count(), 1);  // the client still owes an answer

  // Waiting for quiet is bounded the same way, under its own label.
  auto quiet = calls.awaitIdle();
  // This wait began when the clock already stood at 20 s, so it gets a full bound of its own and
  // ends at 40 s.
  loop.advanceBy(kEegBleCallBound);
  ASSERT_TRUE(quiet.hasError());
  EXPECT_EQ(
      errorText(quiet.error()),
      "TimeoutException after 0:00:20.000000: Timed out during EEG BLE pending native operations");

  discovery.complete(std::vector<BleService>{});  // the late answer is ignored by the caller
  loop.runUntilIdle();
  // The late answer still takes the count from 1 to 0, although both waits have already ended in
  // errors.
  EXPECT_EQ(calls.count(), 0);
}

TEST(EegBleTrackedCallsTest, FailedCallLeavesNoEntryAndDoesNotRaiseThroughTracking) {
  ManualEventLoop loop;
  EegBleTrackedCalls calls;
  Promise<void> write;
  auto result = withEegBleTimeout(calls, write.future(), "stop command write");
  write.failWith(BleError("OperationFailed", "GATT error 133"));
  loop.runUntilIdle();
  ASSERT_TRUE(result.hasError());
  // The call's own error passes through the time-out wrapper unchanged.
  EXPECT_EQ(errorText(result.error()), "BleError(OperationFailed, GATT error 133)");
  EXPECT_EQ(calls.count(), 0);
  // With the count already at 0 this finishes without advancing the clock, and the earlier failure
  // does not carry over into it.
  auto quiet = calls.awaitIdle();
  loop.runUntilIdle();
  EXPECT_TRUE(quiet.isDone());
  EXPECT_FALSE(quiet.hasError());
}

TEST(EegBleTrackedCallsTest, TrackerMayGoAwayWhileCallsAreOutstanding) {
  ManualEventLoop loop;
  Promise<void> call;
  Future<void> tracked;
  {
    EegBleTrackedCalls calls;
    // The future is declared outside the block so that it outlives the tracker, which is destroyed
    // with the call still open.
    tracked = calls.track(call.future());
  }
  call.complete();
  loop.runUntilIdle();            // must not touch the dead tracker
  ASSERT_TRUE(tracked.isDone());  // the caller still hears the call's outcome
  EXPECT_FALSE(tracked.hasError());
}

TEST(EegBleLostLinkTest, RecognisesTheLostLinkByCodeAlone) {
  struct Case {
    const char* name;
    std::exception_ptr error;
    bool lost;
  };
  // The whole code is compared, ignoring case: "DEVICEDISCONNECTED" matches, while
  // "WasDeviceDisconnectedBefore" merely contains the word and does not. Errors of other types are
  // rejected whatever they say, and a null pointer must give false, since rethrowing one is
  // undefined behaviour.
  const Case cases[] = {
      {"code DeviceDisconnected",
       std::make_exception_ptr(BleError("DeviceDisconnected", std::nullopt)), true},
      {"code in other case", std::make_exception_ptr(BleError("DEVICEDISCONNECTED", "whatever")),
       true},
      {"code UnknownDevice",
       std::make_exception_ptr(BleError(BleErrorCode::unknownDevice, "Unknown deviceId: AA")),
       true},
      {"code value", std::make_exception_ptr(BleError(BleErrorCode::deviceDisconnected, "gone")),
       true},
      // Words never decide: the platform's wording is its own.
      {"message device disconnected",
       std::make_exception_ptr(BleError("GattError", "The Device Disconnected early")), false},
      {"message unknown deviceId",
       std::make_exception_ptr(BleError("Unknown", "UNKNOWN DEVICEID AA:BB")), false},
      {"code only mentions it inside",
       std::make_exception_ptr(BleError("WasDeviceDisconnectedBefore", std::nullopt)), false},
      {"no message", std::make_exception_ptr(BleError("Failed", std::nullopt)), false},
      {"connect failed",
       std::make_exception_ptr(BleError(BleErrorCode::connectFailed, "Device not found")), false},
      {"other error, code word",
       std::make_exception_ptr(StateError("platform said DeviceDisconnected")), false},
      {"other error, phrase", std::make_exception_ptr(std::runtime_error("device disconnected")),
       false},
      {"time-out", std::make_exception_ptr(eegBleTimeoutError("safe disconnect")), false},
      {"null", nullptr, false},
  };
  // The row's name is printed on a mismatch, and the loop carries on to the remaining rows.
  for (const auto& c : cases) EXPECT_EQ(isDisconnectedBleError(c.error), c.lost) << c.name;
}

TEST(BleErrorCodeTest, NamesAndCodesMapBothWaysInAnyCase) {
  EXPECT_EQ(bleErrorCodeFromName("devicedisconnected"), BleErrorCode::deviceDisconnected);
  EXPECT_EQ(bleErrorCodeFromName("OperationFailed"), BleErrorCode::operationFailed);
  // A name without a value of its own falls back to other.
  EXPECT_EQ(bleErrorCodeFromName("GattError"), BleErrorCode::other);
  EXPECT_EQ(errorText(std::make_exception_ptr(BleError(BleErrorCode::notSupported, "MTU"))),
            "BleError(NotSupported, MTU)");
  EXPECT_EQ(BleError("ScanFailed", std::nullopt).errorCode(), BleErrorCode::scanFailed);
}

}  // namespace
}  // namespace sm

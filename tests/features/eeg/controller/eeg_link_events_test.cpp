// The link's connection events before the controller's lost-link handling: the connected-event
// wait of a connect try and the disconnect ignore window; and the task slot the units hold their
// single-flight work in.
#include "features/eeg/controller/eeg_link_events.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/errors.h"
#include "features/eeg/controller/eeg_task_slot.h"
#include "support/manual_event_loop.h"

namespace sm {
namespace {

using testing::ManualEventLoop;

BleConnectionEvent connectionEvent(std::string deviceId, bool connected,
                                   std::optional<std::string> error = std::nullopt) {
  BleConnectionEvent event;
  event.deviceId = std::move(deviceId);
  event.isConnected = connected;
  event.error = std::move(error);
  return event;
}

TEST(EegLinkEventsTest, TheConnectedWaitTakesEveryEventOfItsHeadsetAndOnlyThose) {
  ManualEventLoop loop;
  const auto& l10n = AppL10n::of(AppLanguage::en);
  struct Case {
    const char* name;
    BleConnectionEvent event;
    bool completes;
    const char* failure;  // the wait's error text, or none
  };
  const Case cases[] = {
      {"connected", connectionEvent("A", true), true, nullptr},
      {"disconnect with the platform's error", connectionEvent("A", false, "link loss"), false,
       "link loss"},
      {"disconnect without an error", connectionEvent("A", false), false,
       "BLE connection was dropped before it completed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EegLinkEvents events;
    const auto wait = events.beginConnectedWait("A");
    // Another headset's event is not the wait's.
    EXPECT_FALSE(events.takeByConnectedWait(connectionEvent("B", true), l10n));
    EXPECT_FALSE(wait.isDone());
    EXPECT_TRUE(events.takeByConnectedWait(c.event, l10n));
    ASSERT_TRUE(wait.isDone());
    EXPECT_EQ(wait.hasError(), !c.completes);
    if (c.failure) {
      EXPECT_EQ(errorText(wait.error()), errorText(std::make_exception_ptr(StateError(c.failure))));
    }
    // A settled wait still takes its headset's events until its try ends it.
    EXPECT_TRUE(events.takeByConnectedWait(connectionEvent("A", false), l10n));
    events.endConnectedWait(wait);
    EXPECT_FALSE(events.takeByConnectedWait(connectionEvent("A", false), l10n));
  }
}

TEST(EegLinkEventsTest, AnEndedOrCancelledWaitLeavesANewerWaitAlone) {
  ManualEventLoop loop;
  const auto& l10n = AppL10n::of(AppLanguage::en);
  EegLinkEvents events;
  const auto first = events.beginConnectedWait("A");
  const auto second = events.beginConnectedWait("A");
  events.endConnectedWait(first);  // the older try ends late
  EXPECT_TRUE(events.takeByConnectedWait(connectionEvent("A", true), l10n));
  EXPECT_TRUE(second.isDone());
  EXPECT_FALSE(second.hasError());
  events.endConnectedWait(second);

  const auto third = events.beginConnectedWait("A");
  events.cancelConnectedWait(std::make_exception_ptr(StateError("stale")));
  ASSERT_TRUE(third.hasError());
  EXPECT_EQ(errorText(third.error()), errorText(std::make_exception_ptr(StateError("stale"))));
}

TEST(EegLinkEventsTest, TheIgnoreWindowSwallowsOneDisconnectInsideItAndIsUsedUpEitherWay) {
  ManualEventLoop loop;
  const UtcTime now = loop.utcNow();
  EegLinkEvents events;
  events.ignoreDisconnectUntil("A", now + std::chrono::milliseconds(500));
  // A connected event and another headset's disconnect do not use the window up.
  EXPECT_FALSE(events.isIgnoredDisconnect(connectionEvent("A", true), now));
  EXPECT_FALSE(events.isIgnoredDisconnect(connectionEvent("B", false), now));
  EXPECT_TRUE(events.isIgnoredDisconnect(connectionEvent("A", false), now));
  EXPECT_FALSE(events.isIgnoredDisconnect(connectionEvent("A", false), now));

  events.ignoreDisconnectUntil("A", now + std::chrono::milliseconds(500));
  const UtcTime late = now + std::chrono::milliseconds(500);
  EXPECT_FALSE(events.isIgnoredDisconnect(connectionEvent("A", false), late));
  EXPECT_FALSE(events.isIgnoredDisconnect(connectionEvent("A", false), now));
}

TEST(EegTaskSlotTest, AnAbandonedTaskFreesItsSlotButALateReleaseLeavesTheNextTaskHeld) {
  ManualEventLoop loop;
  EegTaskSlot<void> slot;
  int released = 0;
  auto call = std::make_optional<Promise<void>>();
  slot.hold(call->future(), [&] { ++released; });
  EXPECT_TRUE(slot.isHeld());
  call.reset();  // the task's only producer goes
  loop.runUntilIdle();
  EXPECT_FALSE(slot.isHeld());
  EXPECT_EQ(released, 1);

  Promise<void> first;
  slot.hold(first.future());
  Promise<void> second;
  slot.hold(second.future(), [&] { ++released; });
  first.complete();  // no longer the slot's task
  loop.runUntilIdle();
  ASSERT_TRUE(slot.isHeld());
  EXPECT_TRUE(*slot.task() == second.future());
  second.complete();
  loop.runUntilIdle();
  EXPECT_FALSE(slot.isHeld());
  EXPECT_EQ(released, 2);
  // A task already done is handed back without taking the slot.
  slot.hold(Future<void>::ready());
  EXPECT_FALSE(slot.isHeld());
}

TEST(EegTaskSlotTest, ASlotDestroyedBeforeItsTaskSettlesIsNotTouchedLater) {
  ManualEventLoop loop;
  Promise<void> call;
  {
    EegTaskSlot<void> slot;
    slot.hold(call.future());
  }
  call.complete();
  loop.runUntilIdle();  // ASan would catch a write into the destroyed slot
  SUCCEED();
}

}  // namespace
}  // namespace sm

/*
 * Tests how a keep-alive binding turns a controller's stage changes into platform calls. A test
 * puts a stage into a fake observable, runs the manual event loop, and compares the method names
 * that a recording bridge collected. The fake also says whether a stream can be stopped, which
 * decides if reconnecting counts as acquiring. The loop has to run between a change and the
 * comparison, because the binding chains its calls and each waits for the answer to the one
 * before.
 */
#include "features/eeg/controller/eeg_acquisition_keep_alive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/errors.h"
#include "support/manual_event_loop.h"

namespace sm {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ManualEventLoop;

// Records every platform call when it is made; optionally leaves calls unanswered until the test
// answers them, or fails them.
class RecordingKeepAlive final : public PlatformAcquisitionKeepAlive {
 public:
  // The call is recorded before its outcome is chosen, so a refused or held call shows up in calls
  // too. failNext is checked first and clears itself, so it fails one call and wins over
  // holdAnswers.
  Future<void> invoke(std::string_view method) const override {
    calls.emplace_back(method);
    if (failNext) {
      failNext = false;
      return Future<void>::failed(std::make_exception_ptr(StateError("platform refused")));
    }
    if (!holdAnswers) return Future<void>::ready();
    Promise<void> answer;
    // The queued copy and the returned future share one state, so completing the copy in answerOne
    // settles the future the binding waits on.
    unanswered.push_back(answer);
    return answer.future();
  }
  // Answers the oldest held call. It needs at least one, since front on an empty deque is
  // undefined.
  void answerOne() const {
    auto answer = unanswered.front();
    unanswered.pop_front();
    answer.complete();
  }

  mutable std::vector<std::string> calls;
  mutable std::deque<Promise<void>> unanswered;
  bool holdAnswers = false;
  mutable bool failNext = false;
};

// The controller's view as the binding reads it: its stage and the stream wish that decides
// whether reconnecting counts as acquiring.
struct FakeController {
  Observable<EegBleStage> stage{EegBleStage::ready};
  bool streamWanted = false;

  // The result points at this object's stage and captures this, so the fake must stay in place and
  // outlive a binding built from it. The fixture holds it as a member while bindings are locals of
  // the test body, which are destroyed first.
  EegAcquisitionStageSource source() {
    EegAcquisitionStageSource result;
    result.stage = &stage;
    result.canStopStream = [this] {
      switch (stage.get()) {
        case EegBleStage::starting:
        case EegBleStage::streaming:
        case EegBleStage::stalled:
          return true;
        case EegBleStage::reconnecting:
          return streamWanted;
        default:
          return false;
      }
    };
    return result;
  }
};

class EegAcquisitionKeepAliveTest : public ::testing::Test {
 protected:
  ManualEventLoop loop;
  FakeController controller;
  std::shared_ptr<RecordingKeepAlive> bridge = std::make_shared<RecordingKeepAlive>();

  // Drains the loop after each stage, so the binding handles every step by itself and not just the
  // last one.
  void walk(std::initializer_list<EegBleStage> stages) {
    for (auto stage : stages) {
      controller.stage.set(stage);
      loop.runUntilIdle();
    }
  }
};

TEST_F(EegAcquisitionKeepAliveTest, AStreamFromStartToStopMakesExactlyTwoCalls) {
  EegAcquisitionKeepAliveBinding binding(controller.source(), bridge);
  loop.runUntilIdle();
  EXPECT_THAT(bridge->calls, IsEmpty());

  walk({EegBleStage::starting});
  EXPECT_THAT(bridge->calls, ElementsAre("keepAlive"));
  // canStopStream is false for stopping in the fake, yet no second call follows, so the binding
  // itself counts stopping as acquiring until ready arrives.
  walk({EegBleStage::streaming, EegBleStage::stalled, EegBleStage::streaming,
        EegBleStage::stopping});
  EXPECT_THAT(bridge->calls, ElementsAre("keepAlive"));
  walk({EegBleStage::ready});
  EXPECT_THAT(bridge->calls, ElementsAre("keepAlive", "stopKeepAlive"));
  EXPECT_FALSE(binding.acquiring());
}

TEST_F(EegAcquisitionKeepAliveTest, ABindingMadeWhileStreamingSwitchesOnAtOnce) {
  controller.stage.set(EegBleStage::streaming);
  EegAcquisitionKeepAliveBinding binding(controller.source(), bridge);
  loop.runUntilIdle();
  EXPECT_THAT(bridge->calls, ElementsAre("keepAlive"));
  EXPECT_TRUE(binding.acquiring());
}

TEST_F(EegAcquisitionKeepAliveTest, DisposeSwitchesOffOnceAndStopsWatching) {
  controller.stage.set(EegBleStage::streaming);
  EegAcquisitionKeepAliveBinding binding(controller.source(), bridge);
  binding.dispose();
  binding.dispose();
  walk({EegBleStage::ready, EegBleStage::starting, EegBleStage::streaming});
  EXPECT_THAT(bridge->calls, ElementsAre("keepAlive", "stopKeepAlive"));
  EXPECT_EQ(controller.stage.listenerCount(), 0u);

  // Disposing a binding that is off calls nothing.
  auto other = std::make_shared<RecordingKeepAlive>();
  // The walk left the stage at streaming, so this binding starts on and ready turns it off. Its
  // dispose then adds no third call.
  EegAcquisitionKeepAliveBinding idle(controller.source(), other);
  controller.stage.set(EegBleStage::ready);
  idle.dispose();
  loop.runUntilIdle();
  EXPECT_THAT(other->calls, ElementsAre("keepAlive", "stopKeepAlive"));
}

TEST_F(EegAcquisitionKeepAliveTest, ReconnectingCountsAsAcquiringOnlyWhileAStreamIsWanted) {
  EegAcquisitionKeepAliveBinding binding(controller.source(), bridge);
  // streamWanted is a plain field that notifies nobody; a new value counts from the next stage
  // change on.
  controller.streamWanted = true;
  walk({EegBleStage::streaming, EegBleStage::reconnecting, EegBleStage::discovering});
  EXPECT_THAT(bridge->calls, ElementsAre("keepAlive", "stopKeepAlive"));
  walk({EegBleStage::reconnecting, EegBleStage::starting, EegBleStage::streaming});
  EXPECT_THAT(bridge->calls, ElementsAre("keepAlive", "stopKeepAlive", "keepAlive"));

  // The operator stopped the stream during a recovery: reconnecting no longer holds it on.
  controller.streamWanted = false;
  walk({EegBleStage::reconnecting});
  EXPECT_THAT(bridge->calls,
              ElementsAre("keepAlive", "stopKeepAlive", "keepAlive", "stopKeepAlive"));
  walk({EegBleStage::ready, EegBleStage::error, EegBleStage::idle});
  EXPECT_EQ(bridge->calls.size(), 4u);
}

TEST_F(EegAcquisitionKeepAliveTest, CallsWaitForTheEarlierAnswerAndKeepTheirOrder) {
  bridge->holdAnswers = true;
  EegAcquisitionKeepAliveBinding binding(controller.source(), bridge);
  // Three wishes pile up: on, off, on. None is merged away, although the first and last are equal;
  // each is sent once the answer before it arrives.
  walk({EegBleStage::starting, EegBleStage::ready, EegBleStage::starting});
  // Only the first call is made while the platform has not answered it.
  EXPECT_THAT(bridge->calls, ElementsAre("keepAlive"));
  bridge->answerOne();
  loop.runUntilIdle();
  EXPECT_THAT(bridge->calls, ElementsAre("keepAlive", "stopKeepAlive"));
  bridge->answerOne();
  loop.runUntilIdle();
  EXPECT_THAT(bridge->calls, ElementsAre("keepAlive", "stopKeepAlive", "keepAlive"));
  bridge->answerOne();
  loop.runUntilIdle();
  EXPECT_TRUE(binding.chain().isDone());
  EXPECT_FALSE(binding.chain().hasError());
}

TEST_F(EegAcquisitionKeepAliveTest, AFailedCallStopsTheChain) {
  bridge->failNext = true;
  EegAcquisitionKeepAliveBinding binding(controller.source(), bridge);
  walk({EegBleStage::streaming, EegBleStage::ready, EegBleStage::starting});
  // The one entry is the refused call itself; the off and on that follow are not sent.
  EXPECT_THAT(bridge->calls, ElementsAre("keepAlive"));
  EXPECT_TRUE(binding.chain().hasError());
}

TEST_F(EegAcquisitionKeepAliveTest, TheDesktopBridgeCompletesAtOnceWithoutEffect) {
  const PlatformAcquisitionKeepAlive desktop;
  EXPECT_TRUE(desktop.invoke(kKeepAliveMethod).isDone());
  EXPECT_FALSE(desktop.invoke(kStopKeepAliveMethod).hasError());
}

}  // namespace
}  // namespace sm

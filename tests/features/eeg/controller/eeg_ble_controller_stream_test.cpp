// The controller's data road against the simulated headset: negotiation, the answer reader,
// stream start and stop, intake counters, measurement start and stop, diagnostics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/log.h"
#include "core/service_registry.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "l10n/app_locale_controller.h"
#include "support/eeg_controller_doubles.h"
#include "support/eeg_controller_fixture.h"
#include "support/manual_event_loop.h"
#include "support/simulated_headset.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using testing::BleOperation;
using testing::EegControllerDoubles;
using ::testing::HasSubstr;
using testing::ManualEventLoop;
using testing::SimulatedHeadset;
using testing::SimulatedHeadsetOptions;

// The negotiation cases look for this as a substring of the controller's notice, so both sentences
// must match the controller's text character for character, including the space where the two
// literals join.
constexpr std::string_view kLegacyNotice =
    "Legacy firmware did not answer the device-info probe. The requested mask affects display and "
    "analysis only; the firmware still transmits all eight channels.";
// Used in two ways: the notice must equal it exactly, and the failure text must equal it after the
// prefix "Bad state: ".
constexpr std::string_view kAnsweredBefore =
    "A device that already returned a Sermelique protocol response stopped answering the "
    "device-info probe. Legacy fallback is not allowed on this connection.";

// All eight channels, which gives mask FF; the expected diagnostics near the end of the tests show
// it as 255.
EegChannelConfiguration allChannels() {
  return EegChannelConfiguration::defaultMontage();
}
// Channels 1 to 4 set the four lowest mask bits, 1 + 2 + 4 + 8 = 15. That is the 0F the firmware
// messages below quote, and it is the selection that needs a mask the headset really applies.
EegChannelConfiguration firstFourChannels() {
  return EegChannelConfiguration::fromLabels({{1, "Fp1"}, {2, "Fp2"}, {3, "C3"}, {4, "C4"}});
}
EegSessionInfo participant() {
  return EegSessionInfo{"P01", "30", ""};
}

// Gives a text for a future in any state. A pending future has no error either, so it also reads
// "<no failure>"; tests that must tell pending from succeeded check isDone() as well.
std::string failureText(const Future<void>& future) {
  return future.hasError() ? errorText(future.error()) : std::string("<no failure>");
}

// Shared base of the stream tests. Time is the manual loop's: a call such as startStream() only
// queues work that depends on the headset, and nothing answers until the test advances the loop.
class EegStreamTest : public testing::EegControllerFixture {
 protected:
  // A controller connected to the headset, stage ready.
  void connect(SimulatedHeadsetOptions options = {}) {
    // The options go in before the link is made. Tests that change the headset later do it through
    // headset->options() or setSilent().
    makeController(std::move(options));
    controller->connectToDevice(headsetRecord());
    loop.advanceBy(2s);
    // A failed ASSERT leaves only this helper, not the calling test, so after a failed connect the
    // test goes on and its later failures are consequences of this one.
    ASSERT_EQ(controller->stage().get(), EegBleStage::ready);
  }

  // Dereferences the pointer without a check; the tests use it only after a controller has been
  // created.
  testing::RecordingSessionController& session() { return *doubles.sessionController; }

  // Counts the payloads that are exactly the single byte 0x62. The comparison covers the whole
  // payload, so a longer command that merely contains this byte is not counted, while each
  // repeated start write is.
  int startWrites() const {
    return static_cast<int>(std::count(headset->commandWrites().begin(),
                                       headset->commandWrites().end(), BleBytes{0x62}));
  }

  // Every failure leaves nothing running: no stream start, no open session, the headset quiet.
  void expectNothingLeftRunning() {
    // Half a minute of virtual time lets retries and timers that are still pending run out, so a
    // stream that comes back late would be caught by the checks below.
    loop.advanceBy(30s);
    EXPECT_FALSE(session().recording);
    // Balances opened against stopped sessions: 0 and 0 when the failure came before the session,
    // 1 and 1 when it came after. A forgotten or a doubled stop breaks the equality.
    EXPECT_EQ(session().startCalls.size(), session().stopDiagnostics.size());
    // The final stage is not pinned because failures may end in different ones; only the two
    // stages that mean a stream is under way are ruled out.
    EXPECT_NE(controller->stage().get(), EegBleStage::starting);
    EXPECT_NE(controller->stage().get(), EegBleStage::streaming);
    EXPECT_FALSE(headset->isStreaming());
  }

  // Puts bytes on the data characteristic at once, without the headset's own timing. Nothing is
  // decoded until the loop runs, which lets a test queue several payloads in one go.
  void sendData(const BleBytes& bytes) {
    ASSERT_TRUE(headset->notifyNow(EegDeviceProfile::dataCharacteristicUuid, bytes));
  }
};

// ---- negotiation ----

struct NegotiationCase {
  // Becomes the suffix of the test name, so it must be unique and free of spaces and punctuation.
  std::string name;
  // Changes the options before the headset is built from them.
  std::function<void(SimulatedHeadsetOptions&)> configure;
  bool allChannels = true;
  // Checked on the controller in each case and, when the start succeeds, also in the negotiation
  // record handed to the session.
  EegProtocolMode mode;
  std::string notice;   // empty: none
  std::string failure;  // empty: the start succeeds; else a fragment of the failure
};

// EegStreamTest already derives from the test base class, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second test base.
class EegNegotiationTest : public EegStreamTest,
                           public ::testing::WithParamInterface<NegotiationCase> {};

// Runs one start per headset variant. Mode and notice are checked whatever the outcome, because a
// start can fail with a good mode (mask refused) and succeed with a notice (legacy headset).
TEST_P(EegNegotiationTest, TheHeadsetVariantDecidesModeNoticeAndOutcome) {
  const auto& c = GetParam();
  SimulatedHeadsetOptions options;
  c.configure(options);
  connect(options);
  auto started = controller->startMeasurement(c.allChannels ? allChannels() : firstFourChannels(),
                                              participant());
  // The slowest variant is the silent one: three waits of 1.5 s and two pauses of 250 ms take 5 s
  // before the stream start even begins, so 10 s covers every row.
  loop.advanceBy(10s);
  ASSERT_TRUE(started.isDone());
  EXPECT_EQ(controller->protocolMode().get(), c.mode);
  if (c.notice.empty()) {
    EXPECT_EQ(controller->negotiationNotice().get(), "");
  } else {
    EXPECT_THAT(controller->negotiationNotice().get(), HasSubstr(c.notice));
  }
  if (c.failure.empty()) {
    EXPECT_FALSE(started.hasError()) << failureText(started);
    EXPECT_EQ(controller->stage().get(), EegBleStage::streaming);
    ASSERT_EQ(session().startCalls.size(), 1u);
    EXPECT_EQ(session().startCalls[0].negotiation.mode, c.mode);
  } else {
    // The failure text may carry an exception prefix such as "Bad state: ", so the row gives only
    // a fragment.
    EXPECT_THAT(failureText(started), HasSubstr(c.failure));
    // Negotiation failures come before the session: nothing to clean up.
    EXPECT_TRUE(session().startCalls.empty());
    expectNothingLeftRunning();
  }
}

// Versions 1 to 3 are accepted and 4 is not; a reset version makes the headset silent. With 3
// bytes per notification no single one can hold the six-character SM_EEG prefix, so the reader has
// to join pieces. In the two mask rows the device-info answer was good, hence the mode stays
// negotiated although the start fails: one headset refuses 0F, the other acknowledges 03 in its
// place.
INSTANTIATE_TEST_SUITE_P(
    Variants, EegNegotiationTest,
    ::testing::Values(
        NegotiationCase{"protocol1", [](auto& o) { o.protocolVersion = 1; }, true,
                        EegProtocolMode::negotiated, "", ""},
        NegotiationCase{"protocol2", [](auto& o) { o.protocolVersion = 2; }, true,
                        EegProtocolMode::negotiated, "", ""},
        NegotiationCase{"protocol3FourChannels", [](auto& o) { o.protocolVersion = 3; }, false,
                        EegProtocolMode::negotiated, "", ""},
        NegotiationCase{"laterUnknownProtocol", [](auto& o) { o.protocolVersion = 4; }, true,
                        EegProtocolMode::incompatible,
                        "Unsupported EEG profile: protocol=4, sampleRate=250Hz, channels=8, "
                        "gain=24.0, vref=4500mV, config=ok.",
                        "Unsupported EEG profile: protocol=4"},
        NegotiationCase{"legacyAllChannels", [](auto& o) { o.protocolVersion.reset(); }, true,
                        EegProtocolMode::legacyFallback, std::string(kLegacyNotice), ""},
        NegotiationCase{"legacySmallerMask", [](auto& o) { o.protocolVersion.reset(); }, false,
                        EegProtocolMode::legacyFallback, std::string(kLegacyNotice),
                        "This channel selection requires negotiated Sermelique EEG firmware."},
        NegotiationCase{"splitAnswerLines", [](auto& o) { o.maxNotificationBytes = 3; }, true,
                        EegProtocolMode::negotiated, "", ""},
        NegotiationCase{"maskRefused", [](auto& o) { o.maskRejectReason = "BUSY"; }, false,
                        EegProtocolMode::negotiated,
                        "The EEG firmware rejected channel mask 0F: BUSY.",
                        "The EEG firmware rejected channel mask 0F: BUSY."},
        NegotiationCase{"maskDiffers", [](auto& o) { o.appliedMaskOverride = 0x03; }, false,
                        EegProtocolMode::negotiated,
                        "The EEG firmware acknowledged a different channel mask: 03.",
                        "acknowledged a different channel mask: 03."}),
    [](const auto& info) { return info.param.name; });

// Traces the probe clock: writes at about 0, 1750 and 3500 ms, and the last wait ends at about
// 5000 ms. The test looks once just before that end and once just after it.
TEST_F(EegStreamTest, LegacySilenceIsThreeTriesAQuarterSecondApartThenTheFallback) {
  SimulatedHeadsetOptions options;
  options.protocolVersion.reset();
  connect(options);
  // Drops what the connect logged, so the count below covers this start alone.
  headset->clearCallLog();
  auto started = controller->startMeasurement(allChannels(), participant());
  // Each try waits 1.5 s after its write, then 250 ms before the next.
  loop.advanceBy(1500ms + 250ms + 1500ms + 250ms + 100ms);
  EXPECT_EQ(
      std::count(headset->commandWrites().begin(), headset->commandWrites().end(), BleBytes{0x49}),
      3);
  // At 3600 ms the third write is out but its wait has just begun. Deciding for legacy now would
  // cut off a headset that answers the last try.
  EXPECT_EQ(controller->protocolMode().get(), EegProtocolMode::unprobed);
  // Brings the clock to 5100 ms, just past the end of the third wait.
  loop.advanceBy(1500ms);
  EXPECT_EQ(controller->protocolMode().get(), EegProtocolMode::legacyFallback);
  loop.advanceBy(5s);
  EXPECT_FALSE(started.hasError()) << failureText(started);
  // A legacy headset never told its version, so the session's device record carries a fixed word
  // instead of an empty field.
  EXPECT_EQ(session().startCalls.at(0).device["firmwareVersion"], "unavailable");
  EXPECT_EQ(session().startCalls.at(0).device["eegProtocol"]["mode"], "legacyFallback");
}

// Guards against a wrong fallback: once a headset has shown that it speaks the protocol, later
// silence is a fault and must not be read as old firmware.
TEST_F(EegStreamTest, AHeadsetThatAnsweredOnceIsNeverTreatedAsLegacyOnThisConnection) {
  connect();
  // A malformed answer still counts as an answer.
  headset->overrideNextAnswer('I', "SM_EEG,garbage");
  auto first = controller->startMeasurement(allChannels(), participant());
  loop.advanceBy(3s);
  // The malformed line fails the start at once; there is no wait for the remaining tries, which
  // would take 5 s.
  ASSERT_TRUE(first.hasError());
  EXPECT_EQ(controller->protocolMode().get(), EegProtocolMode::incompatible);
  EXPECT_FALSE(controller->negotiationNotice().get().empty());

  headset->options().protocolVersion.reset();  // silent from now on
  auto second = controller->startMeasurement(allChannels(), participant());
  // Long enough for three unanswered tries, so the second failure is the result of a full probe
  // and not of a stop halfway.
  loop.advanceBy(10s);
  EXPECT_EQ(failureText(second), "Bad state: " + std::string(kAnsweredBefore));
  EXPECT_EQ(controller->negotiationNotice().get(), kAnsweredBefore);
  // The mode must not slide to legacyFallback, because that would let a third start go through.
  EXPECT_EQ(controller->protocolMode().get(), EegProtocolMode::incompatible);
  EXPECT_TRUE(session().startCalls.empty());
}

TEST_F(EegStreamTest, AnswerLinesArePickedOutOfFramesStrayTextAndCarriageReturns) {
  connect();
  // The headset's own answers never come; the test feeds the answer itself, hidden behind a
  // frame, an unrelated line, an empty line and stray text, and split over four notifications.
  headset->options().answerLatency = 1h;
  auto started = controller->startMeasurement(allChannels(), participant());
  // Lets the probe command go out and its reader start listening. Bytes sent before that would
  // arrive with no command waiting for them.
  loop.advanceBy(20ms);
  // Counts afresh at each call. Only the first byte is compared because the mask follows it in the
  // same payload. This write is the next step after a good device-info answer, so it shows when
  // the reader has accepted the line.
  const auto maskWrites = [&] {
    return std::count_if(headset->commandWrites().begin(), headset->commandWrites().end(),
                         [](const BleBytes& bytes) { return !bytes.empty() && bytes[0] == 0x6D; });
  };
  // Binary data ahead of the text: the reader must get past bytes that are no text at all before
  // it meets the answer.
  const BleBytes frame =
      SimulatedHeadset::frameBytes(1, SimulatedHeadset::countsFor(1), OpenBciAuxBytes{}, 0xC0);
  BleBytes noise = frame;
  // Holds an unrelated line, an empty line, then "xx" directly before "SM_". The answer therefore
  // starts in the middle of a line, and its prefix is cut after three of six characters.
  for (char c : std::string("HELLO\r\n\r\nxxSM_")) noise.push_back(static_cast<std::uint8_t>(c));
  sendData(noise);
  sendData(BleBytes{'E', 'E', 'G'});
  // Supplies the rest of the line up to the carriage return. Protocol 3, version 1.4.2, 250 Hz,
  // eight channels, gain 24, 4500 mV, mask FF and OK are the values of a headset the controller
  // accepts.
  const std::string rest = ",3,1.4.2,250,8,24,4500,FF,OK\r";
  sendData(BleBytes(rest.begin(), rest.end()));
  loop.advanceBy(5ms);
  EXPECT_EQ(controller->deviceInfo().get(), std::nullopt);  // no line feed yet
  EXPECT_EQ(maskWrites(), 0);
  // The line feed alone completes the line; the carriage return before it is stripped and does not
  // end up in the last field.
  sendData(BleBytes{0x0A});
  loop.advanceBy(5ms);
  ASSERT_TRUE(controller->deviceInfo().get().has_value());
  EXPECT_EQ(controller->deviceInfo().get()->firmwareVersion, "1.4.2");
  EXPECT_EQ(maskWrites(), 1);
  // Frames during a command without pass-through are dropped, not decoded.
  EXPECT_TRUE(session().batches.empty());
  // The mask command is already waiting and later commands follow; with a latency of one hour they
  // would all time out, so the headset gets its quick answers back.
  headset->options().answerLatency = 10ms;
  loop.advanceBy(10s);
  EXPECT_TRUE(started.isDone());
}

TEST_F(EegStreamTest, TextThatBeginsAnAnswerAndNeverEndsFailsAtTheByteLimit) {
  connect();
  headset->options().answerLatency = 1h;
  auto started = controller->startMeasurement(allChannels(), participant());
  loop.advanceBy(20ms);
  std::string text = "SM_EEG,";
  // The prefix has 7 characters and the filler 510, together 517, which is over the limit of 512.
  // The prefix matters: it makes the text count as the beginning of an answer.
  text += std::string(510, 'x');
  sendData(BleBytes(text.begin(), text.end()));
  loop.advanceBy(5ms);
  // Only 5 ms have passed, so the failure comes from the limit and not from the 1.5 s answer
  // time-out.
  ASSERT_TRUE(started.isDone());
  EXPECT_EQ(failureText(started), "FormatException: EEG control response exceeds 512 bytes.");
  EXPECT_EQ(controller->protocolMode().get(), EegProtocolMode::incompatible);
  headset->options().answerLatency = 10ms;
}

// ---- stream start ----

TEST_F(EegStreamTest, AHeadsetThatIgnoresTheStartGetsFourWritesAtTheSetTimes) {
  connect();
  // Silent after the connect, so the link is ready but no data arrives to end the repeated start
  // writes.
  headset->setSilent(true);
  controller->startStream();
  // -1 marks that the starting stage has not been seen yet; the write times are measured from the
  // first step that shows it.
  std::int64_t startingAt = -1;
  std::vector<std::int64_t> writeTimes;
  int seen = 0;
  // Long enough for the four writes, short of the 5 s of silence that stall the start.
  for (int step = 0; step < 4500; ++step) {
    // Steps of 1 ms give each write a time stamp with about that resolution. One large advance
    // would show only the final count.
    loop.advanceBy(1ms);
    const std::int64_t now = EventLoop::current().monotonicMicros();
    if (startingAt < 0 && controller->stage().get() == EegBleStage::starting) startingAt = now;
    // The count only grows, so a higher value means a new write in this step, and its time is
    // noted in milliseconds since the stage changed.
    if (startWrites() > seen) {
      seen = startWrites();
      writeTimes.push_back((now - startingAt) / 1000);
    }
  }
  ASSERT_EQ(writeTimes.size(), 4u);
  EXPECT_NEAR(writeTimes[0], 300, 6);  // the write is logged when the call answers
  // From about 300 ms on, the writes fall near 1500, 2700 and 3900 ms, all inside the 4500 ms of
  // the loop.
  for (std::size_t i = 1; i < writeTimes.size(); ++i) {
    // Each tick follows the first finished send by whole periods.
    EXPECT_NEAR(writeTimes[i] - writeTimes[i - 1], 1200, 10) << i;
  }
  EXPECT_EQ(controller->startCommandAttempts().get(), 4);
  EXPECT_EQ(controller->stage().get(), EegBleStage::starting);
}

TEST_F(EegStreamTest, AStreamingHeadsetGetsOneStartWriteAndTheFirstBatchIsMarked) {
  connect();
  controller->startStream();
  loop.advanceBy(2s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::streaming);
  // A second write would be due about 1500 ms after the stage change. The stream begins before
  // that, so the first data must have cancelled the repetition.
  EXPECT_EQ(startWrites(), 1);
  ASSERT_GE(session().batches.size(), 2u);
  // Only the first batch may carry the mark; a mark on a later one would report a break in
  // continuous data.
  EXPECT_TRUE(session().batches[0].startsNewSegment);
  EXPECT_FALSE(session().batches[1].startsNewSegment);
  // One notification carries five samples and becomes one batch.
  EXPECT_EQ(session().batches[0].samples.size(), 5u);
}

TEST_F(EegStreamTest, AStreamStartedWhileTheImuIsSwitchedOnStillStreams) {
  connect();
  // The IMU switch is a BLE call of its own; a start issued in the same event must not be
  // dropped because that call is still outstanding.
  auto imu = controller->serviceLink().setImuEnabled();
  // No loop step lies between the two calls, so the IMU call is certainly still open when the
  // start is asked for.
  auto started = controller->startStream();
  loop.advanceBy(2s);
  EXPECT_TRUE(imu.isDone() && !imu.hasError());
  EXPECT_TRUE(started.isDone() && !started.hasError()) << failureText(started);
  EXPECT_EQ(controller->stage().get(), EegBleStage::streaming);
  EXPECT_TRUE(headset->isStreaming());
  EXPECT_TRUE(controller->serviceLink().imuNotificationsEnabled().get());
  // The start was delayed, not issued twice.
  EXPECT_EQ(startWrites(), 1);
}

TEST_F(EegStreamTest, AStopAskedWhileTheStartWaitsForTheImuSwitchWins) {
  connect();
  controller->serviceLink().setImuEnabled();
  controller->startStream();
  // All three requests are made in one event. The start is still waiting behind the IMU call, so
  // the stop has to cancel the waiting request; no command has been sent that it could undo.
  controller->stopStream();
  loop.advanceBy(2s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
  EXPECT_FALSE(headset->isStreaming());
  // Zero writes shows that the start was withdrawn, not sent and then stopped.
  EXPECT_EQ(startWrites(), 0);
}

TEST_F(EegStreamTest, AMeasurementStartedWhileTheImuIsSwitchedOnStillStarts) {
  connect();
  controller->serviceLink().setImuEnabled();
  // The measurement runs negotiation and session start before the stream, and all of it has to
  // wait for the IMU call in the same way.
  auto started = controller->startMeasurement(allChannels(), participant());
  loop.advanceBy(3s);
  EXPECT_TRUE(started.isDone() && !started.hasError()) << failureText(started);
  EXPECT_EQ(controller->stage().get(), EegBleStage::streaming);
  EXPECT_EQ(session().startCalls.size(), 1u);
  EXPECT_TRUE(controller->serviceLink().imuNotificationsEnabled().get());
}

TEST_F(EegStreamTest, AFirmwareStartErrorEndsTheStartWithTheFirmwareSentence) {
  SimulatedHeadsetOptions options;
  options.startErrorCode = "LOW_BATTERY";
  connect(options);
  controller->startStream();
  loop.advanceBy(3s);
  EXPECT_EQ(controller->stage().get(), EegBleStage::error);
  EXPECT_EQ(controller->errorMessage().get(),
            "The EEG firmware rejected the start command: LOW_BATTERY.");
  // After 3 s, writes at about 1500 and 2700 ms would have been seen if the refusal had not ended
  // the repetition.
  EXPECT_EQ(startWrites(), 1);
}

TEST_F(EegStreamTest, TheFirmwareSentencesAreComposedInTheLanguageTheOwnerHandsIn) {
  // Set before connect(), which creates the controller.
  doubles.language = AppLanguage::ko;
  SimulatedHeadsetOptions options;
  options.startErrorCode = "LOW_BATTERY";
  // Two refusals are armed. The mask refusal ends the measurement before any start command; the
  // plain stream start further down then meets the other one.
  options.maskRejectReason = "BUSY";
  connect(options);
  auto started = controller->startMeasurement(firstFourChannels(), participant());
  loop.advanceBy(3s);
  // The reason BUSY and the mask stay as the firmware gave them; only the sentence around them is
  // translated.
  EXPECT_EQ(controller->negotiationNotice().get(),
            "EEG 펌웨어가 채널 마스크 0F를 거부했습니다: BUSY.");
  EXPECT_EQ(failureText(started), "Bad state: EEG 펌웨어가 채널 마스크 0F를 거부했습니다: BUSY.");

  controller->startStream();
  loop.advanceBy(3s);
  EXPECT_EQ(controller->errorMessage().get(),
            "EEG 펌웨어가 시작 명령을 거부했습니다: LOW_BATTERY.");
}

// ---- intake ----

TEST_F(EegStreamTest, TheQueueHoldsAtMost256PayloadsAndCountsTheDroppedOne) {
  connect();
  controller->startStream();
  loop.advanceBy(1s);
  // Stops the headset's own frames, which would otherwise mix with the counted ones. The 100 ms
  // after it drain what was already on its way.
  headset->setSilent(true);
  loop.advanceBy(100ms);
  const auto before = controller->acquisitionDiagnostics();
  const BleBytes frame =
      SimulatedHeadset::frameBytes(1, SimulatedHeadset::countsFor(1), OpenBciAuxBytes{}, 0xC1);
  // The loop does not run between the sends, so nothing is taken off the queue: 257 arrive, 256
  // stay, one is dropped.
  for (int i = 0; i < 257; ++i) sendData(frame);
  EXPECT_EQ(controller->pendingPayloadCount(), 256u);
  loop.runUntilIdle();
  EXPECT_EQ(controller->pendingPayloadCount(), 0u);
  const auto after = controller->acquisitionDiagnostics();
  // Compared as an absolute value, so it also says that the ordinary second of streaming before
  // lost nothing.
  EXPECT_EQ(after["payloadQueueDropCount"], 1);
  // Counted on arrival: the dropped payload is included here but missing from the parsed samples
  // below.
  EXPECT_EQ(after["rawNotificationCount"].get<std::int64_t>() -
                before["rawNotificationCount"].get<std::int64_t>(),
            257);
  // Each payload is one frame and all are identical, so repeats count as parsed too. Which of the
  // 257 was dropped cannot be told from this.
  EXPECT_EQ(after["parsedSampleCount"].get<std::int64_t>() -
                before["parsedSampleCount"].get<std::int64_t>(),
            256);
}

TEST_F(EegStreamTest, ValuesOutsideTheStreamingStagesAreCountedAsIgnored) {
  connect();
  // The stage is ready and no stream was asked for, so the bytes must be counted and discarded
  // before any parsing.
  sendData(BleBytes{1, 2, 3});
  loop.advanceBy(10ms);
  EXPECT_EQ(controller->acquisitionDiagnostics()["ignoredValueCount"], 1);
  EXPECT_TRUE(session().batches.empty());
}

struct ContinuityCase {
  std::string name;
  // Applied after one second of normal streaming, so the counters start from an established sample
  // sequence.
  std::function<void(SimulatedHeadset&)> fault;
  // Samples counted as lost, from whatever cause.
  std::int64_t missed;
  std::int64_t duplicates;
  // Growth of the firmware's own drop counter since the stream began, as opposed to gaps seen in
  // the sample indexes.
  int firmwareDropDelta;
};

class EegContinuityTest : public EegStreamTest,
                          public ::testing::WithParamInterface<ContinuityCase> {};

TEST_P(EegContinuityTest, StreamFaultsGiveTheCounters) {
  connect();
  controller->startStream();
  loop.advanceBy(1s);
  GetParam().fault(*headset);
  // The faults act on coming frames, so the stream has to run on before the counters can show
  // them.
  loop.advanceBy(1s);
  const auto diagnostics = controller->acquisitionDiagnostics();
  EXPECT_EQ(diagnostics["missedSampleCount"], GetParam().missed);
  EXPECT_EQ(diagnostics["duplicateOrReorderedCount"], GetParam().duplicates);
  EXPECT_EQ(diagnostics["firmwareDropDelta"], GetParam().firmwareDropDelta);
  // The delta is the firmware count minus this baseline; with a baseline of 0, five drops give a
  // delta of 5.
  EXPECT_EQ(diagnostics["firmwareDropBaseline"], 0);
}

// In the reorder row frame n + 1 comes first and counts one missed sample, then n arrives late and
// counts as reordered; the missed sample is not taken back, hence 1 and 1. Skipped samples leave
// the firmware counter alone, while firmware drops show up in both counts.
INSTANTIATE_TEST_SUITE_P(
    Faults, EegContinuityTest,
    ::testing::Values(
        ContinuityCase{"clean", [](SimulatedHeadset&) {}, 0, 0, 0},
        ContinuityCase{"gap", [](SimulatedHeadset& h) { h.skipSamples(3); }, 3, 0, 0},
        ContinuityCase{"duplicate", [](SimulatedHeadset& h) { h.duplicateNextFrames(1); }, 0, 1, 0},
        ContinuityCase{"reorder", [](SimulatedHeadset& h) { h.swapNextFrames(); }, 1, 1, 0},
        ContinuityCase{"firmwareDrops", [](SimulatedHeadset& h) { h.addFirmwareDrops(5); }, 5, 0,
                       5}),
    [](const auto& info) { return info.param.name; });

// ---- stop ----

TEST_F(EegStreamTest, AVersion3StopHandsTheDeviceLastSampleIndexOn) {
  SimulatedHeadsetOptions options;
  // Three more frames follow the stop command, so the controller must go on decoding until the
  // device's last index is reached.
  options.framesAfterStop = 3;
  connect(options);
  auto started = controller->startMeasurement(allChannels(), participant());
  loop.advanceBy(2s);
  ASSERT_FALSE(started.hasError()) << failureText(started);
  auto stopped = controller->stopMeasurement();
  loop.advanceBy(2s);
  ASSERT_TRUE(stopped.isDone());
  ASSERT_FALSE(stopped.hasError());
  EXPECT_EQ(stopped.value(), std::filesystem::path("session.csv"));
  ASSERT_EQ(session().completedToIndexes.size(), 1u);
  // The boundary is exclusive: it is the index the headset would have sent next, one more than the
  // last sample stored.
  EXPECT_EQ(session().completedToIndexes[0], headset->nextSampleIndex());
  const auto& diagnostics = session().stopDiagnostics.at(0);
  EXPECT_EQ(diagnostics["gracefulStopConfirmed"], true);
  EXPECT_EQ(diagnostics["gracefulStopBoundaryVerified"], true);
  EXPECT_EQ(diagnostics["gracefulStopEndExclusiveSampleIndex"], headset->nextSampleIndex());
  // The frames in flight at the stop were decoded: the last one is the headset's last.
  EXPECT_EQ(diagnostics["lastDeviceSampleIndex"], headset->nextSampleIndex() - 1);
  EXPECT_EQ(diagnostics["missedSampleCount"], 0);
  // An episode still open at the stop has to be closed exactly once.
  EXPECT_EQ(doubles.motionMonitor->closeOpenEpisodeCount, 1);
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
}

TEST_F(EegStreamTest, AStopWhoseAnswerTimesOutStillSavesThenRaises) {
  SimulatedHeadsetOptions options;
  options.stopAnswer = testing::SimulatedStopAnswer::silent;
  connect(options);
  auto started = controller->startMeasurement(allChannels(), participant());
  loop.advanceBy(2s);
  ASSERT_FALSE(started.hasError());
  auto stopped = controller->stopMeasurement();
  // After 9 s the stop still waits for its answer; by 11 s it has given up. The recording stays
  // unresolved until then, not failed early.
  loop.advanceBy(9s);
  EXPECT_FALSE(stopped.isDone());
  loop.advanceBy(2s);
  ASSERT_TRUE(stopped.isDone());
  EXPECT_EQ(errorText(stopped.error()), "Timed out waiting for EEG graceful-stop response.");
  // The save comes before the error is raised, so the session is stopped even though the caller
  // sees a failure.
  ASSERT_EQ(session().stopDiagnostics.size(), 1u);
  EXPECT_EQ(session().stopDiagnostics[0]["gracefulStopConfirmed"], false);
  EXPECT_EQ(session().stopDiagnostics[0]["gracefulStopBoundaryVerified"], false);
  EXPECT_FALSE(session().recording);
  // The headset got a plain stop after the silent wait, and the controller can start again.
  EXPECT_EQ(headset->commandWrites().back(), BleBytes{0x73});
  // The message remains although the stage is ready: the time-out is reported without blocking the
  // next start.
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
  EXPECT_THAT(controller->errorMessage().get(),
              HasSubstr("Timed out waiting for EEG graceful-stop response."));
}

TEST_F(EegStreamTest, AProtocol3BareAcknowledgementIsAFormatError) {
  SimulatedHeadsetOptions options;
  // The stop is acknowledged without counters. Under protocol 3, which the headset uses by
  // default, that leaves the end of the data unknown, so it is an error and not a success.
  options.stopAnswer = testing::SimulatedStopAnswer::bare;
  connect(options);
  controller->startStream();
  loop.advanceBy(1s);
  auto stopped = controller->stopStream();
  loop.advanceBy(1s);
  EXPECT_EQ(failureText(stopped),
            "FormatException: Protocol-v3 graceful stop is missing its final counters.");
}

// ---- measurement failures: each path once; nothing left running ----

TEST_F(EegStreamTest, AHeadsetThatNeverStreamsFailsTheStartAfterSixSeconds) {
  connect();
  // Silence here stops the data, not the command answers: negotiation still succeeds and the
  // session opens, which is why one session stop is expected below.
  headset->setSilent(true);
  auto started = controller->startMeasurement(allChannels(), participant());
  loop.advanceBy(5s);
  // Checked at 5 s and again at 7 s, around the limit of 6 s.
  EXPECT_FALSE(started.isDone());
  loop.advanceBy(2s);
  ASSERT_TRUE(started.isDone());
  // The expected text is built from an equal TimeoutError, so the test does not depend on how a
  // duration is printed.
  EXPECT_EQ(failureText(started), errorText(std::make_exception_ptr(TimeoutError(
                                      "EEG stream did not produce a valid data sample.", 6s))));
  ASSERT_EQ(session().stopDiagnostics.size(), 1u);
  EXPECT_EQ(session().stopDiagnostics[0]["parsedSampleCount"], 0);
  expectNothingLeftRunning();
}

TEST_F(EegStreamTest, AFirmwareStartErrorFailsTheMeasurementAndStopsTheSession) {
  SimulatedHeadsetOptions options;
  options.startErrorCode = "LOW_BATTERY";
  connect(options);
  auto started = controller->startMeasurement(allChannels(), participant());
  loop.advanceBy(3s);
  EXPECT_THAT(failureText(started),
              HasSubstr("The EEG firmware rejected the start command: LOW_BATTERY."));
  // The session was opened before the start command, so its refusal must close it again, once.
  EXPECT_EQ(session().stopDiagnostics.size(), 1u);
  expectNothingLeftRunning();
}

TEST_F(EegStreamTest, ASessionStartFailureStartsNoStream) {
  connect();
  // Makes the recording fail to open although link and negotiation are fine.
  session().startFailure = std::make_exception_ptr(StateError("disk full"));
  auto started = controller->startMeasurement(allChannels(), participant());
  loop.advanceBy(3s);
  EXPECT_EQ(failureText(started), "Bad state: disk full");
  // The session comes before the stream: with no place to store samples the start command must not
  // be sent.
  EXPECT_EQ(startWrites(), 0);
  EXPECT_TRUE(session().stopDiagnostics.empty());
  EXPECT_EQ(controller->stage().get(), EegBleStage::ready);
}

TEST_F(EegStreamTest, AStopDuringTheStartCancelsItAndStopsTheSessionOnce) {
  connect();
  // Keeps the start waiting for its first sample, so the stop is certain to arrive in the middle
  // of it.
  headset->setSilent(true);
  auto started = controller->startMeasurement(allChannels(), participant());
  loop.advanceBy(1s);
  auto stopped = controller->stopMeasurement();
  loop.advanceBy(15s);
  EXPECT_EQ(failureText(started), "EEG measurement was stopped before streaming became ready.");
  EXPECT_TRUE(stopped.isDone());
  // Both the cancelled start and the stop request have a reason to end the session; together they
  // may do it only once.
  EXPECT_EQ(session().stopDiagnostics.size(), 1u);
  expectNothingLeftRunning();
}

TEST_F(EegStreamTest, StartsWithEqualConfigurationsShareOneAndADifferentOneFails) {
  connect();
  auto first = controller->startMeasurement(allChannels(), participant());
  auto second = controller->startMeasurement(allChannels(), participant());
  auto third = controller->startMeasurement(firstFourChannels(), participant());
  // Equal configurations get the same future, not two that finish alike.
  EXPECT_TRUE(first == second);
  // The refusal is already there before the loop runs, and it leaves the start in progress
  // untouched.
  EXPECT_EQ(failureText(third),
            "Bad state: A different EEG channel configuration is already starting.");
  loop.advanceBy(3s);
  EXPECT_FALSE(first.hasError());
  EXPECT_EQ(session().startCalls.size(), 1u);
}

TEST_F(EegStreamTest, AStartWhenNotReadyIsRefusedWithoutCleanUp) {
  // Built step by step without connect(), because the test needs a controller that has no link.
  headset = std::make_shared<SimulatedHeadset>();
  transport = std::make_shared<PluginBleTransport>(headset);
  controller = EegBleController::create(doubles.collaborators(transport));
  controller->onInit();
  auto started = controller->startMeasurement(allChannels(), participant());
  loop.advanceBy(1s);
  EXPECT_EQ(failureText(started), "Bad state: The EEG device is not ready to start measuring.");
  EXPECT_TRUE(session().startCalls.empty());
}

TEST_F(EegStreamTest, ShutdownFinishesARunningRecordingBeforeTheLinkGoes) {
  connect();
  auto started = controller->startMeasurement(allChannels(), participant());
  loop.advanceBy(2s);
  ASSERT_FALSE(started.hasError());
  auto done = controller->shutdown();
  loop.advanceBy(5s);
  EXPECT_TRUE(done.isDone());
  ASSERT_EQ(session().stopDiagnostics.size(), 1u);
  // Shutdown takes the confirmed stop road and does not simply cut the link, so the recording ends
  // at a verified place.
  EXPECT_EQ(session().stopDiagnostics[0]["gracefulStopConfirmed"], true);
  EXPECT_EQ(session().shutdownDiagnostics.size(), 1u);
  EXPECT_FALSE(headset->isStreaming());
  EXPECT_EQ(controller->pendingPayloadCount(), 0u);
}

TEST_F(EegStreamTest, ShutdownTellsAStreamingHeadsetToStop) {
  SimulatedHeadsetOptions options;
  options.protocolVersion = 1;
  connect(options);
  // Streams without a measurement, so no session stop is there to end the stream and shutdown has
  // to do it by itself.
  controller->startStream();
  loop.advanceBy(1s);
  ASSERT_TRUE(headset->isStreaming());
  controller->shutdown();
  loop.advanceBy(5s);
  EXPECT_FALSE(headset->isStreaming());
  // The last command is the plain stop byte, written while the link is still up.
  EXPECT_EQ(headset->commandWrites().back(), BleBytes{0x73});
}

// ---- diagnostics ----

const std::string kGoldenDiagnostics =
    "{\"rawNotificationCount\":83,"
    "\"rawByteCount\":13695,"
    "\"parsedSampleCount\":415,"
    "\"missedSampleCount\":2,"
    "\"duplicateOrReorderedCount\":0,"
    "\"payloadQueueDropCount\":0,"
    "\"ignoredValueCount\":0,"
    "\"parserDiscardedByteCount\":0,"
    "\"parserInvalidFrameCount\":0,"
    "\"parserResyncCount\":0,"
    "\"parserProtocolMismatchFrameCount\":0,"
    "\"measuredSampleRateHz\":250.0,"
    "\"maximumNotificationGapMs\":20.0,"
    "\"maximumEventLoopLagMs\":0.0,"
    "\"reconnectAttempt\":0,"
    "\"unexpectedDisconnectCount\":0,"
    "\"notificationTimeoutRecoveryCount\":0,"
    "\"lastRecoveryTrigger\":\"\","
    "\"lastDisconnectReason\":\"\","
    "\"lastSampleNumber\":160,"
    "\"lastDeviceSampleIndex\":416,"
    "\"firmwareDropCount\":0,"
    "\"firmwareDropBaseline\":0,"
    "\"firmwareDropDelta\":0,"
    "\"linkTuningStatus\":\"Platform default\","
    "\"gracefulStopConfirmed\":true,"
    "\"gracefulStopBoundaryVerified\":true,"
    "\"gracefulStopEndExclusiveSampleIndex\":417,"
    "\"gracefulStopFirmwareDropCount\":0,"
    "\"deviceNegotiation\":{\"mode\":\"negotiated\","
    "\"requestedChannelMask\":255,"
    "\"requestedChannelMaskHex\":\"FF\","
    "\"appliedChannelMask\":255,"
    "\"appliedChannelMaskHex\":\"FF\","
    "\"maskVerified\":true,"
    "\"deviceInfo\":{\"productId\":\"SM_EEG\","
    "\"protocolVersion\":3,"
    "\"firmwareVersion\":\"1.4.2\","
    "\"sampleRateHz\":250,"
    "\"channelCount\":8,"
    "\"gain\":24.0,"
    "\"referenceVoltageMillivolts\":4500,"
    "\"referenceVoltageVolts\":4.5,"
    "\"activeChannelMask\":255,"
    "\"activeChannelMaskHex\":\"FF\","
    "\"configurationStatus\":\"ok\"},"
    "\"notice\":null}}";

// The expected numbers hang together: 83 notifications of five samples give 415, and at 165 bytes
// each 13695. With the two skipped ones that makes 417 indexes, 0 to 416, so the exclusive end is
// 417; the sample number is one byte, and 416 - 256 = 160.
TEST_F(EegStreamTest, TheAcquisitionDiagnosticsOfAScriptedSession) {
  connect();
  auto started = controller->startMeasurement(allChannels(), participant());
  // Both seconds are virtual, so the counts are exact. 83 notifications 20 ms apart fill about
  // 1.66 s; negotiation and the delayed start take the rest. Changing a latency or an advance
  // changes the expected text.
  loop.advanceBy(1s);
  headset->skipSamples(2);
  loop.advanceBy(1s);
  ASSERT_FALSE(started.hasError());
  auto stopped = controller->stopMeasurement();
  loop.advanceBy(2s);
  ASSERT_FALSE(stopped.hasError()) << errorText(stopped.error());
  const Json& diagnostics = session().stopDiagnostics.at(0);
  // Compared as text, so the order of the keys and the form of the numbers (250.0, not 250) are
  // part of what is kept stable.
  EXPECT_EQ(toCompactJson(diagnostics), kGoldenDiagnostics);
}

}  // namespace
}  // namespace sm

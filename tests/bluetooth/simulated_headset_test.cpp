// Drives the simulated headset through the shared transport, as the controllers will, and checks
// that every scripted behaviour and injected fault shows up where a controller would see it.
#include "support/simulated_headset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "features/eeg/controller/eeg_ble_tracked_call.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/eeg/protocol/open_bci_packet_extractor.h"
#include "features/imu/protocol/imu_packet_parser.h"
#include "support/manual_event_loop.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using testing::BleOperation;
using testing::ManualEventLoop;
using testing::SimulatedFrameDialect;
using testing::SimulatedHeadset;
using testing::SimulatedHeadsetOptions;
using testing::SimulatedStopAnswer;

// Each test builds one or more HeadsetSession objects, shapes the headset through its options or
// fault calls, makes calls through the transport and then checks the bytes and events that the
// session's listeners collected. Time is simulated: timers fire when a test advances the session's
// loop, so waits of a minute or an hour cost nothing. Frames and text answers arrive in one shared
// byte buffer, so a test takes the frames out before it compares an answer exactly.
const std::string kUart(EegDeviceProfile::uartServiceUuid);
const std::string kRx(EegDeviceProfile::commandCharacteristicUuid);
// The value listener compares kTx, kImuData and kPower with lower-cased ids, so these three have
// to be lower case themselves or nothing would be collected.
const std::string kTx(EegDeviceProfile::dataCharacteristicUuid);
const std::string kOwnService(EegDeviceProfile::sermeliqueServiceUuid);
const std::string kImuData(EegDeviceProfile::imuDataCharacteristicUuid);
const std::string kImuInfo(EegDeviceProfile::imuInfoCharacteristicUuid);
const std::string kPower(EegDeviceProfile::powerStatusCharacteristicUuid);

// Puts a simulated headset behind a real PluginBleTransport and records what the transport
// reports. The listeners capture this, so a session must stay where it was built.
class HeadsetSession {
 public:
  explicit HeadsetSession(SimulatedHeadsetOptions options = {})
      : headset(std::make_shared<SimulatedHeadset>(std::move(options))),
        transport(std::make_shared<PluginBleTransport>(headset)) {
    // Ids are lower-cased first because a headset can be set to report upper-case UUIDs. TX bytes
    // are joined into one run, which loses the notification borders, while IMU and power values
    // keep one entry per notification because each is a whole packet.
    valueSub = transport->valueChanges().listen([this](const BleValueEvent& e) {
      const std::string id = bleLowerCase(e.characteristicId);
      if (id == kTx) tx.insert(tx.end(), e.value.begin(), e.value.end());
      if (id == kImuData) imu.push_back(e.value);
      if (id == kPower) power.push_back(e.value);
      ++valueEvents;
    });
    linkSub = transport->connectionChanges().listen(
        [this](const BleConnectionEvent& e) { links.push_back(e); });
  }

  const std::string& id() const { return headset->deviceId(); }

  // Runs what is already queued, then moves the clock by extra so that delayed answers arrive too.
  // The future is handed back in whatever state it reached, possibly still pending. While the
  // headset streams, the added time also produces frames.
  template <class T>
  Future<T> settle(Future<T> future, Micros extra = 50ms) {
    loop.runUntilIdle();
    loop.advanceBy(extra);
    return future;
  }

  // Connect, discover, take the MTU and subscribe to TX, as a controller does.
  void open() {
    // A failed ASSERT here leaves only open(), not the test that called it. Calling open() again
    // after a lost link replaces services and mtu, but links and the collected bytes carry on.
    ASSERT_FALSE(settle(transport->connect(id(), 20s)).hasError());
    services = settle(transport->discoverServices(id())).value();
    mtu = settle(transport->requestMtu(id())).value();
    ASSERT_FALSE(
        settle(transport->enableNotifications(id(), kUart, kTx, BleNotificationMode::notification))
            .hasError());
  }

  // The answer is normally in tx by the time this returns, since settle lets 50 ms pass. The
  // returned future tells only how the write went, not what the firmware answered.
  Future<void> command(BleBytes bytes) {
    return settle(transport->write(id(), kUart, kRx, bytes, BleWriteType::withoutResponse));
  }

  // Returns all TX bytes since the last take, frame bytes included, and empties the buffer that
  // takeSamples also reads. Whichever of the two runs first gets the bytes.
  std::string takeText() {
    std::string text(tx.begin(), tx.end());
    tx.clear();
    return text;
  }

  std::vector<OpenBciSample> takeSamples() {
    auto samples = extractor.feed(tx);
    tx.clear();
    return samples;
  }

  // Declared first so that the loop exists before the headset and the transport are built, and is
  // destroyed after them.
  ManualEventLoop loop;
  std::shared_ptr<SimulatedHeadset> headset;
  std::shared_ptr<PluginBleTransport> transport;
  Subscription valueSub;
  Subscription linkSub;
  BleBytes tx;
  std::vector<BleBytes> imu;
  std::vector<BleBytes> power;
  std::vector<BleConnectionEvent> links;
  // Counts events from every characteristic, so an unchanged count proves complete silence, not
  // just an empty TX.
  int valueEvents = 0;
  std::vector<BleService> services;
  int mtu = 0;
  // One extractor serves the whole session, so its statistics add up over successive takeSamples
  // calls.
  OpenBciPacketExtractor extractor;
};

// An exception_ptr can be inspected only by rethrowing it, and it must not be null. Errors of
// other types give nullopt, so a comparison with an expected code fails instead of throwing out of
// the test.
std::optional<std::string> bleErrorCode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const BleError& bleError) {
    return bleError.code();
  } catch (...) {
  }
  return std::nullopt;
}

// A sample without a device index still gets an entry, through the fallback value, so positions in
// the result match positions in samples.
std::vector<std::int64_t> indexesOf(const std::vector<OpenBciSample>& samples) {
  std::vector<std::int64_t> indexes;
  for (const auto& s : samples) indexes.push_back(s.deviceSampleIndex.value_or(-1));
  return indexes;
}

TEST(SimulatedHeadsetTest, ScriptedSessionFromConnectToGracefulStop) {
  HeadsetSession s;
  s.open();
  EXPECT_EQ(s.links, (std::vector<BleConnectionEvent>{{s.id(), true, std::nullopt}}));
  EXPECT_EQ(s.mtu, 247);
  ASSERT_EQ(s.services.size(), 3u);  // generic access first, then UART and the headset's own
  EXPECT_EQ(s.services[1].uuid, kUart);
  EXPECT_TRUE(s.services[1].characteristics[1].properties.notify);
  EXPECT_EQ(s.services[2].characteristics.size(), 3u);

  ASSERT_FALSE(s.command({'I'}).hasError());
  EXPECT_EQ(s.takeText(), "SM_EEG,3,1.4.2,250,8,24,4500,FF,OK\r\n");
  EXPECT_TRUE(EegDeviceInfo::parse("SM_EEG,3,1.4.2,250,8,24,4500,FF,OK")
                  .matchesSupportedAcquisitionProfile());

  s.command(EegDeviceProfile::channelMaskCommand(0x0F));
  EXPECT_EQ(s.takeText(), "ACK,M,0F\r\n");
  EXPECT_EQ(s.headset->appliedChannelMask(), 0x0F);

  // Set before any frame is fed, so that the first frame is already judged by the headset's own
  // dialect with its 0xC1 stop byte.
  s.extractor.configureProtocol(OpenBciPacketProtocol::sermeliqueV1);
  s.command({'b'});
  // Taken after the start command has settled, so notifications sent during those 50 ms are left
  // out. Five frames at 250 Hz span 20 ms, which makes 50 notifications in the second that
  // follows.
  const int before = s.headset->notificationsSent();
  s.loop.advanceBy(1s);
  auto samples = s.takeSamples();
  // 250 Hz, five frames a notification; the first tick came within the write's settle time.
  EXPECT_GE(samples.size(), 250u);
  EXPECT_EQ(samples.size() % 5, 0u);
  EXPECT_GE(s.headset->notificationsSent() - before, 50);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    EXPECT_EQ(samples[i].deviceSampleIndex, static_cast<std::uint32_t>(i));
    // The frame's own counter holds only the low eight bits of the index: sample 255 carries 255
    // and sample 256 carries 0 again.
    EXPECT_EQ(samples[i].sampleNumber, static_cast<int>(i & 0xFF));
    EXPECT_EQ(samples[i].stopByte, 0xC1);
    EXPECT_EQ(samples[i].eegCounts, SimulatedHeadset::countsFor(static_cast<std::uint32_t>(i)));
  }
  // Equal to fresh statistics, so no byte was discarded and no frame mismatched during the run.
  EXPECT_EQ(s.extractor.stats(), OpenBciPacketExtractorStats{});

  s.command({'s'});
  // The index is exclusive: after samples 0 to 259 it is 260, the same as the number of samples
  // received. The buffer was emptied before the stop, so the tail holds the answer alone.
  const std::uint32_t end = s.headset->nextSampleIndex();
  EXPECT_EQ(end, samples.size());
  auto tail = s.takeText();
  EXPECT_EQ(tail, "ACK,S," + std::to_string(end) + ",0\r\n");
  auto stop = EegGracefulStopResponse::parse("ACK,S," + std::to_string(end) + ",0");
  EXPECT_EQ(stop.endExclusiveSampleIndex, end);
  EXPECT_FALSE(s.headset->isStreaming());
  s.loop.advanceBy(1s);
  EXPECT_TRUE(s.tx.empty());
}

TEST(SimulatedHeadsetTest, EachProtocolVersionAnswersTheStopInItsOwnForm) {
  struct Case {
    std::optional<int> version;
    SimulatedStopAnswer form;
    bool answersProbe;
    std::string stopAnswer;  // "" for silence; "counters" for the four-field form
  };
  // Automatic derives the form from the version: silence without a version and for 1, the bare
  // line for 2, counters for 3. The fourth and sixth rows force the other form onto versions 2 and
  // 3.
  const Case cases[] = {
      {std::nullopt, SimulatedStopAnswer::automatic, false, ""},
      {1, SimulatedStopAnswer::automatic, true, ""},
      {2, SimulatedStopAnswer::automatic, true, "ACK,S\r\n"},
      {2, SimulatedStopAnswer::withCounters, true, "counters"},
      {3, SimulatedStopAnswer::automatic, true, "counters"},
      {3, SimulatedStopAnswer::bare, true, "ACK,S\r\n"},
  };
  for (const auto& c : cases) {
    SimulatedHeadsetOptions options;
    options.protocolVersion = c.version;
    options.stopAnswer = c.form;
    HeadsetSession s(options);
    s.open();
    s.command({'I'});
    const std::string probe = s.takeText();
    EXPECT_EQ(!probe.empty(), c.answersProbe) << probe;
    if (c.version) {
      // The prefix is nine characters long, as in "SM_EEG,3,", which holds for one-digit versions.
      EXPECT_EQ(probe.substr(0, 9), "SM_EEG," + std::to_string(*c.version) + ",");
    }
    s.command(EegDeviceProfile::channelMaskCommand(0x03));
    EXPECT_EQ(s.takeText(), c.version ? "ACK,M,03\r\n" : "");

    s.command({'b'});
    s.loop.advanceBy(100ms);
    // The extractor is left in its default protocol here, and it has to yield samples for both
    // stop bytes that the cases produce.
    auto samples = s.takeSamples();
    ASSERT_FALSE(samples.empty());
    // Legacy firmware speaks the generic dialect: stop byte 0xC0, nothing in the aux bytes.
    EXPECT_EQ(samples[0].stopByte, c.version ? 0xC1 : 0xC0);
    s.command({'s'});
    std::string text = s.takeText();
    // The counter form is built at run time because the final sample index is known only after the
    // stop.
    const std::string expected =
        c.stopAnswer == "counters"
            ? "ACK,S," + std::to_string(s.headset->nextSampleIndex()) + ",0\r\n"
            : c.stopAnswer;
    // Only the end of the text is compared, so frame bytes ahead of the answer would not matter.
    // The size check keeps the subtraction from wrapping: with 5 bytes received and 7 expected,
    // substr would get a huge position and throw. The short text is compared whole instead.
    EXPECT_EQ(text.size() >= expected.size() ? text.substr(text.size() - expected.size()) : text,
              expected);
    // With nothing expected, the comparison above is between two empty strings and passes whatever
    // arrived, so silence needs this search of its own.
    if (expected.empty()) {
      EXPECT_EQ(text.find("ACK"), std::string::npos);
    }
  }
}

TEST(SimulatedHeadsetTest, FirmwareRefusalsAndMalformedAnswers) {
  SimulatedHeadsetOptions options;
  options.maskRejectReason = "BUSY";
  options.startErrorCode = "ADC_NOT_READY";
  HeadsetSession s(options);
  s.open();
  s.command(EegDeviceProfile::channelMaskCommand(0x0F));
  EXPECT_EQ(s.takeText(), "ERR,M,BUSY\r\n");
  s.command({'b'});
  // A started stream would have sent about ten notifications in this time, so finding the error
  // line alone shows that no frame went out.
  s.loop.advanceBy(200ms);
  EXPECT_EQ(s.takeText(), "ERR,B,ADC_NOT_READY\r\n");
  EXPECT_FALSE(s.headset->isStreaming());

  // The override replaces the answer to one command letter, here with the firmware field left
  // empty. The headset still adds the line ending.
  s.headset->overrideNextAnswer('I', "SM_EEG,3,,250,8,24,4500,FF,OK");
  s.command({'I'});
  EXPECT_EQ(s.takeText(), "SM_EEG,3,,250,8,24,4500,FF,OK\r\n");
  s.command({'I'});  // the override was used up
  EXPECT_EQ(s.takeText(), "SM_EEG,3,1.4.2,250,8,24,4500,FF,OK\r\n");

  // Options can be changed on a connected headset and apply from the next command. The mask is
  // then acknowledged as applied, 07, and not as requested, 0F.
  s.headset->options().maskRejectReason.reset();
  s.headset->options().appliedMaskOverride = 0x07;
  s.command(EegDeviceProfile::channelMaskCommand(0x0F));
  EXPECT_EQ(s.takeText(), "ACK,M,07\r\n");
}

TEST(SimulatedHeadsetTest, StreamFaultsAreVisibleInTheFrames) {
  HeadsetSession s;
  s.open();
  s.extractor.configureProtocol(OpenBciPacketProtocol::sermeliqueV1);
  s.command({'b'});
  s.loop.advanceBy(20ms);
  s.takeSamples();
  // The first index not yet sent. Every later expectation is relative to it, so each fault below
  // depends on the indexes used up by the faults before it.
  const std::int64_t base = s.headset->nextSampleIndex();
  // One step of 20 ms brings one notification of five frames, so a fault set just before it shows
  // in that step's result.
  auto next20ms = [&] {
    s.loop.advanceBy(20ms);
    return indexesOf(s.takeSamples());
  };

  s.headset->skipSamples(3);
  EXPECT_EQ(next20ms(),
            (std::vector<std::int64_t>{base + 3, base + 4, base + 5, base + 6, base + 7}));

  // The repeated frame takes no index of its own: this step uses base + 8 to base + 12, and the
  // next one starts at base + 13.
  s.headset->duplicateNextFrames(1);
  auto dup = next20ms();
  EXPECT_EQ(dup[0], base + 8);
  EXPECT_EQ(dup[1], base + 8);

  s.headset->swapNextFrames();
  auto swapped = next20ms();
  EXPECT_EQ(swapped[0], base + 14);
  EXPECT_EQ(swapped[1], base + 13);

  // The swap step ended at base + 17. Two dropped samples use up base + 18 and base + 19, so the
  // first frame to arrive is base + 20 and reports both drops.
  s.headset->addFirmwareDrops(2);
  s.loop.advanceBy(20ms);
  auto samples = s.takeSamples();
  EXPECT_EQ(samples[0].deviceSampleIndex, base + 20);
  EXPECT_EQ(samples[0].firmwareDropCount, 2);

  // Exactly the three injected bytes are counted, so the extractor finds the next frame without
  // throwing away any of its bytes.
  s.headset->injectGarbage({0x00, 0x13, 0x37});
  next20ms();
  EXPECT_EQ(s.extractor.stats().discardedByteCount, 3);

  s.headset->corruptNextStopBytes(1, 0xC5);  // a generic stop byte in the headset dialect
  // The mismatching frame is counted and left out, so four of the five frames remain.
  auto withMismatch = next20ms();
  EXPECT_EQ(withMismatch.size(), 4u);
  EXPECT_EQ(s.extractor.stats().protocolMismatchFrameCount, 1);

  s.headset->setSilent(true);
  const int events = s.valueEvents;
  s.loop.advanceBy(1s);
  EXPECT_EQ(s.valueEvents, events);
  // Frames return without a new start command, so silence holds back the notifications but does
  // not end the stream.
  s.headset->setSilent(false);
  EXPECT_FALSE(next20ms().empty());
}

TEST(SimulatedHeadsetTest, OwnServiceGivesImuInfoPowerAndImuPackets) {
  HeadsetSession s;
  s.open();
  // Reads go to the transport's client directly. The info value has no line ending, unlike the
  // answers on the UART.
  auto info = s.settle(s.transport->client().read(s.id(), kOwnService, kImuInfo)).value();
  EXPECT_EQ(std::string(info.begin(), info.end()), "SM_IMU,1,BMI270,100,4,122,500,17500,OK");
  auto power = s.settle(s.transport->client().read(s.id(), kOwnService, kPower)).value();
  EXPECT_EQ(power, (BleBytes{0xB2, 80, 0x0F, 0xA0, 0x00, 0x00}));

  s.settle(s.transport->enableNotifications(s.id(), kOwnService, kPower,
                                            BleNotificationMode::notification));
  s.headset->setPowerValue({0xB2, 0x64, 0x0F, 0xA0, 0x01, 0x00});
  // The loop is not run in between, so the notification has to arrive within the setPowerValue
  // call itself.
  ASSERT_EQ(s.power.size(), 1u);

  // Subscribing before the start is what catches the packet marked as first.
  s.settle(s.transport->enableNotifications(s.id(), kOwnService, kImuData,
                                            BleNotificationMode::notification));
  s.command({'b'});
  s.loop.advanceBy(300ms);
  ASSERT_GE(s.imu.size(), 2u);
  auto first = parseImuPacket(s.imu[0], kDefaultImuAccelScaleG, kDefaultImuGyroScaleDps);
  auto second = parseImuPacket(s.imu[1], kDefaultImuAccelScaleG, kDefaultImuGyroScaleDps);
  EXPECT_TRUE(first.isFirst());
  EXPECT_FALSE(second.isFirst());
  EXPECT_EQ(first.samples.size(), 10u);
  // The first packet holds samples 0 to 9, so the second begins at 10. Its EEG anchor must be
  // higher because the EEG index has moved on meanwhile.
  EXPECT_EQ(second.firstSampleIndex, 10);
  EXPECT_GT(second.eegAnchorIndex, first.eegAnchorIndex);
  EXPECT_EQ(first.samples[3].rawValues()[2], SimulatedHeadset::imuValuesFor(3)[2]);

  // Notifications of the headset's own characteristics can be scripted raw (malformed packets).
  EXPECT_TRUE(s.headset->notifyNow(kImuData, {0xB1, 0x02}));
  EXPECT_EQ(s.imu.back(), (BleBytes{0xB1, 0x02}));
}

TEST(SimulatedHeadsetTest, MissingServicesAndPropertiesShowInDiscoveryAndCalls) {
  SimulatedHeadsetOptions options;
  options.hasUartService = false;
  options.hasSermeliqueService = false;
  options.upperCaseUuids = true;
  HeadsetSession s(options);
  // Connects by hand because open() asserts a working TX subscription, and this headset has no
  // UART service. Only generic access is left to discover.
  ASSERT_FALSE(s.settle(s.transport->connect(s.id())).hasError());
  auto services = s.settle(s.transport->discoverServices(s.id())).value();
  ASSERT_EQ(services.size(), 1u);
  EXPECT_EQ(services[0].uuid, "00001800-0000-1000-8000-00805F9B34FB");
  auto write = s.command({'I'});
  ASSERT_TRUE(write.hasError());
  EXPECT_EQ(bleErrorCode(write.error()), "CharacteristicNotFound");

  SimulatedHeadsetOptions indicateOnly;
  // The mode asked for must match the characteristic's properties: TX takes an indication
  // subscription only, and RX takes a write with response only.
  indicateOnly.txProperties = {.indicate = true};
  indicateOnly.rxProperties = {.write = true};
  HeadsetSession t(indicateOnly);
  ASSERT_FALSE(t.settle(t.transport->connect(t.id())).hasError());
  auto notify = t.settle(
      t.transport->enableNotifications(t.id(), kUart, kTx, BleNotificationMode::notification));
  EXPECT_EQ(bleErrorCode(notify.error()), "NotSupported");
  EXPECT_FALSE(t.settle(t.transport->enableNotifications(t.id(), kUart, kTx,
                                                         BleNotificationMode::indication))
                   .hasError());
  // The refused write must have no effect. Both writes send the same command, and the single info
  // line checked at the end comes from the second.
  EXPECT_TRUE(t.settle(t.transport->write(t.id(), kUart, kRx, {'I'}, BleWriteType::withoutResponse))
                  .hasError());
  EXPECT_FALSE(t.settle(t.transport->write(t.id(), kUart, kRx, {'I'}, BleWriteType::withResponse))
                   .hasError());
  EXPECT_EQ(t.takeText(), "SM_EEG,3,1.4.2,250,8,24,4500,FF,OK\r\n");  // indications deliver too
}

TEST(SimulatedHeadsetTest, DroppedLinkEndsTheStreamAndLaterCallsFailAsLostLink) {
  HeadsetSession s;
  s.open();
  s.command({'b'});
  s.loop.advanceBy(100ms);
  s.headset->dropLink();
  s.loop.runUntilIdle();
  ASSERT_EQ(s.links.size(), 2u);
  EXPECT_EQ(s.links[1], (BleConnectionEvent{s.id(), false, std::string("Device disconnected")}));
  EXPECT_FALSE(s.headset->isStreaming());
  const int events = s.valueEvents;
  s.loop.advanceBy(1s);
  EXPECT_EQ(s.valueEvents, events);

  // After a lost link the failure must be recognisable as a disconnect, with the same reason text
  // that the connection event carried.
  auto write = s.command({'I'});
  ASSERT_TRUE(write.hasError());
  EXPECT_TRUE(isDisconnectedBleError(write.error()));
  EXPECT_EQ(errorText(write.error()), "BleError(DeviceDisconnected, Device disconnected)");

  // A reconnect works and needs a fresh subscription.
  s.open();
  s.command({'I'});
  EXPECT_FALSE(s.takeText().empty());
}

TEST(SimulatedHeadsetTest, CallsThatFailOrHangAreScriptedPerOperationAndCharacteristic) {
  HeadsetSession s;
  s.headset->failCalls(BleOperation::connect, BleError("ConnectFailed", "GATT error 133"));
  auto failed = s.settle(s.transport->connect(s.id(), 20s));
  ASSERT_TRUE(failed.hasError());
  EXPECT_EQ(errorText(failed.error()), "BleError(ConnectFailed, GATT error 133)");
  // Failed calls are logged too, and the log shows that the caller's 20 s timeout reached the
  // headset unchanged.
  EXPECT_EQ(s.headset->calls().back().connectTimeout, std::optional<Micros>(20s));
  s.open();  // the fault was used up

  // One write is held, and only on RX; the characteristic is given in lower case.
  s.headset->hangCalls(BleOperation::write, 1, bleLowerCase(kRx));
  auto hung = s.transport->write(s.id(), kUart, kRx, {'I'}, BleWriteType::withoutResponse);
  // Even an hour does not end the call, so the transport puts no time limit of its own on a write.
  s.loop.advanceBy(1h);
  EXPECT_FALSE(hung.isDone());
  EXPECT_EQ(s.headset->hungCallCount(), 1);
  EXPECT_TRUE(s.tx.empty());  // a hung write had no effect yet
  // The held write takes effect only now, which is why the info line appears after this and not
  // before.
  s.headset->answerHungCalls();
  s.settle(hung);
  EXPECT_TRUE(hung.isDone());
  EXPECT_FALSE(hung.hasError());
  EXPECT_EQ(s.takeText(), "SM_EEG,3,1.4.2,250,8,24,4500,FF,OK\r\n");

  s.headset->hangCalls(BleOperation::discoverServices, SimulatedHeadset::kAlways);
  auto d1 = s.transport->discoverServices(s.id());
  auto d2 = s.transport->discoverServices(s.id());
  s.loop.advanceBy(1min);
  // Both discoveries reach the headset as separate calls, since the transport does not join them.
  // The earlier write no longer counts.
  EXPECT_EQ(s.headset->hungCallCount(), 2);
  s.headset->failHungCalls(std::make_exception_ptr(BleError("OperationFailed", std::nullopt)));
  s.loop.runUntilIdle();
  EXPECT_TRUE(d1.hasError());
  EXPECT_TRUE(d2.hasError());

  SimulatedHeadsetOptions outOfRange;
  outOfRange.answersConnect = false;
  HeadsetSession far(outOfRange);
  auto connect = far.transport->connect(far.id());
  // No timeout is passed, so the default of one minute applies. The two steps pin the limit
  // exactly: pending at 59.999 s, failed at 60 s.
  far.loop.advanceBy(kBleClientDefaultConnectTimeout - 1ms);
  EXPECT_FALSE(connect.isDone());
  far.loop.advanceBy(1ms);
  ASSERT_TRUE(connect.hasError());
  EXPECT_EQ(errorText(connect.error()),
            "TimeoutException after 0:01:00.000000: BLE connection timed out.");
}

TEST(SimulatedHeadsetTest, DeliveryShapesThatTheIntakeMustCopeWith) {
  SimulatedHeadsetOptions options;
  options.maxNotificationBytes = 20;
  options.framesAfterStop = 2;
  HeadsetSession s(options);
  std::vector<std::size_t> sizes;
  // A second listener beside the session's own, needed because tx does not keep the size of each
  // notification.
  auto sub = s.transport->valueChanges().listen(
      [&](const BleValueEvent& e) { sizes.push_back(e.value.size()); });
  s.open();
  s.command({'I'});
  // The answer is 34 characters plus the line ending, 36 bytes, so a limit of 20 leaves 16 for the
  // second notification.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{20, 16}));  // the answer line split in two
  EXPECT_EQ(s.takeText(), "SM_EEG,3,1.4.2,250,8,24,4500,FF,OK\r\n");

  s.extractor.configureProtocol(OpenBciPacketProtocol::sermeliqueV1);
  s.command({'b'});
  s.loop.advanceBy(40ms);
  const auto beforeStop = s.takeSamples().size();
  EXPECT_EQ(beforeStop % 5, 0u);  // frames cut across notifications still decode whole
  s.command({'s'});
  // Works on a copy, since takeSamples would empty the buffer and the text behind the frames is
  // needed as well.
  auto afterStop = s.tx;
  auto samples = s.extractor.feed(afterStop);
  EXPECT_EQ(samples.size(), 2u);  // the frames still on their way, then the answer
  // A frame is 33 bytes, so the two late frames fill the first 66 and the answer starts right
  // after them. The index it reports already includes those two samples.
  const std::string text(afterStop.begin() + 66, afterStop.end());
  EXPECT_EQ(text, "ACK,S," + std::to_string(s.headset->nextSampleIndex()) + ",0\r\n");
}

TEST(SimulatedHeadsetTest, ConnectedEventCanLagOrNeverComeAndStrayEventsCanBeInjected) {
  SimulatedHeadsetOptions lagging;
  lagging.connectedEventDelay = 500ms;
  HeadsetSession s(lagging);
  auto connect = s.transport->connect(s.id());
  // The call is done well before its event, which is due 500 ms after connecting. Code that takes
  // one for the other would see a link without an event here.
  s.loop.advanceBy(100ms);
  EXPECT_TRUE(connect.isDone());
  EXPECT_TRUE(s.links.empty());
  s.loop.advanceBy(500ms);
  ASSERT_EQ(s.links.size(), 1u);
  // A second connected event for a link that is already up is passed on as it is, not filtered
  // out, and leaves the link itself unchanged.
  s.headset->injectConnectionEvent(true);
  s.loop.runUntilIdle();
  EXPECT_EQ(s.links.size(), 2u);
  EXPECT_TRUE(s.headset->isConnected());

  SimulatedHeadsetOptions silent;
  // An empty delay means that the event never comes, although the connect call itself succeeds.
  silent.connectedEventDelay.reset();
  HeadsetSession t(silent);
  EXPECT_FALSE(t.settle(t.transport->connect(t.id())).hasError());
  t.loop.advanceBy(1min);
  EXPECT_TRUE(t.links.empty());
}

TEST(SimulatedHeadsetTest, ScanAdvertisesTheHeadsetAndForeignDevicesUntilStopped) {
  HeadsetSession s;
  std::vector<BleDiscoveredDevice> found;
  auto sub =
      s.transport->scanResults().listen([&](const BleDiscoveredDevice& d) { found.push_back(d); });
  // Only the address matters, as the token that names the scan's owner. The same one must be given
  // to stop the scan.
  int owner = 0;
  // The short settle moves the clock to 5 ms, clear of the report times. After 300 ms more, three
  // rounds of three devices have come, nine reports, and one device in each round is a preferred
  // one.
  ASSERT_TRUE(s.settle(s.transport->startScan(&owner), 5ms).isDone());
  s.loop.advanceBy(300ms);
  EXPECT_EQ(found.size(), 9u);  // three reports every 100 ms
  EXPECT_EQ(
      std::count_if(found.begin(), found.end(),
                    [](const auto& d) { return EegDeviceProfile::isPreferredDevice(d.name); }),
      3);
  // No time passes while the scan stops, so no further report can slip in.
  s.settle(s.transport->stopScan(&owner), 0ms);
  s.loop.advanceBy(1s);
  EXPECT_EQ(found.size(), 9u);

  s.headset->setAvailability(BleAvailability::poweredOff);
  auto refused = s.settle(s.transport->startScan(&owner));
  EXPECT_TRUE(refused.hasError());
  // A refused start must not leave its caller registered as the owner of a scan that never ran.
  EXPECT_EQ(s.transport->scanOwner(), nullptr);
  EXPECT_EQ(s.settle(s.transport->client().availability()).value(), BleAvailability::poweredOff);
}

}  // namespace
}  // namespace sm

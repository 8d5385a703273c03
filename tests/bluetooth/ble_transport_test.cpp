/*
 * Exercises PluginBleTransport over a simulated headset on a manual clock. Calls go down through
 * the transport to the headset, whose call log shows what reached the client, and events come back
 * up through the transport's streams. Scanning is guarded by an owner pointer that startScan takes
 * and that a stop or a failed call gives up. Client answers need the loop to run, so a future is
 * checked either at once, to catch what is decided without waiting, or after settle.
 */
#include "bluetooth/ble_transport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "features/eeg/protocol/eeg_device_protocol.h"
#include "support/manual_event_loop.h"
#include "support/simulated_headset.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using testing::BleOperation;
using testing::ManualEventLoop;
using testing::SimulatedHeadset;

class BleTransportTest : public ::testing::Test {
 protected:
  // Declared first, so it exists before the headset and the transport and is destroyed after them.
  ManualEventLoop loop;
  std::shared_ptr<SimulatedHeadset> headset = std::make_shared<SimulatedHeadset>();
  std::shared_ptr<PluginBleTransport> transport = std::make_shared<PluginBleTransport>(headset);
  int eegOwner = 0;  // stand-ins for the two controllers: only their addresses matter
  int ppgOwner = 0;

  // Runs what is ready, then gives the simulated headset 50 ms to answer. It does not check that
  // the future finished; the caller does.
  template <class T>
  Future<T> settle(Future<T> future) {
    loop.runUntilIdle();
    loop.advanceBy(50ms);
    return future;
  }
};

TEST_F(BleTransportTest, SecondOwnerIsRefusedAndTheFirstScanKeepsRunning) {
  auto first = settle(transport->startScan(&eegOwner));
  ASSERT_TRUE(first.isDone());
  EXPECT_FALSE(first.hasError());

  auto second = transport->startScan(&ppgOwner);
  ASSERT_TRUE(second.hasError());  // at once, before any wait
  EXPECT_EQ(errorText(second.error()), "Bad state: Another Sermelique flow is already scanning.");
  EXPECT_EQ(transport->scanOwner(), &eegOwner);
  EXPECT_TRUE(headset->isScanning());
  // Still one start and no stop: the refusal was decided before the client was called.
  EXPECT_EQ(headset->callCount(BleOperation::startScan), 1);
  EXPECT_EQ(headset->callCount(BleOperation::stopScan), 0);
}

// A repeated start by the owner is a restart: the client sees stopScan first and then startScan,
// and the ownership does not change.
TEST_F(BleTransportTest, SameOwnerRestartsTheClientScan) {
  settle(transport->startScan(&eegOwner));
  headset->clearCallLog();
  auto again = settle(transport->startScan(&eegOwner));
  ASSERT_TRUE(again.isDone());
  EXPECT_FALSE(again.hasError());
  ASSERT_EQ(headset->calls().size(), 2u);
  EXPECT_EQ(headset->calls()[0].operation, BleOperation::stopScan);
  EXPECT_EQ(headset->calls()[1].operation, BleOperation::startScan);
  EXPECT_EQ(transport->scanOwner(), &eegOwner);
  EXPECT_TRUE(headset->isScanning());
}

TEST_F(BleTransportTest, StopByAnyoneButTheOwnerCallsNothing) {
  // With no scan running, a stop succeeds at once instead of failing.
  auto nothingRuns = transport->stopScan(&eegOwner);
  EXPECT_TRUE(nothingRuns.isDone());
  EXPECT_FALSE(nothingRuns.hasError());

  settle(transport->startScan(&eegOwner));
  headset->clearCallLog();
  auto foreign = transport->stopScan(&ppgOwner);
  EXPECT_TRUE(foreign.isDone());
  EXPECT_FALSE(foreign.hasError());
  // Gives any delayed client call time to appear before the log is checked for being empty.
  settle(foreign);
  EXPECT_TRUE(headset->calls().empty());
  EXPECT_EQ(transport->scanOwner(), &eegOwner);

  auto own = settle(transport->stopScan(&eegOwner));
  EXPECT_FALSE(own.hasError());
  EXPECT_EQ(transport->scanOwner(), nullptr);
  EXPECT_FALSE(headset->isScanning());
}

// The owner is set inside startScan itself. If it were set on the client's answer, a second flow
// could slip in while the first start is pending.
TEST_F(BleTransportTest, OwnerIsTakenBeforeTheClientAnswers) {
  auto first = transport->startScan(&eegOwner);
  EXPECT_FALSE(first.isDone());
  EXPECT_EQ(transport->scanOwner(), &eegOwner);
  auto second = transport->startScan(&ppgOwner);
  EXPECT_TRUE(second.hasError());
  settle(first);
  EXPECT_FALSE(first.hasError());
}

TEST_F(BleTransportTest, FailedClientStartOrStopFreesTheOwnerAndPassesTheErrorOn) {
  headset->failCalls(BleOperation::startScan, BleError("ScanFailed", "Adapter busy"));
  auto failed = settle(transport->startScan(&eegOwner));
  ASSERT_TRUE(failed.hasError());
  EXPECT_EQ(errorText(failed.error()), "BleError(ScanFailed, Adapter busy)");
  EXPECT_EQ(transport->scanOwner(), nullptr);

  // Succeeds without a reset, so an injected failure is used up by one call. It also shows that
  // the failed start left no owner behind.
  auto other = settle(transport->startScan(&ppgOwner));
  EXPECT_FALSE(other.hasError());
  EXPECT_EQ(transport->scanOwner(), &ppgOwner);

  headset->failCalls(BleOperation::stopScan, BleError("ScanFailed", "Stop refused"));
  auto stop = settle(transport->stopScan(&ppgOwner));
  ASSERT_TRUE(stop.hasError());
  EXPECT_EQ(errorText(stop.error()), "BleError(ScanFailed, Stop refused)");
  // A refused stop still frees the owner; otherwise no other flow could scan after it.
  EXPECT_EQ(transport->scanOwner(), nullptr);
}

TEST_F(BleTransportTest, EventsReachOnlyListenersPresentAtThatMoment) {
  headset->setAvailability(BleAvailability::poweredOff);
  loop.runUntilIdle();  // nobody listens: lost

  std::vector<BleAvailability> first;
  std::vector<BleAvailability> second;
  auto a = transport->availabilityChanges().listen(
      [&](const BleAvailability& s) { first.push_back(s); });
  auto b = transport->availabilityChanges().listen(
      [&](const BleAvailability& s) { second.push_back(s); });
  headset->setAvailability(BleAvailability::poweredOn);
  loop.runUntilIdle();
  // Exactly one entry: the poweredOff event sent before anyone listened is not replayed to a late
  // listener.
  EXPECT_EQ(first, std::vector<BleAvailability>{BleAvailability::poweredOn});
  EXPECT_EQ(second, first);
}

TEST_F(BleTransportTest, ScanResultsAndConnectionAndValueEventsAreRepublished) {
  std::vector<BleDiscoveredDevice> found;
  std::vector<BleConnectionEvent> links;
  std::vector<BleValueEvent> values;
  auto s1 =
      transport->scanResults().listen([&](const BleDiscoveredDevice& d) { found.push_back(d); });
  auto s2 = transport->connectionChanges().listen(
      [&](const BleConnectionEvent& e) { links.push_back(e); });
  auto s3 = transport->valueChanges().listen([&](const BleValueEvent& e) { values.push_back(e); });

  settle(transport->startScan(&eegOwner));
  loop.advanceBy(100ms);
  // A lower bound, since the scan may report more by now. The entry at index 2 has neither name
  // nor signal strength, and both must arrive as nullopt.
  ASSERT_GE(found.size(), 3u);
  EXPECT_EQ(found[0], (BleDiscoveredDevice{headset->deviceId(), "Sermelique EEG 01", -52}));
  EXPECT_EQ(found[2], (BleDiscoveredDevice{"22:33:44:55:66:77", std::nullopt, std::nullopt}));

  settle(transport->connect(headset->deviceId()));
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], (BleConnectionEvent{headset->deviceId(), true, std::nullopt}));

  const std::string power(EegDeviceProfile::powerStatusCharacteristicUuid);
  const std::string ownService(EegDeviceProfile::sermeliqueServiceUuid);
  settle(transport->enableNotifications(headset->deviceId(), ownService, power,
                                        BleNotificationMode::notification));
  headset->setPowerValue({0xB2, 0x64, 0x0F, 0xA0, 0x01, 0x00});
  // Checked without running the loop: a value event is delivered inside setPowerValue.
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0],
            (BleValueEvent{headset->deviceId(), power, {0xB2, 0x64, 0x0F, 0xA0, 0x01, 0x00}}));

  headset->dropLink("Link supervision timeout");
  loop.runUntilIdle();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[1], (BleConnectionEvent{headset->deviceId(), false, "Link supervision timeout"}));
}

// The first listener triggers a second value while the first is being delivered. The event it
// holds by reference must keep its contents, and listeners after it must still get the first
// value.
TEST_F(BleTransportTest, AValueCausedDuringDeliveryLeavesTheEventBeingDeliveredWhole) {
  settle(transport->connect(headset->deviceId()));
  const std::string power(EegDeviceProfile::powerStatusCharacteristicUuid);
  settle(transport->enableNotifications(headset->deviceId(),
                                        std::string(EegDeviceProfile::sermeliqueServiceUuid), power,
                                        BleNotificationMode::notification));
  const BleBytes first{0xB2, 0x64, 0x0F, 0xA0, 0x01, 0x00};
  const BleBytes second{0xB2, 0x32, 0x0E, 0x10, 0x00, 0x00};
  std::vector<BleValueEvent> afterNested;
  std::vector<BleValueEvent> seen;
  auto reacting = transport->valueChanges().listen([&](const BleValueEvent& e) {
    // The second value reaches this listener too; without this test it would call itself without
    // end.
    if (e.value != first) return;
    headset->setPowerValue(second);  // delivered inside this delivery
    afterNested.push_back(e);
  });
  auto recording =
      transport->valueChanges().listen([&](const BleValueEvent& e) { seen.push_back(e); });
  // The second round repeats the nesting after one nested delivery has already taken place.
  for (int round = 0; round < 2; ++round) {
    seen.clear();
    headset->setPowerValue(first);
    const BleValueEvent firstEvent{headset->deviceId(), power, first};
    EXPECT_EQ(afterNested.back(), firstEvent);
    // The nested value comes first: reacting gets first and sends second, recording sees second,
    // and only then does the outer delivery hand first to recording.
    EXPECT_EQ(seen, (std::vector<BleValueEvent>{{headset->deviceId(), power, second}, firstEvent}));
  }
}

TEST(BleTransportInstanceTest, InstanceNeedsAnInstalledClientAndIsShared) {
  ManualEventLoop loop;
  // Removes the shared instance and keeps it for the last line to put back. With no instance and
  // no client, instance() has to throw.
  auto saved = PluginBleTransport::replaceInstance(nullptr);
  PluginBleTransport::installPlatformClient(nullptr);
  EXPECT_THROW(PluginBleTransport::instance(), StateError);
  auto headset = std::make_shared<SimulatedHeadset>();
  PluginBleTransport::installPlatformClient(headset);
  auto one = PluginBleTransport::instance();
  EXPECT_EQ(one, PluginBleTransport::instance());
  EXPECT_EQ(&one->client(), headset.get());
  PluginBleTransport::installPlatformClient(nullptr);
  PluginBleTransport::replaceInstance(saved);
}

}  // namespace
}  // namespace sm

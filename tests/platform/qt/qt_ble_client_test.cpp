// The QtBluetooth client on a machine as it is: these tests expect no Bluetooth adapter (as on
// the build machines) and check that the client says so honestly and never leaves a caller
// waiting. Where an adapter exists, the first test checks the reported state against it.
#include "platform/qt/qt_ble_client.h"

#include <gtest/gtest.h>

#include <QBluetoothLocalDevice>
#include <memory>

#include "bluetooth/ble_transport.h"
#include "support/qt/qt_test_support.h"

namespace sm {
namespace {

using namespace std::chrono_literals;

// A safety net against a hang, not a timing claim: every answer here comes from the platform at
// once or from the client's own bounds.
constexpr int kSpinBoundMs = 15000;

bool noAdapter() {
  return QBluetoothLocalDevice::allDevices().isEmpty();
}

std::optional<std::string> bleErrorCode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const BleError& bleError) {
    return bleError.code();
  } catch (...) {
  }
  return std::nullopt;
}

TEST(QtBleClientTest, ReportsTheAdapterStateHonestly) {
  QtBleClient client;
  auto state = client.availability();
  ASSERT_TRUE(testing::spinUntil([&] { return state.isDone(); }, kSpinBoundMs));
  ASSERT_FALSE(state.hasError());
  if (noAdapter()) {
    EXPECT_EQ(state.value(), BleAvailability::unsupported);
  } else {
    EXPECT_NE(state.value(), BleAvailability::unsupported);
  }
}

TEST(QtBleClientTest, ScanStartFailsCleanlyWithoutAnAdapterAndTheClientStaysUsable) {
  if (!noAdapter()) GTEST_SKIP() << "this machine has a Bluetooth adapter";
  auto client = std::make_shared<QtBleClient>();
  auto transport = std::make_shared<PluginBleTransport>(client);
  int owner = 0;

  auto scan = transport->startScan(&owner);
  ASSERT_TRUE(testing::spinUntil([&] { return scan.isDone(); }, kSpinBoundMs));
  ASSERT_TRUE(scan.hasError());
  EXPECT_EQ(bleErrorCode(scan.error()), std::string(ble_error_code::kUnavailable));
  EXPECT_NE(errorText(scan.error()), "BleError(Unavailable)");  // the platform's own words follow
  EXPECT_EQ(transport->scanOwner(), nullptr);                   // the failed start freed the owner

  // The queue moved on: later operations answer too.
  auto stop = client->stopScan();
  auto discover = client->discoverServices("AA:BB:CC:DD:EE:FF");
  ASSERT_TRUE(testing::spinUntil([&] { return stop.isDone() && discover.isDone(); }, kSpinBoundMs));
  EXPECT_FALSE(stop.hasError());
  EXPECT_EQ(bleErrorCode(discover.error()), std::string(ble_error_code::kUnknownDevice));
}

TEST(QtBleClientTest, ConnectWithoutAnAdapterFailsInsteadOfWaiting) {
  if (!noAdapter()) GTEST_SKIP() << "this machine has a Bluetooth adapter";
  QtBleClient client;
  auto connect = client.connect("AA:BB:CC:DD:EE:FF", 20s);
  ASSERT_TRUE(testing::spinUntil([&] { return connect.isDone(); }, kSpinBoundMs));
  ASSERT_TRUE(connect.hasError());
  EXPECT_EQ(bleErrorCode(connect.error()), std::string(ble_error_code::kConnectFailed))
      << errorText(connect.error());
}

}  // namespace
}  // namespace sm

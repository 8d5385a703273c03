// The simulated adapter of the simulated-device build: several headsets behind one client, each
// reached by its own id, and the command line that chooses them and their faults.
#include "support/simulated_headset_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bluetooth/ble_transport.h"
#include "core/errors.h"
#include "features/eeg/protocol/eeg_device_protocol.h"
#include "features/ppg/ppg_ble_controller.h"
#include "support/manual_event_loop.h"
#include "support/simulated_build_options.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

using namespace std::chrono_literals;
using testing::ManualEventLoop;
using testing::SimulatedBuildOptions;
using testing::SimulatedHeadsetAdvert;
using testing::SimulatedHeadsetOptions;
using testing::SimulatedHeadsetSet;

// Owned string copies of the profile's identifiers, in the type the transport calls below are
// given.
const std::string kUart(EegDeviceProfile::uartServiceUuid);
const std::string kRx(EegDeviceProfile::commandCharacteristicUuid);
const std::string kTx(EegDeviceProfile::dataCharacteristicUuid);

// Puts three headsets behind one transport and records what each event stream delivers, so a test
// can act first and compare the collected lists afterwards.
class SimulatedHeadsetSetTest : public ::testing::Test {
 protected:
  SimulatedHeadsetSetTest() {
    scanSub_ = transport_->scanResults().listen([this](const BleDiscoveredDevice& device) {
      // Keeps the first sighting of each device, so repeated adverts do not lengthen the list. The
      // whole device is compared: the same id with another name or signal strength would be a new
      // entry.
      if (std::find(seen_.begin(), seen_.end(), device) == seen_.end()) seen_.push_back(device);
    });
    linkSub_ = transport_->connectionChanges().listen(
        [this](const BleConnectionEvent& event) { links_.push_back(event); });
    valueSub_ = transport_->valueChanges().listen([this](const BleValueEvent& event) {
      // The incoming id is lower-cased so that its case does not matter, which requires kTx to be
      // lower case itself. Bytes are summed per device to show which headset is sending.
      if (bleLowerCase(event.characteristicId) == kTx)
        txBytesFrom_[event.deviceId] += event.value.size();
    });
    availabilitySub_ = transport_->availabilityChanges().listen(
        [this](BleAvailability state) { availability_.push_back(state); });
    // Reports the position of the headset in the set, counted from 0, not its device id.
    startsSub_ =
        set_->streamingStarts().listen([this](std::size_t index) { starts_.push_back(index); });
  }

  // Runs what is ready and then 200 ms more, enough for the simulated answers and, once a stream
  // runs, for some data. Callers still check the result themselves.
  template <class T>
  Future<T> settle(Future<T> future) {
    loop_.runUntilIdle();
    loop_.advanceBy(200ms);
    return future;
  }

  ManualEventLoop loop_;
  // The third headset advertises neither a name nor a signal strength, to cover devices that can
  // be told apart by id alone.
  std::shared_ptr<SimulatedHeadsetSet> set_ = std::make_shared<SimulatedHeadsetSet>(
      SimulatedHeadsetOptions{},
      std::vector<SimulatedHeadsetAdvert>{{std::string("Sermelique EEG 01"), -52},
                                          {std::string("Sermelique EEG 02"), -61},
                                          {std::nullopt, std::nullopt}});
  std::shared_ptr<PluginBleTransport> transport_ = std::make_shared<PluginBleTransport>(set_);
  std::vector<BleDiscoveredDevice> seen_;
  std::vector<BleConnectionEvent> links_;
  std::map<std::string, std::size_t> txBytesFrom_;
  std::vector<BleAvailability> availability_;
  std::vector<std::size_t> starts_;
  // Declared last and therefore destroyed first, while the containers that the listeners write to
  // still exist.
  Subscription scanSub_, linkSub_, valueSub_, availabilitySub_, startsSub_;
};

TEST_F(SimulatedHeadsetSetTest, AScanListsEveryHeadsetOnceWithTheFirstOnesForeignDevices) {
  // The fixture's address serves as the scan owner, and the stop below has to pass the same one.
  ASSERT_FALSE(settle(transport_->startScan(this)).hasError());
  // The ids count up in the last byte: 01, 02, 03. The two foreign devices appear once, right
  // after the first headset, although three headsets are scanning.
  EXPECT_EQ(seen_, (std::vector<BleDiscoveredDevice>{
                       {"C0:FF:EE:00:00:01", std::string("Sermelique EEG 01"), -52},
                       {"11:22:33:44:55:66", std::string("Fitness Band"), -70},
                       {"22:33:44:55:66:77", std::nullopt, std::nullopt},
                       {"C0:FF:EE:00:00:02", std::string("Sermelique EEG 02"), -61},
                       {"C0:FF:EE:00:00:03", std::nullopt, std::nullopt},
                   }));
  ASSERT_FALSE(settle(transport_->stopScan(this)).hasError());
  // The stop has to reach every headset in the set, not just the first.
  for (std::size_t i = 0; i < set_->size(); ++i) EXPECT_FALSE(set_->headset(i).isScanning()) << i;
}

TEST_F(SimulatedHeadsetSetTest, EachCallReachesTheHeadsetItNamesAndItsStreamStartIsReported) {
  // Index 1 is deliberately not the first headset: a set that sent everything to the front one
  // would fail here.
  const std::string second = set_->headset(1).deviceId();
  ASSERT_FALSE(settle(transport_->connect(second, 20s)).hasError());
  ASSERT_FALSE(
      settle(transport_->enableNotifications(second, kUart, kTx, BleNotificationMode::notification))
          .hasError());
  // The order matters: the link comes first, then the notifications that carry the data, then the
  // 'b' command that starts the stream. Started earlier, data could be missed.
  ASSERT_FALSE(settle(transport_->write(second, kUart, kRx, {'b'}, BleWriteType::withoutResponse))
                   .hasError());
  EXPECT_EQ(links_, (std::vector<BleConnectionEvent>{{second, true, std::nullopt}}));
  EXPECT_FALSE(set_->headset(0).isConnected());
  EXPECT_TRUE(set_->headset(1).isStreaming());
  EXPECT_EQ(starts_, std::vector<std::size_t>{1});
  // Reading with [] creates a missing entry, so the byte count has to be checked as well. The size
  // of 1 then shows that no other headset sent data.
  EXPECT_GT(txBytesFrom_[second], 0u);
  EXPECT_EQ(txBytesFrom_.size(), 1u);

  // A second 'b' while streaming is no new start.
  settle(transport_->write(second, kUart, kRx, {'b'}, BleWriteType::withoutResponse));
  EXPECT_EQ(starts_.size(), 1u);

  // An id no headset has fails as the platform fails an unknown device.
  Future<void> unknown = settle(transport_->connect("AA:BB:CC:DD:EE:FF", 20s));
  ASSERT_TRUE(unknown.hasError());
  // The future holds its error as an exception pointer, so it is rethrown to read the code. An
  // error of another type would leave the test uncaught and fail it.
  try {
    std::rethrow_exception(unknown.error());
  } catch (const BleError& error) {
    EXPECT_EQ(error.errorCode(), BleErrorCode::connectFailed);
  }
}

TEST_F(SimulatedHeadsetSetTest, TheAdapterTurnedOffIsReportedOnceAndRefusesAScan) {
  set_->setAvailability(BleAvailability::poweredOff);
  loop_.runUntilIdle();
  // One event, although three headsets stand behind the adapter: the state belongs to the set, not
  // to each headset.
  EXPECT_EQ(availability_, std::vector<BleAvailability>{BleAvailability::poweredOff});
  EXPECT_EQ(settle(set_->availability()).value(), BleAvailability::poweredOff);
  EXPECT_TRUE(settle(transport_->startScan(this)).hasError());
}

// The simulated-device build's adapter: a headset and the PPG sensor behind one transport, each
// found and connected by its own controller's rules.
TEST(SimulatedHeadsetSetWithPpgTest, CarriesTheHeadsetAndThePpgSensorSideBySide) {
  ManualEventLoop loop;
  // Only the headset's foreign devices are switched off; the sensor keeps its default ones, so
  // that the check below can show the set dropping them.
  auto set = std::make_shared<SimulatedHeadsetSet>(
      SimulatedHeadsetOptions{.foreignDevices = {}},
      std::vector<SimulatedHeadsetAdvert>{{std::string("Sermelique EEG 01"), -52}},
      testing::SimulatedPpgSensorOptions{});
  // Both references point into the set, which has to outlive them. The set was given sensor
  // options, so ppgSensor() is dereferenced without a check.
  testing::SimulatedHeadset& headset = set->headset(0);
  testing::SimulatedPpgSensor& sensor = *set->ppgSensor();
  auto transport = std::make_shared<PluginBleTransport>(set);
  std::vector<std::string> advertised;
  // Listens on the transport, ahead of the controller's filter, so the headset's id is seen here
  // although the controller does not list it.
  auto seen = transport->scanResults().listen(
      [&](const BleDiscoveredDevice& device) { advertised.push_back(device.deviceId); });

  auto controller = BleController::create(transport);
  controller->onInit();
  auto scanning = controller->startScan();
  loop.advanceBy(150ms);
  EXPECT_TRUE(headset.isScanning());
  EXPECT_TRUE(sensor.isScanning());
  EXPECT_EQ(advertised, (std::vector<std::string>{headset.deviceId(), sensor.deviceId()}))
      << "the sensor's own foreign devices stay out beside a headset";
  ASSERT_EQ(controller->devices().get().size(), 1U) << "the headset stays out by its name";

  auto connecting = controller->connectToDevice(controller->devices().get()[0]);
  // One second covers the connection and the set-up that makes the controller ready.
  loop.advanceBy(1s);
  EXPECT_TRUE(controller->isReady().get());
  EXPECT_FALSE(headset.isScanning());
  EXPECT_TRUE(sensor.isConnected());
  EXPECT_FALSE(headset.isConnected());
  // The call count is stricter than isConnected: it would also catch an attempt on the headset
  // that failed or was undone.
  EXPECT_EQ(headset.callCount(testing::BleOperation::connect), 0);

  // The sensor's commands are no headset stream start.
  std::vector<std::size_t> starts;
  // Subscribed before the command is written, since a start reported earlier would not be seen.
  auto startsSub = set->streamingStarts().listen([&](std::size_t i) { starts.push_back(i); });
  auto started = controller->writeCMDChecked("\nset POWER_1V8 1\n");
  loop.advanceBy(200ms);
  EXPECT_FALSE(started.hasError());
  EXPECT_TRUE(starts.empty());

  // The sensor's link goes down while the loop runs, so the clock moves before the check.
  auto closing = controller->shutdown();
  loop.advanceBy(1s);
  EXPECT_FALSE(sensor.isConnected());
}

TEST(SimulatedHeadsetSetWithPpgTest, TheSensorAloneIsASetAndNothingAtAllIsNone) {
  ManualEventLoop loop;
  SimulatedHeadsetSet alone(SimulatedHeadsetOptions{}, {}, testing::SimulatedPpgSensorOptions{});
  // The size counts headsets only; the sensor is reached through ppgSensor() instead.
  EXPECT_EQ(alone.size(), 0U);
  ASSERT_NE(alone.ppgSensor(), nullptr);
  // Beside a headset these two are left out, because the headset already advertises foreign
  // devices.
  EXPECT_EQ(alone.ppgSensor()->options().foreignDevices.size(), 2U) << "no headset speaks for them";
  // With neither a headset nor sensor options the constructor refuses, so an empty set cannot
  // exist.
  EXPECT_THROW(SimulatedHeadsetSet(SimulatedHeadsetOptions{}, {}), ArgumentError);
}

// The offset is added to the last byte as a hex number. 01 plus 2 gives 03, and FF plus 1 gives 00
// with no carry into the byte before it. A last byte that is not hex, such as ZZ, is an error.
TEST(SimulatedHeadsetIdTest, TheLastByteCountsUpAndWraps) {
  EXPECT_EQ(testing::simulatedHeadsetId("C0:FF:EE:00:00:01", 2), "C0:FF:EE:00:00:03");
  EXPECT_EQ(testing::simulatedHeadsetId("C0:FF:EE:00:00:FF", 1), "C0:FF:EE:00:00:00");
  EXPECT_THROW(testing::simulatedHeadsetId("C0:FF:EE:00:00:ZZ", 1), ArgumentError);
}

// ---- the command line ----

testing::SimulatedBuildArguments parse(std::vector<std::string> arguments) {
  return testing::parseSimulatedBuildArguments(arguments);
}

// A count numbers the names from 01 and lowers the signal by 9 each time: -52, -61, -70. A named
// headset is written as name,rssi, where an empty name and "none" both become nullopt and a
// missing rssi becomes -52. Named headsets replace the default one.
TEST(SimulatedBuildOptionsTest, HeadsetsByCountOrByNameAndRssi) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<SimulatedHeadsetAdvert> headsets;
  } cases[] = {
      {"default", {}, {{std::string("Sermelique EEG 01"), -52}}},
      {"count",
       {"--headsets=3"},
       {{std::string("Sermelique EEG 01"), -52},
        {std::string("Sermelique EEG 02"), -61},
        {std::string("Sermelique EEG 03"), -70}}},
      {"named",
       {"--headset=Lab cap,-40", "--headset=,none", "--headset=Spare"},
       {{std::string("Lab cap"), -40}, {std::nullopt, std::nullopt}, {std::string("Spare"), -52}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse(c.arguments).options.headsets, c.headsets) << c.name;
  }
}

// Without any option the sensor is present at -75. --ppg replaces its name and signal in the same
// form as --headset, and --no-ppg removes it, which is not the same as the sensor without a name.
TEST(SimulatedBuildOptionsTest, ThePpgSensorIsOnByDefaultAndTakesItsOwnAdvert) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::optional<SimulatedHeadsetAdvert> sensor;
  } cases[] = {
      {"default", {}, SimulatedHeadsetAdvert{std::string("Sermelique PPG 01"), -75}},
      {"named", {"--ppg=Finger clip,-40"}, SimulatedHeadsetAdvert{std::string("Finger clip"), -40}},
      {"unnamed", {"--ppg=,none"}, SimulatedHeadsetAdvert{std::nullopt, std::nullopt}},
      {"off", {"--no-ppg"}, std::nullopt},
  };
  for (const auto& c : cases) {
    const SimulatedBuildOptions options = parse(c.arguments).options;
    EXPECT_EQ(options.ppgSensor, c.sensor) << c.name;
    // Second step: the parsed advert must also reach the options that the sensor is built from,
    // and an absent sensor must stay absent.
    const auto sensor = testing::simulatedPpgSensorOptions(options);
    // Fatal on a mismatch, because the lines below read c.sensor whenever sensor is set.
    ASSERT_EQ(sensor.has_value(), c.sensor.has_value()) << c.name;
    if (sensor) {
      EXPECT_EQ(sensor->advertisedName, c.sensor->name) << c.name;
      EXPECT_EQ(sensor->rssi, c.sensor->rssi) << c.name;
    }
  }
}

// Many options are given in one parse, which also shows that they do not overwrite each other's
// fields.
TEST(SimulatedBuildOptionsTest, FaultsHooksAndQtsOwnArguments) {
  const testing::SimulatedBuildArguments parsed =
      parse({"-platform", "offscreen", "--bluetooth=off", "--fail-connects=3",
             "--connect-never-answers", "--start-error=BATTERY_LOW", "--legacy-firmware",
             "--no-imu", "--battery=15", "--drop-link-after=2.5", "--stall-after=10",
             "--window-size=1440x900", "--screenshot=/tmp/home.png", "--quit-after=0.25"});
  const SimulatedBuildOptions& o = parsed.options;
  // Arguments that belong to Qt are handed back unchanged and in order, including the separate
  // value "offscreen".
  EXPECT_EQ(parsed.passedOn, (std::vector<std::string>{"-platform", "offscreen"}));
  EXPECT_FALSE(parsed.helpRequested);
  EXPECT_EQ(o.base.availability, BleAvailability::poweredOff);
  EXPECT_EQ(o.failedConnects, 3);
  EXPECT_FALSE(o.base.answersConnect);
  EXPECT_EQ(o.base.startErrorCode, std::string("BATTERY_LOW"));
  // Legacy firmware is expressed by having no protocol version at all, not by a low number.
  EXPECT_FALSE(o.base.protocolVersion.has_value());
  // The single --no-imu flag has to clear both IMU settings.
  EXPECT_FALSE(o.base.hasImuData);
  EXPECT_FALSE(o.base.hasImuInfo);
  // The battery percentage sits in byte 1 of the power value; at() throws if the value is too
  // short to hold it.
  EXPECT_EQ(o.base.powerValue.at(1), 15);
  // Seconds may have a fraction and are stored as microseconds: 2.5 becomes 2,500,000, and the
  // 0.25 of --quit-after becomes 250,000.
  EXPECT_EQ(o.dropLinkAfter, Micros(2'500'000));
  EXPECT_EQ(o.stallAfter, Micros(10'000'000));
  EXPECT_EQ(o.windowSize, std::make_pair(1440, 900));
  EXPECT_EQ(o.screenshotPath, std::string("/tmp/home.png"));
  EXPECT_EQ(o.quitAfter, Micros(250'000));
  EXPECT_TRUE(parse({"--help"}).helpRequested);
  // The clean signal's counts stay small, so that the contact check reads them as good.
  const auto clean = parse({"--clean-signal"}).options.base.eegCounts;
  // eegCounts may be empty, so it is checked before the loop calls it.
  ASSERT_TRUE(clean);
  // Samples 0 to 249, with each count limited to 600 in either direction.
  for (std::uint32_t i = 0; i < 250; ++i)
    for (std::int32_t count : clean(i)) EXPECT_LE(std::abs(count), 600);
}

// Both options append to one shared list. Two separate lists would lose that the wait stands
// between the two clicks.
TEST(SimulatedBuildOptionsTest, ClickAndWaitStepsKeepTheirCommandLineOrder) {
  using Step = testing::SimulatedBuildStep;
  EXPECT_EQ(parse({"--click=select-eeg", "--wait-for=eeg-scan-button", "--click=eeg-scan-button"})
                .options.steps,
            (std::vector<Step>{{Step::Kind::click, "select-eeg"},
                               {Step::Kind::waitFor, "eeg-scan-button"},
                               {Step::Kind::click, "eeg-scan-button"}}));
}

TEST(SimulatedBuildOptionsTest, AStepFileKeepsItsOrderAfterTheCommandLineSteps) {
  using Step = testing::SimulatedBuildStep;
  using Kind = Step::Kind;
  testing::TempDir folder;
  const std::string path = (folder.path() / "road.steps").string();
  {
    // The inner block closes the stream, so the whole text is written out before parse opens the
    // file.
    std::ofstream file(path);
    // The first lines cover what the reader skips or trims: a comment, an empty line, leading
    // spaces and a carriage return at the end. The type line keeps everything after the object
    // name as one text, with its spaces and the non-ASCII letter.
    file << "# the road\n"
            "\n"
            "  click select-eeg\r\n"
            "type prepare-participant P 36 ü\n"
            "wait-text CSV saved.\n"
            "key Space\n"
            "key 1\n"
            "pause 2.5\n"
            "locate review-row-*\n"
            "screenshot 4-review\n"
            "say STEP review\n"
            "drop-link\n"
            "close\n";
  }
  const auto options =
      parse({"--wait-for=eeg-device-screen", "--steps=" + path, "--shots=/tmp/shots"}).options;
  // The fields are kind, object name, text and duration. wait-text and say have no object, so
  // their name stays empty, and pause fills only the duration: 2.5 s is 2,500,000 microseconds.
  EXPECT_EQ(options.steps, (std::vector<Step>{
                               {Kind::waitFor, "eeg-device-screen"},
                               {Kind::click, "select-eeg"},
                               {Kind::type, "prepare-participant", "P 36 ü"},
                               {Kind::waitText, "", "CSV saved."},
                               {Kind::key, "Space"},
                               {Kind::key, "1"},
                               {Kind::pause, "", "", Micros(2'500'000)},
                               {Kind::locate, "review-row-*"},
                               {Kind::screenshot, "4-review"},
                               {Kind::say, "", "STEP review"},
                               {Kind::dropLink},
                               {Kind::close},
                           }));
  EXPECT_EQ(options.shotsFolder, "/tmp/shots");
}

TEST(SimulatedBuildOptionsTest, AMalformedStepIsNamedWithItsLine) {
  testing::TempDir folder;
  const std::string path = (folder.path() / "bad.steps").string();
  std::ofstream(path) << "click select-eeg\nkey Shift\n";
  struct Case {
    std::string argument;
    const char* expected;  // part of the message
  } cases[] = {
      {"--steps=" + path, ":2: Invalid step key: expected Space, Escape"},
      {"--steps=" + path + ".missing", "Invalid option --steps: cannot read"},
      {"--step=click", "Invalid step click: expected one object name"},
      {"--step=click two views", "Invalid step click: expected one object name"},
      {"--step=type prepare-age", "Invalid step type: expected an object name and a text"},
      {"--step=pause soon", "Invalid step pause: expected seconds"},
      {"--step=screenshot ../home", "Invalid step screenshot: expected a file name"},
      {"--step=close now", "Invalid step close"},
      {"--step=drag eeg-scan-button", "Unknown step drag"},
  };
  for (const auto& c : cases) {
    try {
      parse({c.argument});
      // Reached only if parse did not throw. ADD_FAILURE does not end the test, so the remaining
      // cases still run.
      ADD_FAILURE() << c.argument << " was accepted";
    } catch (const ArgumentError& error) {
      EXPECT_NE(error.message().find(c.expected), std::string::npos)
          << c.argument << ": " << error.message();
    }
  }
}

// Each message has to name the option at fault. A missing value and an empty one are told apart:
// --wait-for alone "needs a value", while --click= asks for an object name. Switches such as
// --no-imu refuse a value.
TEST(SimulatedBuildOptionsTest, AMalformedOptionIsNamedInTheError) {
  struct Case {
    std::string argument;
    const char* expected;  // part of the message
  } cases[] = {
      {"--headsets=0", "Invalid option --headsets: expected a whole number from 1 to 32"},
      {"--headsets", "Invalid option --headsets: needs a value"},
      {"--headset=Cap,loud", "Invalid option --headset: expected a whole number"},
      {"--bluetooth=maybe", "Invalid option --bluetooth: expected on, off"},
      {"--battery=101", "Invalid option --battery"},
      {"--drop-link-after=-1", "Invalid option --drop-link-after: expected seconds"},
      {"--stall-after=soon", "Invalid option --stall-after"},
      {"--window-size=1440", "Invalid option --window-size: expected WIDTHxHEIGHT"},
      {"--no-imu=yes", "Invalid option --no-imu: takes no value"},
      {"--no-ppg=yes", "Invalid option --no-ppg: takes no value"},
      {"--ppg=Clip,loud", "Invalid option --ppg: expected a whole number"},
      {"--screenshot=", "Invalid option --screenshot: needs a file path"},
      {"--click=", "Invalid option --click: needs the object name of a view"},
      {"--wait-for", "Invalid option --wait-for: needs a value"},
      {"--colour=red", "Unknown option --colour"},
  };
  for (const auto& c : cases) {
    try {
      parse({c.argument});
      ADD_FAILURE() << c.argument << " was accepted";
    } catch (const ArgumentError& error) {
      // Compares a part of the message only, so the rest of its wording can change without
      // breaking the case.
      EXPECT_NE(error.message().find(c.expected), std::string::npos)
          << c.argument << ": " << error.message();
    }
  }
  // A count and a named headset contradict each other, so the pair is refused although each is
  // valid alone.
  EXPECT_THROW(parse({"--headsets=2", "--headset=Cap"}), ArgumentError);
}

}  // namespace
}  // namespace sm

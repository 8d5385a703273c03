#include "simulated_build_options.h"

#include <cmath>
#include <string_view>

#include "core/errors.h"
#include "core/number_text.h"

namespace sm::testing {

const char* const kSimulatedBuildUsage =
    "Options of the simulated-device build (Qt's own options, such as -platform offscreen,\n"
    "are passed on):\n"
    "  --headsets=N              N headsets \"Sermelique EEG 01\"..: -52 dBm, then 9 dB weaker "
    "each\n"
    "  --headset=NAME[,RSSI]     one headset (repeatable); an empty NAME advertises none, RSSI\n"
    "                            \"none\" reports none; replaces the default headset\n"
    "  --ppg=NAME[,RSSI]         the PPG sensor's advertisement (default \"Sermelique PPG "
    "01\",-75)\n"
    "  --no-ppg                  no PPG sensor\n"
    "  --bluetooth=STATE         on, off, unsupported or unauthorized (default on)\n"
    "  --fail-connects=N         the first N connection attempts to each headset fail\n"
    "  --connect-never-answers   connection attempts time out, as out of range\n"
    "  --start-error=CODE        the firmware refuses to stream: ERR,B,CODE\n"
    "  --legacy-firmware         firmware without a protocol version (no info or mask answers)\n"
    "  --no-imu                  no IMU characteristics\n"
    "  --battery=PERCENT         the battery level the power characteristic reports\n"
    "  --drop-link-after=S       the link drops once, S seconds after the stream first started\n"
    "  --stall-after=S           the stream falls silent for good, S seconds after it started\n"
    "  --window-size=WxH         resize the window once it shows\n"
    "  --screenshot=PATH         once the home screen shows (after the steps): save the window\n"
    "                            as PNG, exit 0\n"
    "  --quit-after=S            exit 0 S seconds after the home screen shows\n"
    "  --click=KEY               once the home screen shows: press the view named KEY when it\n"
    "                            shows (repeatable; steps run in order, before the screenshot)\n"
    "  --wait-for=KEY            a step that waits until a view named KEY shows\n"
    "  --help                    this list\n";

namespace {

constexpr int kDefaultRssi = -52;
constexpr int kRssiStep = 9;  // dB between the default headsets, so a scan has a clear order
constexpr int kMaxHeadsets = 32;

[[noreturn]] void reject(std::string_view option, std::string_view why) {
  throw ArgumentError("Invalid option " + std::string(option) + ": " + std::string(why));
}

int integerIn(std::string_view option, std::string_view text, long long low, long long high) {
  const std::optional<long long> value = parseInteger(text);
  if (!value || *value < low || *value > high) {
    reject(option,
           "expected a whole number from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return static_cast<int>(*value);
}

Micros seconds(std::string_view option, std::string_view text) {
  const std::optional<double> value = parseDecimal(text);
  constexpr double kMaxSeconds = 24.0 * 3600.0;
  if (!value || !std::isfinite(*value) || *value < 0 || *value > kMaxSeconds) {
    reject(option, "expected seconds from 0 to 86400");
  }
  return Micros(std::llround(*value * 1e6));
}

std::string headsetName(std::size_t index) {
  const std::string number = std::to_string(index + 1);
  return "Sermelique EEG " + (number.size() < 2 ? "0" + number : number);
}

SimulatedHeadsetAdvert advert(std::string_view option, std::string_view text) {
  const std::size_t comma = text.find(',');
  SimulatedHeadsetAdvert headset;
  const std::string_view name = text.substr(0, comma);
  if (!name.empty()) headset.name = std::string(name);
  headset.rssi = kDefaultRssi;
  if (comma != std::string_view::npos) {
    const std::string_view rssi = text.substr(comma + 1);
    headset.rssi =
        rssi == "none" ? std::nullopt : std::optional<int>(integerIn(option, rssi, -127, 20));
  }
  return headset;
}

BleAvailability adapterState(std::string_view option, std::string_view text) {
  if (text == "on") return BleAvailability::poweredOn;
  if (text == "off") return BleAvailability::poweredOff;
  if (text == "unsupported") return BleAvailability::unsupported;
  if (text == "unauthorized") return BleAvailability::unauthorized;
  reject(option, "expected on, off, unsupported or unauthorized");
}

std::pair<int, int> size(std::string_view option, std::string_view text) {
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) reject(option, "expected WIDTHxHEIGHT");
  constexpr int kMaxPixels = 16384;
  return {integerIn(option, text.substr(0, x), 1, kMaxPixels),
          integerIn(option, text.substr(x + 1), 1, kMaxPixels)};
}

}  // namespace

std::optional<SimulatedPpgSensorOptions> simulatedPpgSensorOptions(
    const SimulatedBuildOptions& options) {
  if (!options.ppgSensor) return std::nullopt;
  SimulatedPpgSensorOptions sensor;
  sensor.advertisedName = options.ppgSensor->name;
  sensor.rssi = options.ppgSensor->rssi;
  return sensor;
}

SimulatedBuildArguments parseSimulatedBuildArguments(const std::vector<std::string>& arguments) {
  SimulatedBuildArguments parsed;
  SimulatedBuildOptions& options = parsed.options;
  std::optional<int> headsetCount;
  std::vector<SimulatedHeadsetAdvert> named;
  for (const std::string& argument : arguments) {
    if (!argument.starts_with("--")) {
      parsed.passedOn.push_back(argument);
      continue;
    }
    const std::size_t equals = argument.find('=');
    const std::string_view option = std::string_view(argument).substr(0, equals);
    const bool hasValue = equals != std::string::npos;
    const std::string_view value =
        hasValue ? std::string_view(argument).substr(equals + 1) : std::string_view();
    auto flag = [&] {
      if (hasValue) reject(option, "takes no value");
    };
    auto required = [&] {
      if (!hasValue) reject(option, "needs a value (" + std::string(option) + "=...)");
      return value;
    };

    if (option == "--help") {
      flag();
      parsed.helpRequested = true;
    } else if (option == "--headsets") {
      headsetCount = integerIn(option, required(), 1, kMaxHeadsets);
    } else if (option == "--headset") {
      if (named.size() == static_cast<std::size_t>(kMaxHeadsets))
        reject(option, "too many headsets");
      named.push_back(advert(option, required()));
    } else if (option == "--ppg") {
      options.ppgSensor = advert(option, required());
    } else if (option == "--no-ppg") {
      flag();
      options.ppgSensor.reset();
    } else if (option == "--bluetooth") {
      options.base.availability = adapterState(option, required());
    } else if (option == "--fail-connects") {
      options.failedConnects = integerIn(option, required(), 0, 1000);
    } else if (option == "--connect-never-answers") {
      flag();
      options.base.answersConnect = false;
    } else if (option == "--start-error") {
      if (required().empty()) reject(option, "needs a code");
      options.base.startErrorCode = std::string(value);
    } else if (option == "--legacy-firmware") {
      flag();
      options.base.protocolVersion.reset();
    } else if (option == "--no-imu") {
      flag();
      options.base.hasImuData = false;
      options.base.hasImuInfo = false;
    } else if (option == "--battery") {
      options.base.powerValue.at(1) =
          static_cast<std::uint8_t>(integerIn(option, required(), 0, 100));
    } else if (option == "--drop-link-after") {
      options.dropLinkAfter = seconds(option, required());
    } else if (option == "--stall-after") {
      options.stallAfter = seconds(option, required());
    } else if (option == "--window-size") {
      options.windowSize = size(option, required());
    } else if (option == "--screenshot") {
      if (required().empty()) reject(option, "needs a file path");
      options.screenshotPath = std::string(value);
    } else if (option == "--quit-after") {
      options.quitAfter = seconds(option, required());
    } else if (option == "--click" || option == "--wait-for") {
      if (required().empty()) reject(option, "needs the object name of a view");
      options.steps.push_back({option == "--click" ? SimulatedBuildStep::Kind::click
                                                   : SimulatedBuildStep::Kind::waitFor,
                               std::string(value)});
    } else {
      throw ArgumentError("Unknown option " + std::string(option) + "\n" + kSimulatedBuildUsage);
    }
  }
  if (headsetCount && !named.empty()) {
    throw ArgumentError("Invalid options: --headsets and --headset do not go together");
  }
  if (!named.empty()) options.headsets = std::move(named);
  if (headsetCount) {
    options.headsets.clear();
    for (int i = 0; i < *headsetCount; ++i) {
      options.headsets.push_back(
          {headsetName(static_cast<std::size_t>(i)), kDefaultRssi - kRssiStep * i});
    }
  }
  return parsed;
}

}  // namespace sm::testing

/*
 * Turns command-line arguments and step files into the settings of the simulated build.
 * parseSimulatedBuildArguments() walks the arguments once, sends each value through a small
 * checking helper and writes it into the options, while arguments without a leading "--" are
 * collected for the application. Steps from single options and from files pass into one list,
 * whose order is the order they run in. Headset choices are held back until the end, because they
 * replace the default and exclude each other. Anything malformed throws an ArgumentError, so no
 * half-read result is returned.
 */
#include "simulated_build_options.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <string_view>

#include "core/errors.h"
#include "core/number_text.h"

namespace sm::testing {

// Also appended to the error for an unknown option, so a new option needs its branch in the parser
// and its entry here.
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
    "  --clean-signal            the channels carry a 10 Hz wave of about 13 uV, which reads as a\n"
    "                            good contact (the default pattern reads as a weak one)\n"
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
    "  --step=STEP               one step of a step file's kind (repeatable)\n"
    "  --steps=FILE              the steps of a step file, one a line: click KEY, wait-for KEY,\n"
    "                            locate KEY, wait-text TEXT, type KEY TEXT, key NAME, pause "
    "SECONDS,\n"
    "                            screenshot NAME, say TEXT, drop-link, close\n"
    "  --shots=FOLDER            where screenshot steps save (default the working folder)\n"
    "  --help                    this list\n";

namespace {

constexpr int kDefaultRssi = -52;
constexpr int kRssiStep = 9;  // dB between the default headsets, so a scan has a clear order
constexpr int kMaxHeadsets = 32;

// Never returns, which lets adapterState() end on it without a return value and lets other helpers
// use a value right after their check.
[[noreturn]] void reject(std::string_view option, std::string_view why) {
  throw ArgumentError("Invalid option " + std::string(option) + ": " + std::string(why));
}

// The range is checked in long long before the cast, so a number too big for int is rejected
// instead of being cut down. The bounds passed in must themselves fit an int.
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
  // NaN compares false with both bounds and would slip past them, hence the isfinite() test.
  if (!value || !std::isfinite(*value) || *value < 0 || *value > kMaxSeconds) {
    reject(option, "expected seconds from 0 to 86400");
  }
  // Rounded to the nearest microsecond rather than truncated: 1.5 gives 1500000.
  return Micros(std::llround(*value * 1e6));
}

std::string headsetName(std::size_t index) {
  // Counted from one and padded to two digits: index 0 gives "01" and index 9 gives "10".
  const std::string number = std::to_string(index + 1);
  return "Sermelique EEG " + (number.size() < 2 ? "0" + number : number);
}

// Shared by --headset and --ppg. "A,-60" gives the name A at -60, "A" alone keeps -52, and ",none"
// leaves both the name and the signal strength unset.
SimulatedHeadsetAdvert advert(std::string_view option, std::string_view text) {
  // Only the first comma separates, so a name cannot contain one.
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
  // Only a lower-case x separates: "1280x720" gives 1280 and 720, while "1280X720" is refused.
  const std::size_t x = text.find('x');
  if (x == std::string_view::npos) reject(option, "expected WIDTHxHEIGHT");
  constexpr int kMaxPixels = 16384;
  return {integerIn(option, text.substr(0, x), 1, kMaxPixels),
          integerIn(option, text.substr(x + 1), 1, kMaxPixels)};
}

// A 10 Hz wave of 600 counts (about 13 uV at gain 24), each channel a little later than the one
// before: well inside every contact threshold, neither flat nor noisy.
EegChannelCounts cleanSignalCounts(std::uint32_t sampleIndex) {
  constexpr double kAmplitude = 600.0;
  // 10 cycles a second over 250 samples a second is 0.04 cycles a sample, so the wave repeats
  // every 25 samples.
  constexpr double kCyclesPerSample = 10.0 / 250.0;
  EegChannelCounts counts{};
  for (std::size_t c = 0; c < counts.size(); ++c) {
    // Neighbouring channels are a tenth of a cycle apart: at sample 0 channel 0 is 0 and channel 1
    // is 600 * sin(36 degrees), which rounds to 353. The result depends on the sample index alone,
    // so equal indexes give equal counts.
    const double phase =
        2.0 * std::numbers::pi *
        (kCyclesPerSample * static_cast<double>(sampleIndex) + 0.1 * static_cast<double>(c));
    counts[c] = static_cast<std::int32_t>(std::lround(kAmplitude * std::sin(phase)));
  }
  return counts;
}

bool isKeyName(std::string_view name) {
  if (name.size() == 1) {
    const char c = name.front();
    // Capitals only: "A" is a key name and "a" is not.
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  }
  return name == "Space" || name == "Escape" || name == "Return" || name == "Tab" ||
         name == "Backspace";
}

// The lines of a step file, each parsed; an error names the file and the line.
std::vector<SimulatedBuildStep> stepFile(std::string_view option, const std::string& path) {
  std::ifstream file(path);
  if (!file) reject(option, "cannot read " + path);
  std::vector<SimulatedBuildStep> steps;
  std::string line;
  int number = 0;
  while (std::getline(file, line)) {
    // Counted before parsing and for skipped lines too, so the number in an error matches what an
    // editor shows.
    ++number;
    try {
      if (auto step = parseSimulatedBuildStep(line)) steps.push_back(std::move(*step));
    } catch (const ArgumentError& error) {
      // The first bad line ends the whole file; the steps read before it are dropped with the
      // exception.
      throw ArgumentError(path + ":" + std::to_string(number) + ": " + error.message());
    }
  }
  return steps;
}

}  // namespace

std::optional<SimulatedBuildStep> parseSimulatedBuildStep(std::string_view line) {
  // getline() leaves the carriage return of a CRLF file in place, where it would become part of
  // the last word.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t start = line.find_first_not_of(' ');
  // The npos test must come first, since it guards the index into the line. Only leading spaces
  // are skipped; trailing ones stay and count as part of the argument.
  if (start == std::string_view::npos || line[start] == '#') return std::nullopt;
  line.remove_prefix(start);
  const std::size_t space = line.find(' ');
  const std::string_view verb = line.substr(0, space);
  // Exactly one space is taken off after the verb, so any further spaces belong to the argument:
  // "say  hi" says " hi", while "click  ok" is refused because its first word is empty.
  const std::string_view rest =
      space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  const std::string_view firstWord = rest.substr(0, rest.find(' '));
  // Throws when the check fails, so the code after each call may rely on what was checked.
  auto wants = [&](bool ok, std::string_view what) {
    if (!ok)
      throw ArgumentError("Invalid step " + std::string(verb) + ": expected " + std::string(what));
  };
  using Kind = SimulatedBuildStep::Kind;
  SimulatedBuildStep step;
  if (verb == "click" || verb == "wait-for" || verb == "locate") {
    // The first word equals the rest only when no space follows it, which also refuses a trailing
    // space.
    wants(!rest.empty() && firstWord == rest, "one object name");
    step.kind = verb == "click" ? Kind::click : verb == "locate" ? Kind::locate : Kind::waitFor;
    step.key = std::string(rest);
  } else if (verb == "wait-text" || verb == "say") {
    wants(!rest.empty(), "a text");
    step.kind = verb == "say" ? Kind::say : Kind::waitText;
    step.text = std::string(rest);
  } else if (verb == "type") {
    // A first word shorter than the rest has a space behind it, which keeps the substr() below in
    // range. "type name Ann Lee" gives the key "name" and the text "Ann Lee".
    wants(!firstWord.empty() && firstWord.size() < rest.size(), "an object name and a text");
    step.kind = Kind::type;
    step.key = std::string(firstWord);
    step.text = std::string(rest.substr(firstWord.size() + 1));
  } else if (verb == "key") {
    wants(isKeyName(rest), "Space, Escape, Return, Tab, Backspace, a letter A-Z or a digit");
    step.kind = Kind::key;
    step.key = std::string(rest);
  } else if (verb == "pause") {
    const std::optional<double> value = parseDecimal(rest);
    constexpr double kMaxPause = 3600.0;
    // The parsed value is tested before it is dereferenced; once this passes, the conversion below
    // may use it unchecked.
    wants(value && std::isfinite(*value) && *value >= 0 && *value <= kMaxPause,
          "seconds from 0 to 3600");
    step.kind = Kind::pause;
    step.duration = Micros(std::llround(*value * 1e6));
  } else if (verb == "screenshot") {
    // A slash would name another folder, and a space would make it more than one word.
    wants(!rest.empty() && rest.find_first_of("/ ") == std::string_view::npos,
          "a file name without a folder");
    step.kind = Kind::screenshot;
    step.key = std::string(rest);
  } else if (verb == "close" || verb == "drop-link") {
    wants(rest.empty(), "nothing after it");
    step.kind = verb == "close" ? Kind::close : Kind::dropLink;
  } else {
    throw ArgumentError("Unknown step " + std::string(verb));
  }
  return step;
}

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
  // Kept apart from options.headsets, which already holds the default headset that these must
  // replace rather than join.
  std::vector<SimulatedHeadsetAdvert> named;
  for (const std::string& argument : arguments) {
    // An option of the application and its separate value, such as "-platform" and "offscreen",
    // both pass through here in their original order.
    if (!argument.starts_with("--")) {
      parsed.passedOn.push_back(argument);
      continue;
    }
    const std::size_t equals = argument.find('=');
    // Split at the first equals sign only, so "--click=a=b" has the value "a=b". The views point
    // into the argument, so whatever is kept must be copied into a string.
    const std::string_view option = std::string_view(argument).substr(0, equals);
    const bool hasValue = equals != std::string::npos;
    const std::string_view value =
        hasValue ? std::string_view(argument).substr(equals + 1) : std::string_view();
    // Each known option calls either this or required(), so a stray or absent value is reported
    // under that option's name.
    auto flag = [&] {
      if (hasValue) reject(option, "takes no value");
    };
    // An empty value after the equals sign passes here; branches that need some text test for it
    // themselves.
    auto required = [&] {
      if (!hasValue) reject(option, "needs a value (" + std::string(option) + "=...)");
      return value;
    };

    if (option == "--help") {
      flag();
      // Parsing goes on after this, so a malformed option later on still throws.
      parsed.helpRequested = true;
    } else if (option == "--headsets") {
      headsetCount = integerIn(option, required(), 1, kMaxHeadsets);
    } else if (option == "--headset") {
      // Checked before adding, so the 32nd headset is accepted and the 33rd refused, the same
      // limit as --headsets.
      if (named.size() == static_cast<std::size_t>(kMaxHeadsets))
        reject(option, "too many headsets");
      named.push_back(advert(option, required()));
    } else if (option == "--ppg") {
      options.ppgSensor = advert(option, required());
    } else if (option == "--no-ppg") {
      flag();
      // Of --ppg and --no-ppg the later one on the command line wins.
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
      // The data and the info characteristic are switched off together, so the headset does not
      // offer one without the other.
      options.base.hasImuData = false;
      options.base.hasImuInfo = false;
    } else if (option == "--clean-signal") {
      flag();
      options.base.eegCounts = cleanSignalCounts;
    } else if (option == "--battery") {
      // Only the byte at index 1 is replaced and the rest of the power value keeps its default.
      // The range 0 to 100 fits the byte.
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
      // Appended at once, so the kinds of step option mix in order: "--click=a --steps=f
      // --click=b" presses a, runs the lines of f, then presses b.
      options.steps.push_back({option == "--click" ? SimulatedBuildStep::Kind::click
                                                   : SimulatedBuildStep::Kind::waitFor,
                               std::string(value)});
    } else if (option == "--step") {
      // A blank or comment step is accepted and adds nothing.
      if (auto step = parseSimulatedBuildStep(required())) options.steps.push_back(*step);
    } else if (option == "--steps") {
      // The returned vector lives until the loop ends, so its steps can be moved out.
      for (SimulatedBuildStep& step : stepFile(option, std::string(required())))
        options.steps.push_back(std::move(step));
    } else if (option == "--shots") {
      if (required().empty()) reject(option, "needs a folder");
      options.shotsFolder = std::string(value);
    } else {
      throw ArgumentError("Unknown option " + std::string(option) + "\n" + kSimulatedBuildUsage);
    }
  }
  // Checked after the loop, so the conflict is found whichever option came first.
  if (headsetCount && !named.empty()) {
    throw ArgumentError("Invalid options: --headsets and --headset do not go together");
  }
  // With neither option given, the default headset stays.
  if (!named.empty()) options.headsets = std::move(named);
  if (headsetCount) {
    options.headsets.clear();
    for (int i = 0; i < *headsetCount; ++i) {
      // Each headset is 9 dB weaker than the one before: --headsets=3 gives -52, -61 and -70.
      options.headsets.push_back(
          {headsetName(static_cast<std::size_t>(i)), kDefaultRssi - kRssiStep * i});
    }
  }
  return parsed;
}

}  // namespace sm::testing

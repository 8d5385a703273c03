// The command line of the simulated-device build (tests/tools/simulated): which headsets the
// simulated adapter finds, the faults they play, and the start-up hooks that tests use. The
// build's own options begin with "--"; every other argument (Qt's, such as "-platform offscreen")
// is passed on to the application untouched. A malformed or unknown option is an ArgumentError
// whose message names it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/event_loop.h"
#include "simulated_headset.h"
#include "simulated_headset_set.h"
#include "simulated_ppg_sensor.h"

namespace sm::testing {

// A start-up step of the simulated build, run in command-line order once the home screen shows
// (before the screenshot): press the view with this object name, or wait until one is shown.
struct SimulatedBuildStep {
  enum class Kind { click, waitFor };
  Kind kind = Kind::click;
  std::string key;

  bool operator==(const SimulatedBuildStep&) const = default;
};

struct SimulatedBuildOptions {
  // One entry per headset, in the order they are made (not the order a scan lists them in).
  std::vector<SimulatedHeadsetAdvert> headsets = {{std::string("Sermelique EEG 01"), -52}};
  // What every headset shares: the adapter state, firmware, IMU, battery, start error.
  SimulatedHeadsetOptions base;
  // The PPG sensor's advertisement beside the headsets (weaker than every default headset, so
  // that it comes last of them in the EEG list), or none for a build without the sensor.
  std::optional<SimulatedHeadsetAdvert> ppgSensor =
      SimulatedHeadsetAdvert{std::string("Sermelique PPG 01"), -75};

  // Faults played once the application runs.
  int failedConnects = 0;               // the first connection attempts that fail
  std::optional<Micros> dropLinkAfter;  // once, after a headset's stream first started
  std::optional<Micros> stallAfter;     // the stream falls silent for good, likewise

  // Start-up hooks.
  std::optional<std::string> screenshotPath;  // save the window once the home screen shows, quit
  std::optional<Micros> quitAfter;            // exit 0 this long after the home screen shows
  std::optional<std::pair<int, int>> windowSize;  // width, height once the window shows
  std::vector<SimulatedBuildStep> steps;          // --click and --wait-for, in their order
};

struct SimulatedBuildArguments {
  SimulatedBuildOptions options;
  std::vector<std::string> passedOn;  // for the application (Qt's options)
  bool helpRequested = false;         // --help: print kSimulatedBuildUsage and start nothing
};

// The sensor's options for the build's advertisement (a working sensor otherwise).
std::optional<SimulatedPpgSensorOptions> simulatedPpgSensorOptions(
    const SimulatedBuildOptions& options);

// The arguments after the program name.
SimulatedBuildArguments parseSimulatedBuildArguments(const std::vector<std::string>& arguments);

// The option list printed with --help and after a malformed option.
extern const char* const kSimulatedBuildUsage;

}  // namespace sm::testing

// The command line of the simulated-device build (tests/tools/simulated): which headsets the
// simulated adapter finds, the faults they play, and the start-up hooks that tests use. The
// build's own options begin with "--"; every other argument (Qt's, such as "-platform offscreen")
// is passed on to the application untouched. A malformed or unknown option is an ArgumentError
// whose message names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/event_loop.h"
#include "simulated_headset.h"
#include "simulated_headset_set.h"
#include "simulated_ppg_sensor.h"

namespace sm::testing {

// A start-up step of the simulated build, run in command-line order once the home screen shows
// (before the screenshot), as a person would act on the window. A step file holds one a line:
//   click KEY           press the view (or a shown menu's entry) with this object name
//   wait-for KEY        wait until a view with this object name shows
//   locate KEY          wait for the view and print "Located: NAME X Y", its object name and
//                       centre in the window's coordinates (where a pointer would press it)
//   wait-text TEXT      wait until a shown label, button or field holds TEXT
//   type KEY TEXT       press the field KEY, select what it holds and type TEXT over it
//   key NAME            press and release a key (Space, Escape, Return, Tab, Backspace, A-Z, 0-9)
//                       on the focused view, or the window when none has the focus
//   pause SECONDS       let the application run on
//   screenshot NAME     save the window and the windows over it as NAME.png in the shots folder
//   say TEXT            print TEXT on stdout (a mark for the program that drives the build)
//   drop-link           the first streaming headset's link drops (it reconnects as a real one
//                       in range would)
//   close               close the window, as its close button does
// A KEY that ends in "*" names every view whose object name begins with the rest; of several the
// topmost (then leftmost) is taken. Blank lines and lines that begin with # are skipped.
struct SimulatedBuildStep {
  enum class Kind {
    click,
    waitFor,
    locate,
    waitText,
    type,
    key,
    pause,
    screenshot,
    say,
    dropLink,
    close
  };
  Kind kind = Kind::click;
  std::string key;   // an object name, a key's name or a screenshot's name
  std::string text;  // what is typed, awaited or said
  Micros duration{0};

  bool operator==(const SimulatedBuildStep&) const = default;
};

// One line of a step file; an ArgumentError names what is wrong with it. Nullopt for a blank or
// comment line.
std::optional<SimulatedBuildStep> parseSimulatedBuildStep(std::string_view line);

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
  std::vector<SimulatedBuildStep> steps;          // --click, --wait-for, --step(s), in order
  std::string shotsFolder = ".";                  // where screenshot steps save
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

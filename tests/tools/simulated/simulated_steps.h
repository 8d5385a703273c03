// The start-up steps of the simulated build (support/simulated_build_options.h lists them), played
// on the shown window through QApplication as a person's pointer and keyboard would deliver them.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "core/future.h"
#include "support/simulated_build_options.h"

namespace sm::testing {

// What the steps do to the simulated devices rather than to the window.
struct SimulatedDeviceActions {
  // Drops the link of the headset that streams; false when none does.
  std::function<bool()> dropLink;
};

// Runs the steps in order; false (said on stderr, with the step) when one could not be done.
Future<bool> runSimulatedBuildSteps(QPointer<QWidget> window, std::vector<SimulatedBuildStep> steps,
                                    std::string shotsFolder, SimulatedDeviceActions devices);

}  // namespace sm::testing

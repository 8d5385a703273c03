// The pages the home screen opens for each sensor type. A workflow registers the factory of its
// first screen here; until one is registered, a placeholder page with the workflow's title
// stands in its place ("eeg-device-screen", "ppg-connect-screen").
#pragma once

#include <QWidget>
#include <functional>

namespace sm {

enum class SensorType { ppg, eeg };

using SensorFlowPageFactory = std::function<QWidget*()>;

// Replaces the factory of a sensor type (an empty one restores the placeholder).
void setSensorFlowPageFactory(SensorType type, SensorFlowPageFactory factory);
QWidget* makeSensorFlowPage(SensorType type);

}  // namespace sm

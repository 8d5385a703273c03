/*
 * Holds one replaceable factory slot per sensor type and builds a page from it, or a placeholder
 * while the slot is empty.
 */
#include "ui/screens/home/sensor_flow_pages.h"

#include "ui/shell/placeholder_page.h"

namespace sm {

namespace {
// Function-local statics are constructed on first use, so registration also works during another
// file's static initialization.
SensorFlowPageFactory& factoryOf(SensorType type) {
  static SensorFlowPageFactory ppg;
  static SensorFlowPageFactory eeg;
  return type == SensorType::ppg ? ppg : eeg;
}
}  // namespace

void setSensorFlowPageFactory(SensorType type, SensorFlowPageFactory factory) {
  factoryOf(type) = std::move(factory);
}

QWidget* makeSensorFlowPage(SensorType type) {
  if (const auto& factory = factoryOf(type)) return factory();
  if (type == SensorType::ppg)
    return new PlaceholderPage(QStringLiteral("ppg-connect-screen"),
                               QStringLiteral("PPG & Motion"));
  return new PlaceholderPage(QStringLiteral("eeg-device-screen"), QStringLiteral("EEG"));
}

}  // namespace sm

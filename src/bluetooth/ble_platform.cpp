/*
 * Answers both platform requests with futures that are already complete, asking the system for
 * nothing and leaving both tuning flags false.
 */
#include "bluetooth/ble_platform.h"

namespace sm {

BleScanPermissionException::BleScanPermissionException(std::string message)
    : Error(message), message_(std::move(message)) {}

Future<void> requestBleScanPermissions() {
  return Future<void>::ready();
}

Future<BleLinkTuningResult> tuneEegBleLink(const std::string& /*deviceId*/) {
  return Future<BleLinkTuningResult>::ready(BleLinkTuningResult{});
}

}  // namespace sm

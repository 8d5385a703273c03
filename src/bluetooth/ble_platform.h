// The two small platform-facing BLE requests made around a scan and a connection set-up: the
// scan-permission request and the link-tuning request. They answer with values (a typed error,
// the flags of what was requested); the sentences an operator reads about them are in
// bluetooth/ble_platform_texts.h, chosen by the caller in the language it hands in.
#pragma once

#include <string>

#include "bluetooth/ble_client.h"
#include "core/errors.h"
#include "core/future.h"

namespace sm {

// A failure of the scan-permission request; its text is the message itself.
class BleScanPermissionException : public Error {
 public:
  explicit BleScanPermissionException(std::string message);
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// Asks the platform for the permissions a scan needs. On desktop platforms nothing is asked and
// the future completes at once; callers still handle a BleScanPermissionException.
Future<void> requestBleScanPermissions();

struct BleLinkTuningResult {
  bool highPriorityRequested = false;  // a high connection priority was requested
  bool twoMPhyRequested = false;       // the 2M PHY was requested

  bool operator==(const BleLinkTuningResult&) const = default;
};

// Requests a high connection priority and the 2M PHY where the platform lets the application
// ask; here it asks nothing and answers both flags false.
Future<BleLinkTuningResult> tuneEegBleLink(const std::string& deviceId);

}  // namespace sm

// The three small platform-facing BLE functions used around a scan and a connection set-up:
// the scan-permission request, the link-tuning request with its status label, and the notice
// that explains why a scan cannot start. Operator-facing texts come in English and Korean and
// are picked through appL10n() when the sentence is composed.
#pragma once

#include <string>

#include "bluetooth/ble_client.h"
#include "core/errors.h"
#include "core/future.h"
#include "l10n/app_l10n.h"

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

  // The status label in the given language, or in the application's effective one.
  std::string statusLabelFor(const AppL10n& l10n) const;
  std::string statusLabel() const;

  bool operator==(const BleLinkTuningResult&) const = default;
};

// Shown when the tuning request itself failed.
inline constexpr LocalizedText kBleLinkTuningFailedLabel{"Request failed · Platform default",
                                                         "요청 실패 · 플랫폼 기본값"};

// Requests a high connection priority and the 2M PHY where the platform lets the application
// ask; here it asks nothing and answers both flags false.
Future<BleLinkTuningResult> tuneEegBleLink(const std::string& deviceId);

// Why a scan cannot start in this adapter state, in the effective (or given) language.
std::string bleScanBlockedMessage(BleAvailability availability);
std::string bleScanBlockedMessageFor(BleAvailability availability, const AppL10n& l10n);

}  // namespace sm

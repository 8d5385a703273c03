/*
 * Picks the operator's sentence for a link-tuning result or a blocked scan from fixed English and
 * Korean pairs; the l10n object passed in turns the chosen pair into one string.
 */
#include "bluetooth/ble_platform_texts.h"

namespace sm {

namespace {
constexpr LocalizedText kTuningBoth{"HIGH priority · 2M PHY requested",
                                    "HIGH priority · 2M PHY 요청됨"};
constexpr LocalizedText kTuningHighOnly{"HIGH priority requested · 2M unsupported",
                                        "HIGH priority 요청됨 · 2M 미지원"};
constexpr LocalizedText kTuningTwoMOnly{"2M PHY requested", "2M PHY 요청됨"};
constexpr LocalizedText kTuningDefault{"Platform default", "플랫폼 기본값"};

constexpr LocalizedText kScanBlockedUnauthorized{"Allow Bluetooth permission, then scan again.",
                                                 "Bluetooth 권한을 허용한 뒤 다시 검색해 주세요."};
constexpr LocalizedText kScanBlockedUnsupported{"Bluetooth LE is not available on this device.",
                                                "이 기기에서는 Bluetooth LE를 사용할 수 없습니다."};
constexpr LocalizedText kScanBlockedOff{"Turn on Bluetooth, then scan again.",
                                        "Bluetooth를 켠 뒤 다시 검색해 주세요."};
}  // namespace

std::string bleLinkTuningLabel(const BleLinkTuningResult& result, const AppL10n& l10n) {
  // Both flags are tested together first: a result with both set would otherwise stop at the next
  // line, whose label calls 2M unsupported.
  if (result.highPriorityRequested && result.twoMPhyRequested) return l10n(kTuningBoth);
  if (result.highPriorityRequested) return l10n(kTuningHighOnly);
  if (result.twoMPhyRequested) return l10n(kTuningTwoMOnly);
  return l10n(kTuningDefault);
}

std::string bleScanBlockedMessage(BleAvailability availability, const AppL10n& l10n) {
  switch (availability) {
    case BleAvailability::unauthorized:
      return l10n(kScanBlockedUnauthorized);
    case BleAvailability::unsupported:
      return l10n(kScanBlockedUnsupported);
    // poweredOff, unknown and resetting share this text. poweredOn would get it too, so the caller
    // must already know that the scan is blocked.
    default:
      return l10n(kScanBlockedOff);
  }
}

}  // namespace sm

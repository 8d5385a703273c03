// The sentences an operator reads about the BLE platform's answers, English and Korean side by
// side: the link-tuning status label and the notice that says why a scan cannot start. The BLE
// code reports values (BleLinkTuningResult, BleAvailability); whoever shows the sentence hands in
// the language, so a language change affects the next sentence it composes.
#pragma once

#include <string>

#include "bluetooth/ble_client.h"
#include "bluetooth/ble_platform.h"
#include "l10n/app_l10n.h"

namespace sm {

// What the link-tuning request asked for, as the connection panel shows it.
std::string bleLinkTuningLabel(const BleLinkTuningResult& result, const AppL10n& l10n);

// Shown when the tuning request itself failed.
inline constexpr LocalizedText kBleLinkTuningFailedLabel{"Request failed · Platform default",
                                                         "요청 실패 · 플랫폼 기본값"};

// Why a scan cannot start in this adapter state.
std::string bleScanBlockedMessage(BleAvailability availability, const AppL10n& l10n);

}  // namespace sm

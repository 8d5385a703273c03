// Operator-facing sentences of the EEG device controller, English and Korean side by side.
// They are picked through appL10n() when a sentence is composed, so a language change affects
// the next sentence only. Technical failure texts (time-outs, parser errors) stay English.
#pragma once

#include "l10n/app_l10n.h"

namespace sm::eeg_ble_texts {

inline constexpr LocalizedText kStatusReadFailed{"Could not read the Bluetooth status.",
                                                 "Bluetooth 상태를 확인할 수 없습니다."};
inline constexpr LocalizedText kScanStartFailed{"Could not start the EEG device scan.",
                                                "EEG 장비 검색을 시작하지 못했습니다."};
inline constexpr LocalizedText kConnectFailed{
    "EEG device connection failed. Check the device power and other BLE app connections.",
    "EEG 장비 연결에 실패했습니다. 장비 전원과 다른 BLE 앱의 연결을 확인해 주세요."};

inline constexpr LocalizedText kDroppedBeforeCompleted{
    "BLE connection was dropped before it completed.", "BLE 연결이 완료되기 전에 해제되었습니다."};
inline constexpr LocalizedText kConnectionDropped{"BLE connection was dropped.",
                                                  "BLE 연결이 해제되었습니다."};

inline constexpr LocalizedText kUartServiceNotFound{"Nordic UART Service not found.",
                                                    "Nordic UART Service를 찾지 못했습니다."};
inline constexpr LocalizedText kNotifyCharacteristicNotFound{
    "EEG notify characteristic not found.", "EEG notify characteristic을 찾지 못했습니다."};
inline constexpr LocalizedText kWriteCharacteristicNotFound{
    "EEG write characteristic not found.", "EEG write characteristic을 찾지 못했습니다."};
inline constexpr LocalizedText kTxNotifyUnsupported{
    "EEG TX characteristic does not support notify/indicate.",
    "EEG TX characteristic이 notify/indicate를 지원하지 않습니다."};
inline constexpr LocalizedText kRxWriteUnsupported{
    "EEG RX characteristic does not support write.",
    "EEG RX characteristic이 write를 지원하지 않습니다."};

inline constexpr LocalizedText kStopNotConfirmed{"The EEG device did not confirm the stream stop.",
                                                 "EEG 장비가 스트림 정지를 확인하지 않았습니다."};
inline constexpr LocalizedText kStopCommandFailed{"Could not send the EEG stop command.",
                                                  "EEG 정지 명령을 전송하지 못했습니다."};

}  // namespace sm::eeg_ble_texts

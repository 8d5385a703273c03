// Operator-facing sentences of the EEG device controller, English and Korean side by side.
//
// The controller picks them with the language its owner hands it (Collaborators::language) at
// the moment a sentence is composed, so a language change affects the next sentence only; it
// never looks the language up itself. A "{}" in a sentence is a slot that fillText() fills in
// order. Technical failure texts (time-outs, parser errors, recovery reasons written into the
// recording's diagnostics) stay English.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "l10n/app_l10n.h"

namespace sm::eeg_ble_texts {

// Scanning and connecting.
inline constexpr LocalizedText kStatusReadFailed{"Could not read the Bluetooth status.",
                                                 "Bluetooth 상태를 확인할 수 없습니다."};
inline constexpr LocalizedText kScanStartFailed{"Could not start the EEG device scan.",
                                                "EEG 장비 검색을 시작하지 못했습니다."};
inline constexpr LocalizedText kConnectFailed{
    "EEG device connection failed. Check the device power and other BLE app connections.",
    "EEG 장비 연결에 실패했습니다. 장비 전원과 다른 BLE 앱의 연결을 확인해 주세요."};

// For a link lost while connecting was still in progress; kConnectionDropped makes no such
// distinction.
inline constexpr LocalizedText kDroppedBeforeCompleted{
    "BLE connection was dropped before it completed.", "BLE 연결이 완료되기 전에 해제되었습니다."};
inline constexpr LocalizedText kConnectionDropped{"BLE connection was dropped.",
                                                  "BLE 연결이 해제되었습니다."};

// GATT preparation.
inline constexpr LocalizedText kUartServiceNotFound{"Nordic UART Service not found.",
                                                    "Nordic UART Service를 찾지 못했습니다."};
// The service can be present while one of its characteristics is absent, so service, notify and
// write each have a sentence that tells which step of the preparation failed.
inline constexpr LocalizedText kNotifyCharacteristicNotFound{
    "EEG notify characteristic not found.", "EEG notify characteristic을 찾지 못했습니다."};
inline constexpr LocalizedText kWriteCharacteristicNotFound{
    "EEG write characteristic not found.", "EEG write characteristic을 찾지 못했습니다."};
// TX and RX are named from the device's side: it sends on TX, which therefore has to notify or
// indicate, and receives on RX, which has to accept writes.
inline constexpr LocalizedText kTxNotifyUnsupported{
    "EEG TX characteristic does not support notify/indicate.",
    "EEG TX characteristic이 notify/indicate를 지원하지 않습니다."};
inline constexpr LocalizedText kRxWriteUnsupported{
    "EEG RX characteristic does not support write.",
    "EEG RX characteristic이 write를 지원하지 않습니다."};

// The command channel and the protocol negotiation.
inline constexpr LocalizedText kNotReadyForConfiguration{
    "The EEG device is not ready for configuration.", "EEG 장비가 설정할 준비가 되지 않았습니다."};
// A device that has already answered in the negotiated protocol cannot be legacy firmware, so its
// silence is a failure and no reason to fall back.
inline constexpr LocalizedText kAnsweredBeforeNotice{
    "A device that already returned a Sermelique protocol response stopped answering the "
    "device-info probe. Legacy fallback is not allowed on this connection.",
    "이미 Sermelique 프로토콜 응답을 보낸 장비가 장비 정보 요청에 응답하지 않습니다. 이 연결에서는 "
    "레거시 모드로 전환할 수 없습니다."};
// A notice and not a refusal: a request for two channels is accepted, but the device goes on
// sending eight and the app narrows them down.
inline constexpr LocalizedText kLegacyNotice{
    "Legacy firmware did not answer the device-info probe. The requested mask affects display and "
    "analysis only; the firmware still transmits all eight channels.",
    "레거시 펌웨어가 장비 정보 요청에 응답하지 않았습니다. 요청한 채널 마스크는 표시와 분석에만 "
    "적용되며, 펌웨어는 계속 여덟 채널을 모두 전송합니다."};
// The refusing counterpart of kLegacyNotice: the selection is not accepted, and the sentence names
// the two ways out.
inline constexpr LocalizedText kLegacyMaskRefused{
    "This channel selection requires negotiated Sermelique EEG firmware. Update the firmware or "
    "select all eight channels.",
    "이 채널 선택에는 협상된 Sermelique EEG 펌웨어가 필요합니다. 펌웨어를 업데이트하거나 여덟 "
    "채널을 모두 선택해 주세요."};
// The slot takes the mask that the device acknowledged, not the one requested.
inline constexpr LocalizedText kDifferentMaskAcknowledged{
    "The EEG firmware acknowledged a different channel mask: {}.",
    "EEG 펌웨어가 다른 채널 마스크를 적용했습니다: {}."};
// The first slot is the mask and the second the reason. Both languages must keep this order,
// because fillText fills slots by position and not by name.
inline constexpr LocalizedText kMaskRejected{"The EEG firmware rejected channel mask {}: {}.",
                                             "EEG 펌웨어가 채널 마스크 {}를 거부했습니다: {}."};
inline constexpr LocalizedText kProfileIncompatible{
    "The EEG device profile is incompatible with this app version.",
    "EEG 장비 프로필이 이 앱 버전과 호환되지 않습니다."};

// Stream start and stop.
inline constexpr LocalizedText kStartRejected{"The EEG firmware rejected the start command: {}.",
                                              "EEG 펌웨어가 시작 명령을 거부했습니다: {}."};
// Has no slot and ends in a colon and a space, so the detail has to be appended. Passed to
// fillText as a value, the detail would be lost.
inline constexpr LocalizedText kStartCommandNotSent{"EEG start command could not be sent: ",
                                                    "EEG 시작 명령 전송 실패: "};
// Tells a missing answer apart from a command that could not be sent, since the device may have
// received this one.
inline constexpr LocalizedText kStartCommandTimedOut{"EEG start command response timed out.",
                                                     "EEG 시작 명령 응답 시간이 초과되었습니다."};
inline constexpr LocalizedText kStartCommandFailed{"Could not send the EEG start command.",
                                                   "EEG 시작 명령을 전송하지 못했습니다."};
// The device may still be streaming in this case, unlike after a confirmed stop.
inline constexpr LocalizedText kStopNotConfirmed{"The EEG device did not confirm the stream stop.",
                                                 "EEG 장비가 스트림 정지를 확인하지 않았습니다."};
inline constexpr LocalizedText kStopCommandFailed{"Could not send the EEG stop command.",
                                                  "EEG 정지 명령을 전송하지 못했습니다."};

// Measurement start.
inline constexpr LocalizedText kNotReadyToMeasure{
    "The EEG device is not ready to start measuring.",
    "EEG 장비가 측정을 시작할 준비가 되지 않았습니다."};
// Given by startMeasurement to a second caller with another configuration; one with an equal
// configuration joins the running start instead.
inline constexpr LocalizedText kOtherConfigurationStarting{
    "A different EEG channel configuration is already starting.",
    "다른 EEG 채널 구성으로 이미 측정을 시작하고 있습니다."};
// The fallback of startMeasurementInternal, used when the start failed its last check and no error
// message was set.
inline constexpr LocalizedText kStreamNotStreaming{"EEG stream did not reach the streaming state.",
                                                   "EEG 스트림이 수신 상태에 이르지 못했습니다."};

// Automatic recovery.
inline constexpr LocalizedText kReconnectAttemptFailed{"EEG reconnect attempt failed: ",
                                                       "EEG 재연결 시도 실패: "};
// Recovery ended because its attempts ran out; kRecoveryStopped is for ending it early, when an
// unfinished earlier operation stands in the way of another attempt.
inline constexpr LocalizedText kAttemptsExhausted{"Automatic reconnect attempts exhausted.",
                                                  "자동 재연결 시도 횟수를 모두 사용했습니다."};
inline constexpr LocalizedText kRecoveryStopped{
    "Automatic reconnect stopped: a previous BLE operation did not finish.",
    "이전 BLE 작업이 끝나지 않아 자동 재연결을 중단했습니다."};

// The sentence with each "{}" replaced by the next value; slots beyond the values stay empty.
inline std::string fillText(std::string_view sentence,
                            std::initializer_list<std::string_view> values) {
  // Builds the result in one pass and does not scan inserted values again, so a "{}" inside a
  // value stays as text. For example, "mask {}: {}." with "3" and "busy" becomes "mask 3: busy."
  std::string text;
  auto value = values.begin();
  for (std::size_t i = 0; i < sentence.size(); ++i) {
    // The comparison is cut off at the end of the sentence, so a lone "{" as the last character
    // does not match and is copied like any other.
    if (sentence.compare(i, 2, "{}") == 0) {
      // Values left over after the last slot are dropped without an error.
      if (value != values.end()) text += *value++;
      // Skips the closing brace; the loop's own step has the opening one.
      ++i;
    } else {
      // Copying byte by byte keeps Korean text whole, because in UTF-8 a brace byte cannot occur
      // inside a multi-byte character.
      text += sentence[i];
    }
  }
  return text;
}

}  // namespace sm::eeg_ble_texts

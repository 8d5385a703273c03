/*
 * Gives the EEG screens two lookups: a stage's label, read from a table by the stage's integer
 * value, and the contact state for a channel's quality, mapped case by case.
 */
#include "ui/kit/eeg_stage_label.h"

#include "ui/kit/view_l10n.h"

namespace sm {

QString eegBleStageLabel(EegBleStage stage, const AppL10n& l10n) {
  // Rows must stand in the order of EegBleStage, since the stage's value is the index. A row too
  // many fails to compile, but a missing one leaves an empty label at the end.
  static const LocalizedText labels[kEegBleStageCount] = {
      {"Waiting", "대기"},
      {"Scanning", "검색 중"},
      {"Connecting", "연결 중"},
      {"Checking services", "서비스 확인"},
      {"Subscribing", "구독 중"},
      {"Connected", "연결됨"},
      {"Starting stream", "수신 시작"},
      {"Streaming", "수신 중"},
      {"Stopping", "중지 중"},
      {"Disconnecting", "연결 해제 중"},
      {"Reconnecting", "다시 연결 중"},
      {"No data", "수신 없음"},
      {"Error", "오류"},
  };
  const auto index = static_cast<int>(stage);
  // Keeps a value outside the enum from reading past the table; it gets an empty string.
  if (index < 0 || index >= kEegBleStageCount) return {};
  return pickText(l10n, labels[index]);
}

SmContactState contactStateOf(const EegChannelQuality* quality) {
  if (quality == nullptr) return SmContactState::waiting;
  switch (estimateElectrodeContact(quality->status)) {
    case EegElectrodeContactEstimate::waiting:
      return SmContactState::waiting;
    case EegElectrodeContactEstimate::stable:
      return SmContactState::stable;
    case EegElectrodeContactEstimate::unstable:
      return SmContactState::unstable;
    case EegElectrodeContactEstimate::checkElectrode:
      return SmContactState::check;
  }
  // Reached only by an estimate that matches no case, which then reads as waiting.
  return SmContactState::waiting;
}

}  // namespace sm

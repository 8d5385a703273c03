/*
 * Turns a controller stage into one display text: labelOf picks an English and Korean pair, and
 * pickText chooses between the two by the localisation passed in.
 */
#include "ui/kit/eeg_ble_stage_label.h"

#include "ui/kit/view_l10n.h"

namespace sm {

namespace {
LocalizedText labelOf(EegBleStage stage) {
  // There is no default case, so a compiler with switch warnings on can point out a stage added to
  // the enum without a label.
  switch (stage) {
    case EegBleStage::idle:
      return {"Waiting", "대기"};
    case EegBleStage::scanning:
      return {"Scanning", "검색 중"};
    case EegBleStage::connecting:
      return {"Connecting", "연결 중"};
    case EegBleStage::discovering:
      return {"Checking services", "서비스 확인"};
    case EegBleStage::subscribing:
      return {"Subscribing", "구독 중"};
    case EegBleStage::ready:
      return {"Connected", "연결됨"};
    case EegBleStage::starting:
      return {"Starting stream", "수신 시작"};
    case EegBleStage::streaming:
      return {"Streaming", "수신 중"};
    case EegBleStage::stopping:
      return {"Stopping", "중지 중"};
    case EegBleStage::disconnecting:
      return {"Disconnecting", "연결 해제 중"};
    case EegBleStage::reconnecting:
      return {"Reconnecting", "다시 연결 중"};
    case EegBleStage::stalled:
      return {"No data", "수신 없음"};
    case EegBleStage::error:
      return {"Error", "오류"};
  }
  // Reached only by a value that matches no case; the label is then empty.
  return {"", ""};
}
}  // namespace

QString eegBleStageLabel(EegBleStage stage, const AppL10n& l10n) {
  return pickText(l10n, labelOf(stage));
}

}  // namespace sm

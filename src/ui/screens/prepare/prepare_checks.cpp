/*
 * Turns one snapshot of the screen's inputs into a fixed list of rows, with a state, a label and a
 * localized detail in each. buildPrepareChecks adds the rows in a set order: it decides device,
 * layout, session and storage itself and leaves contact, motion and battery to helpers. Nothing is
 * kept between calls, so a change shows only after the caller builds the list again. The two count
 * functions read the finished list, not the inputs.
 */
#include "ui/screens/prepare/prepare_checks.h"

#include <algorithm>

#include "ui/kit/eeg_ble_stage_label.h"
#include "ui/kit/eeg_session_bars.h"
#include "ui/kit/view_l10n.h"

namespace sm {

namespace {
const LocalizedText kConnect{"Connect device", "장비 연결"};
const LocalizedText kConnectionNeeded{"Connection needed", "연결 필요"};
const LocalizedText kLayout{"Channel layout", "채널 배치"};
const LocalizedText kLayoutNeeded{"Layout needed", "배치 필요"};
// Follows the assigned count directly, so the total of 8 is part of the text and is not computed:
// 6 gives "6 / 8 assigned · " and then the preset's name.
const LocalizedText kAssigned{" / 8 assigned · ", " / 8 배정 · "};
const LocalizedText kDefaultLayout{"Default 8 channels", "기본 8채널"};
const LocalizedText kSession{"Session info", "세션 정보"};
const LocalizedText kSessionNeeded{"Participant ID and age needed", "참가자 ID와 나이 필요"};
const LocalizedText kContact{"Electrode contact", "전극 접촉"};
const LocalizedText kPreviewOnMeasure{"Signal preview on the Measure tab",
                                      "측정 탭에서 신호 미리보기"};
const LocalizedText kGood{" good", " 정상"};
const LocalizedText kMotion{"Motion (IMU)", "움직임 (IMU)"};
const LocalizedText kNoImu{"No IMU", "IMU 없음"};
const LocalizedText kNoImuSensor{"No IMU sensor", "IMU 센서 없음"};
const LocalizedText kImuError{"IMU error · Restart device", "IMU 오류 · 장비 재시작"};
const LocalizedText kMotionDetected{"Motion detected", "움직임 감지"};
const LocalizedText kOk{"OK", "정상"};
const LocalizedText kBattery{"Battery", "배터리"};
const LocalizedText kNoValue{"No value", "값 없음"};
const LocalizedText kStorage{"Storage location", "저장 위치"};
const LocalizedText kChecking{"Checking", "확인 중"};
const LocalizedText kChecksPrefix{"Checks ", "확인 "};

QString trimmed(const std::string& text) {
  return fromUtf8View(text).trimmed();
}

// The outcomes are tested in order of precedence: no stream is pending, an unstable or check site
// is warn, all stable is done, and what remains has waiting sites, so it is pending again. With 6
// stable, 1 unstable and 1 waiting out of eight, the row is warn and reads "6 / 8 good · Check"
// with the unstable site's label.
PrepareCheck contactCheck(const PrepareCheckInputs& in, const AppL10n& l10n) {
  const QString label = pickText(l10n, kContact);
  // Returns before the contacts are read, so states left over in the inputs are not shown as good
  // while nothing streams.
  if (!in.streaming) return {SmCheckState::pending, label, pickText(l10n, kPreviewOnMeasure)};
  const auto n = static_cast<int>(in.contacts.size());
  const auto good =
      static_cast<int>(std::count_if(in.contacts.begin(), in.contacts.end(), [](const auto& c) {
        return c.second == SmContactState::stable;
      }));
  // Collected in the order of contacts, so the joined labels follow the layout. Waiting sites are
  // left out: they lower the good count but ask nothing of the user.
  QStringList attention;
  for (const auto& [site, state] : in.contacts)
    if (state == SmContactState::unstable || state == SmContactState::check)
      attention << fromUtf8View(site);
  const QString counts = QStringLiteral("%1 / %2").arg(good).arg(n) + pickText(l10n, kGood);
  if (!attention.isEmpty()) {
    const QString sites = attention.join(QStringLiteral(", "));
    return {SmCheckState::warn, label,
            l10n.isKorean() ? counts + QStringLiteral(" · ") + sites + QStringLiteral(" 확인 필요")
                            : counts + QStringLiteral(" · Check ") + sites};
  }
  if (good == n) return {SmCheckState::done, label, counts};
  return {
      SmCheckState::pending, label,
      counts + (l10n.isKorean() ? QStringLiteral(" · 분석 중") : QStringLiteral(" · Analyzing"))};
}

// The sensor's own state is decided before the stream is looked at, so a missing or failing IMU is
// reported even when nothing streams. Motion counts only once the IMU is ok and data is flowing.
PrepareCheck imuCheck(const PrepareCheckInputs& in, const AppL10n& l10n) {
  const QString label = pickText(l10n, kMotion);
  switch (eegImuStateOf(in.imu)) {
    case EegImuState::none:
      return {SmCheckState::pending, label, pickText(l10n, kNoImu)};
    case EegImuState::error:
      // Dereferencing imu here relies on eegImuStateOf answering error only when imu holds a
      // value; an empty one has to come back as none.
      return {SmCheckState::warn, label,
              pickText(l10n, in.imu->status == ImuSensorStatus::absent ? kNoImuSensor : kImuError)};
    case EegImuState::ok:
      break;
  }
  if (!in.streaming) return {SmCheckState::pending, label, pickText(l10n, kPreviewOnMeasure)};
  if (in.moving) return {SmCheckState::warn, label, pickText(l10n, kMotionDetected)};
  return {SmCheckState::done, label, pickText(l10n, kOk)};
}

PrepareCheck batteryCheck(const PrepareCheckInputs& in, const AppL10n& l10n) {
  const QString label = pickText(l10n, kBattery);
  const SmBatteryPresentation& battery = in.battery;
  // Without a reading the detail tells the two causes apart: a ready device that gave no value, or
  // no ready device at all. Both stay pending.
  if (battery.noReading)
    return {SmCheckState::pending, label,
            pickText(l10n, in.deviceReady ? kNoValue : kConnectionNeeded)};
  const QString detail = battery.valueText + QStringLiteral(" · ") + battery.label;
  // The level is judged by the tone of the presentation, not by a percentage here, so this row
  // agrees with the colour chosen for the battery.
  const bool low = battery.tone == SmTone::warn || battery.tone == SmTone::danger;
  return {low ? SmCheckState::warn : SmCheckState::done, label, detail};
}
}  // namespace

std::vector<PrepareCheck> buildPrepareChecks(const PrepareCheckInputs& in, const AppL10n& l10n) {
  std::vector<PrepareCheck> checks;
  // The blocks below add exactly one row apiece whichever branch they take, so the total is seven
  // and a row keeps its position from one build to the next.
  checks.reserve(7);

  if (in.deviceReady)
    checks.push_back(
        {SmCheckState::done, pickText(l10n, kConnect),
         fromUtf8View(in.deviceName) + QStringLiteral(" · ") + eegBleStageLabel(in.stage, l10n)});
  else
    checks.push_back(
        {SmCheckState::pending, pickText(l10n, kConnect), pickText(l10n, kConnectionNeeded)});

  if (in.assignedCount == 0)
    checks.push_back({SmCheckState::warn, pickText(l10n, kLayout), pickText(l10n, kLayoutNeeded)});
  else
    checks.push_back(
        {SmCheckState::done, pickText(l10n, kLayout),
         QString::number(in.assignedCount) + pickText(l10n, kAssigned) +
             (in.presetName ? fromUtf8View(*in.presetName) : pickText(l10n, kDefaultLayout))});

  // Trimmed before the test, so a field of spaces counts as empty and the row stays at warn. Both
  // texts must be filled for done.
  const QString participant = trimmed(in.participant);
  const QString age = trimmed(in.age);
  if (!participant.isEmpty() && !age.isEmpty())
    checks.push_back({SmCheckState::done, pickText(l10n, kSession),
                      l10n.isKorean()
                          ? participant + QStringLiteral(" · ") + age + QStringLiteral("세")
                          : participant + QStringLiteral(" · age ") + age});
  else
    checks.push_back(
        {SmCheckState::warn, pickText(l10n, kSession), pickText(l10n, kSessionNeeded)});

  checks.push_back(contactCheck(in, l10n));
  checks.push_back(imuCheck(in, l10n));
  checks.push_back(batteryCheck(in, l10n));

  if (in.recordingDirectory)
    checks.push_back({SmCheckState::done, pickText(l10n, kStorage),
                      fromUtf8View(in.recordingDirectory->string())});
  else
    checks.push_back({SmCheckState::pending, pickText(l10n, kStorage), pickText(l10n, kChecking)});
  return checks;
}

// Warn and pending are both left out, so five done, one warn and one pending count as 5.
int preparedCount(const std::vector<PrepareCheck>& checks) {
  return static_cast<int>(std::count_if(checks.begin(), checks.end(), [](const PrepareCheck& c) {
    return c.state == SmCheckState::done;
  }));
}

// The total is the size of the list, so it follows the rows that were built.
QString prepareChecksCountText(const std::vector<PrepareCheck>& checks, const AppL10n& l10n) {
  return pickText(l10n, kChecksPrefix) +
         QStringLiteral("%1 / %2").arg(preparedCount(checks)).arg(checks.size());
}

}  // namespace sm

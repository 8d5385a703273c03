/*
 * Builds a static reference page out of constant tables. The label and value rows sit in constexpr
 * arrays, kCards ties the arrays to their titles, and the constructor turns that table into a
 * column of cards in one loop, with methodCard making a card per entry. The language is chosen
 * through pickText while the widgets are built, and nothing here picks it again. Control leaves
 * through the back button's callback, which asks the page navigator first.
 */
#include "ui/screens/settings/eeg_analysis_method_screen.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <span>

#include "ui/kit/eeg_session_bars.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_header.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/settings/settings_fields.h"
#include "ui/shell/sm_app_shell.h"
#include "ui/shell/sm_page_route.h"

namespace sm {

namespace {

constexpr int kCardGap = 14;
constexpr int kFootnoteGap = 12;
constexpr int kRowGap = 8;
constexpr int kSideInset = 20;
constexpr int kBottomPadding = 24;

// Both members hold an English and a Korean text, in that order.
struct MethodRow {
  LocalizedText label;
  LocalizedText value;
};

// rows is a view and owns nothing. The arrays it points to are constants at namespace scope, so
// they outlive the cards built from them, and the span lets tables of different lengths share one
// type.
struct MethodCard {
  LocalizedText title;
  std::span<const MethodRow> rows;
};

constexpr MethodRow kInput[] = {
    {{"Signal", "신호"},
     {"μV values in the 0.5–100 Hz measurement band", "측정 대역 0.5–100 Hz의 μV 값"}},
    {{"Channels", "채널"},
     {"Active channels only · bad channels excluded", "활성 채널만 · 불량 채널은 제외"}},
    {{"Reference", "기준"},
     {"Device reference electrode as is (no re-referencing)",
      "장비 기준 전극 그대로 (재참조 없음)"}},
};

// The values are literals, kept in step by hand in both languages, and they have to agree with one
// another. 500 samples in 2 s means 250 a second; 2 s segments with 1 s overlap start at 0 to 6 s
// in the 8 s window, so seven segments are averaged. The five bands meet edge to edge from 0.5 to
// 45 Hz, the range kHeatmap names too.
constexpr MethodRow kWelch[] = {
    {{"Window", "창"}, {"Last 8 s · refreshed every second", "최근 8초 · 1초마다 갱신"}},
    {{"Segments", "구간"},
     {"2 s (500 samples) · 1 s overlap · periodic Hann",
      "2초 (500샘플) · 1초 겹침 · periodic Hann"}},
    {{"Pre-processing", "전처리"}, {"DC removed per segment", "구간마다 직류 성분 제거"}},
    {{"Spectrum", "스펙트럼"},
     {"One-sided · density scaling · segment average", "단측 · 밀도 스케일 · 구간 평균"}},
    {{"δ delta", "δ delta"}, {"0.5~4 Hz", "0.5~4 Hz"}},
    {{"θ theta", "θ theta"}, {"4~8 Hz", "4~8 Hz"}},
    {{"α alpha", "α alpha"}, {"8~13 Hz", "8~13 Hz"}},
    {{"β beta", "β beta"}, {"13~30 Hz", "13~30 Hz"}},
    {{"γ gamma", "γ gamma"}, {"30~45 Hz", "30~45 Hz"}},
    {{"Display", "표시"},
     {"Relative power % (of the five-band sum)", "상대 파워 % (다섯 밴드 합 대비)"}},
};

constexpr MethodRow kHeatmap[] = {
    {{"Value", "값"},
     {"The Welch spectrum above · dB re 1 μV²/Hz", "위 Welch 스펙트럼 · dB re 1 μV²/Hz"}},
    {{"Range", "범위"}, {"0.5~45 Hz", "0.5~45 Hz"}},
    {{"Colour", "색"},
     {"One spectrum per channel, stacked · no time axis",
      "채널별로 정렬한 한 장의 스펙트럼 · 시간축 없음"}},
};

constexpr MethodRow kTopography[] = {
    {{"Coordinates", "좌표"},
     {"MNE standard_1020 montage · azimuthal equidistant projection",
      "MNE standard_1020 몽타주 · 방위각 등거리 투영"}},
    {{"Interpolation", "보간"},
     {"Delaunay triangulation · piecewise linear", "Delaunay 삼각분할 · 조각별 선형"}},
    {{"Extrapolation", "외삽"},
     {"64 points on the head outline · mean of the 3 nearest electrodes",
      "머리 경계 64점 · 가까운 전극 3개 평균"}},
    {{"Grid", "격자"}, {"64 × 64 · inside the head circle only", "64 × 64 · 머리 원 안쪽만"}},
    {{"Minimum channels", "최소 채널"},
     {"4 (nothing is drawn below that)", "4개 (그 미만이면 그리지 않음)"}},
    {{"Default", "기본값"}, {"Relative power % of the selected band", "선택한 밴드의 상대 파워 %"}},
};

// 125 samples in 0.5 s is the same 250 a second as in kWelch. The mains limits are two steps on
// one scale: by these texts 1,500 μV at 50/60 Hz reads as weak and 2,000 μV as not attached.
constexpr MethodRow kQuality[] = {
    {{"Judgement", "판정"},
     {"Every second · software criteria · impedance is not measured",
      "1초마다 · 소프트웨어 기준 · 임피던스는 측정하지 않음"}},
    {{"Minimum samples", "최소 샘플"}, {"125 (0.5 s)", "125개 (0.5초)"}},
    {{"Latency", "지연"}, {"Waiting after 2 s without samples", "2초 이상 샘플이 없으면 대기"}},
    {{"Not attached", "부착 안됨"},
     {"Saturation · flat (0.5 μV or less) · DC at 90 % of full scale or more · drift 5,000 μV/s "
      "or more · 50/60 Hz 2,000 μV or more",
      "포화 · 평탄(0.5 μV 이하) · 직류가 풀스케일 90 % 이상 · 드리프트 5,000 μV/s 이상 · "
      "50/60 Hz 2,000 μV 이상"}},
    {{"Weak", "약함"},
     {"50/60 Hz 1,000 μV or more, or 4–45 Hz noise 40 μV or more",
      "50/60 Hz 1,000 μV 이상 또는 4–45 Hz 잡음 40 μV 이상"}},
    {{"Good", "정상"}, {"Neither of the above", "위 두 조건에 해당하지 않음"}},
};

// The end limit lies below the start limit, so a value hovering around the threshold doesn't end
// and restart an episode: with a threshold of 50 mg the text describes an end below 30 mg held for
// 300 ms.
constexpr MethodRow kMotion[] = {
    {{"Acceleration", "가속도"},
     {"|a − g| moving average · mg · threshold in Settings",
      "|a − g| 이동 평균 · mg · 기준값은 설정"}},
    {{"Angular velocity", "각속도"},
     {"|ω| moving average · °/s · threshold in Settings", "|ω| 이동 평균 · °/s · 기준값은 설정"}},
    {{"Moving average", "이동 평균"}, {"3 samples", "3샘플"}},
    {{"Start", "시작"},
     {"Above threshold for at least the minimum duration (Settings)",
      "기준 초과가 최소 지속 시간(설정) 이상"}},
    {{"End", "종료"}, {"Below 60 % of the threshold for 300 ms", "기준의 60 % 아래로 300 ms 유지"}},
    {{"Still", "안정"}, {"10 s without motion", "움직임 없이 10초"}},
};

// The page shows the cards in this order. A new group needs its array above and an entry here; the
// constructor's loop picks it up without further change.
constexpr MethodCard kCards[] = {
    {{"Input", "입력"}, kInput},
    {{"Band power (Welch)", "밴드 파워 (Welch)"}, kWelch},
    {{"PSD heatmap", "PSD 히트맵"}, kHeatmap},
    {{"Topography", "Topography"}, kTopography},
    {{"Signal quality (contact)", "신호 품질 (접촉 판정)"}, kQuality},
    {{"Motion detection (IMU)", "움직임 판정 (IMU)"}, kMotion},
};

constexpr LocalizedText kFootnote{
    "The same values are stored next to the recording in its .session.json (metadata.analysis · "
    "topography · signalQuality · motion).",
    "같은 값이 기록 파일 옆의 .session.json (metadata.analysis · topography · signalQuality · "
    "motion)에 저장됩니다."};
constexpr LocalizedText kSettings{"Settings", "설정"};
constexpr LocalizedText kTitle{"Analysis method", "분석 방법"};

SmCard* methodCard(const MethodCard& card, const AppL10n& l10n, QWidget* parent) {
  auto* body = new QWidget;
  auto* rows = new QVBoxLayout(body);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(kRowGap);
  for (const MethodRow& row : card.rows) {
    rows->addWidget(
        SettingsInfoRow::ofText(pickText(l10n, row.label), pickText(l10n, row.value), body));
  }
  return new SmCard(body, {.title = pickText(l10n, card.title)}, parent);
}

}  // namespace

EegAnalysisMethodScreen::EegAnalysisMethodScreen(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("eeg-analysis-method-screen"));
  const AppL10n& l10n = l10nOf(parent);
  // No step callback: only the back button leaves this page.
  auto* topBar = new EegTopBar({.onBack =
                                    [this] {
                                      // Looked up at the moment of the click. A page outside a
                                      // navigator, or with nothing below it to return to, stays
                                      // where it is.
                                      const PageNavigator* navigator = PageNavigator::of(this);
                                      if (navigator != nullptr && navigator->canPop())
                                        popSmPageRoute(this);
                                    },
                                .backLabel = pickText(l10n, kSettings),
                                .mode = EegSessionMode::settings},
                               this);
  auto* header =
      new SmHeader({.title = pickText(l10n, kTitle), .eyebrow = pickText(l10n, kSettings)});

  auto* frame = new QWidget;
  column_ = new QWidget(frame);
  column_->setObjectName(QStringLiteral("analysis-method-column"));
  auto* cards = new QVBoxLayout(column_);
  cards->setContentsMargins(0, 0, 0, kBottomPadding);
  cards->setSpacing(kCardGap);
  for (const MethodCard& card : kCards) cards->addWidget(methodCard(card, l10n, column_));
  // The layout already puts kCardGap between the last card and the footnote, so the spacer carries
  // just the difference: 12 - 14 = -2.
  cards->addSpacing(kFootnoteGap - kCardGap);
  auto* footnote = smWrappingLabel(pickText(l10n, kFootnote), SmText::caption, column_);
  footnote->setObjectName(QStringLiteral("analysis-method-footnote"));
  cards->addWidget(footnote);
  auto* frameLayout = new QHBoxLayout(frame);
  frameLayout->setContentsMargins(kSideInset, 0, kSideInset, 0);
  frameLayout->addStretch();
  // The column takes the available width until it reaches its maximum; the two stretches with
  // factor 0 then share what is left and keep it centred. In a 1000 px frame the insets leave 960,
  // the column gets 760 and either side 100.
  frameLayout->addWidget(column_, 1000);
  frameLayout->addStretch();
  column_->setMaximumWidth(kAnalysisMethodMaxWidth);
  scroll_ = settingsScrollArea(QStringLiteral("analysis-method-scroll"), frame);

  auto* shell = new SmAppShell({.topBar = topBar, .header = header, .body = scroll_}, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell);
}

}  // namespace sm

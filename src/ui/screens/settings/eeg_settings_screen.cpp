/*
 * Shows the settings as six cards and writes a changed field to the shared store at once, with no
 * save step. Data runs in a loop: a field's callback calls edit, the store applies the change, and
 * its listener calls refresh, which puts the stored values back into the widgets. The navigation,
 * the chips and the scroll position share selected_: a click selects and scrolls, and scrolling by
 * hand selects in turn. relayout moves the same widgets between a phone and a wide arrangement.
 * The cards must exist before relayout and refresh run, and asynchronous callbacks check alive_
 * before they touch the screen.
 */
#include "ui/screens/settings/eeg_settings_screen.h"

#include <QApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

#include "core/errors.h"
#include "features/eeg/recording/eeg_recording_folder.h"
#include "features/settings/sm_recording_directory.h"
#include "ui/kit/eeg_session_bars.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_header.h"
#include "ui/kit/sm_kbd.h"
#include "ui/kit/sm_messenger.h"
#include "ui/kit/sm_notice.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/settings/eeg_analysis_method_screen.h"
#include "ui/screens/settings/settings_confirm_dialog.h"
#include "ui/screens/settings/settings_fields.h"
#include "ui/screens/settings/settings_licenses_page.h"
#include "ui/shell/sm_app_shell.h"
#include "ui/shell/sm_page_route.h"

namespace sm {

namespace {

constexpr int kWideInset = 20;   // left and right insets of the body above phone width
constexpr int kPhoneInset = 16;  // the same at phone width
constexpr int kCardGap = 14;     // between cards, and between the cards of a pair
constexpr int kNavGap = 18;      // between the section navigation and the content
constexpr int kNavItemGap = 2;
constexpr int kChipGap = 8;
constexpr int kChipRowScrollRoom = 8;  // below the chips, for the row's scroll bar
constexpr int kBodyGap = 12;           // between the parts of a card's body
constexpr int kFieldGap = 12;          // between fields in a row
constexpr int kMarkerRowGap = 8;
constexpr int kChoiceWidth = 220;  // the mains notch choice
constexpr int kBottomPadding = 24;
constexpr Micros kScrollTickInterval = std::chrono::milliseconds(16);
constexpr int kMarkerMaxLength = static_cast<int>(SmSettingsLimits::kQuickMarkerLabelMaxUtf16);
constexpr std::size_t kMaxQuickMarkers = SmSettingsLimits::kQuickMarkerLabelCount;

// The order of the navigation items and the chips, and the tie-break in syncSelectedSection
// between cards at the same height. The per-section arrays are indexed through indexOf, not by a
// position in this list.
constexpr std::array<EegSettingsSection, kEegSettingsSectionCount> kSections = {
    EegSettingsSection::storage, EegSettingsSection::motion,  EegSettingsSection::display,
    EegSettingsSection::battery, EegSettingsSection::markers, EegSettingsSection::about};

// Shown in the About hint, in the app row of the About card and on the licences page.
constexpr const char* kAppVersion = "2.1.0+10";

namespace texts {
constexpr LocalizedText eyebrow{"EEG", "EEG"};
constexpr LocalizedText title{"Settings", "설정"};
constexpr LocalizedText fileNoticeTitle{"Settings file", "설정 파일"};
constexpr LocalizedText fileNoticeMessage{"Could not read or write. ", "읽거나 쓰지 못했습니다. "};
constexpr LocalizedText storage{"Storage", "저장"};
constexpr LocalizedText motionSection{"Motion detection", "움직임 판정"};
constexpr LocalizedText display{"Display", "표시"};
constexpr LocalizedText battery{"Battery warnings", "배터리 경고"};
constexpr LocalizedText markers{"Quick markers", "빠른 마커"};
constexpr LocalizedText about{"About", "정보"};
constexpr LocalizedText markerCount{"", "개"};
constexpr LocalizedText csvSchema{"CSV schema 10", "CSV 스키마 10"};
constexpr LocalizedText mainsNotch{"Mains notch filter", "전원 노치 필터"};
constexpr LocalizedText off{"Off", "끔"};
constexpr LocalizedText recordingFolder{"Recording folder", "기록 폴더"};
constexpr LocalizedText checking{"Checking", "확인 중"};
constexpr LocalizedText openFolder{"Open folder", "폴더 열기"};
constexpr LocalizedText opening{"Opening…", "여는 중…"};
constexpr LocalizedText openFailed{"Could not open the folder. ", "폴더를 열지 못했습니다. "};
constexpr LocalizedText motionCard{"Motion detection (IMU)", "움직임 판정 (IMU)"};
constexpr LocalizedText accel{"Accel threshold", "가속도 기준"};
constexpr LocalizedText gyro{"Gyro threshold", "각속도 기준"};
constexpr LocalizedText minDuration{"Min duration", "최소 지속"};
constexpr LocalizedText autoMarkers{"Auto markers for motion", "움직임 구간 자동 마커"};
constexpr LocalizedText autoMarkersCaption{"CSV markers MOTION_START · MOTION_END",
                                           "CSV 마커 MOTION_START · MOTION_END"};
constexpr LocalizedText axesDefault{"Show IMU lane as x·y·z axes", "IMU 레인 x·y·z 축 표시"};
constexpr LocalizedText windowSeconds{"Default time range", "기본 시간 범위"};
constexpr LocalizedText halfRange{"Default waveform range", "기본 파형 범위"};
constexpr LocalizedText orLess{"% or less", "% 이하"};
constexpr LocalizedText warn{"Warning", "주의"};
constexpr LocalizedText stop{"Stop recommended", "기록 종료 권장"};
constexpr LocalizedText add{"Add", "추가"};
constexpr LocalizedText none{"None", "없음"};
constexpr LocalizedText markerEmpty{"Enter a name or delete the marker",
                                    "이름을 입력하거나 삭제하세요"};
constexpr LocalizedText remove{"Delete", "삭제"};
constexpr LocalizedText newMarker{"Marker ", "마커 "};
constexpr LocalizedText app{"App", "앱"};
constexpr LocalizedText format{"Recording format", "기록 형식"};
constexpr LocalizedText formatValue{"CSV schema 10 · EEG · IMU · markers · battery",
                                    "CSV 스키마 10 · EEG · IMU · 마커 · 배터리"};
constexpr LocalizedText method{"Analysis method", "분석 방법"};
constexpr LocalizedText details{"Details", "자세히 보기"};
constexpr LocalizedText licenses{"Licenses", "라이선스"};
constexpr LocalizedText viewLicenses{"View open-source licenses", "오픈소스 라이선스 보기"};
constexpr LocalizedText reset{"Reset", "초기화"};
constexpr LocalizedText resetButton{"Reset to defaults", "기본값으로 되돌리기"};
constexpr LocalizedText resetTitle{"Reset to defaults?", "기본값으로 되돌릴까요?"};
constexpr LocalizedText resetText{
    "All settings return to their defaults. Saved recordings are kept.",
    "모든 설정이 기본값으로 돌아갑니다. 저장된 기록은 유지됩니다."};
constexpr LocalizedText cancel{"Cancel", "취소"};
constexpr LocalizedText resetConfirm{"Reset", "되돌리기"};
}  // namespace texts

// Index into cards_, navItems_ and chips_. It relies on the enumerators running from 0 without
// gaps; a value beyond them would index past the arrays.
std::size_t indexOf(EegSettingsSection section) {
  return static_cast<std::size_t>(section);
}

QString pathText(const std::optional<std::filesystem::path>& path, const AppL10n& l10n) {
  if (!path) return pickText(l10n, texts::checking);
  return breakablePath(QString::fromStdString(path->string()));
}

QLabel* monoPathLabel(const QString& key, QWidget* parent) {
  auto* label = smWrappingLabel(QString(), SmText::mono, parent);
  label->setObjectName(key);
  return label;
}

// A card body: a column of parts with the body gap between them.
QVBoxLayout* bodyColumn(QWidget* body) {
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kBodyGap);
  return column;
}

QHBoxLayout* fieldRow() {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kFieldGap);
  return row;
}

// The fields report doubles while several settings are whole numbers. lround goes to the nearest
// integer, with halves away from zero, so 249.5 becomes 250 where a bare cast would cut it to 249.
int roundedInt(double value) {
  return static_cast<int>(std::lround(value));
}

// Resolves the folder the settings name (creating it when missing) and has it shown.
Future<void> openSettingsFolder(SmSettings settings) {
  // settings is a by-value parameter, so the copy lives in the coroutine's frame and stays valid
  // across both waits, even if the store changes or the screen closes meanwhile.
  Future<std::filesystem::path> resolving = resolveRecordingDirectory(settings);
  const std::filesystem::path folder = co_await resolving;
  Future<void> opening = openEegRecordingDirectory(folder);
  co_await opening;
}

}  // namespace

// These names go into object names such as settings-nav-storage, settings-chip-storage and
// settings-card-storage, so they stay untranslated and a change here changes what a lookup by name
// finds.
const char* eegSettingsSectionName(EegSettingsSection section) {
  switch (section) {
    case EegSettingsSection::storage:
      return "storage";
    case EegSettingsSection::motion:
      return "motion";
    case EegSettingsSection::display:
      return "display";
    case EegSettingsSection::battery:
      return "battery";
    case EegSettingsSection::markers:
      return "markers";
    case EegSettingsSection::about:
      return "about";
  }
  return "";
}

QString eegSettingsSectionLabel(EegSettingsSection section, const AppL10n& l10n) {
  switch (section) {
    case EegSettingsSection::storage:
      return pickText(l10n, texts::storage);
    case EegSettingsSection::motion:
      return pickText(l10n, texts::motionSection);
    case EegSettingsSection::display:
      return pickText(l10n, texts::display);
    case EegSettingsSection::battery:
      return pickText(l10n, texts::battery);
    case EegSettingsSection::markers:
      return pickText(l10n, texts::markers);
    case EegSettingsSection::about:
      return pickText(l10n, texts::about);
  }
  return {};
}

// The short text given to a section's navigation item. It depends on the settings passed in, so
// refresh asks for it again. An acceleration threshold of 62.4 reads "62 mg", and battery limits
// of 20 and 10 read "20 · 10 %".
QString eegSettingsSectionHint(EegSettingsSection section, const SmSettings& settings,
                               const AppL10n& l10n) {
  switch (section) {
    case EegSettingsSection::storage:
      return QStringLiteral("EEG");
    case EegSettingsSection::motion:
      return QString::number(std::lround(settings.motionAccelThresholdMilliG)) +
             QStringLiteral(" mg");
    case EegSettingsSection::display:
      return QString::number(settings.displayWindowSeconds) + QStringLiteral(" s");
    case EegSettingsSection::battery:
      return QString::number(settings.batteryWarnPercent) + QStringLiteral(" · ") +
             QString::number(settings.batteryStopPercent) + QStringLiteral(" %");
    case EegSettingsSection::markers:
      return QString::number(settings.quickMarkerLabels.size()) +
             pickText(l10n, texts::markerCount);
    case EegSettingsSection::about:
      return QString::fromLatin1(kAppVersion);
  }
  return {};
}

// Builds in a fixed order: the containers, the navigation and chips, the cards, then the
// arrangement and the values. relayout and refresh dereference widgets made before them, so they
// come after buildCards, and the scroll and store connections follow once there is something for
// their callbacks to work on. store must not be null, as its value is read right here.
EegSettingsScreen::EegSettingsScreen(std::shared_ptr<SmSettingsStore> store, QWidget* parent)
    : QWidget(parent), store_(std::move(store)), l10n_(l10nOf(parent)) {
  setObjectName(QStringLiteral("eeg-settings-screen"));
  const AppL10n& l10n = l10n_;

  // Choosing another step closes this page with that step; the opener switches to it.
  const auto chooseStep = [this](EegSessionMode mode) {
    if (mode == EegSessionMode::settings) return;
    const PageNavigator* navigator = PageNavigator::of(this);
    if (navigator != nullptr && navigator->canPop()) popSmPageRoute(this, mode);
  };
  // Made inside the page: a bar without a parent would show itself as a window of its own.
  auto* topBar =
      new EegTopBar({.mode = EegSessionMode::settings, .onModeSelected = chooseStep}, this);
  auto* bottomBar =
      new EegBottomBar({.mode = EegSessionMode::settings, .onModeSelected = chooseStep}, this);
  auto* header = new SmHeader(
      {.title = pickText(l10n, texts::title), .eyebrow = pickText(l10n, texts::eyebrow)});

  body_ = new QWidget;
  body_->setObjectName(QStringLiteral("settings-body"));
  content_ = new QWidget;
  content_->setObjectName(QStringLiteral("settings-content"));
  scroll_ = settingsScrollArea(QStringLiteral("settings-scroll"), content_);
  // scroll_, navColumn_ and chipRow_ are children of body_ itself, so relayout can delete and
  // rebuild the layout around them without losing them.
  scroll_->setParent(body_);
  contentLayout_ = new QVBoxLayout(content_);
  contentLayout_->setContentsMargins(0, 0, 0, kBottomPadding);
  contentLayout_->setSpacing(kCardGap);

  navColumn_ = new QWidget(body_);
  navColumn_->setObjectName(QStringLiteral("settings-nav"));
  auto* navLayout = new QVBoxLayout(navColumn_);
  navLayout->setContentsMargins(0, 0, 0, 0);
  navLayout->setSpacing(kNavItemGap);
  auto* chips = new QWidget;
  chips->setObjectName(QStringLiteral("settings-chip-row"));
  auto* chipLayout = new QHBoxLayout(chips);
  chipLayout->setContentsMargins(0, 0, 0, 0);
  chipLayout->setSpacing(kChipGap);
  const SmSettings& settings = store_->value();
  // A section gets both a navigation item and a chip, and relayout shows one kind at a time. The
  // callbacks capture the section by value, since the loop variable is gone by the time of a
  // click.
  for (EegSettingsSection section : kSections) {
    const QString name = QString::fromLatin1(eegSettingsSectionName(section));
    auto* item = new SettingsSectionNavItem(
        eegSettingsSectionLabel(section, l10n), eegSettingsSectionHint(section, settings, l10n),
        section == selected_, [this, section] { showSection(section); }, navColumn_);
    item->setObjectName(QStringLiteral("settings-nav-") + name);
    navLayout->addWidget(item);
    navItems_[indexOf(section)] = item;
    auto* chip = new SmButton(
        {.label = eegSettingsSectionLabel(section, l10n),
         .onPressed = [this, section] { showSection(section); },
         .variant = section == selected_ ? SmButtonVariant::primary : SmButtonVariant::secondary,
         .size = SmButtonSize::compact},
        chips);
    chip->setObjectName(QStringLiteral("settings-chip-") + name);
    chipLayout->addWidget(chip);
    chips_[indexOf(section)] = chip;
  }
  navLayout->addStretch();
  chipLayout->addStretch();
  chipRow_ = settingsScrollArea(QStringLiteral("settings-chips"), chips, Qt::Horizontal);
  chipRow_->setParent(body_);
  // The chips' own height plus room for the horizontal scroll bar, so the bar doesn't cover them:
  // chips 32 px high give a row of 40.
  chipRow_->setFixedHeight(chips->sizeHint().height() + kChipRowScrollRoom);

  buildCards();

  auto* shell = new SmAppShell(
      {.topBar = topBar, .header = header, .body = body_, .bottomBar = bottomBar}, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shell);

  widthWatcher_ = new SmWidthWatcher(this, [this](SmWidthClass) { relayout(); });
  relayout();
  refresh();

  connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this,
          [this] { syncSelectedSection(); });
  storeChanges_ = store_->listen([this] { refresh(); });
  // Comes last because its callbacks call refresh, which needs the cards and their fields in
  // place.
  resolvePaths();
}

// The order matters: a commit set off by the lost focus calls edit, which needs store_. Members
// are destroyed after this body, and the child widgets later still, in QWidget's destructor, when
// store_ no longer exists.
EegSettingsScreen::~EegSettingsScreen() {
  // A field being edited ends its entry now, while the screen can still save it, rather than
  // when the widgets below are torn down.
  if (QWidget* focused = QApplication::focusWidget(); focused != nullptr && isAncestorOf(focused))
    focused->clearFocus();
  *alive_ = false;
  scrollTick_.cancel();
}

SmCard* EegSettingsScreen::cardOf(EegSettingsSection section) const {
  return cards_[indexOf(section)];
}

// The cards are made as children of content_ without a place in its layout; relayout puts them
// there. The cast in keep relies on the builders returning an SmCard behind the QWidget pointer,
// as the six here do.
void EegSettingsScreen::buildCards() {
  const auto keep = [this](EegSettingsSection section, QWidget* card) {
    cards_[indexOf(section)] = static_cast<SmCard*>(card);
    card->setObjectName(QStringLiteral("settings-card-") +
                        QString::fromLatin1(eegSettingsSectionName(section)));
  };
  keep(EegSettingsSection::storage, buildStorageCard());
  keep(EegSettingsSection::motion, buildMotionCard());
  keep(EegSettingsSection::display, buildDisplayCard());
  keep(EegSettingsSection::battery, buildBatteryCard());
  keep(EegSettingsSection::markers, buildMarkersCard());
  keep(EegSettingsSection::about, buildAboutCard());
}

// Hands the store a function instead of a finished settings object, so the change is laid over
// whatever is current when the function runs. A call such as edit({.mainsNotchHz = 50}) names one
// member and leaves the others to the store's current value. changes is captured by copy, because
// the caller's temporary is gone once this returns.
void EegSettingsScreen::edit(const SmSettings::Changes& changes) {
  (void)store_->edit([changes](const SmSettings& current) { return current.copyWith(changes); });
}

// The notch choice uses 0 as its value for off; 50 and 60 are the frequencies themselves. The
// folder label starts empty and is filled by refresh, and setOpeningFolder swaps the link's text
// and action, which is why both are kept as members.
QWidget* EegSettingsScreen::buildStorageCard() {
  const AppL10n& l10n = l10n_;
  const SmSettings& settings = store_->value();
  auto* body = new QWidget;
  auto* column = bodyColumn(body);
  notch_ = new SettingsChoiceField(
      QStringLiteral("settings-mains-notch"), pickText(l10n, texts::mainsNotch),
      settings.mainsNotchHz,
      {{0, pickText(l10n, texts::off)},
       {50, QStringLiteral("50 Hz")},
       {60, QStringLiteral("60 Hz")}},
      [this](double hz) { edit({.mainsNotchHz = roundedInt(hz)}); }, body);
  notch_->setFixedWidth(kChoiceWidth);
  column->addWidget(notch_);
  auto* folder = new QVBoxLayout;
  folder->setSpacing(4);
  folder->addWidget(new SmTextLine(pickText(l10n, texts::recordingFolder), SmText::caption, body));
  recordingDirectory_ = monoPathLabel(QStringLiteral("settings-recording-directory"), body);
  folder->addWidget(recordingDirectory_);
  column->addLayout(folder);
  openFolder_ = new SmLink(
      pickText(l10n, texts::openFolder), [this] { openDirectory(); }, body);
  openFolder_->setObjectName(QStringLiteral("settings-open-folder"));
  column->addWidget(openFolder_, 0, Qt::AlignLeft);
  return new SmCard(
      body, {.title = pickText(l10n, texts::storage), .caption = pickText(l10n, texts::csvSchema)},
      content_);
}

// The two thresholds are stored as the fields report them, while the minimum duration is rounded
// to whole milliseconds: 120.6 becomes 121. refresh passes the same limits to these fields again,
// so a changed limit has to be changed in both places.
QWidget* EegSettingsScreen::buildMotionCard() {
  const AppL10n& l10n = l10n_;
  const SmSettings& s = store_->value();
  auto* body = new QWidget;
  auto* column = bodyColumn(body);
  auto* row = fieldRow();
  using L = SmSettingsLimits;
  accel_ = new SettingsNumberField(
      {QStringLiteral("settings-accel-threshold"), pickText(l10n, texts::accel),
       QStringLiteral("mg"), s.motionAccelThresholdMilliG, L::kAccelMinMilliG, L::kAccelMaxMilliG,
       [this](double v) { edit({.motionAccelThresholdMilliG = v}); }},
      l10n, body);
  gyro_ = new SettingsNumberField(
      {QStringLiteral("settings-gyro-threshold"), pickText(l10n, texts::gyro),
       QStringLiteral("°/s"), s.motionGyroThresholdDps, L::kGyroMinDps, L::kGyroMaxDps,
       [this](double v) { edit({.motionGyroThresholdDps = v}); }},
      l10n, body);
  minDuration_ = new SettingsNumberField(
      {QStringLiteral("settings-min-duration"), pickText(l10n, texts::minDuration),
       QStringLiteral("ms"), static_cast<double>(s.motionMinimumDurationMs),
       L::kMinimumDurationMinMs, L::kMinimumDurationMaxMs,
       [this](double v) { edit({.motionMinimumDurationMs = roundedInt(v)}); }},
      l10n, body);
  for (QWidget* field : {static_cast<QWidget*>(accel_), static_cast<QWidget*>(gyro_),
                         static_cast<QWidget*>(minDuration_)})
    row->addWidget(field, 1);
  column->addLayout(row);
  auto* markers = new QVBoxLayout;
  markers->setSpacing(2);
  autoMarkers_ = new SettingsCheckRow(
      QStringLiteral("settings-auto-markers"), pickText(l10n, texts::autoMarkers),
      s.motionAutoMarkers, [this](bool v) { edit({.motionAutoMarkers = v}); }, body);
  markers->addWidget(autoMarkers_);
  auto* caption = smWrappingLabel(pickText(l10n, texts::autoMarkersCaption), SmText::caption, body);
  caption->setContentsMargins(30, 0, 0, 0);
  markers->addWidget(caption);
  column->addLayout(markers);
  axesDefault_ = new SettingsCheckRow(
      QStringLiteral("settings-axes-default"), pickText(l10n, texts::axesDefault),
      s.imuAxesLaneDefault, [this](bool v) { edit({.imuAxesLaneDefault = v}); }, body);
  column->addWidget(axesDefault_);
  return new SmCard(body, {.title = pickText(l10n, texts::motionCard)}, content_);
}

// Both fields report the chosen number as a double. The time range is stored in whole seconds and
// goes through roundedInt; the waveform range is stored as it comes. It is a half range: 100
// stands for -100 to +100 μV.
QWidget* EegSettingsScreen::buildDisplayCard() {
  const AppL10n& l10n = l10n_;
  const SmSettings& s = store_->value();
  auto* body = new QWidget;
  auto* column = bodyColumn(body);
  auto* row = fieldRow();
  windowSeconds_ = new SettingsChoiceField(
      QStringLiteral("settings-window-seconds"), pickText(l10n, texts::windowSeconds),
      s.displayWindowSeconds,
      {{5, QStringLiteral("5 s")}, {10, QStringLiteral("10 s")}, {20, QStringLiteral("20 s")}},
      [this](double v) { edit({.displayWindowSeconds = roundedInt(v)}); }, body);
  halfRange_ = new SettingsChoiceField(
      QStringLiteral("settings-half-range"), pickText(l10n, texts::halfRange),
      s.displayHalfRangeMicrovolts,
      {{50, QStringLiteral("±50 μV")},
       {100, QStringLiteral("±100 μV")},
       {200, QStringLiteral("±200 μV")},
       {500, QStringLiteral("±500 μV")}},
      [this](double v) { edit({.displayHalfRangeMicrovolts = v}); }, body);
  row->addWidget(windowSeconds_, 1);
  row->addWidget(halfRange_, 1);
  column->addLayout(row);
  return new SmCard(body, {.title = pickText(l10n, texts::display)}, content_);
}

// The stop limit is tied to the warning: its upper bound is one percent below it, so a warning at
// 20 gives the stop field a maximum of 19. The bound moves with the warning, and refresh passes
// the new one on: after a change to 15 it is 14.
QWidget* EegSettingsScreen::buildBatteryCard() {
  const AppL10n& l10n = l10n_;
  const SmSettings& s = store_->value();
  auto* body = new QWidget;
  auto* column = bodyColumn(body);
  auto* row = fieldRow();
  using L = SmSettingsLimits;
  batteryWarn_ = new SettingsNumberField(
      {QStringLiteral("settings-battery-warn"), pickText(l10n, texts::warn),
       pickText(l10n, texts::orLess), static_cast<double>(s.batteryWarnPercent), L::kBatteryWarnMin,
       L::kBatteryWarnMax, [this](double v) { edit({.batteryWarnPercent = roundedInt(v)}); }},
      l10n, body);
  batteryStop_ = new SettingsNumberField(
      {QStringLiteral("settings-battery-stop"), pickText(l10n, texts::stop),
       pickText(l10n, texts::orLess), static_cast<double>(s.batteryStopPercent), L::kBatteryStopMin,
       static_cast<double>(s.batteryWarnPercent - 1),
       [this](double v) { edit({.batteryStopPercent = roundedInt(v)}); }},
      l10n, body);
  row->addWidget(batteryWarn_, 1);
  row->addWidget(batteryStop_, 1);
  column->addLayout(row);
  return new SmCard(body, {.title = pickText(l10n, texts::battery)}, content_);
}

// Makes just the frame. The rows and the button's action depend on the current labels, so
// refreshMarkers supplies both; until its first call the button has no action.
QWidget* EegSettingsScreen::buildMarkersCard() {
  const AppL10n& l10n = l10n_;
  addMarker_ = new SmButton({.label = pickText(l10n, texts::add),
                             .onPressed = {},
                             .variant = SmButtonVariant::secondary,
                             .size = SmButtonSize::compact});
  addMarker_->setObjectName(QStringLiteral("settings-add-marker"));
  markerList_ = new QWidget;
  markerLayout_ = new QVBoxLayout(markerList_);
  markerLayout_->setContentsMargins(0, 0, 0, 0);
  markerLayout_->setSpacing(kMarkerRowGap);
  return new SmCard(markerList_, {.title = pickText(l10n, texts::markers), .trailing = addMarker_},
                    content_);
}

QWidget* EegSettingsScreen::buildAboutCard() {
  const AppL10n& l10n = l10n_;
  auto* body = new QWidget;
  auto* column = bodyColumn(body);
  column->setSpacing(10);
  column->addWidget(SettingsInfoRow::ofText(pickText(l10n, texts::app),
                                            QStringLiteral("Sermelique ") +
                                                QString::fromLatin1(kAppVersion) +
                                                QStringLiteral(" · Windows"),
                                            body));
  column->addWidget(SettingsInfoRow::ofText(pickText(l10n, texts::format),
                                            pickText(l10n, texts::formatValue), body));
  auto* details = new SmLink(pickText(l10n, texts::details), [this] { pushAnalysisMethod(); });
  details->setObjectName(QStringLiteral("settings-analysis-method"));
  column->addWidget(new SettingsInfoRow(pickText(l10n, texts::method), details, body));
  // Made without a parent and passed to the row below; the member lets refresh set the path once
  // it is known.
  settingsFile_ = monoPathLabel(QStringLiteral("settings-file-path"), nullptr);
  column->addWidget(
      new SettingsInfoRow(pickText(l10n, texts::fileNoticeTitle), settingsFile_, body));
  auto* licenses = new SmLink(pickText(l10n, texts::viewLicenses), [this] { pushLicenses(); });
  licenses->setObjectName(QStringLiteral("settings-licenses"));
  column->addWidget(new SettingsInfoRow(pickText(l10n, texts::licenses), licenses, body));
  auto* reset = new SmButton({.label = pickText(l10n, texts::resetButton),
                              .onPressed = [this] { confirmReset(); },
                              .variant = SmButtonVariant::secondary,
                              .size = SmButtonSize::compact});
  reset->setObjectName(QStringLiteral("settings-reset-button"));
  column->addWidget(new SettingsInfoRow(pickText(l10n, texts::reset), reset, body));
  return new SmCard(body, {.title = pickText(l10n, texts::about)}, content_);
}

// Runs at construction and when the width class changes. The navigation width is set first,
// because tablet and desktop differ in that alone; the rebuild below is needed just when the
// screen crosses between phone and wide.
void EegSettingsScreen::relayout() {
  const bool phone = smIsPhoneWidth(this);
  navColumn_->setFixedWidth(smIsTabletWidth(this) ? kSettingsNavWidthTablet
                                                  : kSettingsNavWidthDesktop);
  if (laidOutPhone_ == phone) return;
  laidOutPhone_ = phone;

  // A widget accepts a new layout only when it has none. Deleting a layout leaves its widgets
  // alive as children of body_, ready for the next one; on the first run layout() is null and the
  // delete does nothing.
  delete body_->layout();
  if (phone) {
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(kPhoneInset, 0, kPhoneInset, 0);
    column->setSpacing(kChipGap);
    column->addWidget(chipRow_);
    column->addWidget(scroll_, 1);
    navColumn_->hide();
    chipRow_->show();
  } else {
    auto* row = new QHBoxLayout(body_);
    row->setContentsMargins(kWideInset, 0, kWideInset, 0);
    row->setSpacing(kNavGap);
    row->addWidget(navColumn_, 0);
    row->addWidget(scroll_, 1);
    chipRow_->hide();
    navColumn_->show();
  }

  while (QLayoutItem* item = contentLayout_->takeAt(0)) delete item;
  // The loop above frees the layout items, among them the row layouts of the pairs, but not the
  // cards or the notice, which are children of content_. The notice goes in first to stay on top,
  // the place refreshNotice gives it too.
  if (notice_ != nullptr) contentLayout_->addWidget(notice_);
  if (phone) {
    for (SmCard* card : cards_) {
      // Maximum keeps a card from growing past its size hint, as no neighbour asks for an equal
      // height here. Both arrangements set the policy, since the cards carry it over from the
      // other one.
      card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
      contentLayout_->addWidget(card);
    }
  } else {
    // Takes the cards two at a time: 0 and 1, 2 and 3, 4 and 5. The loop reads cards_[i + 1]
    // without a check, so the number of sections has to stay even.
    for (std::size_t i = 0; i < cards_.size(); i += 2) {
      auto* pair = new QHBoxLayout;
      pair->setSpacing(kCardGap);
      for (SmCard* card : {cards_[i], cards_[i + 1]}) {
        // Both cards of a pair take the height of the taller one.
        card->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        pair->addWidget(card, 1);
      }
      contentLayout_->addLayout(pair);
    }
  }
  contentLayout_->addStretch();
}

// Brings the page in line with the store. It also runs when a path has been resolved, so it has to
// be repeatable: fields are updated in place, and refreshNotice and refreshMarkers rebuild their
// widgets only when something about them differs.
void EegSettingsScreen::refresh() {
  const SmSettings& s = store_->value();
  refreshNotice();
  for (EegSettingsSection section : kSections)
    navItems_[indexOf(section)]->setHint(eegSettingsSectionHint(section, s, l10n_));
  notch_->setValue(s.mainsNotchHz);
  recordingDirectory_->setText(pathText(defaultRecordingDirectory_, l10n_));
  settingsFile_->setText(pathText(settingsFilePath_, l10n_));
  using L = SmSettingsLimits;
  accel_->setValue(s.motionAccelThresholdMilliG, L::kAccelMinMilliG, L::kAccelMaxMilliG);
  gyro_->setValue(s.motionGyroThresholdDps, L::kGyroMinDps, L::kGyroMaxDps);
  minDuration_->setValue(s.motionMinimumDurationMs, L::kMinimumDurationMinMs,
                         L::kMinimumDurationMaxMs);
  autoMarkers_->setValue(s.motionAutoMarkers);
  axesDefault_->setValue(s.imuAxesLaneDefault);
  windowSeconds_->setValue(s.displayWindowSeconds);
  halfRange_->setValue(s.displayHalfRangeMicrovolts);
  batteryWarn_->setValue(s.batteryWarnPercent, L::kBatteryWarnMin, L::kBatteryWarnMax);
  batteryStop_->setValue(s.batteryStopPercent, L::kBatteryStopMin, s.batteryWarnPercent - 1);
  refreshMarkers();
}

void EegSettingsScreen::refreshNotice() {
  const std::optional<std::string> error = store_->lastErrorText();
  // The same error as before, or still none: an ordinary edit then leaves the notice alone.
  if (error == noticeText_ && (notice_ != nullptr) == error.has_value()) return;
  noticeText_ = error;
  if (notice_ != nullptr) {
    // Hidden at once and destroyed when control is back in the event loop. The pointer is cleared
    // right away, since relayout would otherwise put a dying notice back into the layout.
    notice_->hide();
    notice_->deleteLater();
    notice_ = nullptr;
  }
  if (error) {
    notice_ = new SmNotice(
        {.title = pickText(l10n_, texts::fileNoticeTitle),
         .message = pickText(l10n_, texts::fileNoticeMessage) + QString::fromStdString(*error),
         .tone = SmTone::danger},
        content_);
    notice_->setObjectName(QStringLiteral("settings-file-notice"));
    contentLayout_->insertWidget(0, notice_);
    notice_->show();
  }
}

// Brings the marker rows in line with the stored labels. With an unchanged number of rows the
// fields stay and get new texts; otherwise the rows are built anew, because their callbacks, names
// and key numbers depend on the position.
void EegSettingsScreen::refreshMarkers() {
  std::vector<std::string> shown = store_->value().quickMarkerLabelsFor(l10n_);
  // At the limit the button gets an empty action. The labels are read and their number checked
  // again at the press, as the store can have changed since this refresh.
  addMarker_->setOnPressed(shown.size() >= kMaxQuickMarkers ? SmAction{} : [this] {
    std::vector<std::string> labels = store_->value().quickMarkerLabelsFor(l10n_);
    if (labels.size() >= kMaxQuickMarkers) return;
    // The number comes from the stored count: with three labels the new one is called "Marker 4".
    labels.push_back(l10n_(texts::newMarker) +
                     std::to_string(store_->value().quickMarkerLabels.size() + 1));
    setMarkerLabels(std::move(labels));
  });
  // markersBuilt_ matters for an empty list on the first run: 0 labels against 0 shown would count
  // as unchanged, and the line that says there are none would never be made.
  if (markersBuilt_ && shown.size() == shownMarkers_.size()) {
    // Same rows: only the texts follow (a row being edited keeps the operator's text).
    for (std::size_t i = 0; i < shown.size(); ++i) {
      // Fields are found by the object name they are given further down, so the two prefixes have
      // to match.
      if (auto* field = markerList_->findChild<SettingsTextField*>(
              QStringLiteral("settings-marker-field-") + QString::number(i))) {
        field->setValue(QString::fromStdString(shown[i]));
      }
    }
    shownMarkers_ = std::move(shown);
    return;
  }
  markersBuilt_ = true;
  shownMarkers_ = shown;
  // The old rows may be the sender of this change: they go after the current event.
  while (QLayoutItem* item = markerLayout_->takeAt(0)) {
    if (QWidget* widget = item->widget()) {
      widget->hide();
      widget->deleteLater();
    }
    delete item;
  }
  if (shown.empty()) {
    auto* empty = new SmTextLine(pickText(l10n_, texts::none), SmText::small, markerList_);
    empty->setObjectName(QStringLiteral("settings-markers-none"));
    markerLayout_->addWidget(empty);
    empty->show();
    return;
  }
  for (std::size_t i = 0; i < shown.size(); ++i) {
    auto* row = new QWidget(markerList_);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(kMarkerRowGap);
    line->addWidget(new SmKbd(QString::number(i + 1), true, row), 0, Qt::AlignVCenter);
    const QString index = QString::number(i);
    SettingsTextFieldOptions options;
    options.key = QStringLiteral("settings-marker-") + index;
    options.value = QString::fromStdString(shown[i]);
    options.maxLength = kMarkerMaxLength;
    // Text of spaces alone counts as empty, in line with onCommitted, which trims before it
    // stores.
    options.validator = [this](const QString& text) -> std::optional<QString> {
      if (text.trimmed().isEmpty()) return pickText(l10n_, texts::markerEmpty);
      return std::nullopt;
    };
    // i is the row's position when it was built, and it holds as long as the count does, since
    // another count rebuilds the rows. The bounds check covers a list that has become shorter. The
    // other labels are read fresh from the store, so a change to one of them isn't overwritten.
    options.onCommitted = [this, i](const QString& text) {
      std::vector<std::string> labels = store_->value().quickMarkerLabelsFor(l10n_);
      if (i >= labels.size()) return;
      labels[i] = text.trimmed().toStdString();
      setMarkerLabels(std::move(labels));
    };
    auto* field = new SettingsTextField(std::move(options), row);
    field->setObjectName(QStringLiteral("settings-marker-field-") + index);
    line->addWidget(field, 1);
    auto* removeButton = new SmIconButton(
        SermeIcon::close, pickText(l10n_, texts::remove),
        [this, i] {
          std::vector<std::string> labels = store_->value().quickMarkerLabelsFor(l10n_);
          if (i >= labels.size()) return;
          // The count changes, so the next refresh rebuilds the rows: from A, B, C with i = 1 the
          // list becomes A, C, and C gets position 1.
          labels.erase(labels.begin() + static_cast<std::ptrdiff_t>(i));
          setMarkerLabels(std::move(labels));
        },
        false, row);
    removeButton->setObjectName(QStringLiteral("settings-marker-remove-") + index);
    line->addWidget(removeButton, 0, Qt::AlignTop);
    markerLayout_->addWidget(row);
    row->show();
  }
}

void EegSettingsScreen::setMarkerLabels(std::vector<std::string> labels) {
  edit({.quickMarkerLabels = std::move(labels)});
}

// Moves the highlight in the navigation and the chips without scrolling. syncSelectedSection
// relies on that, as it is itself called from the scroll bar's change.
void EegSettingsScreen::select(EegSettingsSection section) {
  selected_ = section;
  for (EegSettingsSection each : kSections) {
    navItems_[indexOf(each)]->setSelected(each == section);
    SmButton* chip = chips_[indexOf(each)];
    // A chip's look is fixed when it is made: the selected one is made again as primary.
    const bool primary = chip->options().variant == SmButtonVariant::primary;
    // Chips that already look right are left alone: going from storage to motion remakes two of
    // the six.
    if (primary == (each == section)) continue;
    SmButtonOptions options = chip->options();
    options.variant = each == section ? SmButtonVariant::primary : SmButtonVariant::secondary;
    auto* replacement = new SmButton(options, chip->parentWidget());
    replacement->setObjectName(chip->objectName());
    if (QLayout* layout = chip->parentWidget()->layout()) {
      // replaceWidget keeps the chip's place in the row and returns the old layout item, which is
      // the caller's to free.
      delete layout->replaceWidget(chip, replacement);
    }
    replacement->show();
    chip->hide();
    // Deleted later, because the click that led here may come from this very chip.
    chip->deleteLater();
    chips_[indexOf(each)] = replacement;
  }
}

void EegSettingsScreen::showSection(EegSettingsSection section) {
  select(section);
  if (cardOf(section) != nullptr) scrollToSection(section);
}

// The card's top in the coordinates of content_, which is also the scroll value that brings it to
// the top edge of the view. mapTo needs content_ to be an ancestor of the card. The two cards of a
// pair have the same offset.
int EegSettingsScreen::revealOffset(EegSettingsSection section) const {
  return cardOf(section)->mapTo(content_, QPoint(0, 0)).y();
}

// Moves the bar over kSettingsScrollDuration with a periodic tick. A new call replaces a running
// one: it cancels the tick, takes a new generation number and starts from wherever the bar is now.
void EegSettingsScreen::scrollToSection(EegSettingsSection section) {
  QScrollBar* bar = scroll_->verticalScrollBar();
  const int from = bar->value();
  // A card near the end may not be able to reach the top: with an offset of 900 and a bar maximum
  // of 640 the scroll ends at 640.
  const int to = std::clamp(revealOffset(section), bar->minimum(), bar->maximum());
  scrollTick_.cancel();
  const std::uint64_t generation = ++scrollGeneration_;
  // Keeps syncSelectedSection quiet while the bar moves. Otherwise the highlight would run through
  // the sections on the way, and a click on one card of a pair could end on its neighbour, as both
  // have the same offset.
  programmaticScroll_ = true;
  EventLoop& loop = EventLoop::current();
  const std::int64_t start = loop.monotonicMicros();
  QEasingCurve easeOut(QEasingCurve::BezierSpline);
  easeOut.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
  const auto finish = [this, section, generation] {
    // A finish that belongs to an earlier scroll must not clear the flag of the current one.
    if (generation != scrollGeneration_) return;
    scrollTick_.cancel();
    programmaticScroll_ = false;
    if (selected_ != section) select(section);
  };
  // Nothing has to move, so no tick is started, but the flag set above still has to be cleared.
  if (from == to) {
    finish();
    return;
  }
  scrollTick_ = loop.startPeriodic(kScrollTickInterval, [this, from, to, start, easeOut, finish,
                                                         alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    // Progress comes from elapsed time, not from the number of ticks, so late ticks make the steps
    // larger and not the scroll longer. Going from 100 to 500, half the time gives about 0.68 of
    // the way on the ease-out curve, a bar value near 374.
    const double elapsed = static_cast<double>(EventLoop::current().monotonicMicros() - start) /
                           static_cast<double>(kSettingsScrollDuration.count());
    const double t = std::clamp(elapsed, 0.0, 1.0);
    scroll_->verticalScrollBar()->setValue(
        from + static_cast<int>(std::lround((to - from) * easeOut.valueForProgress(t))));
    // This has to follow setValue: the valueChanged signal it emits reaches syncSelectedSection at
    // once, and the flag must still be set for that last step.
    if (t >= 1.0) finish();
  });
}

// Picks the section to highlight from the position of the bar. Among the cards whose top lies no
// further down than the offset plus a slack, the lowest one wins; if there is none, the selection
// stays as it is.
void EegSettingsScreen::syncSelectedSection() {
  if (programmaticScroll_) return;
  const QScrollBar* bar = scroll_->verticalScrollBar();
  const int offset = bar->value();
  std::optional<EegSettingsSection> candidate;
  // At the bottom the last card may still start below the top edge and could not win by its
  // offset, so it is chosen outright. One pixel short of the end counts as well.
  if (offset >= bar->maximum() - 1) {
    candidate = EegSettingsSection::about;
  } else {
    std::optional<int> best;
    for (EegSettingsSection section : kSections) {
      if (cardOf(section) == nullptr) continue;
      const int reveal = revealOffset(section);
      if (reveal > offset + kSettingsScrollSpySlack) continue;
      // The strict comparison lets the first of two equal offsets stand, the earlier one in
      // kSections. With pairs at 0, 300 and 600 and a limit of 320, the first card found at 300 is
      // chosen.
      if (!best || reveal > *best) {
        best = reveal;
        candidate = section;
      }
    }
  }
  if (candidate && *candidate != selected_) select(*candidate);
}

// Keeps the flag, the link's text and its action together, so the link can't start a second
// request while one is running. The new text has another width, hence the updateGeometry.
void EegSettingsScreen::setOpeningFolder(bool opening) {
  openingFolder_ = opening;
  openFolder_->setText(pickText(l10n_, opening ? texts::opening : texts::openFolder));
  openFolder_->setAction(opening ? SmAction{} : [this] { openDirectory(); });
  openFolder_->updateGeometry();
}

void EegSettingsScreen::openDirectory() {
  if (openingFolder_) return;
  setOpeningFolder(true);
  Future<void> opening = openSettingsFolder(store_->value());
  // The callback holds the future itself, to read its error, but just a weak reference to alive_.
  // If the page was closed meanwhile, that reference has expired and the screen is left untouched.
  opening.onSettled([this, opening, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    setOpeningFolder(false);
    if (opening.hasError()) {
      if (SmMessenger* messenger = SmMessenger::of(this)) {
        messenger->showMessage(pickText(l10n_, texts::openFailed) +
                               QString::fromStdString(errorText(opening.error())));
      }
    }
  });
}

// Fetches the two paths one after the other and refreshes after either, so the folder appears
// without waiting for the settings file. A failure leaves that path unset and doesn't stop the
// second request.
void EegSettingsScreen::resolvePaths() {
  Future<std::filesystem::path> folder = defaultEegRecordingDirectory();
  folder.onSettled([this, folder, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.expired()) return;
    if (folder.isDone() && !folder.hasError()) defaultRecordingDirectory_ = folder.value();
    refresh();
    Future<std::filesystem::path> file = store_->file();
    file.onSettled([this, file, alive] {
      // Checked again, since the screen can close between the two answers.
      if (alive.expired()) return;
      if (file.isDone() && !file.hasError()) settingsFilePath_ = file.value();
      refresh();
    });
  });
}

// While resetDialog_ is set, another press does nothing, so two dialogs can't stack up.
void EegSettingsScreen::confirmReset() {
  if (resetDialog_) return;
  resetDialog_ = new SettingsConfirmDialog({.title = pickText(l10n_, texts::resetTitle),
                                            .text = pickText(l10n_, texts::resetText),
                                            .cancelLabel = pickText(l10n_, texts::cancel),
                                            .confirmLabel = pickText(l10n_, texts::resetConfirm),
                                            .confirmKey = QStringLiteral("settings-reset-confirm"),
                                            .onClosed =
                                                [this](bool confirmed) {
                                                  // Cancelling changes nothing. After a reset the
                                                  // fields follow through the store's listener, as
                                                  // they do after an edit.
                                                  if (confirmed) (void)store_->reset();
                                                }},
                                           this);
}

// The factory gives the new page the context as its parent, and the page takes its language from
// there. Without a navigator the link does nothing.
void EegSettingsScreen::pushAnalysisMethod() {
  if (PageNavigator* navigator = PageNavigator::of(this)) {
    (void)pushSmPageRoute<bool>(
        navigator, [](QWidget* context) { return new EegAnalysisMethodScreen(context); });
  }
}

// Works like pushAnalysisMethod; the route's result is dropped, as nothing here waits for an
// answer.
void EegSettingsScreen::pushLicenses() {
  if (PageNavigator* navigator = PageNavigator::of(this)) {
    (void)pushSmPageRoute<bool>(navigator, [](QWidget* context) {
      return new SettingsLicensesPage(QStringLiteral("Sermelique"),
                                      QString::fromLatin1(kAppVersion), context);
    });
  }
}

}  // namespace sm

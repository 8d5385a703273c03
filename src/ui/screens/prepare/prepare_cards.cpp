/*
 * Builds the three cards of the prepare page. The channel card and the checklist are throwaway
 * views: functions build them from the values passed in, and the page replaces them at each
 * refresh. The session info card is a lasting widget that owns the text being typed, reports edits
 * of the participant and the age through a callback, and hands all its fields over in read. User
 * actions on the channel card go back through the callbacks in the options, so nothing here
 * changes the layout itself.
 */
#include "ui/screens/prepare/prepare_cards.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>
#include <algorithm>

#include "ui/kit/measure_dropdown.h"
#include "ui/kit/serme_icons.h"
#include "ui/kit/sm_button.h"
#include "ui/kit/sm_card.h"
#include "ui/kit/sm_pressable.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/sm_wrap_row.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/prepare/prepare_scalp_map.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
const LocalizedText kChannelLayout{"Channel layout", "채널 배치"};
const LocalizedText kPreset{"Preset", "프리셋"};
const LocalizedText kDefaultLayout{"Default 8 channels", "기본 8채널"};
const LocalizedText kSavePreset{"Save preset", "프리셋 저장"};
const LocalizedText kNoSites{"No sites selected", "선택된 위치가 없습니다"};
const LocalizedText kGood{"Good", "정상"};
const LocalizedText kWeak{"Weak", "약함"};
const LocalizedText kNotAttached{"Not attached", "부착 안됨"};
const LocalizedText kWaiting{"Waiting", "대기"};
const LocalizedText kChecksTitle{"Pre-recording checks", "기록 전 확인"};
const LocalizedText kSessionInfo{"Session info", "세션 정보"};
const LocalizedText kParticipant{"Participant ID", "참가자 ID"};
const LocalizedText kAge{"Age", "나이"};
const LocalizedText kNotes{"Notes", "메모"};
const LocalizedText kNotesHint{"Gel type, remarks", "젤 종류, 특이사항"};

const QColor kOkText{0x0F, 0x76, 0x6E};
const QColor kWarnText{0xB4, 0x53, 0x09};

// A badge that opens the picker for its site.
class BadgeButton : public SmPressable {
 public:
  // The badge becomes a child that ignores the mouse, so presses reach the button beneath it. The
  // button takes exactly the badge's size hint, read once here, so a badge whose text changed
  // later would not fit.
  BadgeButton(SmBadge* badge, SmAction onTap, QWidget* parent) : SmPressable(parent) {
    badge->setParent(this);
    badge->move(0, 0);
    badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    size_ = badge->sizeHint();
    setFixedSize(size_);
    setAction(std::move(onTap));
    setCursor(Qt::PointingHandCursor);
  }

  QSize sizeHint() const override { return size_; }
  QSize minimumSizeHint() const override { return size_; }

 protected:
  // Left empty so that the base class draws nothing; what is seen is the badge, which paints
  // itself as a child.
  void paintEvent(QPaintEvent*) override {}

 private:
  QSize size_;
};

// The preset choice: the default layout first, then every stored preset in the store's order;
// choosing any option (also the shown one) applies it again.
QWidget* presetChoice(const AppL10n& l10n, const PrepareChannelCardOptions& options,
                      QWidget* parent) {
  // The default layout has the empty string as its value, which applyPreset takes as the request
  // for the default montage. A layout without a preset name selects this same entry.
  MeasureDropdown<QString>::Options presets{{QString(), pickText(l10n, kDefaultLayout)}};
  for (const std::string& name : options.presetNames)
    presets.emplace_back(fromUtf8View(name), fromUtf8View(name));
  const auto& selected = options.layout->presetName();
  // The callback is copied because the options belong to the caller and may be gone when the
  // operator makes a choice.
  auto chosen = options.onPresetChosen;
  auto* choice = new MeasureDropdown<QString>(
      pickText(l10n, kPreset), selected ? fromUtf8View(*selected) : QString(), std::move(presets),
      [chosen](const QString& value) {
        if (chosen) chosen(value.toStdString());
      },
      parent);
  choice->setObjectName(QStringLiteral("prepare-preset-dropdown"));
  return choice;
}

SmTextLine* countLine(const QString& text, bool ok, QWidget* parent) {
  auto* line = new SmTextLine(text, SmText::mono.withColor(prepareCountColor(ok)), parent);
  line->setShrinks(false);
  return line;
}

// The key becomes the object name, by which the field can be found from outside.
QLineEdit* textField(const QString& key, const QString& hint, const QString& text,
                     QWidget* parent) {
  auto* field = new QLineEdit(text, parent);
  field->setObjectName(key);
  field->setPlaceholderText(hint);
  field->setMinimumHeight(36);
  field->setFont(SmText::body.font());
  return field;
}
}  // namespace

// Also used by the page for the dot and the count in the phone's action bar, so the count has the
// same colours in both places.
QColor prepareCountColor(bool allDone) {
  return allDone ? kOkText : kWarnText;
}

// Shows the layout as it is at the time of the call; a later change appears when the page builds
// the next card. The layout pointer in the options must not be null.
QWidget* buildPrepareChannelCard(const PrepareChannelCardOptions& options, QWidget* parent) {
  const AppL10n& l10n = l10nOf(parent);
  const PrepareLayoutDraft& layout = *options.layout;
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);

  // One assigned site is enough for the good colour: 3 sites give "3 / 8" in it, and only "0 / 8"
  // is shown as a warning.
  auto* count =
      countLine(QStringLiteral("%1 / 8").arg(layout.assignedCount()), !layout.empty(), nullptr);
  count->setObjectName(QStringLiteral("prepare-channel-count"));
  // With no sites the button gets an empty action, in line with savePreset, which returns at once
  // for an empty layout.
  auto* save = new SmButton({.label = pickText(l10n, kSavePreset),
                             .onPressed = layout.empty() ? SmAction() : options.onSavePreset,
                             .variant = SmButtonVariant::secondary,
                             .size = SmButtonSize::compact});
  save->setObjectName(QStringLiteral("prepare-save-preset"));
  QWidget* choice = presetChoice(l10n, options, nullptr);
  // The count, the choice and the button start without a parent because their place depends on the
  // width. On a phone only the count stands beside the title and the controls get a row of their
  // own; otherwise all three share the title line.
  QWidget* trailing = count;
  if (options.phone) {
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    controls->addWidget(choice);
    controls->addWidget(save);
    controls->addStretch(1);
    column->addLayout(controls);
  } else {
    trailing = new QWidget;
    auto* row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    count->setParent(trailing);
    row->addWidget(count);
    row->addSpacing(12);
    choice->setParent(trailing);
    row->addWidget(choice);
    row->addSpacing(8);
    save->setParent(trailing);
    row->addWidget(save);
  }

  column->addWidget(new PrepareScalpMap({.assignments = layout.entries(),
                                         .onSiteTap = options.onSiteTap,
                                         .contactStates = options.contactStates,
                                         .showContact = options.showContact},
                                        body),
                    1);

  QList<QWidget*> badges;
  if (layout.empty()) {
    badges << new SmBadge(pickText(l10n, kNoSites), SmTone::warn);
  } else {
    // A copy is sorted, so the layout keeps its own order. Pairs compare by channel first, so
    // sites assigned to channels 5, 2 and 7 show as CH2, CH5, CH7.
    auto entries = layout.entries();
    std::sort(entries.begin(), entries.end());
    for (const auto& [channel, site] : entries) {
      const int number = static_cast<int>(channel);
      auto* badge = new SmBadge(
          QStringLiteral("CH%1 · ").arg(number) + fromUtf8View(capLabel(site)), SmTone::neutral);
      // The lambda owns copies of the callback and of the site, since the options and the loop's
      // entries are gone when the badge is tapped.
      auto pick = options.onPickSite;
      auto* button = new BadgeButton(
          badge,
          [pick, site = site] {
            if (pick) pick(site);
          },
          nullptr);
      button->setObjectName(QStringLiteral("prepare-channel-badge-%1").arg(number));
      badges << button;
    }
  }
  column->addWidget(new SmWrapRow(badges, 6, body));

  auto* legend = new QHBoxLayout;
  legend->setSpacing(6);
  // The legend is shown whether or not contact states are displayed, so the card's height does not
  // jump when streaming starts.
  const std::pair<SmContactState, const LocalizedText*> legendItems[] = {
      {SmContactState::stable, &kGood},
      {SmContactState::unstable, &kWeak},
      {SmContactState::check, &kNotAttached},
      {SmContactState::waiting, &kWaiting}};
  for (const auto& [state, text] : legendItems) {
    legend->addWidget(new SmContactRing(state, 12, l10n, body));
    legend->addWidget(new SmTextLine(pickText(l10n, *text), SmText::small, body));
    legend->addSpacing(8);
  }
  legend->addStretch(1);
  column->addLayout(legend);

  auto* card = new SmCard(
      body, {.title = pickText(l10n, kChannelLayout), .trailing = trailing, .fill = true}, parent);
  card->setObjectName(QStringLiteral("prepare-channel-card"));
  return card;
}

// Shows the checks in the order given, and the title carries the count, such as "5 / 7". The count
// takes the good colour only when every check is done.
QWidget* buildPrepareChecklistCard(const std::vector<PrepareCheck>& checks, QWidget* parent) {
  const AppL10n& l10n = l10nOf(parent);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  for (const PrepareCheck& check : checks)
    column->addWidget(new SmCheckItem(check.state, check.label, check.detail, body));
  const int done = preparedCount(checks);
  auto* count = countLine(QStringLiteral("%1 / %2").arg(done).arg(checks.size()),
                          done == static_cast<int>(checks.size()), nullptr);
  count->setObjectName(QStringLiteral("prepare-checks-count"));
  auto* card = new SmCard(body, {.title = pickText(l10n, kChecksTitle), .trailing = count}, parent);
  card->setObjectName(QStringLiteral("prepare-checklist-card"));
  return card;
}

// The fields are filled from the draft before the signals are connected, so the starting text does
// not count as an edit. The card must exist before setExpanded, which sets its size policy.
PrepareSessionInfoCard::PrepareSessionInfoCard(const EegSessionInfo& start, QWidget* parent)
    : QWidget(parent) {
  const AppL10n& l10n = l10nOf(parent);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  column->addWidget(new SmTextLine(pickText(l10n, kParticipant), SmText::label, body));
  participant_ = textField(QStringLiteral("prepare-participant"), QStringLiteral("P-07"),
                           fromUtf8View(start.participantId), body);
  column->addWidget(participant_);
  column->addSpacing(6);
  column->addWidget(new SmTextLine(pickText(l10n, kAge), SmText::label, body));
  age_ =
      textField(QStringLiteral("prepare-age"), QStringLiteral("27"), fromUtf8View(start.age), body);
  age_->setInputMethodHints(Qt::ImhDigitsOnly);
  column->addWidget(age_);
  column->addSpacing(6);
  column->addWidget(new SmTextLine(pickText(l10n, kNotes), SmText::label, body));
  notes_ = new QPlainTextEdit(fromUtf8View(start.notes), body);
  notes_->setObjectName(QStringLiteral("prepare-notes"));
  notes_->setPlaceholderText(pickText(l10n, kNotesHint));
  notes_->setFont(SmText::body.font());
  column->addWidget(notes_, 1);

  // Only the digits 0-9 pass into the age, typed or pasted; the caret stays where it was.
  QObject::connect(age_, &QLineEdit::textEdited, age_, [this](const QString& text) {
    // The textEdited signal comes only from the user's input, so the setText below does not call
    // this handler again.
    QString digits = text;
    digits.remove(QRegularExpression(QStringLiteral("[^0-9]")));
    if (digits != text) {
      // The caret moves back by the number of characters removed: "2a7" with the caret at 2
      // becomes "27" with the caret at 1, still before the 7. The result is held at 0 or above for
      // the case where more was removed than stood before the caret.
      const int caret = age_->cursorPosition() - static_cast<int>(text.size() - digits.size());
      age_->setText(digits);
      age_->setCursorPosition(std::max(0, caret));
    }
  });
  // The callback is looked up at each edit, so it may be set after construction or not at all.
  // Notes are not connected because no check reads them.
  auto edited = [this] {
    if (onEdited_) onEdited_();
  };
  QObject::connect(participant_, &QLineEdit::textChanged, this, edited);
  QObject::connect(age_, &QLineEdit::textChanged, this, edited);

  card_ = new SmCard(body, {.title = pickText(l10n, kSessionInfo), .fill = true}, this);
  card_->setObjectName(QStringLiteral("prepare-session-card"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card_);
  setExpanded(false);
}

// Switches between a card that fills its column and one that keeps to its content. With a line
// spacing of 20, the expanded notes are at least 60 high without an upper limit, and the compact
// ones stay between 132 and 212.
void PrepareSessionInfoCard::setExpanded(bool expanded) {
  const QFontMetrics metrics(notes_->font());
  const int line = metrics.lineSpacing();
  if (expanded) {
    notes_->setMinimumHeight(line * 3);
    notes_->setMaximumHeight(QWIDGETSIZE_MAX);
  } else {
    notes_->setMinimumHeight(line * 6 + 12);
    notes_->setMaximumHeight(line * 10 + 12);
  }
  // Both policies have to change together: the card's is read by the layout inside this widget,
  // and this widget's own by the layout around it.
  card_->setSizePolicy(QSizePolicy::Preferred,
                       expanded ? QSizePolicy::Expanding : QSizePolicy::Maximum);
  setSizePolicy(QSizePolicy::Preferred, expanded ? QSizePolicy::Expanding : QSizePolicy::Maximum);
}

// Blanks at both ends are cut off here, so the draft receives trimmed values while the fields keep
// what was typed.
EegSessionInfo PrepareSessionInfoCard::read() const {
  return {participant_->text().trimmed().toStdString(), age_->text().trimmed().toStdString(),
          notes_->toPlainText().trimmed().toStdString()};
}

}  // namespace sm

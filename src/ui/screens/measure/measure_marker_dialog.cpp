/*
 * Asks for an event label in a dialog and delivers the answer through a future: the chosen or
 * typed text, or nullopt when the user backs out. Quick-label buttons, digit keys, the text field
 * and the cancel paths all end in one shared answer function, which completes the promise once and
 * closes the frame. QuickLabels arranges the buttons in rows that depend on the width, and
 * DigitKeys watches key presses across the dialog's widgets to turn digits into quick labels. Two
 * separate helpers format an elapsed time and a sample number as a reference text.
 */
#include "ui/screens/measure/measure_marker_dialog.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QResizeEvent>
#include <memory>

#include "ui/kit/sm_button.h"
#include "ui/kit/sm_dialog_frame.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
const LocalizedText kTitle{"Add marker", "마커 추가"};
const LocalizedText kCustom{"Custom", "직접 입력"};
const LocalizedText kHint{"Left-hand stimulus start", "왼손 자극 시작"};
const LocalizedText kEmpty{"Enter an event name.", "이벤트 이름을 입력해 주세요."};
const LocalizedText kCancel{"Cancel", "취소"};
const LocalizedText kAdd{"Add", "추가"};
constexpr int kGap = 8;

// Quick-label buttons, five a row on a wide dialog (480 px and more), two on a narrow one.
class QuickLabels : public QWidget {
 public:
  explicit QuickLabels(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("measure-marker-quick"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The height depends on how many rows the width allows, so the layout has to ask
    // heightForWidth instead of relying on the size hint alone.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  // Only records the order; the buttons belong to their Qt parent. Nothing is placed until the
  // next resize, so buttons are added before the dialog opens.
  void add(SmButton* button) { buttons_.push_back(button); }
  static int perRow(int width) { return width >= 480 ? 5 : 2; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(width, false); }
  QSize sizeHint() const override { return {600, heightForWidth(600)}; }

 protected:
  void resizeEvent(QResizeEvent* event) override { arrange(event->size().width(), true); }

 private:
  // Measuring and placing share this one routine, so the height reported to the layout matches the
  // rows actually set. At 600 px there are five columns of (600 - 32) / 5 = 113 px, at 300 px two
  // of 146 px.
  int arrange(int width, bool place) const {
    if (buttons_.empty()) return 0;
    const int k = perRow(width);
    const int minimum = (width - (k - 1) * kGap) / k;
    int x = 0;
    int y = 0;
    int rowHeight = 0;
    for (SmButton* button : buttons_) {
      // A long label keeps its own width up to the full row, so a row can hold fewer buttons than
      // perRow says. At 300 px a 200 px button pushes the next one down, since 208 + 146 is more
      // than 300.
      const int w = std::min(width, std::max(minimum, button->sizeHint().width()));
      // The x > 0 test keeps a button that fills the row from leaving an empty row above it.
      if (x > 0 && x + w > width) {
        x = 0;
        y += rowHeight + kGap;
        rowHeight = 0;
      }
      if (place) button->setGeometry(x, y, w, button->sizeHint().height());
      x += w + kGap;
      rowHeight = std::max(rowHeight, button->sizeHint().height());
    }
    return y + rowHeight;
  }
  std::vector<SmButton*> buttons_;
};

// Digits pick a quick label while the typed label is empty; everywhere inside the dialog.
class DigitKeys : public QObject {
 public:
  DigitKeys(QLineEdit* field, int count, std::function<void(int)> onDigit, QObject* parent)
      : QObject(parent), field_(field), count_(count), onDigit_(std::move(onDigit)) {}

 protected:
  // Returning true swallows the key, so a digit that picks a label is not typed as well. All other
  // keys pass through unchanged.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() != Qt::NoModifier) return false;  // also the keypad's digits
    const int number = key->key() - Qt::Key_0;
    // With three labels, 1 to 3 pick one, while 0 and 4 to 9 are typed. Once the field holds text,
    // all digits are typed. The text is not trimmed here, so a leading space lets a label begin
    // with a digit.
    if (number < 1 || number > count_ || !field_->text().isEmpty()) return false;
    onDigit_(number);
    return true;
  }

 private:
  QLineEdit* field_;
  int count_;
  std::function<void(int)> onDigit_;
};
}  // namespace

// Part seconds are dropped, negative times show as zero and hours are not wrapped at a day. For
// example, 3,725,900,000 microseconds are 3725 whole seconds and give 01:02:05.
QString formatMarkerElapsed(Micros elapsed) {
  const auto total =
      std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
  return QStringLiteral("%1:%2:%3")
      .arg(total / 3600, 2, 10, QLatin1Char('0'))
      .arg((total / 60) % 60, 2, 10, QLatin1Char('0'))
      .arg(total % 60, 2, 10, QLatin1Char('0'));
}

// Gives, for instance, "Ref 00:01:05 · Sample 420", with a dash in place of the number when there
// is no sample yet.
QString measureMarkerReference(Micros elapsed, std::optional<std::uint32_t> latestSample,
                               bool korean) {
  return (korean ? QStringLiteral("기준 ") : QStringLiteral("Ref ")) +
         formatMarkerElapsed(elapsed) +
         (korean ? QStringLiteral(" · 샘플 ") : QStringLiteral(" · Sample ")) +
         (latestSample ? QString::number(*latestSample) : QStringLiteral("—"));
}

// Returns as soon as the dialog is open; the future completes later. The promise is shared because
// the callbacks that complete it outlive this function.
Future<std::optional<QString>> showMeasureMarkerDialog(QWidget* context,
                                                       const std::vector<std::string>& quickLabels,
                                                       const QString& subtitle) {
  const AppL10n& l10n = l10nOf(context);
  auto promise = std::make_shared<Promise<std::optional<QString>>>();
  auto* frame = new SmDialogFrame(context, 680);
  frame->setObjectName(QStringLiteral("measure-marker-dialog"));
  auto answer = [promise, frame](std::optional<QString> label) {
    // The first answer wins. Completing a promise twice is ruled out here, also when a dismissal
    // follows a button press.
    if (promise->isCompleted()) return;
    promise->complete(std::move(label));
    frame->finish();
  };
  frame->setOnDismiss([answer] { answer(std::nullopt); });
  QWidget* panel = frame->panel();

  auto* titleRow = new QHBoxLayout;
  titleRow->addWidget(new SmTextLine(pickText(l10n, kTitle), SmText::headline, panel), 1);
  auto* reference = new SmTextLine(subtitle, SmText::monoSmall, panel);
  reference->setObjectName(QStringLiteral("measure-marker-reference"));
  reference->setShrinks(false);
  titleRow->addWidget(reference);
  frame->panelLayout()->addLayout(titleRow);

  std::vector<QString> labels;
  labels.reserve(quickLabels.size());
  for (const std::string& label : quickLabels) labels.push_back(fromUtf8View(label));
  // A single key reaches only 1 to 9, so further labels are dropped and get no button either.
  if (labels.size() > 9) labels.resize(9);
  if (!labels.empty()) {
    auto* quick = new QuickLabels(panel);
    for (std::size_t i = 0; i < labels.size(); ++i) {
      auto* button = new SmButton({.label = labels[i],
                                   .onPressed = [answer, label = labels[i]] { answer(label); },
                                   .variant = SmButtonVariant::secondary,
                                   .size = SmButtonSize::regular,
                                   .shortcut = QString::number(i + 1)},
                                  quick);
      button->setObjectName(QStringLiteral("measure-marker-quick-%1").arg(i + 1));
      quick->add(button);
    }
    frame->panelLayout()->addWidget(quick);
  }

  frame->panelLayout()->addWidget(new SmTextLine(pickText(l10n, kCustom), SmText::label, panel));
  auto* field = new QLineEdit(panel);
  field->setObjectName(QStringLiteral("measure-marker-text"));
  field->setPlaceholderText(pickText(l10n, kHint));
  field->setMinimumHeight(38);
  // The dialog is a window of its own, outside the page's field style: its own inner margin.
  field->setTextMargins(8, 0, 8, 0);
  frame->panelLayout()->addWidget(field);
  auto* error =
      new SmTextLine(pickText(l10n, kEmpty), SmText::small.withColor(SmColors::red), panel);
  error->setObjectName(QStringLiteral("measure-marker-error"));
  error->hide();
  frame->panelLayout()->addWidget(error);
  // textEdited fires for the user's own edits only, so the message disappears as soon as they
  // start correcting the name.
  QObject::connect(field, &QLineEdit::textEdited, error, [error] { error->hide(); });

  auto submit = [answer, field, error] {
    const QString typed = field->text().trimmed();
    // A name of spaces alone counts as empty: the message appears and the dialog stays open.
    // Otherwise the trimmed text is the answer.
    if (typed.isEmpty()) {
      error->show();
      return;
    }
    answer(typed);
  };
  QObject::connect(field, &QLineEdit::returnPressed, field, submit);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(8);
  actions->addStretch(1);
  auto* cancel = new SmButton({.label = pickText(l10n, kCancel),
                               .onPressed = [answer] { answer(std::nullopt); },
                               .variant = SmButtonVariant::secondary,
                               .size = SmButtonSize::regular,
                               .shortcut = QStringLiteral("Esc")},
                              panel);
  cancel->setObjectName(QStringLiteral("measure-marker-cancel"));
  auto* add = new SmButton({.label = pickText(l10n, kAdd),
                            .onPressed = submit,
                            .variant = SmButtonVariant::primary,
                            .size = SmButtonSize::regular,
                            .shortcut = QStringLiteral("Enter")},
                           panel);
  add->setObjectName(QStringLiteral("measure-marker-add"));
  actions->addWidget(cancel);
  actions->addWidget(add);
  frame->panelLayout()->addLayout(actions);

  // The filter holds its own copy of the labels and lives as long as the frame, its parent. Key 1
  // maps to index 0; with no labels the count is 0 and the filter accepts no digit.
  auto* digits = new DigitKeys(
      field, static_cast<int>(labels.size()),
      [answer, labels](int number) { answer(labels[static_cast<std::size_t>(number - 1)]); },
      frame);
  frame->installEventFilter(digits);
  field->installEventFilter(digits);
  // Key events go to whichever widget has focus, so each one needs the filter. This must come
  // after all widgets have been created. The field is found here again, but Qt keeps a filter only
  // once per object, so a key is not handled twice.
  for (auto* child : panel->findChildren<QWidget*>()) child->installEventFilter(digits);
  frame->open();
  field->setFocus();
  return promise->future();
}

}  // namespace sm

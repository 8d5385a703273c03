/*
 * Builds two modal questions and returns their answers as futures. Both follow the same path: a
 * shared promise and a frame are captured by one answer function, which the buttons, the keys and
 * the dismiss handler all call. The first call completes the promise and finishes the frame, and
 * later calls do nothing. The picker draws its options with ChannelOption, places them with
 * OptionGrid and takes digits through PickerKeys. An empty optional means that the user chose
 * nothing.
 */
#include "ui/screens/prepare/prepare_dialogs.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <memory>

#include "ui/kit/sm_button.h"
#include "ui/kit/sm_dialog_frame.h"
#include "ui/kit/sm_pressable.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

namespace {
const LocalizedText kFree{"Free", "비어 있음"};
const LocalizedText kCurrent{"Current", "현재"};
const LocalizedText kCancel{"Cancel", "취소"};
const LocalizedText kSavePreset{"Save preset", "프리셋 저장"};
const LocalizedText kPresetName{"Preset name", "프리셋 이름"};
const LocalizedText kSave{"Save", "저장"};

const QColor kFreeText{0x8B, 0x95, 0xA7};
const QColor kCurrentText{0x0F, 0x76, 0x6E};
const QColor kInUseText{0xB4, 0x53, 0x09};
constexpr int kOptionGap = 8;

// One tappable channel box, painted by hand: the channel number on top and its use below. The
// state is fixed at construction, so a different use or highlight needs a new option.
class ChannelOption : public SmPressable {
 public:
  ChannelOption(int number, QString use, QColor useColor, bool highlighted, SmAction onTap,
                QWidget* parent)
      : SmPressable(parent),
        number_(number),
        use_(std::move(use)),
        useColor_(useColor),
        highlighted_(highlighted) {
    setObjectName(QStringLiteral("prepare-channel-option-%1").arg(number));
    // Reads the member use_, because the parameter use was already moved from in the initializer
    // list.
    setAccessibleName(QStringLiteral("CH%1 %2").arg(number).arg(use_));
    setAction(std::move(onTap));
    setMinimumHeight(58);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  bool highlighted() const { return highlighted_; }
  QString use() const { return use_; }
  QSize sizeHint() const override { return {96, 58}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double border = highlighted_ ? 2 : 1;
    // A pen is centred on its path, so the box is inset by half the border. Otherwise the outer
    // half of the line would be clipped at the widget's edge: 1 px of a 2 px highlight.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, 10, 10);
    painter.fillPath(shape, Qt::white);
    // Painted after the white fill, which would hide it, and before the border and the texts,
    // which stay on top.
    paintStateOverlay(painter, shape, SmColors::ink);
    painter.setPen(QPen(highlighted_ ? SmColors::brand : SmColors::outline, border));
    painter.drawPath(shape);
    SmTextStyle title = SmText::mono.withSize(14);
    title.weight = 600;
    painter.setFont(title.font());
    painter.setPen(SmColors::ink);
    painter.drawText(QRectF(0, 8, width(), 22), Qt::AlignCenter,
                     QStringLiteral("CH%1").arg(number_));
    painter.setFont(SmText::small.font());
    painter.setPen(useColor_);
    // The two text bands, 8 to 30 and 30 to 50, fit the fixed height of 58. A long use is
    // shortened to the same width it is drawn in, leaving 4 px at either side.
    painter.drawText(QRectF(4, 30, width() - 8, 20), Qt::AlignCenter,
                     painter.fontMetrics().elidedText(use_, Qt::ElideRight, width() - 8));
  }

 private:
  int number_;
  QString use_;
  QColor useColor_;
  bool highlighted_;
};

// The picker's panel: arranges the eight options in rows of four, or of two below 360 px.
class OptionGrid : public QWidget {
 public:
  explicit OptionGrid(QWidget* parent) : QWidget(parent) {}
  void add(ChannelOption* option) { options_.push_back(option); }
  bool hasHeightForWidth() const override { return true; }
  // The row count is rounded up. Eight options at 420 px make 2 rows, 2 * 58 + 8 = 124 px; at 300
  // px they make 4 rows, 4 * 58 + 3 * 8 = 256 px. The sizes must match those in resizeEvent, or
  // the last row is cut or leaves a gap.
  int heightForWidth(int width) const override {
    const int rows =
        (static_cast<int>(options_.size()) + columnsFor(width) - 1) / columnsFor(width);
    return rows * 58 + std::max(0, rows - 1) * kOptionGap;
  }
  QSize sizeHint() const override { return {420, heightForWidth(420)}; }
  static int columnsFor(int width) { return width >= 360 ? 4 : 2; }

 protected:
  void resizeEvent(QResizeEvent*) override {
    const int columns = columnsFor(width());
    // The gaps are taken off before dividing: at 420 px, (420 - 3 * 8) / 4 = 99. The division
    // drops any remainder, so up to three pixels can stay free at the right.
    const int optionWidth = (width() - (columns - 1) * kOptionGap) / columns;
    for (std::size_t i = 0; i < options_.size(); ++i) {
      const int row = static_cast<int>(i) / columns;
      const int column = static_cast<int>(i) % columns;
      options_[i]->setGeometry(column * (optionWidth + kOptionGap), row * (58 + kOptionGap),
                               optionWidth, 58);
    }
  }

 private:
  // Plain pointers used only for placing. The options are created with the grid as parent, so Qt
  // deletes them with it.
  std::vector<ChannelOption*> options_;
};

// Digits 1-8 of the main key row answer their channel; the keypad's do not.
class PickerKeys : public QObject {
 public:
  // The frame is both the parent and the watched object, so the filter lives as long as the dialog
  // and the caller need not keep the pointer.
  PickerKeys(QWidget* frame, std::function<void(int)> onDigit)
      : QObject(frame), onDigit_(std::move(onDigit)) {
    frame->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::KeyPress) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Keypad digits have the same key codes as the main row, so the modifier is the only thing
    // that tells them apart.
    if (key->modifiers() & Qt::KeypadModifier) return false;
    if (key->key() >= Qt::Key_1 && key->key() <= Qt::Key_8) {
      // The digit codes are consecutive, so the difference is the channel number: Key_3 - Key_0 =
      // 3. Returning true afterwards stops the key from being handled further.
      onDigit_(key->key() - Qt::Key_0);
      return true;
    }
    return false;
  }

 private:
  std::function<void(int)> onDigit_;
};

// The leading stretch takes the spare width and pushes the buttons to the right. The row has no
// parent yet; the layout it is added to takes it over.
QHBoxLayout* trailingButtons(QList<QWidget*> buttons) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addStretch(1);
  for (QWidget* button : buttons) row->addWidget(button);
  return row;
}
}  // namespace

Future<std::optional<EegPhysicalChannel>> showPrepareChannelPicker(
    QWidget* context, const EegChannelAssignmentList& assignments, EegElectrodePosition site,
    std::optional<EegPhysicalChannel> preselected) {
  const AppL10n& l10n = l10nOf(context);
  auto promise = std::make_shared<Promise<std::optional<EegPhysicalChannel>>>();
  auto* frame = new SmDialogFrame(context, 520);
  frame->setObjectName(QStringLiteral("prepare-channel-picker"));
  // The lambda is copied into all the handlers, and the shared pointer in it keeps the promise
  // alive after this function returns. The promise is completed before the frame finishes, so a
  // dismissal arising from finish() meets the guard and cannot replace the channel with none.
  auto answer = [promise, frame](std::optional<EegPhysicalChannel> channel) {
    if (promise->isCompleted()) return;
    promise->complete(channel);
    frame->finish();
  };
  frame->setOnDismiss([answer] { answer(std::nullopt); });

  const QString cap = fromUtf8View(capLabel(site));
  const QString title = l10n.isKorean() ? cap + QStringLiteral(" 전극을 꽂은 채널")
                                        : QStringLiteral("Channel wired to ") + cap;
  auto* heading = new SmTextLine(title, SmText::headline, frame->panel());
  heading->setObjectName(QStringLiteral("prepare-channel-picker-title"));
  frame->panelLayout()->addWidget(heading);

  auto* grid = new OptionGrid(frame->panel());
  for (int number = 1; number <= 8; ++number) {
    const auto channel = static_cast<EegPhysicalChannel>(number);
    // Looks up which site holds this channel; it stays empty when the channel is free.
    std::optional<EegElectrodePosition> held;
    for (const auto& [c, s] : assignments)
      if (c == channel) held = s;
    QString use = pickText(l10n, kFree);
    QColor color = kFreeText;
    // An empty held never equals a site, so a free channel passes both branches and keeps the free
    // text and colour set above.
    if (held == site) {
      use = pickText(l10n, kCurrent);
      color = kCurrentText;
    } else if (held) {
      use = fromUtf8View(capLabel(*held)) +
            (l10n.isKorean() ? QStringLiteral(" 사용 중") : QStringLiteral(" in use"));
      color = kInUseText;
    }
    // An empty preselected matches no channel, so nothing is outlined. The outline is only a hint:
    // a taken channel can still be tapped, and the caller gets its number like any other.
    grid->add(new ChannelOption(
        number, use, color, preselected == channel, [answer, channel] { answer(channel); }, grid));
  }
  frame->panelLayout()->addWidget(grid);

  auto* cancel = new SmButton({.label = pickText(l10n, kCancel),
                               .onPressed = [answer] { answer(std::nullopt); },
                               .variant = SmButtonVariant::ghost,
                               .size = SmButtonSize::compact},
                              frame->panel());
  cancel->setObjectName(QStringLiteral("prepare-channel-cancel"));
  frame->panelLayout()->addLayout(trailingButtons({cancel}));
  // The key handler passes only 1 to 8, the same numbers the loop above turns into channels, so
  // the cast needs no range check.
  new PickerKeys(frame, [answer](int number) { answer(static_cast<EegPhysicalChannel>(number)); });
  frame->open();
  return promise->future();
}

Future<std::optional<QString>> showPresetNameDialog(QWidget* context, const QString& initialName) {
  const AppL10n& l10n = l10nOf(context);
  auto promise = std::make_shared<Promise<std::optional<QString>>>();
  auto* frame = new SmDialogFrame(context, 420);
  frame->setObjectName(QStringLiteral("prepare-preset-name-dialog"));
  // Saving an empty field answers an optional that holds an empty string, which differs from the
  // empty optional of Cancel. The caller has to handle both.
  auto answer = [promise, frame](std::optional<QString> name) {
    if (promise->isCompleted()) return;
    promise->complete(std::move(name));
    frame->finish();
  };
  frame->setOnDismiss([answer] { answer(std::nullopt); });
  frame->panelLayout()->addWidget(
      new SmTextLine(pickText(l10n, kSavePreset), SmText::headline, frame->panel()));
  auto* field = new QLineEdit(initialName, frame->panel());
  field->setObjectName(QStringLiteral("prepare-preset-name"));
  field->setPlaceholderText(pickText(l10n, kPresetName));
  field->setMinimumHeight(38);
  // The field is also the context object, so the connection ends with it and the captured pointer
  // is not used after its deletion.
  QObject::connect(field, &QLineEdit::returnPressed, field,
                   [answer, field] { answer(field->text()); });
  frame->panelLayout()->addWidget(field);
  auto* cancel = new SmButton({.label = pickText(l10n, kCancel),
                               .onPressed = [answer] { answer(std::nullopt); },
                               .variant = SmButtonVariant::secondary,
                               .size = SmButtonSize::compact},
                              frame->panel());
  cancel->setObjectName(QStringLiteral("prepare-preset-cancel"));
  auto* save = new SmButton({.label = pickText(l10n, kSave),
                             .onPressed = [answer, field] { answer(field->text()); },
                             .variant = SmButtonVariant::primary,
                             .size = SmButtonSize::compact},
                            frame->panel());
  save->setObjectName(QStringLiteral("prepare-preset-save"));
  frame->panelLayout()->addLayout(trailingButtons({cancel, save}));
  frame->open();
  field->setFocus();
  return promise->future();
}

}  // namespace sm

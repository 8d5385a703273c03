/*
 * Builds the settings screen's rows and passes what the operator enters out through callbacks. The
 * text field and the check row report an entry without storing it: their own value moves only when
 * the owner answers with setValue, which never calls back. The number field wraps a text field,
 * lending it a range check as validator and a parser on commit, so its text takes the same path of
 * trim, compare, validate and report. The choice field looks its value up in the option list, in
 * both directions. Info rows and navigation items only lay out or paint what they are given.
 */
#include "ui/screens/settings/settings_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>
#include <cmath>

#include "core/number_text.h"
#include "ui/kit/sm_text_line.h"
#include "ui/kit/view_l10n.h"
#include "ui/theme/theme_colors.h"

namespace sm {

namespace {

constexpr int kLabelGap = 6;        // between a field's label and its control
constexpr int kErrorGap = 4;        // between a field and its message
constexpr int kSuffixInset = 10;    // right inset of a field's suffix
constexpr int kCheckBoxSize = 20;   // the compact check box of a check row
constexpr int kCheckGap = 10;       // between the check box and its label
constexpr int kInfoGap = 12;        // between an info row's label column and its value
constexpr int kNavItemInset = 12;   // left and right insets of a navigation item
constexpr int kNavItemHintGap = 8;  // between a navigation item's label and hint
constexpr double kNavItemRadius = 10;

constexpr LocalizedText kEnterANumber{"Enter a number", "숫자를 입력하세요"};
// The range message joins kBetween, the minimum, kAnd, the maximum and kRangeEnd in that order, so
// both languages share one expression. For 5 to 60 the English text starts "Between 5 and 60".
constexpr LocalizedText kBetween{"Between ", ""};
constexpr LocalizedText kAnd{" and ", "~"};
constexpr LocalizedText kRangeEnd{"", " 사이"};

QFont fontOf(const SmTextStyle& style) {
  return style.font();
}

}  // namespace

// Halves go away from zero: 2.5 gives "3" and -2.5 gives "-3", while -0.4 gives "0" because the
// integer has no negative zero. Infinity and NaN take the other branch, since converting them to
// an integer is undefined. A finite value must fit a long long once rounded.
QString formatSettingsNumber(double value) {
  if (!std::isfinite(value)) return QString::fromLatin1(formatReal(value).c_str());
  return QString::number(static_cast<long long>(std::round(value)));
}

std::optional<QString> settingsNumberError(const QString& text, double minimum, double maximum,
                                           const AppL10n& l10n) {
  const std::optional<double> number = parseDecimal(text.trimmed().toStdString());
  if (!number || !std::isfinite(*number)) return pickText(l10n, kEnterANumber);
  // The number is compared as typed, before any rounding: with a maximum of 100, 100.4 is refused
  // although it would be shown as 100. The limits themselves are accepted. The message shows them
  // rounded, so a limit of 0.5 reads as 1.
  if (*number < minimum || *number > maximum) {
    return pickText(l10n, kBetween) + formatSettingsNumber(minimum) + pickText(l10n, kAnd) +
           formatSettingsNumber(maximum) + pickText(l10n, kRangeEnd);
  }
  return std::nullopt;
}

SmTextLine* settingsFieldLabel(const QString& text, QWidget* parent) {
  return new SmTextLine(text, SmText::small, parent);
}

// With a resizable widget the content follows the viewport's size, and the scroll bar across the
// scroll direction is switched off. A vertical page therefore has to wrap or shrink to the width
// it gets, since what sticks out sideways has no scroll bar to reach it.
QScrollArea* settingsScrollArea(const QString& key, QWidget* content, Qt::Orientation orientation) {
  auto* scroll = new QScrollArea;
  scroll->setObjectName(key);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  const bool vertical = orientation == Qt::Vertical;
  scroll->setHorizontalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  scroll->setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
  scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;border:none;}"));
  scroll->viewport()->setAutoFillBackground(false);
  // The style rule below selects the content by object name, so it needs one before the rule is
  // built. A name already set is kept. Without the selector the transparent background would also
  // apply to the widgets inside the content.
  if (content->objectName().isEmpty()) content->setObjectName(key + QStringLiteral("-content"));
  content->setAutoFillBackground(false);
  content->setStyleSheet(QLatin1Char('#') + content->objectName() +
                         QStringLiteral("{background:transparent;}"));
  scroll->setWidget(content);
  return scroll;
}

QString breakablePath(const QString& path) {
  QString out;
  // Room for one separator in eight characters; a path with more of them only makes the string
  // grow again.
  out.reserve(path.size() + path.size() / 8);
  for (const QChar c : path) {
    out += c;
    // U+200B is a zero-width space, an invisible place where a line may break. It is a real
    // character all the same: "a/b/c" goes in with 5 characters and comes out with 7, so the
    // result is for display and no longer opens the file.
    if (c == QLatin1Char('/') || c == QLatin1Char('\\')) out += QChar(0x200B);
  }
  return out;
}

// --- SettingsTextField ---

SettingsTextField::SettingsTextField(SettingsTextFieldOptions options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kErrorGap);
  edit_ = new QLineEdit(options_.value, this);
  edit_->setObjectName(options_.key);
  edit_->setFont(fontOf(options_.style.value_or(SmText::body)));
  if (options_.maxLength > 0) edit_->setMaxLength(options_.maxLength);
  // The filter lets this widget see the edit's focus loss and resizing without a QLineEdit
  // subclass; eventFilter handles both.
  edit_->installEventFilter(this);
  column->addWidget(edit_);
  if (!options_.suffix.isEmpty()) {
    // The suffix is a child of the edit and lies on top of it, outside any layout. It lets mouse
    // events through so that a click on the unit still reaches the edit, and it is sized here
    // because its width is needed for the text margin.
    suffix_ = new QLabel(options_.suffix, edit_);
    suffix_->setObjectName(options_.key + QStringLiteral("-suffix"));
    suffix_->setFont(fontOf(SmText::small));
    suffix_->setStyleSheet(labelColorStyle(SmText::small.color));
    suffix_->setAttribute(Qt::WA_TransparentForMouseEvents);
    suffix_->adjustSize();
    // Reserves the suffix width plus half the inset on the right: a suffix 30 px wide gives a
    // margin of 35.
    edit_->setTextMargins(0, 0, suffix_->width() + kSuffixInset / 2, 0);
  }
  error_ = new SmTextLine(QString(), SmText::caption.withColor(SmColors::red), this);
  error_->setObjectName(options_.key + QStringLiteral("-error"));
  error_->setShrinks(true);
  error_->hide();
  column->addWidget(error_);
  connect(edit_, &QLineEdit::returnPressed, this, [this] { commit(); });
  // textEdited fires for the operator's typing but not for setText. That is why commit can put the
  // old value back while its message stays up until the next keystroke; textChanged would clear
  // the message at once.
  connect(edit_, &QLineEdit::textEdited, this, [this] {
    if (!errorText_.isEmpty()) showError(QString());
  });
}

// A field torn down while it has focus loses it on the way out; that is no commit.
SettingsTextField::~SettingsTextField() {
  edit_->removeEventFilter(this);
}

void SettingsTextField::setValue(const QString& value) {
  if (value == options_.value) return;
  // Stored even while the operator is typing, so a refused text falls back to the newest value and
  // not to the one shown when editing began.
  options_.value = value;
  if (!edit_->hasFocus()) edit_->setText(value);
}

bool SettingsTextField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == edit_) {
    if (event->type() == QEvent::FocusOut) commit();
    if (event->type() == QEvent::Resize && suffix_ != nullptr) {
      // No layout places the suffix, so each resize of the edit does. In an edit of 200 by 32 a
      // suffix of 30 by 16 goes to x = 200 - 30 - 10 = 160 and y = (32 - 16) / 2 = 8.
      suffix_->move(edit_->width() - suffix_->width() - kSuffixInset,
                    (edit_->height() - suffix_->height()) / 2);
    }
  }
  // The base class gets the event too, so the edit still does its own focus and resize work.
  return QWidget::eventFilter(watched, event);
}

// Reached from Enter and from focus loss, often one after the other. After a refusal the edit
// holds the old value again, so the second call stops at the comparison and leaves the message
// standing. An accepted text is not stored here: until the owner calls setValue, the comparison
// still uses the old value.
void SettingsTextField::commit() {
  const QString text = edit_->text().trimmed();
  if (text == options_.value) return;
  if (options_.validator) {
    if (std::optional<QString> message = options_.validator(text)) {
      showError(*message);
      edit_->setText(options_.value);
      return;
    }
  }
  showError(QString());
  if (options_.onCommitted) options_.onCommitted(text);
}

void SettingsTextField::showError(const QString& message) {
  errorText_ = message;
  error_->setText(message);
  error_->setVisible(!message.isEmpty());
}

// --- SettingsNumberField ---

SettingsNumberField::SettingsNumberField(SettingsNumberFieldOptions options, const AppL10n& l10n,
                                         QWidget* parent)
    : QWidget(parent), minimum_(options.minimum), maximum_(options.maximum) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kLabelGap);
  column->addWidget(settingsFieldLabel(options.label, this));
  SettingsTextFieldOptions text;
  text.key = options.key;
  text.value = formatSettingsNumber(options.value);
  text.style = SmInput::mono();
  text.suffix = options.unit;
  // The validator reads minimum_ and maximum_ through this each time it runs, so a range set later
  // applies to the next commit. l10n is captured by reference and must outlive the field.
  text.validator = [this, &l10n](const QString& entered) {
    return settingsNumberError(entered, minimum_, maximum_, l10n);
  };
  // The text has passed the validator by now and is parsed again because the text field hands over
  // a string. The full number goes out: 12.6 is reported as 12.6 even though the field shows 13
  // for it. Leaving the field untouched reports nothing, so a stored fraction survives being
  // looked at.
  text.onCommitted = [onChanged = std::move(options.onChanged)](const QString& entered) {
    if (const std::optional<double> number = parseDecimal(entered.toStdString()); number) {
      if (onChanged) onChanged(*number);
    }
  };
  field_ = new SettingsTextField(std::move(text), this);
  column->addWidget(field_);
  column->addStretch();
}

// The range is replaced first and without checking the value against it; the new limits take
// effect at the next commit. A message already on show is not worked out again.
void SettingsNumberField::setValue(double value, double minimum, double maximum) {
  minimum_ = minimum;
  maximum_ = maximum;
  field_->setValue(formatSettingsNumber(value));
}

// --- SettingsChoiceField ---

SettingsChoiceField::SettingsChoiceField(const QString& key, const QString& label, double value,
                                         Options options, std::function<void(double)> onChanged,
                                         QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(kLabelGap);
  column->addWidget(settingsFieldLabel(label, this));
  box_ = new QComboBox(this);
  box_->setObjectName(key);
  box_->setFont(fontOf(SmText::mono));
  for (const auto& [optionValue, text] : options_) box_->addItem(text, optionValue);
  column->addWidget(box_);
  column->addStretch();
  setValue(value);
  // activated fires when the operator picks an item, also when it is the current one again, and
  // not for setCurrentIndex. The index leads back to options_, which must keep the order in which
  // the items were added.
  connect(box_, &QComboBox::activated, this, [this, onChanged = std::move(onChanged)](int index) {
    if (index < 0 || index >= static_cast<int>(options_.size()) || !onChanged) return;
    onChanged(options_[static_cast<std::size_t>(index)].first);
  });
}

void SettingsChoiceField::setValue(double value) {
  for (std::size_t i = 0; i < options_.size(); ++i) {
    // Exact comparison: the value must be the same double as in the list, so 0.1 + 0.2 does not
    // find 0.3. Without a match the selection stays as it is, and of equal values the first wins.
    if (options_[i].first == value) {
      const QSignalBlocker blocker(box_);
      box_->setCurrentIndex(static_cast<int>(i));
      return;
    }
  }
}

// --- SettingsCheckRow ---

SettingsCheckRow::SettingsCheckRow(const QString& key, const QString& label, bool value,
                                   std::function<void(bool)> onChanged, QWidget* parent)
    : QWidget(parent), value_(value), onChanged_(std::move(onChanged)) {
  setObjectName(key);
  setCursor(Qt::PointingHandCursor);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 2, 0, 2);
  row->setSpacing(kCheckGap);
  box_ = new QCheckBox(this);
  box_->setObjectName(key + QStringLiteral("-box"));
  box_->setFixedSize(kCheckBoxSize, kCheckBoxSize);
  box_->setChecked(value);
  box_->setAccessibleName(label);
  row->addWidget(box_, 0, Qt::AlignVCenter);
  auto* text = smWrappingLabel(label, SmText::body, this);
  row->addWidget(text, 1);
  // The box has already flipped itself when clicked arrives, so its new state is what gets
  // reported. A click that the box handles does not go on to the row, which keeps one tap from
  // reporting twice.
  connect(box_, &QCheckBox::clicked, this, [this](bool checked) {
    if (onChanged_) onChanged_(checked);
  });
}

void SettingsCheckRow::setValue(bool value) {
  value_ = value;
  const QSignalBlocker blocker(box_);
  box_->setChecked(value);
}

// Accepting the press makes this row the receiver of the matching release.
void SettingsCheckRow::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    event->accept();
    return;
  }
  QWidget::mousePressEvent(event);
}

void SettingsCheckRow::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing outside the row cancels the tap. Otherwise the opposite of value_ is reported, and
  // the box stays as it is until the owner calls setValue.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    if (onChanged_) onChanged_(!value_);
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

// --- SettingsInfoRow ---

SettingsInfoRow::SettingsInfoRow(const QString& label, QWidget* value, QWidget* parent)
    : QWidget(parent), value_(value) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kInfoGap);
  auto* labelView = smWrappingLabel(label, SmText::small, this);
  labelView->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  labelView->setFixedWidth(kSettingsInfoLabelWidth);
  row->addWidget(labelView, 0, Qt::AlignTop);
  // A wrapping text fills the rest of the row (an aligned one would be held at its preferred
  // width and cut); a view of fixed width (a link, a button) stands at the left of it.
  QWidget* cell = value_;
  if (value_->sizePolicy().horizontalPolicy() == QSizePolicy::Fixed) {
    cell = new QWidget(this);
    auto* holder = new QVBoxLayout(cell);
    holder->setContentsMargins(0, 0, 0, 0);
    holder->addWidget(value_, 0, Qt::AlignLeft | Qt::AlignTop);
  }
  if (auto* text = qobject_cast<QLabel*>(value_)) text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  value_->setParent(cell == value_ ? this : cell);
  row->addWidget(cell, 1);
}

SettingsInfoRow* SettingsInfoRow::ofText(const QString& label, const QString& value,
                                         QWidget* parent, const SmTextStyle& style) {
  // Made without a parent; the constructor below reparents it into the row.
  auto* text = smWrappingLabel(value, style, nullptr);
  text->setTextInteractionFlags(Qt::NoTextInteraction);
  return new SettingsInfoRow(label, text, parent);
}

// --- SettingsSectionNavItem ---

SettingsSectionNavItem::SettingsSectionNavItem(const QString& label, const QString& hint,
                                               bool selected, SmAction onTap, QWidget* parent)
    : SmPressable(parent), label_(label), hint_(hint), selected_(selected) {
  setAccessibleName(label);
  // The checked state mirrors selected_, so both are set together here and in setSelected.
  setCheckable(true);
  setChecked(selected);
  setAction(std::move(onTap));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsSectionNavItem::setHint(const QString& hint) {
  if (hint == hint_) return;
  hint_ = hint;
  update();
}

void SettingsSectionNavItem::setSelected(bool selected) {
  if (selected == selected_) return;
  selected_ = selected;
  setChecked(selected);
  update();
}

QSize SettingsSectionNavItem::sizeHint() const {
  return {smTextWidth(SmText::body, label_) + smTextWidth(SmText::caption, hint_) +
              2 * kNavItemInset + kNavItemHintGap,
          kSettingsNavItemHeight};
}

// The label is left out because painting can shorten it, while the hint keeps its full width. With
// a hint of 20 px the minimum is 24 + 20 + 8 = 52.
QSize SettingsSectionNavItem::minimumSizeHint() const {
  return {2 * kNavItemInset + smTextWidth(SmText::caption, hint_) + kNavItemHintGap,
          kSettingsNavItemHeight};
}

// Background and state overlay come first so that they do not tint the text. The hint is placed
// next, at its full width, and the label gets what remains: at 160 px wide with a 20 px hint, the
// hint starts at 128 and the label has 128 - 8 - 12 = 108 px before it is elided. In a very narrow
// row that width stops at zero.
void SettingsSectionNavItem::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kNavItemRadius, kNavItemRadius);
  if (selected_) painter.fillPath(shape, SmColors::brandSoft);
  paintStateOverlay(painter, shape, SmColors::ink);
  const int hintWidth = smTextWidth(SmText::caption, hint_);
  const QRect hintBox(width() - kNavItemInset - hintWidth, 0, hintWidth, height());
  painter.setFont(SmText::caption.font());
  painter.setPen(SmText::caption.color);
  painter.drawText(hintBox, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, hint_);
  const QRect labelBox(kNavItemInset, 0,
                       std::max(0, hintBox.left() - kNavItemHintGap - kNavItemInset), height());
  const QFont font = SmText::body.font();
  painter.setFont(font);
  painter.setPen(selected_ ? SmColors::ink : SmColors::muted);
  painter.drawText(labelBox, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QFontMetrics(font).elidedText(label_, Qt::ElideRight, labelBox.width()));
}

}  // namespace sm

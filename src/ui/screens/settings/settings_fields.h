// The small views the settings screen is built from. None of them holds a setting: each is
// given its current value and a callback, and the screen turns the callback into a store edit.
//
// SettingsTextField: a one-line field that commits only when the operator is done with it
// (Enter or losing focus). A committed text equal to the shown value does nothing; one the
// validator refuses shows the message under the field and the shown value comes back. A new
// value from outside replaces the text only while the field is not being edited.
// SettingsNumberField: a labelled SettingsTextField for a number with a unit and an inclusive
// range, shown and compared as a whole number; a committed fraction is passed on unchanged.
// SettingsChoiceField: a labelled drop-down over a fixed ordered set of values.
// SettingsCheckRow: a check box and its label; a tap anywhere on the row toggles.
// SettingsInfoRow: a label in a fixed 92 px column beside a value view.
// SettingsSectionNavItem: a 36 px row of the settings navigation, a label and a hint.
#pragma once

#include <QLineEdit>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "l10n/app_l10n.h"
#include "ui/kit/sm_pressable.h"
#include "ui/theme/sm_tokens.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QScrollArea;

namespace sm {

class SmTextLine;

inline constexpr int kSettingsInfoLabelWidth = 92;
inline constexpr int kSettingsNavItemHeight = 36;

// A number as the fields show it: rounded half away from zero, as a decimal integer.
QString formatSettingsNumber(double value);
// The field's message for a text, or none when it names a number within [minimum, maximum].
std::optional<QString> settingsNumberError(const QString& text, double minimum, double maximum,
                                           const AppL10n& l10n);

using SettingsValidator = std::function<std::optional<QString>(const QString&)>;

struct SettingsTextFieldOptions {
  QString key;  // object name of the line edit
  QString value;
  std::function<void(const QString&)> onCommitted;
  SettingsValidator validator;  // none: every text is accepted
  std::optional<SmTextStyle> style;
  QString suffix;     // empty: none
  int maxLength = 0;  // 0: no limit
};

class SettingsTextField : public QWidget {
  Q_OBJECT
 public:
  explicit SettingsTextField(SettingsTextFieldOptions options, QWidget* parent = nullptr);
  ~SettingsTextField() override;
  SettingsTextField(const SettingsTextField&) = delete;
  SettingsTextField& operator=(const SettingsTextField&) = delete;

  QLineEdit* lineEdit() const { return edit_; }
  QString value() const { return options_.value; }
  // The message under the field, empty when none shows.
  QString errorText() const { return errorText_; }
  // A new value from outside: the text follows unless the field is being edited.
  void setValue(const QString& value);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void commit();
  void showError(const QString& message);

  SettingsTextFieldOptions options_;
  QLineEdit* edit_;
  QLabel* suffix_ = nullptr;
  SmTextLine* error_;
  QString errorText_;
};

struct SettingsNumberFieldOptions {
  QString key;
  QString label;
  QString unit;
  double value = 0;
  double minimum = 0;
  double maximum = 0;
  std::function<void(double)> onChanged;
};

class SettingsNumberField : public QWidget {
  Q_OBJECT
 public:
  SettingsNumberField(SettingsNumberFieldOptions options, const AppL10n& l10n,
                      QWidget* parent = nullptr);
  SettingsTextField* field() const { return field_; }
  // A new value and range from outside (the stop level's range follows the warning level).
  void setValue(double value, double minimum, double maximum);

 private:
  SettingsTextField* field_;
  double minimum_;
  double maximum_;
};

class SettingsChoiceField : public QWidget {
  Q_OBJECT
 public:
  using Options = std::vector<std::pair<double, QString>>;  // value and label, in order

  SettingsChoiceField(const QString& key, const QString& label, double value, Options options,
                      std::function<void(double)> onChanged, QWidget* parent = nullptr);
  QComboBox* comboBox() const { return box_; }
  // Shows the value chosen from outside (a reset) without reporting it.
  void setValue(double value);

 private:
  QComboBox* box_;
  Options options_;
};

class SettingsCheckRow : public QWidget {
  Q_OBJECT
 public:
  SettingsCheckRow(const QString& key, const QString& label, bool value,
                   std::function<void(bool)> onChanged, QWidget* parent = nullptr);
  QCheckBox* checkBox() const { return box_; }
  bool value() const { return value_; }
  void setValue(bool value);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QCheckBox* box_;
  bool value_;
  std::function<void(bool)> onChanged_;
};

class SettingsInfoRow : public QWidget {
  Q_OBJECT
 public:
  // Owns the value view.
  SettingsInfoRow(const QString& label, QWidget* value, QWidget* parent = nullptr);
  // A value given as text, wrapping at spaces, in the body style (or the style given).
  static SettingsInfoRow* ofText(const QString& label, const QString& value, QWidget* parent,
                                 const SmTextStyle& style = SmText::body);
  QWidget* valueView() const { return value_; }

 private:
  QWidget* value_;
};

class SettingsSectionNavItem : public SmPressable {
  Q_OBJECT
 public:
  SettingsSectionNavItem(const QString& label, const QString& hint, bool selected, SmAction onTap,
                         QWidget* parent = nullptr);
  QString label() const { return label_; }
  QString hint() const { return hint_; }
  bool isSelected() const { return selected_; }
  void setHint(const QString& hint);
  void setSelected(bool selected);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  QString hint_;
  bool selected_;
};

// A label set in the small style on its own line, as every field shows above its control.
SmTextLine* settingsFieldLabel(const QString& text, QWidget* parent);
// A frameless scroll view over the page background that scrolls the content one way
// (vertically unless told otherwise) and takes ownership of it.
QScrollArea* settingsScrollArea(const QString& key, QWidget* content,
                                Qt::Orientation orientation = Qt::Vertical);
// Text that wraps anywhere after a path separator, for folder and file paths.
QString breakablePath(const QString& path);

}  // namespace sm

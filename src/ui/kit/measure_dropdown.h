// MeasureDropdown<T>: the captioned pop-up choice of the measure toolbar, the analysis view and
// the channel card. A caption, then a white outlined face showing the text of the current value
// (the value's own text when the options lack it); a tap opens a menu of every option in the
// order given. Choosing an item reports its value, also when it is the current one: the caller
// decides what a repeated choice means, and sets the shown value itself.
//
// MeasureDropdownView holds what does not depend on the value type (the caption, the face and
// the menu); the template only keeps the typed options. The face's tooltip and accessible name
// are the caption.
#pragma once

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <utility>
#include <vector>

#include "ui/kit/sm_pressable.h"

class QMenu;

namespace sm {

class SmTextLine;

// The face: the shown option in monospace and an expand mark, in a white outlined box.
class MeasureDropdownFace : public SmPressable {
  Q_OBJECT
 public:
  explicit MeasureDropdownFace(QWidget* parent = nullptr);
  const QString& shownText() const { return shown_; }
  void setShownText(const QString& text);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString shown_;
};

class MeasureDropdownView : public QWidget {
  Q_OBJECT
 public:
  // Height of one menu item.
  static constexpr int kItemHeight = 34;

  const QString& label() const { return label_; }
  void setLabel(const QString& label);
  QString shownText() const;
  const QStringList& optionTexts() const { return texts_; }
  MeasureDropdownFace* face() const { return face_; }
  // The menu while it is open, else null.
  QMenu* openMenu() const;
  // Opens the menu under the face (what a tap on the face does).
  void popUp();

 protected:
  MeasureDropdownView(const QString& label, QWidget* parent);
  void setEntries(QStringList texts, int current, const QString& shown);
  // The option at the index was chosen.
  virtual void choose(int index) = 0;

 private:
  QString label_;
  QStringList texts_;
  int current_ = -1;
  SmTextLine* caption_;
  MeasureDropdownFace* face_;
  QPointer<QMenu> menu_;
};

// The text a value shows when the options lack it.
QString measureDropdownValueText(double value);
QString measureDropdownValueText(int value);
inline QString measureDropdownValueText(const QString& value) {
  return value;
}

template <typename T>
class MeasureDropdown : public MeasureDropdownView {
 public:
  using Options = std::vector<std::pair<T, QString>>;  // in menu order
  using OnSelected = std::function<void(const T&)>;

  MeasureDropdown(const QString& label, T value, Options options, OnSelected onSelected,
                  QWidget* parent = nullptr)
      : MeasureDropdownView(label, parent),
        value_(std::move(value)),
        options_(std::move(options)),
        onSelected_(std::move(onSelected)) {
    applyValue();
  }

  const T& value() const { return value_; }
  const Options& options() const { return options_; }
  void setValue(T value) {
    value_ = std::move(value);
    applyValue();
  }
  void setOptions(Options options) {
    options_ = std::move(options);
    applyValue();
  }
  void setOnSelected(OnSelected onSelected) { onSelected_ = std::move(onSelected); }

 protected:
  void choose(int index) override {
    if (index < 0 || index >= static_cast<int>(options_.size()) || !onSelected_) return;
    // The handler may replace this view; it gets its own copies.
    const OnSelected handler = onSelected_;
    const T chosen = options_[static_cast<std::size_t>(index)].first;
    handler(chosen);
  }

 private:
  void applyValue() {
    QStringList texts;
    int current = -1;
    QString shown = measureDropdownValueText(value_);
    for (std::size_t i = 0; i < options_.size(); ++i) {
      texts << options_[i].second;
      if (current < 0 && options_[i].first == value_) {
        current = static_cast<int>(i);
        shown = options_[i].second;
      }
    }
    setEntries(std::move(texts), current, shown);
  }

  T value_;
  Options options_;
  OnSelected onSelected_;
};

}  // namespace sm

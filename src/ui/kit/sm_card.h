// The card of the EEG pages and its small companions. SmCard: a white box with 18 px corners, a
// hairline border and a soft shadow, holding a title row (title and caption, or title and a
// trailing view, which then replaces the caption) above its body; with fill, the body takes all
// the height the card is given. The card owns the body and trailing views handed to it.
// SmReadout: a label and a mono value on one baseline. SmLink: a brand text that reacts to taps.
#pragma once

#include <QFont>
#include <QFrame>
#include <QString>
#include <optional>

#include "ui/kit/sm_pressable.h"

namespace sm {

class SmTextLine;

struct SmCardOptions {
  QString title;
  QString caption;  // empty: none; not shown beside a trailing view
  QWidget* trailing = nullptr;
  bool fill = false;
};

class SmCard : public QFrame {
  Q_OBJECT
 public:
  SmCard(QWidget* child, SmCardOptions options, QWidget* parent = nullptr);
  SmTextLine* titleLine() const { return title_; }
  // Null when the card shows no caption.
  SmTextLine* captionLine() const { return caption_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SmTextLine* title_;
  SmTextLine* caption_ = nullptr;
};

class SmReadout : public QWidget {
  Q_OBJECT
 public:
  SmReadout(const QString& label, const QString& value, QWidget* parent = nullptr);
  void setValue(const QString& value);
  QString value() const { return value_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  QString value_;
  int labelWidth_;
  // Measured once per value: the layout and each new value ask for it.
  mutable QSize sizeHint_;
  // The two fonts and the texts' common ascent and descent, made at the first paint: the values
  // change several times a second and the fonts never do.
  struct Fonts {
    QFont label;
    QFont value;
    int ascent = 0;
    int descent = 0;
  };
  std::optional<Fonts> fonts_;
};

class SmLink : public SmPressable {
  Q_OBJECT
 public:
  SmLink(const QString& label, SmAction onTap, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace sm

// The buttons of the EEG pages. SmButton: a label with an optional icon and shortcut key cap, in
// one of four variants (fill, content colour, border, weight) and three sizes (height, insets,
// corners, text size). Without an action it is drawn at half opacity and ignores clicks and keys.
// The key cap shows only above phone width and follows the window as it is resized; on a primary
// button it is the inverted cap. SmIconButton: a 36 px square icon button whose tooltip is its
// accessible name; without an action it looks the same and ignores taps.
#pragma once

#include <QString>
#include <optional>

#include "ui/kit/serme_icons.h"
#include "ui/kit/sm_pressable.h"

namespace sm {

enum class SmButtonVariant { primary, secondary, danger, ghost };
enum class SmButtonSize { compact, regular, large };

struct SmButtonLook {
  int height;
  int sideInset;
  double radius;
  double textSize;
  QColor fill;     // transparent for none
  QColor content;  // text and icon
  QColor border;   // transparent for none
  int weight;

  static SmButtonLook of(SmButtonVariant variant, SmButtonSize size);
};

struct SmButtonOptions {
  QString label;
  SmAction onPressed;  // none: dimmed, ignores clicks and keys
  SmButtonVariant variant = SmButtonVariant::primary;
  SmButtonSize size = SmButtonSize::regular;
  std::optional<SermeIcon> icon;
  QString shortcut;  // key text of the cap; empty: none
  bool expand = false;
  QString tooltip;
};

class SmButton : public SmPressable {
  Q_OBJECT
 public:
  explicit SmButton(SmButtonOptions options, QWidget* parent = nullptr);

  const SmButtonOptions& options() const { return options_; }
  SmButtonLook look() const { return SmButtonLook::of(options_.variant, options_.size); }
  // Whether the shortcut's key cap is drawn now (a shortcut, and not at phone width).
  bool showsKeyCap() const;
  void setOnPressed(SmAction action);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int contentWidth() const;
  SmButtonOptions options_;
  SmWidthWatcher* widthWatcher_;
};

class SmIconButton : public SmPressable {
  Q_OBJECT
 public:
  SmIconButton(SermeIcon icon, const QString& tooltip, SmAction onPressed = {},
               bool selected = false, QWidget* parent = nullptr);
  bool selected() const { return selected_; }
  void setSelected(bool selected);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SermeIcon icon_;
  bool selected_;
};

}  // namespace sm

// The page header of the EEG pages: an eyebrow, the title (with an optional badge beside it), an
// optional subtitle, and the page's actions. Above phone width it is one row with the title block
// on the left (at least 220 px wide) and the actions on the right. At phone width the title is
// smaller; inside the shell's one-row head (SmInlineHeader) it is vertically centred and inset
// less; the actions stand beside the title when inlineActions is set, else wrap below it. The
// header lays itself out again when the window crosses a width class. It owns the badge and
// actions handed to it.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "ui/theme/sm_layout.h"

class QBoxLayout;

namespace sm {

class SmBadge;
class SmTextLine;
class SmWidthWatcher;

inline constexpr int kSmHeaderTitleMinWidth = 220;

struct SmHeaderOptions {
  QString title;
  QString eyebrow;
  QString subtitle;  // empty: none
  SmBadge* badge = nullptr;
  QList<QWidget*> actions;
  bool inlineActions = false;
  int titleMinWidth = kSmHeaderTitleMinWidth;
};

class SmHeader : public QWidget {
  Q_OBJECT
 public:
  explicit SmHeader(SmHeaderOptions options, QWidget* parent = nullptr);

  SmTextLine* titleLine() const { return title_; }
  // The layout in force: phone width, and whether it was laid out inline.
  bool phoneLayout() const { return phone_; }
  bool inlineLayout() const { return inline_; }

 protected:
  bool event(QEvent* event) override;

 private:
  void relayout(bool force);
  SmHeaderOptions options_;
  QWidget* titleBlock_;
  SmTextLine* eyebrow_;
  SmTextLine* title_;
  SmTextLine* subtitle_ = nullptr;
  QWidget* actions_ = nullptr;  // the actions in a row, or wrapping below the title
  SmWidthWatcher* widthWatcher_;
  bool phone_ = false;
  bool inline_ = false;
  bool laidOut_ = false;
};

}  // namespace sm

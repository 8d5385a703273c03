// A one-row notice in a tone: an optional dot, a bold title, a message that takes the remaining
// width (wrapping when long) and the actions. Tones warn, danger and motion draw a border; the
// neutral notice has a brand title and a muted message. The notice owns its action views.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "ui/theme/sm_tokens.h"

namespace sm {

struct SmNoticeOptions {
  QString title;
  QString message;
  SmTone tone = SmTone::neutral;
  QList<QWidget*> actions;
  bool showDot = false;
};

class SmNotice : public QWidget {
  Q_OBJECT
 public:
  explicit SmNotice(SmNoticeOptions options, QWidget* parent = nullptr);
  SmTone tone() const { return tone_; }
  bool hasBorder() const;
  static QColor titleColorOf(SmTone tone);
  static QColor messageColorOf(SmTone tone);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SmTone tone_;
};

}  // namespace sm

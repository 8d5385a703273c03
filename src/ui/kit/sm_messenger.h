// SmMessenger is a page's message area: short-lived messages (snack bars) shown on a page belong
// to it and go with it. A new message first hides the one showing; each one hides itself after
// kSmMessageDuration on the event loop's clock.
// The area is a direct child of the page's scope; `of` finds the one of the nearest ancestor.
#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "core/event_loop.h"

namespace sm {

inline constexpr Micros kSmMessageDuration = std::chrono::seconds(4);

class SmMessenger : public QWidget {
  Q_OBJECT
 public:
  explicit SmMessenger(QWidget* scope);
  ~SmMessenger() override;
  SmMessenger(const SmMessenger&) = delete;
  SmMessenger& operator=(const SmMessenger&) = delete;

  void showMessage(const QString& text);
  void hideMessage();
  bool isShowing() const { return !isHidden(); }
  QString currentText() const { return text_; }
  // The message area of the page that holds the widget, or null outside an EEG page.
  static SmMessenger* of(const QWidget* widget);
  // Places the bar at the bottom of the area, inside its margins.
  void place(const QRect& area);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  TimerHandle hideTimer_;
  std::uint64_t generation_ = 0;  // which message a hide timer belongs to
};

}  // namespace sm

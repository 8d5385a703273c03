// A question the operator answers before something is undone: a card at most 440 px wide with a
// title, a text and two buttons (cancel, and the action in the danger look) over a dark
// translucent barrier that covers the page. It lies inside the page, so it goes with the page
// and never starts an event loop of its own. The answer goes to onClosed once: true for the
// action, false for Cancel, a tap on the barrier or Escape; then the dialog deletes itself.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace sm {

inline constexpr int kSettingsDialogMaxWidth = 440;

struct SettingsConfirmDialogOptions {
  QString title;
  QString text;
  QString cancelLabel;
  QString confirmLabel;
  QString confirmKey;  // object name of the action button
  std::function<void(bool)> onClosed;
};

class SettingsConfirmDialog : public QWidget {
  Q_OBJECT
 public:
  // Covers the page and takes the keyboard focus.
  SettingsConfirmDialog(SettingsConfirmDialogOptions options, QWidget* page);
  QWidget* card() const { return card_; }
  void close(bool result);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void place();
  QWidget* card_;
  std::function<void(bool)> onClosed_;
  bool closed_ = false;
};

}  // namespace sm

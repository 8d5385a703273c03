// The modal frame of a page's dialogs: a barrier over the whole window (a tap on it
// dismisses the dialog without a result) and a white panel centred on it, at most the given
// width and 24 px from the window's edges. Escape dismisses it too.
#pragma once

#include <QWidget>
#include <functional>

class QVBoxLayout;

namespace sm {

class SmDialogFrame : public QWidget {
  Q_OBJECT
 public:
  // Covers the window of `context`; the panel's content goes into panelLayout().
  SmDialogFrame(QWidget* context, int maxWidth);
  QWidget* panel() const { return panel_; }
  QVBoxLayout* panelLayout() const { return layout_; }
  // Called once when the barrier is tapped (the dialog answers nothing).
  void setOnDismiss(std::function<void()> onDismiss) { onDismiss_ = std::move(onDismiss); }
  void open();
  // Takes the dialog away (after its answer); its memory goes after the current event.
  void finish();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  int maxWidth_;
  QWidget* panel_;
  QVBoxLayout* layout_;
  std::function<void()> onDismiss_;
  bool finished_ = false;
  bool pressedOnBarrier_ = false;
};

}  // namespace sm

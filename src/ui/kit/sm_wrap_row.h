// A row of widgets that wraps onto further runs when they do not fit its width, with fixed gaps
// between neighbours and between runs. Its height follows its width.
#pragma once

#include <QList>
#include <QWidget>

namespace sm {

class SmWrapRow : public QWidget {
  Q_OBJECT
 public:
  SmWrapRow(QList<QWidget*> items, int gap, QWidget* parent = nullptr);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(width, false); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int arrange(int width, bool place) const;
  QList<QWidget*> items_;
  int gap_;
};

}  // namespace sm

// A page that stands in for a screen whose workflow is not available in this build: an app bar
// with the screen's title and a back button, over an empty page.
#pragma once

#include <QWidget>

namespace sm {

class PlaceholderPage : public QWidget {
  Q_OBJECT
 public:
  PlaceholderPage(const QString& key, const QString& title, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace sm

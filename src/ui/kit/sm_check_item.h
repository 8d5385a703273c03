// A row of the prepare checklist: a 20 px disc with the state's icon (check mark, exclamation
// mark or three dots), the title and a detail below it. A row that warns sits on a pale amber box
// and shows its detail in amber. Its accessible name is the title, ", " and the detail.
#pragma once

#include <QString>
#include <QWidget>

namespace sm {

enum class SmCheckState { done, warn, pending };

class SmCheckItem : public QWidget {
  Q_OBJECT
 public:
  SmCheckItem(SmCheckState state, const QString& title, const QString& detail,
              QWidget* parent = nullptr);
  SmCheckState state() const { return state_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SmCheckState state_;
};

}  // namespace sm

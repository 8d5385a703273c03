// The navigation of the EEG pages: segmented tabs for the top bar (SmNavTabs) and the bottom
// navigation bar (SmBottomNav). Both share one tap routing: the selected item does nothing; in
// locked mode every other item is dimmed and its tap goes to onLockedTap (never onSelected);
// unlocked, a tap selects by index. Tabs without onSelected ignore taps. Every item takes
// keyboard focus and is announced as a button with its label and selected (checked) state; the
// group is announced with its semantic label. The bars show the options they are given; the owner
// hands in a new one (setOptions) when the selection or the lock changes.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>
#include <functional>

#include "ui/kit/serme_icons.h"
#include "ui/kit/sm_pressable.h"

namespace sm {

struct SmNavItem {
  QString label;
  SermeIcon icon;
  bool operator==(const SmNavItem&) const = default;
};

struct SmNavOptions {
  QList<SmNavItem> items;
  int selectedIndex = 0;
  std::function<void(int)> onSelected;  // optional for the tabs
  bool locked = false;
  SmAction onLockedTap;
  QString semanticLabel;
};

// What a tap on an item does, and how it looks.
enum class SmNavTap { none, locked, select };
struct SmNavItemState {
  bool selected;
  bool dimmed;
  SmNavTap tap;
  bool operator==(const SmNavItemState&) const = default;
};
SmNavItemState smNavItemState(int index, const SmNavOptions& options);

enum class SmNavItemLook { tab, bottom };

// One item of either bar (the bars' own item views).
class SmNavButton : public SmPressable {
  Q_OBJECT
 public:
  SmNavButton(SmNavItem item, SmNavItemLook look, QWidget* parent = nullptr);
  void setState(SmNavItemState state, SmAction tap);
  const SmNavItemState& state() const { return state_; }
  QColor contentColor() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The checked state follows the selection only; a tap never toggles it.
  void nextCheckState() override {}

 private:
  void paintTab(QPainter& painter);
  void paintBottom(QPainter& painter);
  SmNavItem item_;
  SmNavItemLook look_;
  SmNavItemState state_{false, false, SmNavTap::none};
};

// The shared part of both bars: items made from the options, states and taps routed from it.
class SmNavBar : public QWidget {
  Q_OBJECT
 public:
  void setOptions(SmNavOptions options);
  const SmNavOptions& options() const { return options_; }
  SmNavButton* item(int index) const { return items_.value(index); }
  int count() const { return static_cast<int>(items_.size()); }

 protected:
  SmNavBar(SmNavOptions options, SmNavItemLook look, QWidget* parent);
  virtual void placeItems() = 0;
  QList<SmNavButton*> items_;

 private:
  void applyStates();
  SmNavOptions options_;
  SmNavItemLook look_;
};

class SmNavTabs : public SmNavBar {
  Q_OBJECT
 public:
  explicit SmNavTabs(SmNavOptions options, QWidget* parent = nullptr);

 protected:
  void placeItems() override;
  void paintEvent(QPaintEvent* event) override;
};

class SmBottomNav : public SmNavBar {
  Q_OBJECT
 public:
  explicit SmBottomNav(SmNavOptions options, QWidget* parent = nullptr);

 protected:
  void placeItems() override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace sm

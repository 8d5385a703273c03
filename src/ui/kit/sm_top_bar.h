// The top of an EEG page and the measure screen's floating action.
// SmBackButton: a white 40 px button with a back arrow and its label ("Back" in the language
// handed in when none is given). SmTopBar: above phone width a 68 px bar with the back button at
// the left, the tabs centred and the actions at the right; at phone width a column of the back
// button and actions above the tabs, or only a 4 px gap when there is neither a back button nor
// tabs. It lays itself out again when the window crosses a width class and owns the views handed
// to it. SmFloatingAction: the brand action button with an icon, a label and an optional
// shortcut chip.
#pragma once

#include <QList>
#include <QString>
#include <QWidget>

#include "l10n/app_l10n.h"
#include "ui/kit/serme_icons.h"
#include "ui/kit/sm_pressable.h"

namespace sm {

class SmNavTabs;

class SmBackButton : public SmPressable {
  Q_OBJECT
 public:
  SmBackButton(SmAction onPressed, const AppL10n& l10n, const QString& label = {},
               QWidget* parent = nullptr);
  static QString defaultLabel(const AppL10n& l10n);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

struct SmTopBarOptions {
  SmAction onBack;  // none: no back button
  QString backLabel;
  SmNavTabs* tabs = nullptr;
  QList<QWidget*> actions;
};

class SmTopBar : public QWidget {
  Q_OBJECT
 public:
  SmTopBar(SmTopBarOptions options, const AppL10n& l10n, QWidget* parent = nullptr);
  SmBackButton* backButton() const { return back_; }
  SmNavTabs* tabs() const { return options_.tabs; }
  bool phoneLayout() const { return phone_; }

 private:
  void relayout(bool force);
  SmTopBarOptions options_;
  SmBackButton* back_ = nullptr;
  QWidget* actions_;
  bool phone_ = false;
  bool laidOut_ = false;
};

class SmFloatingAction : public SmPressable {
  Q_OBJECT
 public:
  SmFloatingAction(const QString& label, SermeIcon icon, SmAction onPressed,
                   const QString& shortcut = {}, QWidget* parent = nullptr);
  QString shortcut() const { return shortcut_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SermeIcon icon_;
  QString shortcut_;
};

}  // namespace sm

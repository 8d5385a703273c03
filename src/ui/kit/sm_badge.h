// Small status marks of the EEG pages. SmBadge: a label in a pill of a tone's background and
// border (a given height fixes the pill's height with 12 px side insets and no vertical inset).
// SmContactRing: the unfilled ring of an electrode's contact state, pale and thinner while
// waiting; labelOf gives the state's short text in the language handed in.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "l10n/app_l10n.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

class SmBadge : public QWidget {
  Q_OBJECT
 public:
  SmBadge(const QString& label, SmTone tone, std::optional<int> height = std::nullopt,
          QWidget* parent = nullptr);
  QString label() const { return label_; }
  // A new label (a count that changes) resizes the pill.
  void setLabel(const QString& label);
  SmTone tone() const { return tone_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString label_;
  SmTone tone_;
  std::optional<int> height_;
};

enum class SmContactState { stable, unstable, check, waiting };

class SmContactRing : public QWidget {
  Q_OBJECT
 public:
  SmContactRing(SmContactState state, int diameter, const AppL10n& l10n, QWidget* parent = nullptr);
  SmContactState state() const { return state_; }
  static QString labelOf(SmContactState state, const AppL10n& l10n);
  static QColor ringColorOf(SmContactState state);
  static double ringWidthOf(SmContactState state);
  QSize sizeHint() const override { return {diameter_, diameter_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SmContactState state_;
  int diameter_;
};

}  // namespace sm

// Small pieces the two PPG pages share: labels in the panel kit's fonts, a page that scrolls a
// centred column, and the guard that tells a flow its page is still shown.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>
#include <string_view>

#include "l10n/app_l10n.h"

class QPushButton;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace sm {

QString ppgText(const AppL10n& l10n, const LocalizedText& text);
QString ppgText(std::string_view text);

QLabel* ppgLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent,
                 bool wrap = false);

// One line of plain text, cut with an ellipsis when the width does not hold it.
class PpgElidedLabel : public QLabel {
  Q_OBJECT
 public:
  PpgElidedLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent);
  QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// "filled" (the theme's default), "outlined" or "text".
QPushButton* ppgButton(const QString& text, const char* variant, QWidget* parent);

// A frameless vertical scroll area filling the page; its content centres a column at most
// maxWidth wide. Returns the column's layout.
QVBoxLayout* ppgScrollingColumn(QWidget* page, int maxWidth, QScrollArea** scroll = nullptr);

}  // namespace sm

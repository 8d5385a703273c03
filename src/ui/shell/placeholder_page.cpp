/*
 * Builds a titled page whose back button pops that same page.
 */
#include "ui/shell/placeholder_page.h"

#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/kit/page_navigator.h"
#include "ui/kit/serme_ui.h"
#include "ui/theme/sm_tokens.h"

namespace sm {

PlaceholderPage::PlaceholderPage(const QString& key, const QString& title, QWidget* parent)
    : QWidget(parent) {
  setObjectName(key);
  auto* back = new QToolButton(this);
  // Derived from the page's key: "eeg-measure-screen" gives "eeg-measure-screen-back".
  back->setObjectName(key + QStringLiteral("-back"));
  back->setIcon(sermeIcon(SermeIcon::arrowBack, SmColors::ink, 20));
  back->setIconSize(QSize(20, 20));
  back->setAutoRaise(true);
  // The navigator is looked up at the click, as the page is built before it is pushed; without one
  // the click does nothing.
  QObject::connect(back, &QToolButton::clicked, this, [this] {
    if (auto* navigator = PageNavigator::of(this)) navigator->popPage(this);
  });
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(new SermeAppBar(title, QString(), {}, back, this));
  // Takes the remaining height, which keeps the app bar at the top.
  column->addStretch();
}

void PlaceholderPage::paintEvent(QPaintEvent*) {
  QPainter(this).fillRect(rect(), SmColors::page);
}

}  // namespace sm

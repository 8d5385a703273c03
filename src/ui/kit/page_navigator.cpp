#include "ui/kit/page_navigator.h"

namespace sm {

PageNavigator::PageNavigator(QWidget* home, QWidget* parent) : QStackedWidget(parent), home_(home) {
  setObjectName(QStringLiteral("page-navigator"));
  addWidget(home_);
  setCurrentWidget(home_);
}

PageNavigator::~PageNavigator() {
  // The pushed pages go from the top down, unseen, before the home: a page watches what the pages
  // below it own (the device screen's controller, whose shutdown starts as that screen goes and at
  // once tells its watchers), so no page may outlive the page it was opened from.
  hide();  // no page below shows again on the way
  while (!routes_.empty()) {
    QWidget* page = routes_.back().page;
    routes_.pop_back();  // its future never completes; whoever awaited it is released
    delete page;
  }
}

Future<std::any> PageNavigator::push(QWidget* page) {
  Route route{page, Promise<std::any>()};
  Future<std::any> result = route.result.future();
  routes_.push_back(std::move(route));
  addWidget(page);
  setCurrentWidget(page);
  page->setFocus(Qt::OtherFocusReason);
  Q_EMIT topChanged(page);
  return result;
}

void PageNavigator::pop(std::any result) {
  if (routes_.empty()) return;
  popPage(routes_.back().page, std::move(result));
}

void PageNavigator::popPage(QWidget* page, std::any result) {
  auto it = std::find_if(routes_.begin(), routes_.end(),
                         [page](const Route& r) { return r.page == page; });
  if (it == routes_.end()) return;
  // Pages above the one popped go first, without a result.
  while (routes_.back().page != page) {
    Route above = std::move(routes_.back());
    routes_.pop_back();
    removeWidget(above.page);
    above.page->deleteLater();
    above.result.tryComplete(std::any());
  }
  Route route = std::move(routes_.back());
  routes_.pop_back();
  setCurrentWidget(top());
  removeWidget(route.page);
  route.page->hide();
  route.page->deleteLater();
  route.result.tryComplete(std::move(result));
  Q_EMIT topChanged(top());
}

PageNavigator* PageNavigator::of(const QWidget* widget) {
  for (QWidget* w = widget != nullptr ? widget->parentWidget() : nullptr; w != nullptr;
       w = w->parentWidget()) {
    if (auto* navigator = qobject_cast<PageNavigator*>(w)) return navigator;
  }
  return nullptr;
}

}  // namespace sm

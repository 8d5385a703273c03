// A stack of pages over one area of the window. push() shows a page above the current one and
// returns a Future of the result the page is popped with (an empty std::any when it is popped
// without one). The bottom page (the home) is never popped. Pages are owned by the navigator;
// a popped page is deleted after the current event. When the navigator itself goes away with
// pages still pushed, their futures never complete, and whoever awaited them is released.
#pragma once

#include <QStackedWidget>
#include <any>
#include <optional>
#include <vector>

#include "core/future.h"

namespace sm {

class PageNavigator : public QStackedWidget {
  Q_OBJECT
 public:
  explicit PageNavigator(QWidget* home, QWidget* parent = nullptr);
  // Pages go from the top down, unseen: a page built on the one below it is gone before that
  // page goes (an EEG device screen's shutdown reports its last stage changes as it goes).
  ~PageNavigator() override;
  PageNavigator(const PageNavigator&) = delete;
  PageNavigator& operator=(const PageNavigator&) = delete;

  Future<std::any> push(QWidget* page);
  // The same, with the result taken as a T (none when the page returned nothing or another type).
  template <class T>
  Future<std::optional<T>> pushFor(QWidget* page) {
    return typed<T>(push(page));
  }

  bool canPop() const { return !routes_.empty(); }
  // Pops the top page with the result; does nothing on the home page.
  void pop(std::any result = {});
  // Pops the given page and everything above it; does nothing when it is not pushed here.
  void popPage(QWidget* page, std::any result = {});

  QWidget* home() const { return home_; }
  QWidget* top() const { return routes_.empty() ? home_ : routes_.back().page; }
  int depth() const { return static_cast<int>(routes_.size()) + 1; }

  // The nearest navigator above the widget, or null.
  static PageNavigator* of(const QWidget* widget);

 Q_SIGNALS:
  void topChanged(QWidget* page);

 private:
  template <class T>
  static Future<std::optional<T>> typed(Future<std::any> result) {
    const std::any value = co_await result;
    if (const T* typedValue = std::any_cast<T>(&value)) co_return *typedValue;
    co_return std::nullopt;
  }

  struct Route {
    QWidget* page;
    Promise<std::any> result;
  };
  QWidget* home_;
  std::vector<Route> routes_;
};

}  // namespace sm

// How an EEG page after the device screen is shown. pushSmPageRoute builds the page inside an
// SmThemeScope and pushes the scope on the page navigator; the returned future completes with the
// value the page is popped with (popSmPageRoute), or none when it is popped without one or with a
// value of another type.
//
// SmThemeScope gives its page the EEG theme (made once per process and kept), the page
// background, a message area of its own and tap-to-unfocus: a press anywhere on the page takes
// the keyboard focus from the view that holds it (ending a text entry) and still reaches the
// view under it. The scope owns the page; the navigator owns the scope.
#pragma once

#include <QPointer>
#include <QWidget>
#include <any>
#include <functional>
#include <optional>

#include "core/event_loop.h"
#include "core/future.h"
#include "ui/kit/page_navigator.h"
#include "ui/kit/sm_messenger.h"
#include "ui/theme/sm_theme.h"

namespace sm {

using SmPageBuilder = std::function<QWidget*(QWidget* context)>;

class SmThemeScope : public QWidget {
  Q_OBJECT
 public:
  // Builds the page with a context that lies inside the scope (and, when given, under the parent,
  // so that the page finds the view language while it builds).
  explicit SmThemeScope(const SmPageBuilder& builder, QWidget* parent = nullptr);
  // The theme of all EEG pages, made on first use and kept for the life of the process.
  static const SmTheme& theme();
  QWidget* page() const { return page_; }
  SmMessenger* messenger() const { return messenger_; }

  // A press on `target`, inside the scope, ends a text entry elsewhere in the scope.
  void pressedOn(QWidget* target);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* page_ = nullptr;
  SmMessenger* messenger_;
};

// Pushes the page built by the builder as an EEG page route on the navigator.
Future<std::any> pushSmPageRouteAny(PageNavigator* navigator, const SmPageBuilder& builder);
template <class T>
Future<std::optional<T>> pushSmPageRoute(PageNavigator* navigator, const SmPageBuilder& builder) {
  auto* scope = new SmThemeScope(builder, navigator);
  return navigator->pushFor<T>(scope);
}

// Pops the EEG page route that holds the widget with the result; false when the widget is in no
// pushed route.
bool popSmPageRoute(const QWidget* inside, std::any result = {});

}  // namespace sm

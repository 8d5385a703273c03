// The operator's language choice. Registered in the service registry by the root view; the
// text look-ups (appL10n and the view-context one) ask it for the effective language.
#pragma once

#include "core/event_stream.h"
#include "l10n/app_l10n.h"

namespace sm {

class AppLocaleController {
 public:
  explicit AppLocaleController(AppLanguage initial = AppLanguage::en) : effective_(initial) {}
  virtual ~AppLocaleController() = default;

  AppLanguage effectiveLocale() const { return effective_.get(); }
  // Notifies listeners only when the effective language changes.
  void setEffectiveLocale(AppLanguage language) { effective_.set(language); }
  [[nodiscard]] Subscription listen(std::function<void(const AppLanguage&)> listener) {
    return effective_.listen(std::move(listener));
  }

 private:
  Observable<AppLanguage> effective_;
};

}  // namespace sm

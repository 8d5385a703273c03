/*
 * Keeps one factory slot per screen kind in a process-wide table and builds a screen by looking up
 * its kind there. setEegScreenFactory fills a slot and makeEegScreen reads it at each call, so a
 * new registration affects only screens made afterwards. The placeholder takes its object name and
 * its title from two separate switches over the kind.
 */
#include "ui/shell/eeg_screen_routes.h"

#include <array>

#include "ui/shell/placeholder_page.h"

namespace sm {

namespace {
// Must match the number of EegScreenKind values: the kind is used as an unchecked index, so
// analysisMethod (4) takes the last slot.
constexpr std::size_t kKinds = 5;

std::array<EegScreenFactory, kKinds>& factories() {
  static std::array<EegScreenFactory, kKinds> registered;
  return registered;
}

const char* titleOf(EegScreenKind kind) {
  switch (kind) {
    case EegScreenKind::prepare:
      return "Prepare";
    case EegScreenKind::measure:
      return "Measure";
    case EegScreenKind::review:
      return "Recordings";
    case EegScreenKind::settings:
      return "Settings";
    case EegScreenKind::analysisMethod:
      return "Analysis method";
  }
  return "";
}
}  // namespace

void setEegScreenFactory(EegScreenKind kind, EegScreenFactory factory) {
  factories()[static_cast<std::size_t>(kind)] = std::move(factory);
}

const char* eegScreenPlaceholderKey(EegScreenKind kind) {
  switch (kind) {
    case EegScreenKind::prepare:
      return "eeg-prepare-screen";
    case EegScreenKind::measure:
      return "eeg-measure-screen";
    case EegScreenKind::review:
      return "eeg-review-screen";
    case EegScreenKind::settings:
      return "eeg-settings-screen";
    case EegScreenKind::analysisMethod:
      return "eeg-analysis-method-screen";
  }
  return "";
}

QWidget* makeEegScreen(EegScreenKind kind, const EegScreenArgs& args, QWidget* context) {
  // An empty std::function tests false, which leads on to the placeholder.
  if (const auto& factory = factories()[static_cast<std::size_t>(kind)])
    return factory(args, context);
  auto* page = new PlaceholderPage(QString::fromLatin1(eegScreenPlaceholderKey(kind)),
                                   QString::fromLatin1(titleOf(kind)), context);
  return page;
}

}  // namespace sm

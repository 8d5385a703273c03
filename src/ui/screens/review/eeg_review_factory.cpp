/*
 * Builds the EEG review screen from the route arguments. Settings come from the arguments or else
 * from the service registry, and the store is captured by the folder provider so it lives as long
 * as that callback does.
 */
#include "ui/screens/review/eeg_review_factory.h"

#include "core/service_registry.h"
#include "features/eeg/controller/eeg_ble_controller.h"
#include "features/eeg/recording/eeg_recording_folder.h"
#include "features/eeg/session/eeg_session_controller.h"
#include "features/settings/sm_recording_directory.h"
#include "features/settings/sm_settings_store.h"
#include "ui/screens/review/eeg_review_screen.h"

namespace sm {

QWidget* makeEegReviewScreen(const EegScreenArgs& args, QWidget* context) {
  std::shared_ptr<SmSettingsStore> settings = args.settings;
  if (!settings) settings = ServiceRegistry::instance().find<SmSettingsStore>();
  EegReviewScreenOptions options;
  // Asked at every scan, so a recording folder changed in the settings is used by the next one.
  options.folderProvider = [settings]() -> Future<std::filesystem::path> {
    // With no store in either place, recordings are looked for in the default directory.
    if (!settings) return defaultEegRecordingDirectory();
    return resolveRecordingDirectory(settings->value());
  };
  options.selectPath = args.selectPath;
  options.routeArgs = args;
  if (args.controller) {
    // A session controller of another type leaves options.session empty, so the screen treats no
    // file as live.
    auto* session = dynamic_cast<EegSessionController*>(&args.controller->sessionController());
    if (session != nullptr) options.session = session->shared_from_this();
  }
  return new EegReviewScreen(std::move(options), context);
}

}  // namespace sm

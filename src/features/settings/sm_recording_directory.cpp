/*
 * Picks the recording folder and, for a named one, creates it on the I/O executor.
 */
#include "features/settings/sm_recording_directory.h"

#include "core/executor.h"
#include "features/eeg/recording/eeg_recording_folder.h"

namespace sm {

Future<std::filesystem::path> resolveRecordingDirectory(const SmSettings& settings) {
  if (settings.usesDefaultRecordingDirectory()) return defaultEegRecordingDirectory();
  // The task owns its copy of the path, so it does not depend on settings staying alive.
  return runOffLoop(Executors::io(),
                    [folder = std::filesystem::path(*settings.recordingDirectory)] {
                      std::filesystem::create_directories(folder);
                      return folder;
                    });
}

}  // namespace sm

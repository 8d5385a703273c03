#include "features/eeg/recording/eeg_recording_folder.h"

#include "core/executor.h"
#include "core/known_folders.h"

namespace sm {

Future<std::filesystem::path> defaultEegRecordingDirectory() {
  std::filesystem::path folder;
  try {
    folder = KnownFolders::current().documentsDirectory() / kProductName / "EEG";
  } catch (...) {
    return Future<std::filesystem::path>::failed(std::current_exception());
  }
  return runOffLoop(Executors::io(), [folder] {
    std::filesystem::create_directories(folder);
    return folder;
  });
}

}  // namespace sm

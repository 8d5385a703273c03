/*
 * Creates recording folders on the I/O executor and keeps one process-wide opener that shows them.
 */
#include "features/eeg/recording/eeg_recording_folder.h"

#include "core/errors.h"
#include "core/executor.h"
#include "core/file_io.h"
#include "core/known_folders.h"

namespace sm {

namespace {

// The static inside the function is built on first use, so installing does not depend on
// initialization order.
std::shared_ptr<FolderOpener>& installedOpener() {
  static std::shared_ptr<FolderOpener> opener;
  return opener;
}

}  // namespace

Future<std::filesystem::path> defaultEegRecordingDirectory() {
  std::filesystem::path folder;
  try {
    folder = KnownFolders::current().documentsDirectory() / kProductName / "EEG";
  } catch (...) {
    // A failed lookup is reported through the future, like a failed creation.
    return Future<std::filesystem::path>::failed(std::current_exception());
  }
  return runOffLoop(Executors::io(), [folder] {
    std::filesystem::create_directories(folder);
    return folder;
  });
}

FolderOpener& FolderOpener::current() {
  if (!installedOpener()) throw StateError("No folder opener is installed.");
  return *installedOpener();
}

void FolderOpener::install(std::shared_ptr<FolderOpener> opener) {
  installedOpener() = std::move(opener);
}

Future<void> openEegRecordingDirectory(std::filesystem::path folder) {
  auto creating = runOffLoop(Executors::io(), [folder] { fileSystem().createDirectories(folder); });
  co_await creating;
  // The opener is looked up after the creation, so the folder exists even when none is installed.
  Future<void> opening = FolderOpener::current().openFolder(folder);
  co_await opening;
}

}  // namespace sm

// The recording folder every EEG recording goes to unless the settings name another:
// Documents/Sermelique/EEG, created with its parents when missing; and the request to show a
// recording folder in the platform's file manager, which the review and settings screens make.
#pragma once

#include <filesystem>
#include <memory>

#include "core/future.h"

namespace sm {

// Fails with the error of the documents-folder lookup or of creating the folder.
Future<std::filesystem::path> defaultEegRecordingDirectory();

// Shows a folder in the platform's file manager. The application installs the platform's one
// at start-up (the folder goes to it as one argument, never through a shell); tests install a
// recording one.
class FolderOpener {
 public:
  virtual ~FolderOpener() = default;
  // Completes once the file manager has been asked to show the folder, without waiting for it;
  // fails when it could not be started.
  virtual Future<void> openFolder(const std::filesystem::path& folder) = 0;

  // A StateError while none is installed.
  static FolderOpener& current();
  // Null removes the installed one.
  static void install(std::shared_ptr<FolderOpener> opener);
};

// Creates the folder with its parents when missing, then has the installed FolderOpener show it.
// Fails with the error of creating the folder or of opening it.
Future<void> openEegRecordingDirectory(std::filesystem::path folder);

}  // namespace sm

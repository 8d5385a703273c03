/*
 * Keeps one process-wide folder provider, which must be installed before current() is called, and
 * a fixed-root provider that creates each folder on request.
 */
#include "core/known_folders.h"

#include <stdexcept>

namespace sm {

namespace {
std::shared_ptr<KnownFolders> gFolders;

std::filesystem::path ensure(const std::filesystem::path& folder) {
  // Creates missing parents too, does nothing when the folder exists, and throws filesystem_error
  // on failure.
  std::filesystem::create_directories(folder);
  return folder;
}
}  // namespace

KnownFolders& KnownFolders::current() {
  if (!gFolders) throw std::logic_error("No known-folder provider is installed");
  return *gFolders;
}

void KnownFolders::install(std::shared_ptr<KnownFolders> folders) {
  gFolders = std::move(folders);
}

std::filesystem::path FixedKnownFolders::documentsDirectory() {
  return ensure(root_ / "Documents");
}

std::filesystem::path FixedKnownFolders::applicationSupportDirectory() {
  return ensure(root_ / "AppData" / kCompanyName / kProductName);
}

}  // namespace sm

// Known folders from QStandardPaths: the documents folder, and the application-data folder of
// organisation "Pelmor" and application "Sermelique".
#pragma once

#include "core/known_folders.h"

namespace sm {

class QtKnownFolders final : public KnownFolders {
 public:
  std::filesystem::path documentsDirectory() override;
  std::filesystem::path applicationSupportDirectory() override;
};

}  // namespace sm

// Shows a folder in the platform's file manager through QDesktopServices, with a local-file URL:
// the path is handed over as one argument and never passes through a shell.
#pragma once

#include "features/eeg/recording/eeg_recording_folder.h"

namespace sm {

class QtFolderOpener final : public FolderOpener {
 public:
  Future<void> openFolder(const std::filesystem::path& folder) override;
};

}  // namespace sm

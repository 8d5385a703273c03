// The recording folder every EEG recording goes to unless the settings name another:
// Documents/Sermelique/EEG, created with its parents when missing.
#pragma once

#include <filesystem>

#include "core/future.h"

namespace sm {

// Fails with the error of the documents-folder lookup or of creating the folder.
Future<std::filesystem::path> defaultEegRecordingDirectory();

}  // namespace sm

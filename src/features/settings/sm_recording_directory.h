// Where recordings go under the given settings: the default EEG folder when the settings name
// none (or a blank one), else the named folder, created with its parents when missing. A failure
// to create it fails the future; the caller (session start, storage check, review, settings)
// reports it.
#pragma once

#include <filesystem>

#include "core/future.h"
#include "features/settings/sm_settings.h"

namespace sm {

Future<std::filesystem::path> resolveRecordingDirectory(const SmSettings& settings);

}  // namespace sm

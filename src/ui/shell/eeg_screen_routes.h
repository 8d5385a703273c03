// How the EEG screens open one another without knowing each other: the entry registers the
// factory of each screen here, and a screen asks for a kind of screen with what it hands on. A
// kind without a factory (a build that lacks that screen) opens a placeholder page named after it.
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "features/eeg/session/eeg_session_draft.h"

namespace sm {

class EegBleController;
class PageNavigator;
class SmSettingsStore;

enum class EegScreenKind { prepare, measure, review, settings, analysisMethod };

// What a screen hands to the one it opens; each kind reads the fields it needs.
struct EegScreenArgs {
  std::shared_ptr<EegBleController> controller;     // borrowed from the device screen
  std::shared_ptr<EegSessionDraft> draft;           // the one draft of the EEG flow
  std::shared_ptr<SmSettingsStore> settings;        // the process-wide settings store
  std::optional<std::filesystem::path> selectPath;  // review: the recording to select first
};

// Builds the page of a screen inside `context` (the page's theme scope).
using EegScreenFactory = std::function<QWidget*(const EegScreenArgs& args, QWidget* context)>;

// Replaces the factory of a kind (an empty one restores the placeholder).
void setEegScreenFactory(EegScreenKind kind, EegScreenFactory factory);
// The object name of a kind's placeholder page, e.g. "eeg-prepare-screen".
const char* eegScreenPlaceholderKey(EegScreenKind kind);
QWidget* makeEegScreen(EegScreenKind kind, const EegScreenArgs& args, QWidget* context);

}  // namespace sm

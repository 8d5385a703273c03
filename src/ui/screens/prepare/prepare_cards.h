// The prepare screen's cards. Each is rebuilt by the screen from its state (the session
// information card is built once: its text fields hold the typing).
//  - Channel layout: the count, the preset choice and Save preset, the scalp map, one badge per
//    assigned channel (tap: pick its channel) and the contact legend.
//  - Pre-recording checks: the seven checks with their count.
//  - Session info: participant id, age (digits only) and notes.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "features/eeg/session/eeg_session_info.h"
#include "ui/kit/sm_badge.h"
#include "ui/screens/prepare/prepare_checks.h"
#include "ui/screens/prepare/prepare_layout_draft.h"

class QLineEdit;

namespace sm {

class PrepareScalpMap;

struct PrepareChannelCardOptions {
  const PrepareLayoutDraft* layout = nullptr;
  std::map<int, SmContactState> contactStates;
  bool showContact = false;
  std::vector<std::string> presetNames;  // in the store's order
  bool phone = false;
  std::function<void(EegElectrodePosition)> onSiteTap;
  std::function<void(EegElectrodePosition)> onPickSite;
  std::function<void(const std::string&)> onPresetChosen;  // "" is the default layout
  std::function<void()> onSavePreset;
};

QWidget* buildPrepareChannelCard(const PrepareChannelCardOptions& options, QWidget* parent);
QWidget* buildPrepareChecklistCard(const std::vector<PrepareCheck>& checks, QWidget* parent);

// The ok colour (every check done) or the warn colour of the counts.
QColor prepareCountColor(bool allDone);

class PrepareSessionInfoCard : public QWidget {
  Q_OBJECT
 public:
  PrepareSessionInfoCard(const EegSessionInfo& start, QWidget* parent = nullptr);
  // The three texts, trimmed.
  EegSessionInfo read() const;
  QLineEdit* participant() const { return participant_; }
  QLineEdit* age() const { return age_; }
  QPlainTextEdit* notes() const { return notes_; }
  // Expanded: the card fills its column and the notes the rest of the card.
  void setExpanded(bool expanded);
  // Called on every change of the participant or age text (the notes change nothing).
  void setOnIdentityEdited(std::function<void()> onEdited) { onEdited_ = std::move(onEdited); }

 private:
  QLineEdit* participant_;
  QLineEdit* age_;
  QPlainTextEdit* notes_;
  QWidget* card_;
  std::function<void()> onEdited_;
};

}  // namespace sm

// The prepared, not yet started session that the prepare screen fills and the measure screen
// starts from: the channel layout (absent until the operator lays out a channel) and the
// participant data. One draft is made by the EEG device screen and shared by reference; it
// notifies its listeners once per update that changed something.
//
// The draft needs nothing of its configuration but value equality, so it is written over the
// configuration type (tests use a small stand-in); EegSessionDraft is the one the screens use.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/event_stream.h"
#include "features/eeg/configuration/eeg_channel_configuration.h"
#include "features/eeg/session/eeg_session_info.h"
#include "l10n/app_l10n.h"

namespace sm {

// Why a recording cannot start yet, in the language the screen hands in: the layout first, then
// the identity; nullopt when nothing blocks.
std::optional<std::string> eegSessionStartBlocker(bool hasConfiguration, bool hasIdentity,
                                                  const AppL10n& l10n);

// Participant id and age both non-blank.
bool eegSessionInfoHasIdentity(const EegSessionInfo& info);

template <class Configuration>
class BasicEegSessionDraft {
 public:
  BasicEegSessionDraft() = default;
  BasicEegSessionDraft(const BasicEegSessionDraft&) = delete;
  BasicEegSessionDraft& operator=(const BasicEegSessionDraft&) = delete;

  const std::optional<Configuration>& configuration() const { return configuration_; }
  const EegSessionInfo& info() const { return info_; }

  // clearConfiguration drops the layout; otherwise a given configuration replaces the held one
  // when it differs, and none keeps it. Listeners hear once when the layout or the info changed.
  void update(bool clearConfiguration, const std::optional<Configuration>& configuration,
              const EegSessionInfo& info) {
    bool changed = false;
    if (clearConfiguration) {
      changed = configuration_.has_value();
      configuration_.reset();
    } else if (configuration && !(configuration_ && *configuration_ == *configuration)) {
      configuration_ = configuration;
      changed = true;
    }
    if (info.participantId != info_.participantId || info.age != info_.age ||
        info.notes != info_.notes) {
      info_ = info;
      changed = true;
    }
    if (changed) changes_.emit(std::monostate{});
  }

  bool hasIdentity() const { return eegSessionInfoHasIdentity(info_); }
  std::optional<std::string> startBlocker(const AppL10n& l10n) const {
    return eegSessionStartBlocker(configuration_.has_value(), hasIdentity(), l10n);
  }

  [[nodiscard]] Subscription addListener(std::function<void()> listener) {
    return changes_.listen([listener = std::move(listener)](const std::monostate&) { listener(); });
  }

 private:
  std::optional<Configuration> configuration_;
  EegSessionInfo info_;
  EventStream<std::monostate> changes_;
};

using EegSessionDraft = BasicEegSessionDraft<EegChannelConfiguration>;

}  // namespace sm

#include "features/eeg/session/eeg_session_draft.h"

#include "core/unicode_space.h"
#include "l10n/app_l10n.h"

namespace sm {

namespace {
constexpr LocalizedText kLayoutNeeded{"Channel layout needed · Prepare tab",
                                      "채널 배치 필요 · 준비 탭"};
constexpr LocalizedText kIdentityNeeded{"Participant ID and age needed · Prepare tab",
                                        "참가자 ID와 나이 입력 필요 · 준비 탭"};
}  // namespace

bool eegSessionInfoHasIdentity(const EegSessionInfo& info) {
  // An id of ideographic or no-break spaces is as blank as one of ASCII spaces.
  return !trimUnicodeSpace(info.participantId).empty() && !trimUnicodeSpace(info.age).empty();
}

std::optional<std::string> eegSessionStartBlocker(bool hasConfiguration, bool hasIdentity,
                                                  const AppL10n& l10n) {
  if (!hasConfiguration) return l10n(kLayoutNeeded);
  if (!hasIdentity) return l10n(kIdentityNeeded);
  return std::nullopt;
}

}  // namespace sm

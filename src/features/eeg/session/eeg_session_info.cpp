/*
 * Copies the participant data with chosen fields replaced and writes it as JSON, turning the typed
 * age into a number.
 */
#include "features/eeg/session/eeg_session_info.h"

#include "core/number_text.h"
#include "core/unicode_space.h"

namespace sm {

EegSessionInfo EegSessionInfo::copyWith(std::optional<std::string> participantId,
                                        std::optional<std::string> age,
                                        std::optional<std::string> notes) const {
  EegSessionInfo copy = *this;
  // An engaged but empty string clears the field; only nullopt keeps the held text, so the two
  // must not be confused.
  if (participantId) copy.participantId = std::move(*participantId);
  if (age) copy.age = std::move(*age);
  if (notes) copy.notes = std::move(*notes);
  return copy;
}

Json EegSessionInfo::toJson() const {
  Json json = Json::object();
  json["participantId"] = participantId;
  const auto years = parseInteger(trimUnicodeSpace(age));
  json["age"] = years ? Json(*years) : Json(nullptr);
  json["notes"] = notes;
  return json;
}

}  // namespace sm

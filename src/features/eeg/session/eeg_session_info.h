// The participant data written into every recording: participant id, age and notes, as the
// operator typed them (the prepare screen trims them). Immutable value.
#pragma once

#include <optional>
#include <string>

#include "core/json.h"

namespace sm {

struct EegSessionInfo {
  std::string participantId;
  std::string age;  // the text typed; read as an integer only when written
  std::string notes;

  static EegSessionInfo empty() { return {}; }

  EegSessionInfo copyWith(std::optional<std::string> participantId = std::nullopt,
                          std::optional<std::string> age = std::nullopt,
                          std::optional<std::string> notes = std::nullopt) const;

  // "participantId" and "notes" as held; "age" the trimmed text read as an integer, null when
  // it is not one.
  Json toJson() const;

  bool operator==(const EegSessionInfo&) const = default;
};

}  // namespace sm

// One labelled moment on the sample timeline. The waveform store makes them for the operator's
// markers (type note), the session controller for approximate motion markers (type movement).
// Recordings carry only the label; toJson() is for logs and tests. Immutable value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/event_loop.h"
#include "core/json.h"

namespace sm {

enum class EegEventMarkerType { note, movement };

// "note" / "movement".
std::string_view eegEventMarkerTypeName(EegEventMarkerType type);
// "EegEventMarkerType.note" / "EegEventMarkerType.movement".
std::string toString(EegEventMarkerType type);

struct EegEventMarker {
  std::string id;  // unique within the source that made it
  EegEventMarkerType type = EegEventMarkerType::note;
  std::string label;
  UtcTime createdAtUtc{};
  // Receive time of the sample it is attached to (device controller's monotonic clock); 0 for
  // approximate motion markers, as is the timeline index.
  std::int64_t receivedAtMicroseconds = 0;
  std::int64_t timelineIndex = 0;
  bool insideGap = false;

  // "id", "type" (member name), "label", "createdAtUtc", "receivedAtMicroseconds",
  // "timelineIndex", "insideGap".
  Json toJson() const;

  bool operator==(const EegEventMarker&) const = default;
};

}  // namespace sm

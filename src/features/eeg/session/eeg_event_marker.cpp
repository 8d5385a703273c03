/*
 * Turns a marker and its type into fixed text: toString and toJson both take the type's name from
 * eegEventMarkerTypeName, so the spelling is kept in one place.
 */
#include "features/eeg/session/eeg_event_marker.h"

#include "core/timestamps.h"

namespace sm {

std::string_view eegEventMarkerTypeName(EegEventMarkerType type) {
  switch (type) {
    case EegEventMarkerType::note:
      return "note";
    case EegEventMarkerType::movement:
      return "movement";
  }
  // Reached only by a value outside the enum, such as one cast from an integer.
  return "note";
}

std::string toString(EegEventMarkerType type) {
  return "EegEventMarkerType." + std::string(eegEventMarkerTypeName(type));
}

Json EegEventMarker::toJson() const {
  Json json = Json::object();
  json["id"] = id;
  json["type"] = std::string(eegEventMarkerTypeName(type));
  json["label"] = label;
  json["createdAtUtc"] = isoUtcStandard(createdAtUtc);
  json["receivedAtMicroseconds"] = receivedAtMicroseconds;
  json["timelineIndex"] = timelineIndex;
  json["insideGap"] = insideGap;
  return json;
}

}  // namespace sm

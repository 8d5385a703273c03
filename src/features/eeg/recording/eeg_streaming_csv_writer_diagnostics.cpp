/*
 * Turns writer states into fixed names and copies the two counter snapshots into JSON objects, one
 * key per assignment. Each conversion reads only the snapshot it is called on, so there is no
 * shared state and no order of calls to keep. The EEG form relies on both helpers here, one for
 * the state name and one for texts that may be absent, while the IMU form holds plain counts.
 */
#include "features/eeg/recording/eeg_streaming_csv_writer_diagnostics.h"

namespace sm {

std::string_view eegCsvWriterStateName(EegCsvWriterState state) {
  switch (state) {
    case EegCsvWriterState::recording:
      return "recording";
    case EegCsvWriterState::stopping:
      return "stopping";
    case EegCsvWriterState::completed:
      return "completed";
    case EegCsvWriterState::failed:
      return "failed";
  }
  // Reached only by a value outside the four enumerators, which then reads as a failure.
  return "failed";
}

namespace {
// An absent text becomes JSON null rather than a missing key, so the object has the same keys in
// every snapshot.
Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}
}  // namespace

Json EegCsvWriterDiagnostics::toJson() const {
  Json json = Json::object();
  json["state"] = std::string(eegCsvWriterStateName(state));
  json["submittedBatchCount"] = submittedBatchCount;
  json["submittedSampleCount"] = submittedSampleCount;
  json["writtenBatchCount"] = writtenBatchCount;
  json["writtenSampleCount"] = writtenSampleCount;
  // Carries the same number as writtenSampleCount under a second key; a change to one has to be
  // made to both.
  json["writtenReceivedSampleCount"] = writtenSampleCount;
  json["writtenRowCount"] = writtenRowCount;
  json["writtenBlockCount"] = writtenBlockCount;
  json["writtenByteCount"] = writtenByteCount;
  json["insertedMissingSampleCount"] = insertedMissingSampleCount;
  json["unrepresentedMissingSampleCount"] = unrepresentedMissingSampleCount;
  json["skippedDuplicateSampleCount"] = skippedDuplicateSampleCount;
  json["skippedReorderedSampleCount"] = skippedReorderedSampleCount;
  json["sequenceResetCount"] = sequenceResetCount;
  json["droppedBatchCount"] = droppedBatchCount;
  json["droppedSampleCount"] = droppedSampleCount;
  json["maximumBacklogSampleCount"] = maximumBacklogSampleCount;
  json["maximumWriteLatencyMicroseconds"] = maximumWriteLatencyMicroseconds;
  json["lastDropReason"] = optionalText(lastDropReason);
  json["writerError"] = optionalText(writerError);
  return json;
}

Json EegCsvImuDiagnostics::toJson() const {
  Json json = Json::object();
  json["packetCount"] = packetCount;
  json["sampleCount"] = sampleCount;
  json["placedSampleCount"] = placedSampleCount;
  json["shiftedSampleCount"] = shiftedSampleCount;
  json["duplicateSampleCount"] = duplicateSampleCount;
  json["lateSampleCount"] = lateSampleCount;
  json["droppedSampleCount"] = droppedSampleCount;
  json["waitingSampleCount"] = waitingSampleCount;
  json["discontinuityCount"] = discontinuityCount;
  json["fifoOverrunCount"] = fifoOverrunCount;
  return json;
}

}  // namespace sm

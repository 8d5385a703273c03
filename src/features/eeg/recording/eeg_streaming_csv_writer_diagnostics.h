// Snapshots of the streaming CSV writer's counters: EegCsvWriterDiagnostics for the EEG grid and
// the files, EegCsvImuDiagnostics for the IMU columns. Each getter call builds a new snapshot;
// the JSON forms go into the recording's side file and keep their key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"

namespace sm {

enum class EegCsvWriterState { recording, stopping, completed, failed };

std::string_view eegCsvWriterStateName(EegCsvWriterState state);

struct EegCsvWriterDiagnostics {
  EegCsvWriterState state = EegCsvWriterState::recording;
  std::int64_t submittedBatchCount = 0;  // non-empty batches handed in, accepted or not
  std::int64_t submittedSampleCount = 0;
  std::int64_t writtenBatchCount = 0;   // written rows that end a batch
  std::int64_t writtenSampleCount = 0;  // written real rows
  std::int64_t writtenRowCount = 0;     // written rows, real and inserted
  std::int64_t writtenBlockCount = 0;
  std::int64_t writtenByteCount = 0;  // the two header lines included
  std::int64_t insertedMissingSampleCount = 0;
  std::int64_t unrepresentedMissingSampleCount = 0;
  std::int64_t skippedDuplicateSampleCount = 0;
  std::int64_t skippedReorderedSampleCount = 0;
  std::int64_t sequenceResetCount = 0;
  std::int64_t droppedBatchCount = 0;
  std::int64_t droppedSampleCount = 0;
  std::int64_t maximumBacklogSampleCount = 0;
  std::int64_t maximumWriteLatencyMicroseconds = 0;
  std::optional<std::string> lastDropReason;
  std::optional<std::string> writerError;

  Json toJson() const;

  bool operator==(const EegCsvWriterDiagnostics&) const = default;
};

struct EegCsvImuDiagnostics {
  std::int64_t packetCount = 0;  // non-empty packets accepted
  std::int64_t sampleCount = 0;
  std::int64_t placedSampleCount = 0;
  std::int64_t shiftedSampleCount = 0;  // of the placed ones, moved to a neighbouring row
  std::int64_t duplicateSampleCount = 0;
  std::int64_t lateSampleCount = 0;  // row already written, being written, or never held
  std::int64_t droppedSampleCount = 0;
  std::int64_t waitingSampleCount = 0;
  std::int64_t discontinuityCount = 0;
  std::int64_t fifoOverrunCount = 0;  // the largest overrun count any packet reported

  Json toJson() const;

  bool operator==(const EegCsvImuDiagnostics&) const = default;
};

}  // namespace sm

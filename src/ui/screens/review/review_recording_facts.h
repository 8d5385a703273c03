// What the review screen says about one recording: its title and names, the date and duration
// forms of the list, and the facts of the detail pane read from the recording's side file. Values
// of another type than expected in the side file count as missing, never as an error.
#pragma once

#include <QString>
#include <optional>

#include "core/json.h"
#include "features/eeg/review/eeg_recording_catalog.h"
#include "l10n/app_l10n.h"

namespace sm {

class ReviewRecordingFacts {
 public:
  ReviewRecordingFacts(const EegRecordingCatalogEntry& entry, const AppL10n& l10n);

  const EegRecordingCatalogEntry& entry() const { return entry_; }
  // The participant and age (or task), else the session id.
  QString title() const;
  // The title when a participant or an age is known, else "Unnamed".
  QString displayName() const;
  QString fileName() const;
  // The participant id trimmed (empty when none); the list search and the title use it.
  QString participant() const;
  QString stateLabel() const;
  QString terminationLabel() const;
  // Inserted, unrepresented and dropped samples that the writer reported.
  std::int64_t missingSampleCount() const;
  std::optional<std::int64_t> motionEventCount() const;
  std::optional<double> movingFraction() const;
  std::optional<QString> notes() const;
  std::optional<Json> powerAtStart() const;
  std::optional<Json> powerAtEnd() const;
  // "Samples" of the integrity card: "n · loss m".
  QString samplesText(std::int64_t samples, std::int64_t loss) const;
  // "Battery": "No value", or "start% → end%" with "—" for a missing side.
  QString batteryText() const;

  // 03-07, 09:05, 2026-03-07 09:05 in local time; 1:05 or 62:00 ("—" without a duration).
  static QString formatDay(UtcTime time);
  static QString formatTime(UtcTime time);
  static QString formatLongDate(UtcTime time);
  static QString formatDuration(std::optional<std::int64_t> microseconds);

 private:
  // The side file's map under the key (of the source, default the side file), when it is one.
  std::optional<Json> map(const char* key, const std::optional<Json>& source) const;
  std::optional<Json> map(const char* key) const;
  QString secondPart() const;
  bool hasAge() const;

  EegRecordingCatalogEntry entry_;
  const AppL10n* l10n_;
};

}  // namespace sm

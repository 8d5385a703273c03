/*
 * Turns one catalogue entry into the strings and numbers the review screen shows. Each fact is
 * looked up afresh in the entry's manifest JSON: map() fetches a nested object, and
 * trimmedString() or numberAt() then reads a value from it. A missing key and a value of the wrong
 * type take the same path, so callers handle a single "not there" result. Labels are picked by the
 * language of the AppL10n given at construction, while the static formatters need no entry.
 */
#include "ui/screens/review/review_recording_facts.h"

#include <QDateTime>
#include <cmath>

#include "core/number_text.h"
#include "core/timestamps.h"
#include "ui/kit/view_l10n.h"
#include "ui/screens/review/review_texts.h"

namespace sm {

namespace {

// Stands in when there is no usable object. Having a named object lets the conditionals below bind
// a reference to either side without copying the manifest.
const Json kEmptyObject = Json::object();

// An id stored as a number, or one made only of spaces, comes back empty, just like a missing key.
QString trimmedString(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return QString::fromStdString(it->get<std::string>()).trimmed();
}

// Accepts JSON integers and reals alike, but not a number written as a string: 34 is read, "34" is
// not.
std::optional<double> numberAt(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// Microseconds are cut to whole milliseconds, and Qt gives the result in the system's local time
// zone.
QDateTime localOf(UtcTime time) {
  return QDateTime::fromMSecsSinceEpoch(microsSinceEpoch(time) / 1000);
}

}  // namespace

// The entry is copied, but the AppL10n is kept as a pointer and must outlive this object and its
// copies.
ReviewRecordingFacts::ReviewRecordingFacts(const EegRecordingCatalogEntry& entry,
                                           const AppL10n& l10n)
    : entry_(entry), l10n_(&l10n) {}

// An empty or non-object source is searched as an empty object, so lookups can be chained without
// checks in between. The result is a copy and doesn't depend on the source's lifetime.
std::optional<Json> ReviewRecordingFacts::map(const char* key,
                                              const std::optional<Json>& source) const {
  const Json& from = source && source->is_object() ? *source : kEmptyObject;
  auto it = from.find(key);
  if (it == from.end() || !it->is_object()) return std::nullopt;
  return *it;
}

std::optional<Json> ReviewRecordingFacts::map(const char* key) const {
  return map(key, entry_.manifest.data);
}

QString ReviewRecordingFacts::participant() const {
  const auto info = map("sessionInfo");
  return info ? trimmedString(*info, "participantId") : QString();
}

bool ReviewRecordingFacts::hasAge() const {
  const auto info = map("sessionInfo");
  return info && numberAt(*info, "age").has_value();
}

// Age wins over task: the task is read only when there is no numeric age.
QString ReviewRecordingFacts::secondPart() const {
  const auto info = map("sessionInfo");
  if (!info) return {};
  if (const auto age = numberAt(*info, "age")) {
    const QString number = QString::fromStdString(formatReal(*age));
    return l10n_->isKorean() ? number + QStringLiteral("세") : number + QStringLiteral(" yr");
  }
  return trimmedString(*info, "task");
}

// Participant "P01" with task "rest" gives "P01 · rest"; with one part alone the dot is left out.
QString ReviewRecordingFacts::title() const {
  QString who = participant();
  QString second = secondPart();
  if (who.isEmpty() && second.isEmpty()) return QString::fromStdString(entry_.sessionId);
  if (who.isEmpty()) return second;
  if (!second.isEmpty()) return who + QStringLiteral(" · ") + second;
  return who;
}

// A task alone doesn't count as a name: title() would then show the task, but this returns the
// unnamed text.
QString ReviewRecordingFacts::displayName() const {
  if (!participant().isEmpty() || hasAge()) return title();
  return pickText(*l10n_, review_texts::kUnnamed);
}

QString ReviewRecordingFacts::fileName() const {
  const QString path = QString::fromStdString(entry_.file.generic_string());
  // Without a separator both searches give -1, so mid(0) keeps the whole name; "rec/a.bin" is cut
  // at 3 and gives "a.bin".
  const auto cut =
      std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
  return path.mid(cut + 1);
}

// The corrupt case leaves the switch and shares the final return, so a status outside the listed
// cases also reads as corrupt.
QString ReviewRecordingFacts::stateLabel() const {
  switch (entry_.status) {
    case EegRecordingCatalogStatus::complete:
      return pickText(*l10n_, review_texts::kComplete);
    case EegRecordingCatalogStatus::incomplete:
      return pickText(*l10n_, review_texts::kIncomplete);
    case EegRecordingCatalogStatus::corrupt:
      break;
  }
  return pickText(*l10n_, review_texts::kCorrupt);
}

// The order matters: corrupt and partial entries are settled from the catalogue before the
// manifest's own state is consulted. An unknown or missing state ends at the plain "ended
// normally" text.
QString ReviewRecordingFacts::terminationLabel() const {
  using namespace review_texts;
  if (entry_.status == EegRecordingCatalogStatus::corrupt) {
    if (entry_.issue && !entry_.issue->message.empty())
      return QString::fromStdString(entry_.issue->message);
    return pickText(*l10n_, kHeaderUnreadable);
  }
  if (entry_.isPartial())
    return pickText(*l10n_, entry_.canRecover() ? kInterruptedRecoverable : kInterruptedNothing);
  const Json& data = entry_.manifest.data && entry_.manifest.data->is_object()
                         ? *entry_.manifest.data
                         : kEmptyObject;
  const QString state = trimmedString(data, "state");
  if (state == QStringLiteral("completedWithLoss")) return pickText(*l10n_, kEndedWithLoss);
  if (state == QStringLiteral("completed")) return pickText(*l10n_, kEndedClean);
  return pickText(*l10n_, kEndedNormally);
}

// Absent counters add nothing, so 0 can mean either no loss or no diagnostics.
std::int64_t ReviewRecordingFacts::missingSampleCount() const {
  const auto diagnostics = map("writerDiagnostics");
  if (!diagnostics) return 0;
  std::int64_t sum = 0;
  for (const char* key :
       {"insertedMissingSampleCount", "unrepresentedMissingSampleCount", "droppedSampleCount"}) {
    const auto value = numberAt(*diagnostics, key);
    // Converting NaN or infinity to an integer is undefined, hence the finite check before the
    // cast.
    if (value && std::isfinite(*value)) sum += static_cast<std::int64_t>(*value);
  }
  return sum;
}

// Unlike missingSampleCount(), this keeps "not recorded" (nullopt) apart from a stored 0.
std::optional<std::int64_t> ReviewRecordingFacts::motionEventCount() const {
  const auto motion = map("motion");
  if (!motion) return std::nullopt;
  const auto value = numberAt(*motion, "eventCount");
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

std::optional<double> ReviewRecordingFacts::movingFraction() const {
  const auto motion = map("motion");
  if (!motion) return std::nullopt;
  return numberAt(*motion, "movingFraction");
}

std::optional<QString> ReviewRecordingFacts::notes() const {
  const auto info = map("sessionInfo");
  if (!info) return std::nullopt;
  QString text = trimmedString(*info, "notes");
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// Without a "power" object the inner call gives nullopt, which the outer lookup treats as an empty
// object.
std::optional<Json> ReviewRecordingFacts::powerAtStart() const {
  return map("atStart", map("power"));
}

std::optional<Json> ReviewRecordingFacts::powerAtEnd() const {
  return map("atEnd", map("power"));
}

QString ReviewRecordingFacts::samplesText(std::int64_t samples, std::int64_t loss) const {
  if (l10n_->isKorean()) return QStringLiteral("%1개 · 손실 %2").arg(samples).arg(loss);
  return QStringLiteral("%1 · loss %2").arg(samples).arg(loss);
}

// With 87 at the start and nothing at the end the text is "87% → —%"; the no-value text needs both
// sides missing.
QString ReviewRecordingFacts::batteryText() const {
  const auto percentOf = [](const std::optional<Json>& power) -> std::optional<QString> {
    if (!power) return std::nullopt;
    auto it = power->find("percent");
    if (it == power->end() || !it->is_number()) return std::nullopt;
    return QString::fromStdString(it->dump());  // the number as stored
  };
  const auto start = percentOf(powerAtStart());
  const auto end = percentOf(powerAtEnd());
  if (!start && !end) return pickText(*l10n_, review_texts::kNoValue);
  const QString dash = QStringLiteral("—");
  return start.value_or(dash) + QStringLiteral("% → ") + end.value_or(dash) + QStringLiteral("%");
}

QString ReviewRecordingFacts::formatDay(UtcTime time) {
  return localOf(time).toString(QStringLiteral("MM-dd"));
}

QString ReviewRecordingFacts::formatTime(UtcTime time) {
  return localOf(time).toString(QStringLiteral("HH:mm"));
}

QString ReviewRecordingFacts::formatLongDate(UtcTime time) {
  const QDateTime local = localOf(time);
  return QString::number(local.date().year()) + local.toString(QStringLiteral("-MM-dd HH:mm"));
}

// Fractions of a second are dropped and minutes don't roll into hours: 65,900,000 gives 1:05 and
// 3,720,000,000 gives 62:00.
QString ReviewRecordingFacts::formatDuration(std::optional<std::int64_t> microseconds) {
  if (!microseconds) return QStringLiteral("—");
  const std::int64_t seconds = *microseconds / 1000000;
  return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace sm

// What the review says about a recording, from its side file: the title and name rules in both
// languages, the duration form, the end of the recording and the battery row, with values of
// the wrong type counting as missing.
#include "ui/screens/review/review_recording_facts.h"

#include <gtest/gtest.h>

namespace sm {
namespace {

// A finished recording with the given side file data. The file name and session id are fixed, so
// expected texts can fall back on them.
EegRecordingCatalogEntry entryWith(Json data) {
  EegRecordingCatalogEntry entry;
  entry.file = "/data/EEG/P01_rest.csv";
  entry.status = EegRecordingCatalogStatus::complete;
  entry.sessionId = "session-7";
  entry.manifest.exists = true;
  entry.manifest.data = std::move(data);
  return entry;
}

TEST(ReviewRecordingFactsTest, TitleAndDisplayNameFollowParticipantAgeAndTask) {
  struct Case {
    const char* name;
    Json sessionInfo;
    const char* titleEn;
    const char* titleKo;
    const char* displayEn;
  };
  // The id and the task are trimmed, and the age is preferred to the task. Without any of the
  // three the title falls back to the session id. The display name needs a participant or an age
  // and otherwise reads Unnamed, so a lone task gives the title "rest" but no name. A numeric id
  // or an age given as text is treated as absent.
  const Case cases[] = {
      {"participant and age",
       {{"participantId", " P01 "}, {"age", 34}},
       "P01 · 34 yr",
       "P01 · 34세",
       "P01 · 34 yr"},
      {"age wins over task",
       {{"participantId", "P01"}, {"age", 7.5}, {"task", "rest"}},
       "P01 · 7.5 yr",
       "P01 · 7.5세",
       "P01 · 7.5 yr"},
      {"participant and task",
       {{"participantId", "P01"}, {"task", " rest "}},
       "P01 · rest",
       "P01 · rest",
       "P01 · rest"},
      {"age alone", {{"age", 40}}, "40 yr", "40세", "40 yr"},
      {"task alone is unnamed", {{"task", "rest"}}, "rest", "rest", "Unnamed"},
      {"nothing: the session id", Json::object(), "session-7", "session-7", "Unnamed"},
      {"wrong types count as missing",
       {{"participantId", 12}, {"age", "34"}},
       "session-7",
       "session-7",
       "Unnamed"},
  };
  for (const Case& c : cases) {
    const auto entry = entryWith(Json{{"sessionInfo", c.sessionInfo}});
    // One entry is read in both languages, so a difference between the titles comes from the
    // language alone.
    const ReviewRecordingFacts en(entry, AppL10n::of(AppLanguage::en));
    const ReviewRecordingFacts ko(entry, AppL10n::of(AppLanguage::ko));
    EXPECT_EQ(en.title().toStdString(), c.titleEn) << c.name;
    EXPECT_EQ(ko.title().toStdString(), c.titleKo) << c.name;
    EXPECT_EQ(en.displayName().toStdString(), c.displayEn) << c.name;
  }
  EXPECT_EQ(ReviewRecordingFacts(entryWith({}), AppL10n::of(AppLanguage::ko)).displayName(),
            QStringLiteral("이름 없음"));
  EXPECT_EQ(ReviewRecordingFacts(entryWith({}), AppL10n::of(AppLanguage::en)).fileName(),
            QStringLiteral("P01_rest.csv"));
}

TEST(ReviewRecordingFactsTest, DurationIsWholeMinutesAndTwoDigitSeconds) {
  struct Case {
    std::optional<std::int64_t> micros;
    const char* text;
  };
  // Fractions of a second are cut, not rounded: 65.9 s gives 1:05. Minutes do not turn into hours,
  // so 3720 s gives 62:00. A missing duration is a dash, while zero is a real value, 0:00.
  for (const Case& c : {Case{std::nullopt, "—"}, Case{65'900'000, "1:05"},
                        Case{3'720'000'000, "62:00"}, Case{0, "0:00"}})
    EXPECT_EQ(ReviewRecordingFacts::formatDuration(c.micros).toStdString(), c.text);
}

TEST(ReviewRecordingFactsTest, TheEndAndTheBatteryReadTheSideFile) {
  const AppL10n& en = AppL10n::of(AppLanguage::en);
  struct Case {
    const char* name;
    Json data;
    const char* ended;
    const char* battery;
    std::int64_t missing;
  };
  // Missing samples are added up from several counters: 5.9 is cut to 5, 2 is added, and the "3"
  // given as text counts as 0, which makes 7. A battery reading absent at one end leaves a dash
  // there; with both absent the row says No value. Without a state the recording still reads as
  // ended normally, with nothing after it.
  const Case cases[] = {
      {"clean stop",
       {{"state", "completed"},
        {"power", {{"atStart", {{"percent", 90}}}, {"atEnd", {{"percent", 71.5}}}}}},
       "Ended normally · No recovery needed",
       "90% → 71.5%",
       0},
      {"loss recorded",
       {{"state", "completedWithLoss"},
        {"writerDiagnostics",
         {{"insertedMissingSampleCount", 5.9},
          {"unrepresentedMissingSampleCount", 2},
          {"droppedSampleCount", "3"}}},
        {"power", {{"atStart", {{"percent", 50}}}}}},
       "Ended normally · Loss recorded",
       "50% → —%",
       7},
      {"no state, no power", Json::object(), "Ended normally", "No value", 0},
  };
  for (const Case& c : cases) {
    const ReviewRecordingFacts facts(entryWith(c.data), en);
    EXPECT_EQ(facts.terminationLabel().toStdString(), c.ended) << c.name;
    EXPECT_EQ(facts.batteryText().toStdString(), c.battery) << c.name;
    EXPECT_EQ(facts.missingSampleCount(), c.missing) << c.name;
  }

  auto corrupt = entryWith({});
  // Corrupt status replaces the normal ending. With no issue recorded the label is a general
  // sentence.
  corrupt.status = EegRecordingCatalogStatus::corrupt;
  EXPECT_EQ(ReviewRecordingFacts(corrupt, en).terminationLabel(),
            QStringLiteral("Header or summary could not be read"));
  // Once an issue is known, its own message is shown in place of the general sentence.
  corrupt.issue = EegRawReadIssue{EegRawReadErrorCode::truncatedHeader, "header cut short", 0};
  EXPECT_EQ(ReviewRecordingFacts(corrupt, en).terminationLabel(),
            QStringLiteral("header cut short"));
}

}  // namespace
}  // namespace sm

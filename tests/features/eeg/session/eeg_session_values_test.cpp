/*
 * Checks the values an EEG session is prepared and annotated with: the draft that gathers the
 * channel layout and participant texts, those texts as JSON, and event markers. The draft tells
 * its listeners about real changes and names what still blocks a start. Blank text is judged alike
 * in the start check and in the age conversion, Unicode spaces included, while the JSON keeps the
 * texts as typed. JSON is compared as dumped text, so key order and escaping are part of what is
 * checked.
 */
#include <gtest/gtest.h>

#include "core/timestamps.h"
#include "features/eeg/session/eeg_event_marker.h"
#include "features/eeg/session/eeg_session_draft.h"
#include "features/eeg/session/eeg_session_info.h"

namespace sm {
namespace {

// Stands in for the channel configuration: the draft needs only value equality.
struct TestConfiguration {
  int channels = 0;
  bool operator==(const TestConfiguration&) const = default;
};
using Draft = BasicEegSessionDraft<TestConfiguration>;

// The updates build on one another: each is judged against what the draft holds after the one
// before, so their order cannot be changed freely.
TEST(EegSessionDraftTest, NotifiesOnceOnlyWhenSomethingChanged) {
  Draft draft;
  int notifications = 0;
  auto subscription = draft.addListener([&] { ++notifications; });
  const EegSessionInfo info{"P01", "42", ""};

  draft.update(false, TestConfiguration{8}, info);
  EXPECT_EQ(notifications, 1);
  draft.update(false, TestConfiguration{8}, info);  // same layout, same texts
  EXPECT_EQ(notifications, 1);
  draft.update(false, std::nullopt, info);  // no configuration given: the held one stays
  EXPECT_EQ(notifications, 1);
  ASSERT_TRUE(draft.configuration());
  EXPECT_EQ(draft.configuration()->channels, 8);
  draft.update(false, std::nullopt, info.copyWith(std::nullopt, std::nullopt, "tired"));
  EXPECT_EQ(notifications, 2);
  draft.update(false, TestConfiguration{4}, draft.info());
  EXPECT_EQ(notifications, 3);
  // The configuration passed equals the held one, so without the clear flag this call would change
  // nothing and the count would stay at 3.
  draft.update(true, TestConfiguration{4}, draft.info());  // the clear flag wins
  EXPECT_EQ(notifications, 4);
  EXPECT_FALSE(draft.configuration());
  // There is nothing left to clear, so asking again is no change.
  draft.update(true, std::nullopt, draft.info());
  EXPECT_EQ(notifications, 4);
}

TEST(EegSessionDraftTest, StartBlockerNamesWhatIsMissingInTheGivenLanguage) {
  struct Case {
    std::optional<TestConfiguration> configuration;
    EegSessionInfo info;
    std::optional<std::string> english;
    std::optional<std::string> korean;
  };
  // The last two cases answer nothing, which means the start is free. A wide space in front of
  // "P01" does not make the ID blank.
  const Case cases[] = {
      {std::nullopt,
       {"P01", "42", ""},
       "Channel layout needed · Prepare tab",
       "채널 배치 필요 · 준비 탭"},
      {TestConfiguration{8},
       {"P01", "  ", ""},
       "Participant ID and age needed · Prepare tab",
       "참가자 ID와 나이 입력 필요 · 준비 탭"},
      {TestConfiguration{8},
       {" ", "42", ""},
       "Participant ID and age needed · Prepare tab",
       "참가자 ID와 나이 입력 필요 · 준비 탭"},
      // Ideographic and no-break spaces, as input methods type them, are blank too.
      {TestConfiguration{8},
       {"\xE3\x80\x80", "42", ""},
       "Participant ID and age needed · Prepare tab",
       "참가자 ID와 나이 입력 필요 · 준비 탭"},
      {TestConfiguration{8},
       {"P01", "\xC2\xA0 ", ""},
       "Participant ID and age needed · Prepare tab",
       "참가자 ID와 나이 입력 필요 · 준비 탭"},
      {TestConfiguration{8}, {"P01", "42", ""}, std::nullopt, std::nullopt},
      {TestConfiguration{8}, {"\xE3\x80\x80P01", "42", ""}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Draft draft;
    // A case without a layout also passes the clear flag, since an absent configuration alone
    // means "keep the held one".
    draft.update(!c.configuration, c.configuration, c.info);
    // The language belongs to the call, not to the draft: one draft answers in both.
    EXPECT_EQ(draft.startBlocker(AppL10n::of(AppLanguage::ko)), c.korean);
    EXPECT_EQ(draft.startBlocker(AppL10n::of(AppLanguage::en)), c.english);
  }
}

TEST(EegSessionInfoTest, AgeIsWrittenAsAnIntegerOnlyWhenItIsOne) {
  // Outer spaces are dropped, then the whole rest must be an integer: "42.5" and "4a" give null,
  // not 42, while "-3" passes because no range is applied. One literal is split in two because a
  // hex escape takes in all hex digits that follow, and "\x80" would swallow the "42".
  const std::pair<std::string, Json> cases[] = {{" 42 ", 42},
                                                {"", nullptr},
                                                {"4a", nullptr},
                                                {"42.5", nullptr},
                                                {"-3", -3},
                                                {"\xE3\x80\x80"
                                                 "42\xC2\xA0",
                                                 42},
                                                {"\xE3\x80\x80", nullptr}};
  for (const auto& [age, expected] : cases) {
    const EegSessionInfo info{" P 01 ", age, " notes\n"};
    const Json json = info.toJson();
    EXPECT_EQ(json["age"], expected) << age;
    // Spaces and the line break stay in the ID and the notes; just the age is converted.
    EXPECT_EQ(json.dump(), "{\"participantId\":\" P 01 \",\"age\":" + expected.dump() +
                               ",\"notes\":\" notes\\n\"}");
  }
}

TEST(EegEventMarkerTest, JsonAndTypeText) {
  EegEventMarker marker;
  marker.id = "1772356502004000-3";
  marker.type = EegEventMarkerType::movement;
  marker.label = "MOTION_START (approximate)";
  marker.createdAtUtc = *parseIsoTime("2026-03-01T09:15:02.004Z");
  marker.receivedAtMicroseconds = 12;
  marker.timelineIndex = 7;
  marker.insideGap = true;
  // The type is written by its bare name and the time keeps its milliseconds. The text form
  // checked below differs: it puts the enum's name in front.
  EXPECT_EQ(marker.toJson().dump(),
            "{\"id\":\"1772356502004000-3\",\"type\":\"movement\",\"label\":\"MOTION_START "
            "(approximate)\",\"createdAtUtc\":\"2026-03-01T09:15:02.004Z\","
            "\"receivedAtMicroseconds\":12,\"timelineIndex\":7,\"insideGap\":true}");
  EXPECT_EQ(toString(EegEventMarkerType::note), "EegEventMarkerType.note");
}

}  // namespace
}  // namespace sm

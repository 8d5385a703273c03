/*
 * Pins down how EEG channels, electrode labels and whole channel configurations behave, including
 * exact error texts and JSON. The first two tests take single channels and positions; the rest
 * build configurations from pairs, labels, the default montage or JSON and compare the results.
 * Error texts are read through errorOf, so a reworded message breaks a test here. The JSON error
 * test changes a copy of one good document per case, which also fixes the order in which the
 * reader makes its checks. The tests share constants and helpers but no mutable state.
 */
#include "features/eeg/configuration/eeg_channel_configuration.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/timestamps.h"

namespace sm {
namespace {

using C = EegPhysicalChannel;
using P = EegElectrodePosition;

// The fraction runs to the microsecond (.123456), so a lock time cut to milliseconds inside a
// configuration would no longer compare equal to it.
const UtcTime kLockTime = utcFromMicros(1767323045123456LL);

// Hands back the text of the Error that fn throws, so that kind, argument name and message are
// compared as one string. "(no error)" differs from the texts expected below, so a call that
// wrongly succeeds fails its comparison. An exception that is not an Error passes through and
// fails the test.
template <class Fn>
std::string errorOf(Fn fn) {
  try {
    fn();
  } catch (const Error& error) {
    return error.text();
  }
  return "(no error)";
}

TEST(EegPhysicalChannelTest, NumbersMaskBitsAndLabels) {
  // Channel n owns bit n - 1: CH1 gives 1 << 0 = 0x01 and CH8 gives 1 << 7 = 0x80, so eight
  // channels fill exactly one byte.
  EXPECT_EQ(activeMaskBit(C::ch1), 0x01);
  EXPECT_EQ(activeMaskBit(C::ch8), 0x80);
  EXPECT_EQ(channelLabel(C::ch3), "CH3");
  EXPECT_EQ(eegPhysicalChannelFromNumber(5), C::ch5);
  EXPECT_EQ(errorOf([] { eegPhysicalChannelFromNumber(9); }),
            "RangeError (number): physical EEG channel must be between 1 and 8: "
            "Not in inclusive range 1..8: 9");
  // Numbers count from one, so 0 is the nearest bad value below the range, as 9 is above it.
  EXPECT_THROW(eegPhysicalChannelFromNumber(0), ArgumentError);
}

TEST(EegElectrodePositionTest, LabelsAliasesAndLookup) {
  EXPECT_EQ(kEegElectrodePositions.size(), 19u);
  EXPECT_EQ(capLabel(P::t5), "T5");
  // A position can carry two names: T5 on the cap is P7 when normalized, and T4 has the alias T8.
  // Fp1 has no alias.
  EXPECT_EQ(normalizedLabel(P::t5), "P7");
  EXPECT_EQ(aliasLabels(P::t4), std::vector<std::string>{"T8"});
  EXPECT_TRUE(aliasLabels(P::fp1).empty());
  EXPECT_EQ(toCompactJson(eegElectrodePositionToJson(P::t3)),
            R"({"capLabel":"T3","normalizedLabel":"T7","aliases":["T7"]})");
  // Lookup trims the ends and ignores case, but a space inside a label is not removed, so "Fp 1"
  // finds nothing. Blank and unknown labels give nullopt instead of an error.
  const std::pair<const char*, std::optional<P>> lookups[] = {
      {"t7", P::t3},         {" T3 ", P::t3},      {"cz", P::cz},
      {"FP2", P::fp2},       {"p8", P::t6},        {"", std::nullopt},
      {"   ", std::nullopt}, {"T9", std::nullopt}, {"Fp 1", std::nullopt}};
  for (const auto& [label, position] : lookups) {
    EXPECT_EQ(tryEegElectrodePositionFromLabel(label), position) << label;
  }
  // Counts one cap label per position plus its aliases: 19 + 4 = 23. Adding a position or an alias
  // changes this total.
  int known = 0;
  for (P position : kEegElectrodePositions) {
    known += 1 + static_cast<int>(aliasLabels(position).size());
    // Both names must lead back to the position they came from, so no two positions may share a
    // label.
    EXPECT_EQ(tryEegElectrodePositionFromLabel(capLabel(position)), position);
    EXPECT_EQ(tryEegElectrodePositionFromLabel(normalizedLabel(position)), position);
  }
  EXPECT_EQ(known, 23);
}

TEST(EegChannelConfigurationTest, OrdersEntriesAndDerivesMask) {
  // The pairs go in with CH8 first to show that the result follows channel order, not input order.
  // The mask is 0x80 | 0x01 = 0x81, which the JSON below writes as 129.
  const EegChannelConfiguration configuration({{C::ch8, P::o2}, {C::ch1, P::fp1}});
  EXPECT_EQ(configuration.activeChannels(), (std::vector<C>{C::ch1, C::ch8}));
  EXPECT_EQ(configuration.activeChannelMask(), 0x81);
  EXPECT_EQ(configuration.activeChannelCount(), 2);
  EXPECT_EQ(configuration.toString(), "EegChannelConfiguration(CH1\u2192Fp1, CH8\u2192O2)");
  // Comparing text also fixes the order of the keys, and shows that an unlocked configuration
  // writes sessionLock as null instead of leaving it out.
  EXPECT_EQ(toCompactJson(configuration.toJson()),
            R"({"schemaVersion":1,"kind":"sermelique.eeg.channel-configuration",)"
            R"("activeChannelCount":2,"activeChannelMask":129,"assignments":[)"
            R"({"channelNumber":1,"channelLabel":"CH1","electrodeCapLabel":"Fp1",)"
            R"("normalizedElectrodeLabel":"Fp1","electrodeAliases":[]},)"
            R"({"channelNumber":8,"channelLabel":"CH8","electrodeCapLabel":"O2",)"
            R"("normalizedElectrodeLabel":"O2","electrodeAliases":[]}],"sessionLock":null})");
  // 0xFF has all eight bits set: the default montage uses every channel.
  EXPECT_EQ(EegChannelConfiguration::defaultMontage().activeChannelMask(), 0xFF);
  EXPECT_EQ(EegChannelConfiguration::defaultMontage().assignments().at(C::ch5), P::p3);
}

TEST(EegChannelConfigurationTest, ValidationErrors) {
  EXPECT_EQ(errorOf([] { EegChannelConfiguration({}); }),
            "Invalid argument(s) (assignments): at least one EEG channel must be assigned");
  // CH1 and CH2 both ask for Fp1. A position may serve one channel at most, and the message quotes
  // the cap label of the shared position.
  EXPECT_EQ(errorOf([] {
              EegChannelConfiguration({{C::ch1, P::fp1}, {C::ch3, P::cz}, {C::ch2, P::fp1}});
            }),
            "Invalid argument (assignments): an electrode position cannot be assigned to "
            "multiple channels: \"Fp1\"");
  // The first pair is valid here and in the next call, so one bad entry is enough to reject the
  // whole configuration.
  EXPECT_EQ(errorOf([] {
              EegChannelConfiguration::fromLabels({{1, "Fp1"}, {9, "Fp2"}});
            }),
            "RangeError (number): physical EEG channel must be between 1 and 8: "
            "Not in inclusive range 1..8: 9");
  EXPECT_EQ(errorOf([] {
              EegChannelConfiguration::fromLabels({{1, "Fp1"}, {2, "X1"}});
            }),
            "Invalid argument (label): must be one of the 19 supported EEG positions or a "
            "known alias: \"X1\"");
  // The lookup rules hold here too: "t7" reaches T3 through its alias, and " p8 " reaches T6 once
  // trimmed.
  const auto fromLabels = EegChannelConfiguration::fromLabels({{2, "t7"}, {1, " p8 "}});
  EXPECT_EQ(fromLabels.assignments().at(C::ch2), P::t3);
  EXPECT_EQ(fromLabels.assignments().at(C::ch1), P::t6);
}

TEST(EegChannelConfigurationTest, SessionLock) {
  const auto unlocked = EegChannelConfiguration::defaultMontage();
  // Locking returns a new value with the trimmed session id; the unlocked one stays usable for the
  // comparisons below.
  const auto locked = unlocked.lockForSession("  session-1 ", kLockTime);
  EXPECT_EQ(locked.sessionId(), "session-1");
  EXPECT_EQ(locked.lockedAtUtc(), kLockTime);
  EXPECT_NE(locked, unlocked);
  EXPECT_NE(locked.hash(), unlocked.hash());
  EXPECT_EQ(locked.assignments(), unlocked.assignments());
  // Locking again for the same session is accepted even five seconds later and gives a value equal
  // to the first lock. A different session id is refused, as the next check shows.
  EXPECT_EQ(locked.lockForSession("session-1", kLockTime + std::chrono::seconds(5)), locked);
  EXPECT_EQ(errorOf([&] { locked.lockForSession("session-2", kLockTime); }),
            "Bad state: This channel configuration is already locked for session-1.");
  // The message quotes the id as passed in, with its two spaces, not the trimmed text.
  EXPECT_EQ(errorOf([&] { unlocked.lockForSession("  ", kLockTime); }),
            "Invalid argument (sessionId): must not be empty: \"  \"");
  // The snapshot drops the session lock and keeps the assignments, so it must equal the
  // configuration before locking, in value and in hash.
  EXPECT_EQ(locked.toPresetSnapshot(), unlocked);
  EXPECT_EQ(std::hash<EegChannelConfiguration>{}(locked.toPresetSnapshot()), unlocked.hash());
  // The suffix has 21 characters: 11 for ", session: ", 9 for "session-1" and 1 for the bracket.
  EXPECT_EQ(locked.toString().substr(locked.toString().size() - 21), ", session: session-1)");
  const Json lock = locked.toJson()["sessionLock"];
  EXPECT_EQ(toCompactJson(lock),
            R"({"sessionId":"session-1","lockedAtUtc":")" + isoUtcStandard(kLockTime) + "\"}");
  EXPECT_EQ(EegChannelConfiguration::fromJson(locked.toJson()), locked);
}

// Builds one assignment entry without checking it, so callers can pass labels that clash. The
// channel label is derived from the number and therefore agrees with it until a test changes one
// of them.
Json assignment(long long number, const char* cap, const char* normalized,
                Json aliases = Json::array()) {
  return Json{{"channelNumber", number},
              {"channelLabel", "CH" + std::to_string(number)},
              {"electrodeCapLabel", cap},
              {"normalizedElectrodeLabel", normalized},
              {"electrodeAliases", aliases}};
}

// Count and mask are passed in, not computed from the assignments, so the caller must keep them in
// step for a valid document.
Json document(Json assignments, long long count, long long mask) {
  return Json{{"schemaVersion", 1},          {"kind", "sermelique.eeg.channel-configuration"},
              {"activeChannelCount", count}, {"activeChannelMask", mask},
              {"assignments", assignments},  {"sessionLock", nullptr}};
}

TEST(EegChannelConfigurationTest, ReadsItsJsonLeniently) {
  // Channel 3 is bit 2, hence count 1 and mask 4. Lower-case labels are accepted, and the alias
  // list may even name the cap label itself.
  Json json = document(Json::array({assignment(3, "T3", "t7", Json::array({"T7", "t3"}))}), 1, 4);
  // A schema version of 1.0 counts as 1, while the error cases below refuse 3.0 as a channel
  // number.
  json["schemaVersion"] = 1.0;
  json["extra"] = "ignored";
  json["assignments"][0].erase("channelLabel");
  EXPECT_EQ(EegChannelConfiguration::fromJson(json).assignments().at(C::ch3), P::t3);
  // A null channel label is treated like a missing one; a wrong label is an error.
  json["assignments"][0]["channelLabel"] = nullptr;
  EXPECT_NO_THROW(EegChannelConfiguration::fromJson(json));
  json["sessionLock"] = Json{{"sessionId", " s1 "}, {"lockedAtUtc", "2026-01-02T03:04:05.123Z"}};
  const auto locked = EegChannelConfiguration::fromJson(json);
  EXPECT_EQ(locked.sessionId(), "s1");
  EXPECT_EQ(locked.lockedAtUtc(), parseIsoTime("2026-01-02T03:04:05.123Z"));
  const auto roundTrip = EegChannelConfiguration::defaultMontage();
  EXPECT_EQ(EegChannelConfiguration::fromJson(roundTrip.toJson()), roundTrip);
}

TEST(EegChannelConfigurationTest, JsonErrorsInOrder) {
  // CH1 and CH3 give the mask 1 + 4 = 5. T3 is listed here without its alias T7, and the document
  // is still valid.
  const Json good =
      document(Json::array({assignment(1, "Fp1", "Fp1"), assignment(3, "T3", "T7")}), 2, 5);
  struct Case {
    const char* what;
    // Some edits leave a second mismatch behind, which shows the order of the checks. Renumbering
    // the second entry to 1 leaves its label at CH3, yet the duplicate is reported. Emptying the
    // assignments leaves the count at 2, yet the constructor's error comes first.
    std::function<void(Json&)> change;
    std::string text;
  } cases[] = {
      {"schema missing", [](Json& j) { j.erase("schemaVersion"); },
       "FormatException: Unsupported EEG channel configuration schema: null"},
      {"schema 2", [](Json& j) { j["schemaVersion"] = 2; },
       "FormatException: Unsupported EEG channel configuration schema: 2"},
      {"schema text", [](Json& j) { j["schemaVersion"] = "1"; },
       "FormatException: Unsupported EEG channel configuration schema: 1"},
      {"kind", [](Json& j) { j["kind"] = "other"; },
       "FormatException: Invalid EEG channel configuration metadata kind: other"},
      {"assignments", [](Json& j) { j["assignments"] = Json::object(); },
       "FormatException: assignments must be a JSON array."},
      {"element", [](Json& j) { j["assignments"][1] = 3; },
       "FormatException: Each assignment must be a JSON object."},
      {"number 1.0", [](Json& j) { j["assignments"][1]["channelNumber"] = 3.0; },
       "FormatException: channelNumber must be an integer."},
      {"number text", [](Json& j) { j["assignments"][1]["channelNumber"] = "3"; },
       "FormatException: channelNumber must be an integer."},
      {"number 9", [](Json& j) { j["assignments"][1]["channelNumber"] = 9; },
       "FormatException: physical EEG channel must be between 1 and 8"},
      {"number huge",
       [](Json& j) { j["assignments"][1]["channelNumber"] = 18446744073709551615ULL; },
       "FormatException: physical EEG channel must be between 1 and 8"},
      {"twice", [](Json& j) { j["assignments"][1]["channelNumber"] = 1; },
       "FormatException: CH1 is assigned more than once."},
      {"label type", [](Json& j) { j["assignments"][1]["normalizedElectrodeLabel"] = 7; },
       "FormatException: Electrode cap and normalized labels must be strings."},
      {"labels differ", [](Json& j) { j["assignments"][1]["normalizedElectrodeLabel"] = "P7"; },
       "FormatException: Electrode labels T3 and P7 do not identify the same supported position."},
      {"label unknown", [](Json& j) { j["assignments"][1]["electrodeCapLabel"] = "X"; },
       "FormatException: Electrode labels X and T7 do not identify the same supported position."},
      {"aliases type", [](Json& j) { j["assignments"][1]["electrodeAliases"] = "T7"; },
       "FormatException: electrodeAliases must be a JSON array."},
      {"alias wrong",
       [](Json& j) {
         // T7 is a true alias of T3 and passes, so the message names P7, the first entry that does
         // not fit.
         j["assignments"][1]["electrodeAliases"] = {"T7", "P7"};
       },
       "FormatException: Invalid alias P7 for T3."},
      {"alias number", [](Json& j) { j["assignments"][1]["electrodeAliases"] = {5}; },
       "FormatException: Invalid alias 5 for T3."},
      {"channel label", [](Json& j) { j["assignments"][1]["channelLabel"] = "CH4"; },
       "FormatException: Channel label CH4 does not match CH3."},
      {"lock type", [](Json& j) { j["sessionLock"] = "s1"; },
       "FormatException: sessionLock must be a JSON object."},
      {"lock id blank",
       [](Json& j) {
         j["sessionLock"] = {{"sessionId", " "}, {"lockedAtUtc", "2026-01-02T03:04:05Z"}};
       },
       "FormatException: A locked configuration requires a non-empty sessionId."},
      {"lock time missing",
       [](Json& j) {
         // A single pair in double braces makes an object with one key, so the id is present and
         // just the time is missing.
         j["sessionLock"] = {{"sessionId", "s"}};
       },
       "FormatException: A locked configuration requires lockedAtUtc."},
      {"lock time bad",
       [](Json& j) {
         j["sessionLock"] = {{"sessionId", "s"}, {"lockedAtUtc", "yesterday"}};
       },
       "FormatException: lockedAtUtc must be an ISO-8601 timestamp."},
      {"empty assignments", [](Json& j) { j["assignments"] = Json::array(); },
       "Invalid argument(s) (assignments): at least one EEG channel must be assigned"},
      {"site twice", [](Json& j) { j["assignments"][1] = assignment(2, "fp1", "FP1"); },
       "Invalid argument (assignments): an electrode position cannot be assigned to multiple "
       "channels: \"Fp1\""},
      {"count missing", [](Json& j) { j.erase("activeChannelCount"); },
       "FormatException: activeChannelCount null does not match the assignments."},
      {"count wrong", [](Json& j) { j["activeChannelCount"] = 3; },
       "FormatException: activeChannelCount 3 does not match the assignments."},
      {"mask wrong", [](Json& j) { j["activeChannelMask"] = 7; },
       "FormatException: activeChannelMask 7 does not match the assignments."},
      {"not an object", [](Json& j) { j = Json::array(); },
       "FormatException: Unsupported EEG channel configuration schema: null"},
  };
  // The unchanged document must load, or the failures below would prove nothing about the edits.
  EXPECT_NO_THROW(EegChannelConfiguration::fromJson(good));
  for (const auto& c : cases) {
    // Each case edits a fresh copy, so no change carries over into the next one.
    Json json = good;
    c.change(json);
    EXPECT_EQ(errorOf([&] { EegChannelConfiguration::fromJson(json); }), c.text) << c.what;
  }
}

}  // namespace
}  // namespace sm

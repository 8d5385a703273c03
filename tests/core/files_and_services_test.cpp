/*
 * Tests several core helpers side by side: atomic file replacement, error texts, JSON encoding and
 * its nesting limit, the service registry, and the text lookup that depends on a registered locale
 * controller. The registry test works on a local ServiceRegistry, while the localization test
 * changes the process-wide instance and therefore removes its controller at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "core/file_io.h"
#include "core/json.h"
#include "core/service_registry.h"
#include "l10n/app_l10n.h"
#include "l10n/app_locale_controller.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFileTest, ReplacesTheDocumentAndLeavesNoTemporary) {
  testing::TempDir dir;
  const auto path = dir.path() / "settings.json";
  writeFileAtomically(path, "first");
  writeFileAtomically(path, "second");
  EXPECT_EQ(readFileBytes(path), "second");
  EXPECT_FALSE(fs::exists(withSuffix(path, ".tmp")));
}

TEST(AtomicFileTest, AFailingWriteOrFlushLeavesTheOldDocumentWhole) {
  testing::TempDir dir;
  const auto path = dir.path() / "doc.json";
  writeFileAtomically(path, "old content");
  // Each round starts from "old content", because the failed replacement of the round before must
  // not have touched it.
  for (FileOperation failing : {FileOperation::write, FileOperation::flush}) {
    auto previous = setFileFaultHook([failing](FileOperation op, const fs::path& p) {
      if (op == failing) throw FileSystemError("No space left on device", p, 28);
    });
    EXPECT_THROW(writeFileAtomically(path, "new content that never lands"), FileSystemError);
    setFileFaultHook(previous);
    EXPECT_EQ(readFileBytes(path), "old content");
    EXPECT_FALSE(fs::exists(withSuffix(path, ".tmp")));
  }
}

TEST(AtomicFileTest, ReadingAMissingFileNamesThePath) {
  testing::TempDir dir;
  try {
    readFileBytes(dir.path() / "missing.txt");
    FAIL();
  } catch (const FileSystemError& error) {
    EXPECT_NE(error.text().find("missing.txt"), std::string::npos);
    EXPECT_EQ(error.osErrno(), ENOENT);
  }
  EXPECT_FALSE(tryReadFileBytes(dir.path() / "missing.txt").has_value());
}

TEST(ErrorTextTest, EachKindRendersOnce) {
  EXPECT_EQ(StateError("busy").text(), "Bad state: busy");
  EXPECT_EQ(ArgumentError("mask", "must contain at least one of the eight EEG channels").text(),
            "Invalid argument(s) (mask): must contain at least one of the eight EEG channels");
  EXPECT_EQ(
      ArgumentError::withValue("baseName", "must be a plain file name", quotedValue("a/b")).text(),
      "Invalid argument (baseName): must be a plain file name: \"a/b\"");
  EXPECT_EQ(FormatError("Invalid OpenBCI packet header.").text(),
            "FormatException: Invalid OpenBCI packet header.");
  // A duration of 20 s is written as hours, minutes and seconds with six decimals.
  EXPECT_EQ(TimeoutError("late", std::chrono::seconds(20)).text(),
            "TimeoutException after 0:00:20.000000: late");
  EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
}

TEST(JsonTest, KeepsKeyOrderAndPrettyForm) {
  Json doc;
  doc["kind"] = "sermelique.settings";
  doc["schemaVersion"] = 1;
  doc["alpha"] = Json::array({1, 2});
  EXPECT_EQ(toCompactJson(doc),
            R"({"kind":"sermelique.settings","schemaVersion":1,"alpha":[1,2]})");
  EXPECT_EQ(toPrettyJson(doc),
            "{\n  \"kind\": \"sermelique.settings\",\n  \"schemaVersion\": 1,\n  \"alpha\": [\n    "
            "1,\n    2\n  ]\n}");
  // A fraction gives no integer, while 2.0 is whole and is accepted although it is stored as a
  // floating-point number.
  EXPECT_EQ(jsonInteger(Json(1.5)), std::nullopt);
  EXPECT_EQ(jsonInteger(Json(2.0)), 2);
  EXPECT_FALSE(parseJson("{broken").has_value());
  // The lone byte 0xFF is not valid UTF-8; it is written as the replacement character U+FFFD,
  // bytes EF BF BD, instead of making the encoder throw.
  EXPECT_EQ(toCompactJson(Json(std::string("bad \xff byte"))), "\"bad \xEF\xBF\xBD byte\"");
}

// Brackets inside strings, escaped quotes included, are not nesting; the 257th open bracket is.
TEST(JsonTest, OutsideDocumentsNestAtMostTheLimit) {
  const auto nested = [](int depth, const std::string& inner = "") {
    std::string text;
    // Even levels open an array and odd ones an object, so a depth of 3 gives [{"k":[0]}]; the
    // loop below closes them in reverse by the same parity.
    for (int i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
    text += inner.empty() ? "0" : inner;
    for (int i = depth - 1; i >= 0; --i) text += i % 2 == 0 ? "]" : "}";
    return text;
  };
  EXPECT_EQ(decodeJson(nested(kJsonMaxDepth)), *parseJson(nested(kJsonMaxDepth)));
  // The string holds five brackets on top of 255 real levels; counting them would give 260 and the
  // document would be refused.
  EXPECT_TRUE(parseJson(nested(kJsonMaxDepth - 1, R"("[[{\"[[")")).has_value());
  const std::string deep = nested(kJsonMaxDepth + 1);
  EXPECT_FALSE(parseJson(deep).has_value());
  try {
    decodeJson(deep);
    ADD_FAILURE() << "nesting beyond the limit was accepted";
  } catch (const FormatError& error) {
    // Two levels take six characters, "[" and {"k":, so 256 levels fill offsets 0 to 767 and the
    // 257th bracket sits at 768.
    EXPECT_EQ(error.text(), "FormatException: JSON nests deeper than 256 levels (at offset 768)");
  }
  // About 16.8 million open brackets must end in a FormatError, not in a stack exhausted by
  // recursion.
  EXPECT_THROW(decodeJson(std::string(16 << 20, '[')), FormatError);
}

struct ClosingService : ClosableService {
  // Points at a counter owned by the test, which must outlive the service.
  int* closes;
  explicit ClosingService(int* c) : closes(c) {}
  void onClose() override { ++*closes; }
};

TEST(ServiceRegistryTest, PutFindRemoveAndRemoveIfSame) {
  ServiceRegistry registry;
  int closes = 0;
  auto first = std::make_shared<ClosingService>(&closes);
  auto other = std::make_shared<ClosingService>(&closes);
  registry.put(first);
  EXPECT_EQ(registry.find<ClosingService>(), first);
  // The comparison is by instance: other has the registered type but is not the registered object,
  // so nothing is removed or closed.
  EXPECT_FALSE(registry.removeIfSame(other));
  EXPECT_EQ(closes, 0);
  EXPECT_TRUE(registry.removeIfSame(first));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(registry.find<ClosingService>(), nullptr);
  EXPECT_FALSE(registry.remove<ClosingService>());
  registry.put(other);
  registry.put(first);  // replacing closes the previous one
  EXPECT_EQ(closes, 2);
}

TEST(AppL10nTest, FallsBackToKoreanWithoutALocaleController) {
  static constexpr LocalizedText kText{"Scan", "스캔"};
  // Clears a controller that an earlier test in the same process may have left, so the lookup
  // really starts without one.
  ServiceRegistry::instance().remove<AppLocaleController>();
  EXPECT_EQ(appL10n()(kText), "스캔");
  auto controller = std::make_shared<AppLocaleController>(AppLanguage::en);
  ServiceRegistry::instance().put(controller);
  EXPECT_EQ(appL10n()(kText), "Scan");
  // Changing the registered controller is enough; the next appL10n() call picks up the new
  // language.
  controller->setEffectiveLocale(AppLanguage::ko);
  EXPECT_EQ(appL10n()(kText), "스캔");
  ServiceRegistry::instance().remove<AppLocaleController>();
}

}  // namespace
}  // namespace sm

#include "core/json.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "core/file_io.h"
#include "core/service_registry.h"
#include "l10n/app_l10n.h"
#include "l10n/app_locale_controller.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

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
  EXPECT_EQ(jsonInteger(Json(1.5)), std::nullopt);
  EXPECT_EQ(jsonInteger(Json(2.0)), 2);
  EXPECT_FALSE(parseJson("{broken").has_value());
  EXPECT_EQ(toCompactJson(Json(std::string("bad \xff byte"))), "\"bad \xEF\xBF\xBD byte\"");
}

// Brackets inside strings, escaped quotes included, are not nesting; the 257th open bracket is.
TEST(JsonTest, OutsideDocumentsNestAtMostTheLimit) {
  const auto nested = [](int depth, const std::string& inner = "") {
    std::string text;
    for (int i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
    text += inner.empty() ? "0" : inner;
    for (int i = depth - 1; i >= 0; --i) text += i % 2 == 0 ? "]" : "}";
    return text;
  };
  EXPECT_EQ(decodeJson(nested(kJsonMaxDepth)), *parseJson(nested(kJsonMaxDepth)));
  EXPECT_TRUE(parseJson(nested(kJsonMaxDepth - 1, R"("[[{\"[[")")).has_value());
  const std::string deep = nested(kJsonMaxDepth + 1);
  EXPECT_FALSE(parseJson(deep).has_value());
  try {
    decodeJson(deep);
    ADD_FAILURE() << "nesting beyond the limit was accepted";
  } catch (const FormatError& error) {
    EXPECT_EQ(error.text(), "FormatException: JSON nests deeper than 256 levels (at offset 768)");
  }
  EXPECT_THROW(decodeJson(std::string(16 << 20, '[')), FormatError);
}

}  // namespace
}  // namespace sm

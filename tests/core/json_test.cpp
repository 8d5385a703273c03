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

// Only a number that overflows a double turns into null; one that underflows stays zero, text
// inside strings stays as written, and a later fault keeps its offset in the original text.
TEST(JsonTest, NumbersTooLargeForADoubleCanReadAsNull) {
  const std::string text = R"({"a":1e400,"b":[-1e400,2],"c":"1e400","d":1e-400,"e":1e308})";
  EXPECT_THROW(decodeJson(text), FormatError);
  EXPECT_EQ(decodeJson(text, JsonNumberOverflow::readAsNull),
            Json::parse(R"({"a":null,"b":[null,2],"c":"1e400","d":0.0,"e":1e308})"));
  const auto errorOf = [](const std::string& broken, JsonNumberOverflow overflow) {
    try {
      decodeJson(broken, overflow);
    } catch (const FormatError& error) {
      return error.text();
    }
    return std::string("no error");
  };
  const std::string broken = R"({"a":1.500, "b":x})";
  EXPECT_EQ(errorOf(R"({"a":1e400, "b":x})", JsonNumberOverflow::readAsNull),
            errorOf(broken, JsonNumberOverflow::fail));
  // A malformed number is left for the decoder to refuse.
  EXPECT_THROW(decodeJson(R"({"a":1e400.5})", JsonNumberOverflow::readAsNull), FormatError);
}

}  // namespace
}  // namespace sm

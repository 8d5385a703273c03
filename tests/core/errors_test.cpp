/*
 * Compares the rendered text of the error types with exact strings, so a change of prefix,
 * punctuation or the order of name, message and value shows up here. A plain std::runtime_error
 * passed to errorText comes out as its bare message, without a prefix.
 */
#include "core/errors.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/file_io.h"
#include "core/json.h"
#include "core/service_registry.h"
#include "core/utf8.h"
#include "l10n/app_l10n.h"
#include "l10n/app_locale_controller.h"
#include "support/temp_dir.h"

namespace sm {
namespace {

namespace fs = std::filesystem;

TEST(ErrorTextTest, EachKindRendersOnce) {
  EXPECT_EQ(StateError("busy").text(), "Bad state: busy");
  EXPECT_EQ(ArgumentError("mask", "must contain at least one of the eight EEG channels").text(),
            "Invalid argument(s) (mask): must contain at least one of the eight EEG channels");
  // With a value the prefix loses its "(s)" and the value follows the message; the quotes around
  // a/b come from quotedValue.
  EXPECT_EQ(
      ArgumentError::withValue("baseName", "must be a plain file name", quotedValue("a/b")).text(),
      "Invalid argument (baseName): must be a plain file name: \"a/b\"");
  EXPECT_EQ(FormatError("Invalid OpenBCI packet header.").text(),
            "FormatException: Invalid OpenBCI packet header.");
  EXPECT_EQ(TimeoutError("late", std::chrono::seconds(20)).text(),
            "TimeoutException after 0:00:20.000000: late");
  EXPECT_EQ(errorText(std::make_exception_ptr(std::runtime_error("plain"))), "plain");
}

TEST(ErrorTextTest, RangeAndUnnamedArgumentErrors) {
  // The arguments are the value, both inclusive bounds, the name and the message.
  const RangeError range = RangeError::range(9, 1, 8, "number", "must be small");
  EXPECT_EQ(range.text(), "RangeError (number): must be small: Not in inclusive range 1..8: 9");
  EXPECT_EQ(range.name(), "number");
  EXPECT_EQ(range.message(), "must be small");
  EXPECT_EQ(ArgumentError::unnamed("both or neither.").text(),
            "Invalid argument(s): both or neither.");
}

}  // namespace
}  // namespace sm

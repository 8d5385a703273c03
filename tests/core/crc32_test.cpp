/*
 * Checks CRC-32 results three ways: against fixed reference strings, against a bit-by-bit version
 * written in the test, and against each other when the same bytes reach an accumulator in
 * different pieces. The accumulator keeps a running state, so pieces must be added in the order of
 * the data, and value() is read after the last one.
 */
#include "core/crc32.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/number_text.h"
#include "core/timestamps.h"
#include "core/utf8.h"
#include "features/eeg/recording/eeg_csv_sample_rate_comment.h"

namespace sm {
namespace {

using namespace std::chrono;

TEST(Crc32Test, StandardCheckValueAndRunningAccumulation) {
  EXPECT_EQ(hex32(crc32Of("123456789")), "cbf43926");
  EXPECT_EQ(hex32(crc32Of("")), "00000000");
  std::string data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<char>(i * 31));
  Crc32Accumulator running;
  // The step of 777 does not divide 5000: six full pieces cover 4662 bytes and substr clamps the
  // seventh to the remaining 338.
  for (std::size_t offset = 0; offset < data.size(); offset += 777) {
    running.add(std::string_view(data).substr(offset, 777));
  }
  EXPECT_EQ(running.value(), crc32Of(data));
  EXPECT_EQ(hex32(0x0000ABCD), "0000abcd");
}

// The fast (folded) path takes whole 16-byte pieces from 64 bytes on: every length and
// alignment around those edges, and a block-sized run, must agree with the bit-by-bit definition.
TEST(Crc32Test, EveryLengthAndAlignmentMatchesTheBitwiseDefinition) {
  const auto bitwise = [](std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : bytes) {
      crc ^= byte;
      // 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial
      // is mixed in without a branch.
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  std::string data;
  for (int i = 0; i < 40000; ++i) data.push_back(static_cast<char>((i * 2654435761u) >> 13));
  const std::string_view all(data);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length = 0; length <= 200; ++length)
      ASSERT_EQ(crc32Of(all.substr(offset, length)), bitwise(all.substr(offset, length)))
          << offset << " " << length;
  }
  EXPECT_EQ(crc32Of(all.substr(3)), bitwise(all.substr(3)));
  Crc32Accumulator running;
  running.add(all.substr(0, 100));
  running.add(all.substr(100));
  EXPECT_EQ(running.value(), bitwise(all));
}

TEST(Crc32Test, AddingAKnownCrcEqualsAddingTheBytes) {
  const std::string first = "# sample_rate=250;\n";
  const std::string second(100000, 'x');
  Crc32Accumulator direct;
  direct.add(first);
  direct.add(second);
  Crc32Accumulator combined;
  combined.add(first);
  // Only the CRC and the byte count are passed, not the bytes; the count must be exact because it
  // decides how far the earlier CRC is advanced.
  combined.addKnown(crc32Of(second), second.size());
  EXPECT_EQ(combined.value(), direct.value());
  EXPECT_EQ(direct.value(), crc32Of(first + second));
}

}  // namespace
}  // namespace sm

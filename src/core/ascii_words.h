// Eight bytes of text at a time, branch-free: the CSV scans find field ends and digit runs this
// way, where a loop per byte loses most to the branch predictor. Only where bytes are
// little-endian.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace sm::ascii_words {

inline constexpr bool kEnabled = std::endian::native == std::endian::little;
inline constexpr std::uint64_t kLowBits = 0x0101010101010101ull;
inline constexpr std::uint64_t kSevenBits = 0x7F7F7F7F7F7F7F7Full;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

inline std::uint64_t loadWord(const char* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// The high bit of each byte of x that is not zero.
inline std::uint64_t nonZeroBytes(std::uint64_t x) {
  return (((x & kSevenBits) + kSevenBits) | x) & kHighBits;
}

// The high bit of each byte of word that is not an ASCII digit: its high nibble is not 3, or its
// low nibble is above 9.
inline std::uint64_t nonDigitBytes(std::uint64_t word) {
  const std::uint64_t highNibble = (word & 0xF0F0F0F0F0F0F0F0ull) ^ (kLowBits * 0x30);
  const std::uint64_t lowAboveNine =
      ((word & (kLowBits * 0x0F)) + kLowBits * 0x06) & (kLowBits * 0x10);
  return nonZeroBytes(highNibble | lowAboveNine);
}

// How many of word's bytes, from the first, are ASCII digits (0 to 8).
inline unsigned leadingDigitCount(std::uint64_t word) {
  const std::uint64_t others = nonDigitBytes(word);
  return others == 0 ? 8u : static_cast<unsigned>(std::countr_zero(others)) / 8;
}

// The value of eight ASCII digits, the first byte the most significant digit. Bytes of 0 read as
// leading zeros, so a shorter run shifted to the top of the word reads right too.
inline std::uint64_t eightDigitsValue(std::uint64_t word) {
  word = ((word & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
  word = ((word & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
  return ((word & 0x0000FFFF0000FFFFull) * 42949672960001) >> 32;
}

// The high bit of each byte of word that equals c.
inline std::uint64_t bytesEqual(std::uint64_t word, char c) {
  return ~nonZeroBytes(word ^ (kLowBits * static_cast<unsigned char>(c))) & kHighBits;
}

}  // namespace sm::ascii_words

#include "core/utf8.h"

#include <cstring>

namespace sm {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Sequence length of a lead byte and the allowed range of the byte after it (which rules out
// overlong forms, surrogates and values past U+10FFFF); length 0 for a byte that never leads.
struct LeadRule {
  std::size_t length;
  std::uint8_t secondLow;
  std::uint8_t secondHigh;
};

LeadRule leadRule(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

struct Utf8Step {
  std::size_t taken;  // bytes of the sequence, or of its maximal ill-formed prefix
  bool valid;
};

// The sequence that starts with the non-ASCII byte at i.
Utf8Step stepAt(const std::uint8_t* data, std::size_t size, std::size_t i) {
  const LeadRule rule = leadRule(data[i]);
  std::size_t taken = 1;
  while (rule.length != 0 && taken < rule.length && i + taken < size) {
    const std::uint8_t next = data[i + taken];
    const bool fits = taken == 1 ? (next >= rule.secondLow && next <= rule.secondHigh)
                                 : (next >= 0x80 && next <= 0xBF);
    if (!fits) break;
    ++taken;
  }
  return {taken, rule.length != 0 && taken == rule.length};
}

}  // namespace

std::optional<std::size_t> firstInvalidUtf8Offset(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // Recordings are almost all ASCII: skip eight such bytes at a time.
    while (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, 8);
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= size) break;
    if (data[i] < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = stepAt(data, size, i);
    if (!step.valid) return i;
    i += step.taken;
  }
  return std::nullopt;
}

std::string decodeUtf8Lossy(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::uint8_t lead = bytes[i];
    if (lead < 0x80) {
      text.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    const Utf8Step step = stepAt(bytes.data(), bytes.size(), i);
    if (step.valid) {
      text.append(reinterpret_cast<const char*>(bytes.data() + i), step.taken);
    } else {
      text.append(kReplacement);
    }
    i += step.taken;
  }
  return text;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
  return decodeUtf8Lossy(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace sm

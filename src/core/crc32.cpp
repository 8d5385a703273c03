/*
 * Computes CRC-32 values, in one call or piece by piece, and renders them as hexadecimal. Both
 * ways go through update(), which gives the whole 16-byte blocks of larger inputs to a carry-less
 * multiplication routine where build and processor support it, and the rest to zlib. The
 * accumulator holds a finished CRC after each call, so it can be read at any point and still be
 * continued.
 */
#include "core/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace sm {

namespace {

// zlib takes the length as a uInt, so longer input goes in pieces: with 32 bits, 5368709120 bytes
// become 4294967295 and then 1073741825. Size 0 returns crc unchanged without calling zlib, whose
// crc32() would answer a null pointer with its initial value instead.
std::uint32_t zlibUpdate(std::uint32_t crc, const Bytef* bytes, std::size_t size) {
  uLong value = crc;
  while (size > 0) {
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    value = ::crc32(value, bytes, chunk);
    bytes += chunk;
    size -= chunk;
  }
  return static_cast<std::uint32_t>(value);
}

#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define SERMELIQUE_FOLDED_CRC 1
#include <immintrin.h>

// CRC-32 by carry-less multiplication: four 128-bit lanes are folded forward 512 bits at a
// time, then folded into one and reduced (Barrett) to 32 bits; the constants are powers of x
// modulo the reflected polynomial. About four times zlib's table-driven speed here, and the
// journal's CRCs cover every byte of a recording twice (writing, then recovering). crc is the
// running register (zlib's value complemented); len is at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t foldedCrc(const unsigned char* buf,
                                                                 std::size_t len,
                                                                 std::uint32_t crc) {
  alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};
  __m128i x0, x1, x2, x3, x4, x5, x6, x7, x8, y5, y6, y7, y8;
  x1 = _mm_loadu_si128((const __m128i*)(buf + 0x00));
  x2 = _mm_loadu_si128((const __m128i*)(buf + 0x10));
  x3 = _mm_loadu_si128((const __m128i*)(buf + 0x20));
  x4 = _mm_loadu_si128((const __m128i*)(buf + 0x30));
  // Starting from a register value equals XORing it into the first four message bytes, so the
  // previous CRC enters here once.
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  x0 = _mm_load_si128((const __m128i*)k1k2);
  buf += 64;
  len -= 64;
  while (len >= 64) {
    // Each lane's low half (0x00) and high half (0x11) is multiplied by its own constant; both
    // products are then XORed into the block 64 bytes further on.
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
    x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    y5 = _mm_loadu_si128((const __m128i*)(buf + 0x00));
    y6 = _mm_loadu_si128((const __m128i*)(buf + 0x10));
    y7 = _mm_loadu_si128((const __m128i*)(buf + 0x20));
    y8 = _mm_loadu_si128((const __m128i*)(buf + 0x30));
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), y5);
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), y6);
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), y7);
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), y8);
    buf += 64;
    len -= 64;
  }
  x0 = _mm_load_si128((const __m128i*)k3k4);
  x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
  x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x3), x5);
  x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
  x1 = _mm_xor_si128(_mm_xor_si128(x1, x4), x5);
  // Folds in the up to three blocks left over: a len of 112 loads 64 bytes, skips the loop above
  // and runs this one three times.
  while (len >= 16) {
    x2 = _mm_loadu_si128((const __m128i*)buf);
    x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
    buf += 16;
    len -= 16;
  }
  // Narrows the remainder from 128 bits to 96, then with k5k0 to 64; the mask in x3 selects the
  // low 32 bits of each half.
  x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_loadl_epi64((const __m128i*)k5k0);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, x3);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // The Barrett step: two multiplications, by the high and then the low half of poly, give the
  // value that cancels the low 32 bits, which leaves the result in the second 32-bit element.
  x0 = _mm_load_si128((const __m128i*)poly);
  x2 = _mm_and_si128(x1, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
  x2 = _mm_and_si128(x2, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

// Must be true before foldedCrc() runs, since that function uses instructions a processor may
// lack. The static asks only once.
bool hasCarrylessMultiply() {
  static const bool supported =
      __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}
#endif

std::uint32_t update(std::uint32_t crc, const void* data, std::size_t size) {
  auto bytes = static_cast<const Bytef*>(data);
#ifdef SERMELIQUE_FOLDED_CRC
  constexpr std::size_t kFoldedMinimum = 64;
  if (size >= kFoldedMinimum && hasCarrylessMultiply()) {
    // Rounds down to a multiple of 16: 100 bytes give a bulk of 96 and leave 4 for zlib.
    const std::size_t bulk = size & ~std::size_t{15};
    crc = ~foldedCrc(bytes, bulk, ~crc);
    bytes += bulk;
    size -= bulk;
  }
#endif
  return zlibUpdate(crc, bytes, size);
}

}  // namespace

std::uint32_t crc32Of(const void* data, std::size_t size) {
  return update(0, data, size);
}

void Crc32Accumulator::add(const void* data, std::size_t size) {
  value_ = update(value_, data, size);
}

// Order counts: value_ covers the bytes that come first, crcOfBytes those that follow. A length
// over the limit throws before value_ changes.
void Crc32Accumulator::addKnown(std::uint32_t crcOfBytes, std::uint64_t length) {
  // zlib takes the length as a long, which is 32 bits wide on Windows.
  if (length > 0x7FFFFFFFull) throw std::length_error("CRC-32 combination of more than 2 GiB");
  value_ =
      static_cast<std::uint32_t>(::crc32_combine(value_, crcOfBytes, static_cast<z_off_t>(length)));
}

std::string hex32(std::uint32_t value) {
  static const char* digits = "0123456789abcdef";
  std::string text(8, '0');
  // Fills from the right, lowest four bits first: 0x1A puts 'a' at index 7 and '1' at index 6,
  // giving "0000001a".
  for (int i = 7; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = digits[value & 0xF];
    value >>= 4;
  }
  return text;
}

}  // namespace sm

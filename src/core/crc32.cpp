#include "core/crc32.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace sm {

namespace {
std::uint32_t update(std::uint32_t crc, const void* data, std::size_t size) {
  auto bytes = static_cast<const Bytef*>(data);
  uLong value = crc;
  while (size > 0) {
    const auto chunk = static_cast<uInt>(std::min<std::size_t>(size, UINT_MAX));
    value = ::crc32(value, bytes, chunk);
    bytes += chunk;
    size -= chunk;
  }
  return static_cast<std::uint32_t>(value);
}
}  // namespace

std::uint32_t crc32Of(const void* data, std::size_t size) {
  return update(0, data, size);
}

void Crc32Accumulator::add(const void* data, std::size_t size) {
  value_ = update(value_, data, size);
}

void Crc32Accumulator::addKnown(std::uint32_t crcOfBytes, std::uint64_t length) {
  // zlib takes the length as a long, which is 32 bits wide on Windows.
  if (length > 0x7FFFFFFFull) throw std::length_error("CRC-32 combination of more than 2 GiB");
  value_ =
      static_cast<std::uint32_t>(::crc32_combine(value_, crcOfBytes, static_cast<z_off_t>(length)));
}

std::string hex32(std::uint32_t value) {
  static const char* digits = "0123456789abcdef";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i) {
    text[static_cast<std::size_t>(i)] = digits[value & 0xF];
    value >>= 4;
  }
  return text;
}

}  // namespace sm

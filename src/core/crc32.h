// CRC-32 of IEEE 802.3 (reflected polynomial 0xEDB88320, initial value and final XOR all ones),
// computed by zlib. Crc32Accumulator keeps the running value across add() calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sm {

std::uint32_t crc32Of(const void* data, std::size_t size);
inline std::uint32_t crc32Of(std::string_view bytes) {
  return crc32Of(bytes.data(), bytes.size());
}

class Crc32Accumulator {
 public:
  void add(const void* data, std::size_t size);
  void add(std::string_view bytes) { add(bytes.data(), bytes.size()); }
  // The same as add() of bytes whose own CRC-32 is already known, without reading them again
  // (up to 2 GiB of them).
  void addKnown(std::uint32_t crcOfBytes, std::uint64_t length);
  std::uint32_t value() const { return value_; }

 private:
  std::uint32_t value_ = 0;  // zlib's running form already applies the final XOR
};

// Eight lowercase hexadecimal digits, zero-padded.
std::string hex32(std::uint32_t value);

}  // namespace sm

// Combines the hash of a value into a running seed (the boost recipe), for value types whose
// equality covers several fields.
#pragma once

#include <cstddef>
#include <functional>

namespace sm {

template <class T>
void hashCombine(std::size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ull + (seed << 6) + (seed >> 2);
}

}  // namespace sm

#pragma once

#include <cstdint>
#include <cstring>

namespace base {

// "00" to "99", two characters a number, for writing digits two at a time.
struct DigitPairs {
  char text[200];
  constexpr DigitPairs() : text() {
    for (int i = 0; i < 100; ++i) {
      text[2 * i] = static_cast<char>('0' + i / 10);
      text[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
  }
};
inline constexpr DigitPairs kDigitPairs;

// Writes v (below 100) as two digits at `at`.
inline void PutDigitPair(char* at, uint32_t v) { std::memcpy(at, kDigitPairs.text + 2 * v, 2); }

}  // namespace base

// Copies of the short pieces XML is made of (names, markup, short texts).
#pragma once

#include <cstddef>
#include <cstring>

namespace xml {

// Copies n bytes: up to 32 go as two overlapping loads and stores of one
// width, without a library call.
[[gnu::always_inline]] inline void CopyShort(char* p, const char* s, size_t n) {
  auto two = [&]<size_t W>() {
    char a[W], b[W];
    std::memcpy(a, s, W);
    std::memcpy(b, s + n - W, W);
    std::memcpy(p, a, W);
    std::memcpy(p + n - W, b, W);
  };
  if (n > 32) {
    std::memcpy(p, s, n);
  } else if (n >= 16) {
    two.template operator()<16>();
  } else if (n >= 8) {
    two.template operator()<8>();
  } else if (n >= 4) {
    two.template operator()<4>();
  } else if (n > 0) {
    p[0] = s[0];
    p[n / 2] = s[n / 2];
    p[n - 1] = s[n - 1];
  }
}

}  // namespace xml

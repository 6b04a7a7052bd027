// Fuzzes the token service's assertion as it arrives in a token answer: any
// text decodes or fails without a crash, and the canonical form written from
// what decoded is a fixed point (it decodes and writes itself again), so the
// digest of a token does not depend on how its text was spelled.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tarn25/sts/internal/assertion.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string first;
  base::Error err = tarn25::sts::internal::AssertionC14N(in, &first);
  if (err) return 0;
  std::string second;
  if (tarn25::sts::internal::AssertionC14N(first, &second)) __builtin_trap();
  if (second != first) __builtin_trap();
  return 0;
}

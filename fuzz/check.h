// The fuzz targets' assertion: a property that does not hold traps, which the
// fuzzer reports as a crash together with the input that caused it.
#pragma once

namespace fuzz {

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace fuzz

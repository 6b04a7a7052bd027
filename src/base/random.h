// Random numbers, all from the kernel's generator (getrandom), which is fit
// for secrets: temporary passwords, security identifiers and nonces, and
// names of files and folders that another user must not guess.
//
//   BASE_RETURN_IF_ERROR(base::RandomBytes(key, sizeof key));
//   std::string id = base::RandomText(8, base::kLettersAndDigits);
//
// Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace base {

// a-z and 0-9.
inline constexpr std::string_view kLowerAndDigits = "abcdefghijklmnopqrstuvwxyz0123456789";
// a-z, A-Z, 0-9.
inline constexpr std::string_view kLettersAndDigits =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Fills `out` with `n` random bytes. Fails ("the system's random source
// failed: <reason>") only where the kernel offers no generator.
Error RandomBytes(void* out, size_t n);
// A number drawn uniformly from [0, n) (n > 0); the error of RandomBytes.
Result<uint64_t> RandomBelow(uint64_t n);

// As RandomBytes and RandomBelow, for callers that cannot go on without
// randomness: where the generator fails the process ends (a line on
// standard error, then abort).
void MustRandomBytes(void* out, size_t n);
size_t RandomIndex(size_t n);
// `length` symbols drawn uniformly and independently from `alphabet`, as by
// RandomIndex.
std::string RandomText(int length, std::string_view alphabet);

}  // namespace base

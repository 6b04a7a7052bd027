/*
 * Turns the kernel's bytes into bounded numbers and text in layers: RandomBelow draws through
 * RandomBytes, RandomIndex through RandomBelow, and RandomText through one RandomIndex per symbol.
 * RandomBytes and RandomBelow report failure to the caller; the others end in NoRandomness, which
 * aborts. No state is kept between calls.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/file.h"
#include "base/format.h"

namespace base {
namespace {

[[noreturn]] void NoRandomness(const Error& err) {
  std::fprintf(stderr, "fatal: %s\n", err.Message().c_str());
  std::abort();
}

}  // namespace

Error RandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Errorf("the system's random source failed: %s", ErrnoText(errno));
    }
    // getrandom may hand over fewer bytes than asked, so the loop goes on with the rest.
    p += got;
    n -= static_cast<size_t>(got);
  }
  return {};
}

Result<uint64_t> RandomBelow(uint64_t n) {
  // Draws past the largest multiple of n are thrown back, so that no value
  // is likelier than another.
  const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
  for (;;) {
    uint64_t v;
    BASE_RETURN_IF_ERROR(RandomBytes(&v, sizeof v));
    // For n = 10 the limit is 18446744073709551610, so only the top six of the 2^64 possible draws
    // are repeated.
    if (v < limit) return v % n;
  }
}

void MustRandomBytes(void* out, size_t n) {
  if (Error err = RandomBytes(out, n)) NoRandomness(err);
}

size_t RandomIndex(size_t n) {
  Result<uint64_t> v = RandomBelow(n);
  if (!v.ok()) NoRandomness(v.error());
  return static_cast<size_t>(*v);
}

std::string RandomText(int length, std::string_view alphabet) {
  std::string out;
  for (int i = 0; i < length; ++i) out += alphabet[RandomIndex(alphabet.size())];
  return out;
}

}  // namespace base

// Fuzzes the parsers of outside text in base: durations, RFC 3339 times,
// base64, UTF-8 decoding and quoting, and the formatter's verb parser.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/base64.h"
#include "base/duration.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/time.h"

// The fuzzer calls this once per input. Traps mark broken properties; the remaining calls only
// have to finish without crashing.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);

  auto d = base::ParseDuration(in);
  if (d.ok()) {
    // Formatting an accepted value and parsing it again must give the same value.
    auto back = base::ParseDuration(d->String());
    if (!back.ok() || *back != *d) __builtin_trap();
  }
  auto t = base::ParseRFC3339(in);
  if (t.ok()) {
    auto back = base::ParseRFC3339(t->FormatRFC3339Nano());
    if (!back.ok() || !(*back == *t)) __builtin_trap();
  }
  for (const base::Base64Encoding* enc :
       {&base::StdEncoding, &base::URLEncoding, &base::RawStdEncoding, &base::RawURLEncoding}) {
    auto dec = enc->Decode(in);
    // No comparison with the input: skipped newlines and ignored unused bits let different texts
    // decode to the same bytes.
    if (dec.ok()) (void)enc->Encode(*dec);
  }
  // Quoting must yield valid UTF-8 even for arbitrary bytes.
  std::string q = base::Quote(in);
  if (!base::ValidUTF8(q)) __builtin_trap();
  (void)base::ValidUTF8(in);
  (void)base::RuneCount(in);
  std::string fmt_out = base::Sprintf(in, 42, "str", 1.5, base::Second, std::vector<int>{1, 2}, base::Error("e"));
  (void)base::Errorf(in, base::Error("cause"), -7, 'c', nullptr);
  // The result is always 0, as libFuzzer expects, while still using the formatted text.
  return static_cast<int>(fmt_out.size() & 0);
}

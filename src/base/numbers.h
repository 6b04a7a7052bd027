// Decimal integers read from text that servers, files, flags and the
// environment give: in full, checked, never throwing or overflowing.
//
//   int64_t n;
//   if (base::ParseInt64(text, &n) != base::NumberError::kNone) return base::Errorf("invalid count %q", text);
//   std::optional<int64_t> port = base::ParseIntIn(text, 1, 65535);
//
// The form is an optional "+" or "-" (ParseUint64 takes no sign), then one
// or more ASCII digits and nothing else: no blanks, no base prefix, no
// separators. Text of another form is kSyntax, even when its digits would
// be out of range too; a value the type cannot hold is kRange. `*out` is
// set only on kNone.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace base {

enum class NumberError { kNone, kSyntax, kRange };

NumberError ParseInt64(std::string_view s, int64_t* out);
NumberError ParseUint64(std::string_view s, uint64_t* out);

// ParseInt64's value when it lies in [lo, hi]; nullopt for any other text.
std::optional<int64_t> ParseIntIn(std::string_view s, int64_t lo = std::numeric_limits<int64_t>::min(),
                                  int64_t hi = std::numeric_limits<int64_t>::max());

}  // namespace base

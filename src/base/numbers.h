// Integers that servers, files, flags and the environment give: read from
// text in full, narrowed and summed checked, never throwing, overflowing or
// wrapping.
//
//   int64_t n;
//   if (base::ParseInt64(text, &n) != base::NumberError::kNone) return base::Errorf("invalid count %q", text);
//   std::optional<int64_t> port = base::ParseIntIn(text, 1, 65535);
//   std::optional<int32_t> replicas = base::CheckedCast<int32_t>(n);   // nullopt past 32 bits
//   int64_t total = base::SaturatedAdd(total, n);                       // stays at INT64_MAX
//
// The form is an optional "+" or "-" (ParseUint64 takes no sign), then one
// or more ASCII digits and nothing else: no blanks, no base prefix, no
// separators. Text of another form is kSyntax, even when its digits would
// be out of range too; a value the type cannot hold is kRange. `*out` is
// set only on kNone.
//
// Thread-safety: pure functions.
#pragma once

#include <concepts>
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

// The integer types of at most 64 bits; and with them the 128-bit one that
// wide sums use.
template <typename T>
concept StandardInteger = std::integral<T> && !std::same_as<T, bool> && sizeof(T) <= 8;
template <typename T>
concept Integer = StandardInteger<T> || std::same_as<T, __int128>;

// v as To when To holds it exactly; nullopt for a value out of To's range.
template <StandardInteger To, Integer From>
constexpr std::optional<To> CheckedCast(From v) {
  const __int128 w = v;
  if (w < std::numeric_limits<To>::min() || w > std::numeric_limits<To>::max()) return std::nullopt;
  return static_cast<To>(v);
}

// v as To, or the nearest end of To's range when To cannot hold it.
template <StandardInteger To, Integer From>
constexpr To SaturatedCast(From v) {
  const __int128 w = v;
  if (w < std::numeric_limits<To>::min()) return std::numeric_limits<To>::min();
  if (w > std::numeric_limits<To>::max()) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

// v truncated toward zero, or the nearest end of To's range when To cannot
// hold that; NaN gives 0.
template <StandardInteger To, std::floating_point From>
constexpr To SaturatedCast(From v) {
  if (v != v) return 0;
  // An end is exact in From or rounds up to the power of two past the range,
  // so each comparison decides exactly.
  if (v <= static_cast<From>(std::numeric_limits<To>::min())) return std::numeric_limits<To>::min();
  if (v >= static_cast<From>(std::numeric_limits<To>::max())) return std::numeric_limits<To>::max();
  return static_cast<To>(v);
}

// a + b, a - b, a * b; a result beyond 64 bits stays at the nearest end of
// the range.
constexpr int64_t SaturatedAdd(int64_t a, int64_t b) { return SaturatedCast<int64_t>(__int128{a} + b); }
constexpr int64_t SaturatedSub(int64_t a, int64_t b) { return SaturatedCast<int64_t>(__int128{a} - b); }
constexpr int64_t SaturatedMul(int64_t a, int64_t b) { return SaturatedCast<int64_t>(__int128{a} * b); }

}  // namespace base

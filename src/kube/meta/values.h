// The values that Kubernetes records hold as text: a time, a duration and a
// resource quantity. Each reads its text and gives the one text the platform
// writes for that value, so what is read is written back in that form:
//
//   CanonicalTime("2026-01-02T05:04:05.5+02:00");  // "2026-01-02T03:04:05Z"
//   CanonicalDuration("90s");                      // "1m30s"
//   CanonicalQuantity("1024Mi");                   // "1Gi"
//   CanonicalQuantity("1.5");                      // "1500m"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kube::meta {

// RFC 3339 in UTC to the second. Refuses a text that is no RFC 3339 time and
// one whose instant falls outside the years 0 to 9999 in UTC.
base::Result<std::string> CanonicalTime(std::string_view text);

// The duration's own text ("1h0m0s", "0s", "-2m0s", "1.5s").
base::Result<std::string> CanonicalDuration(std::string_view text);

// A quantity's text as its grammar reads it: an optional sign, digits with at
// most one point, then a binary ("Ki".."Ei"), decimal SI ("n".."E") or
// exponent ("e3", "E-2") suffix, or none. Every reader of a quantity starts
// here; each rounds and bounds the exact value as its use needs.
struct ParsedQuantity {
  enum class Form { kBinary, kDecimal, kExponent };
  bool negative = false;
  bool has_digits = false;  // "+", ".", "k" have none
  // The value is mantissa * 10^exponent: the digits, a binary suffix
  // multiplied in, without leading zeros (empty for zero).
  std::string mantissa;
  int64_t exponent = 0;
  Form form = Form::kDecimal;
};

// The words of a text off the grammar.
inline constexpr std::string_view kQuantityFormatError =
    "quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";

// Refuses a text off the grammar and a suffix of no meaning ("1K", "1e",
// an exponent beyond 32 bits). Errors name no text.
base::Result<ParsedQuantity> ParseQuantity(std::string_view text);

// A quantity keeps its kind of suffix: binary ("Ki".."Ei") stays binary
// while it is a whole number of at least 1024, else it is written decimal;
// decimal SI ("m", "k", "M", ...) and exponent ("e3") forms stay so, with
// the exponent a multiple of 3. Values are rounded up (away from zero) to
// nano units, binary ones capped at 2^63-1 in magnitude; zero is "0".
// Errors name no text: the caller says where the quantity was.
base::Result<std::string> CanonicalQuantity(std::string_view text);
// A quantity from its JSON: a string's text between the quotes as it stands
// (escapes are no part of a quantity) or a bare number, white space around
// it trimmed.
base::Result<std::string> QuantityJSON(std::string_view literal);

}  // namespace kube::meta

#include "kelvoro/quantity.h"

#include <string>
#include <string_view>

#include "kube/meta/values.h"

namespace kelvoro::platform {
namespace {

base::Error Naming(std::string_view words, const std::string& text) {
  return base::Error(std::string(words) + ": " + text);
}

}  // namespace

base::Result<int64_t> Bytes(const Quantity& q) {
  if (q.value.empty()) return int64_t{0};
  base::Result<kube::meta::ParsedQuantity> read = kube::meta::ParseQuantity(q.value);
  if (!read.ok()) return Naming(read.error().Message(), q.value);
  // The platform reads a text of no digits ("Gi", "+") as zero; as a size it is refused.
  if (!read->has_digits) return Naming(kube::meta::kQuantityFormatError, q.value);
  const std::string& m = read->mantissa;
  if (m.empty()) return int64_t{0};
  // m has no leading zero: with more than 19 whole digits the value is past int64.
  const int64_t whole_digits = static_cast<int64_t>(m.size()) + read->exponent;
  if (whole_digits > 19) return Naming("quantity too large", q.value);
  uint64_t whole = 0;
  bool fraction = true;
  if (whole_digits > 0) {
    const auto n = static_cast<size_t>(whole_digits);
    for (size_t i = 0; i < n; ++i) whole = whole * 10 + (i < m.size() ? static_cast<uint64_t>(m[i] - '0') : 0);
    fraction = n < m.size() && m.find_first_not_of('0', n) != std::string::npos;
  }
  // Round up: away from zero for a positive value, towards it for a negative one.
  if (!read->negative) {
    if (fraction) ++whole;
    if (whole > uint64_t{INT64_MAX}) return Naming("quantity too large", q.value);
    return static_cast<int64_t>(whole);
  }
  if (whole > uint64_t{INT64_MAX} + 1) return Naming("quantity too large", q.value);
  return static_cast<int64_t>(0 - whole);
}

}  // namespace kelvoro::platform

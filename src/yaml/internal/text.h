// Text helpers shared inside the YAML library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "yaml/value.h"

namespace yaml::internal {

// RFC 3339 with up to nine fraction digits, trailing zeros dropped.
std::string FormatRFC3339(const Timestamp& t);
// Days since 1970-01-01 of a civil date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d);

}  // namespace yaml::internal

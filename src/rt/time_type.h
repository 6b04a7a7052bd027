// Descriptor of base::Time (kind kTime, written "time.Time"). Its hooks write
// and read RFC 3339 text with up to nine fraction digits; a year outside
// 0..9999 cannot be written.
#pragma once

#include "base/time.h"
#include "rt/type.h"

namespace rt {

extern constinit Type kTimeType;

template <>
struct TypeOfT<base::Time> {
  static constexpr const Type* value = &kTimeType;
};

}  // namespace rt

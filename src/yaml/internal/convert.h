// NewGoFromAST for callers whose input may hold duplicate keys: those come
// back as an error instead of a misuse.
#pragma once

#include "base/result.h"
#include "yaml/value.h"

namespace yaml::internal {

base::Result<PlainValue> TryNewGoFromAST(const PlainValue& v);

}  // namespace yaml::internal

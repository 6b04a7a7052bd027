// The generic operations of the interpreter: operators, indexing, slicing,
// attribute access. Each returns the result or an error with the language's
// message; none changes an operand when it fails.
#pragma once

#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "starlark/containers.h"
#include "starlark/int.h"
#include "starlark/value.h"

namespace starlark {

// Largest repetition result (elements or bytes), exclusive.
inline constexpr int64_t kMaxRepeat = int64_t(1) << 30;

base::Result<Value> Unary(Token op, const Value& x);
base::Result<Value> Binary(Token op, const Value& x, const Value& y);

base::Result<Value> GetAttr(const Value& x, std::string_view name);
base::Error SetField(const Value& x, std::string_view name, const Value& y);
base::Result<Value> GetIndex(const Value& x, const Value& y);
base::Error SetIndex(const Value& x, const Value& y, const Value& z);
base::Result<Value> SliceValue(const Value& x, const Value& lo, const Value& hi, const Value& step);

// The error for index i into x of length n.
base::Error OutOfRange(int i, int n, const Value& x);
// Optional start and end arguments of a forward walk over a sequence of length len.
struct Bounds {
  int start;
  int end;
};
base::Result<Bounds> Indices(const Value& start, const Value& end, int len);
// Applies v (absent or None leaves *result unchanged) as an index into a sequence of length len.
base::Error AsIndex(const Value& v, int len, int* result);

base::Result<Value> TupleRepeat(std::span<const Value> elems, const Value& n, bool as_list);
base::Result<Value> StringRepeat(std::string_view s, const Value& n);

// `x % y` with a string on the left (defined with the formatting built-ins).
base::Result<Value> Interpolate(std::string_view format, const Value& x);

}  // namespace starlark

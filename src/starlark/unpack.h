// Argument checking for built-in functions and methods.
//
//   Value x;                 // any value
//   Value base;              // absent unless given
//   if (auto err = UnpackArgs(b.Name(), args, kwargs, {{"x", &x}, {"base?", &base}})) return err;
//
//   std::string_view sub;
//   Value start, end;
//   if (auto err = UnpackPositionalArgs(b.Name(), args, kwargs, 1, {&sub, &start, &end})) return err;
//
// A destination keeps its preset value (the default) when no argument reaches
// it. A trailing "?" marks a parameter, and every later one, optional.
// Messages start with the function's name.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "base/error.h"
#include "starlark/containers.h"
#include "starlark/value.h"

namespace starlark {

// A typed slot that receives one argument.
class ArgDest {
 public:
  ArgDest(Value* p) : kind_(kAny), p_(p) {}  // any value
  ArgDest(std::string_view* p) : kind_(kText), p_(p) {}  // a string's bytes
  ArgDest(bool* p) : kind_(kBoolean), p_(p) {}  // a bool
  ArgDest(int32_t* p) : kind_(kInt32), p_(p) {}  // an int in the 32-bit range
  ArgDest(List** p) : kind_(kListPtr), p_(p) {}  // a list (shared)
  ArgDest(Dict** p) : kind_(kDictPtr), p_(p) {}  // a dict (shared)
  // Any value offering iteration.
  static ArgDest Iterable(Value* p) { return ArgDest(kIterableValue, p); }
  // Any callable value.
  static ArgDest Callable(Value* p) { return ArgDest(kCallableValue, p); }
  // A value of one concrete kind; `want` is that kind's type name.
  static ArgDest OfKind(Value* p, Kind kind, std::string_view want) {
    ArgDest d(kOfKind, p);
    d.want_kind_ = kind;
    d.want_ = want;
    return d;
  }

  // Converts v into the slot; on failure the slot is unchanged and the
  // message carries no function name.
  base::Error Unpack(const Value& v) const;

 private:
  enum DestKind : uint8_t {
    kAny,
    kText,
    kBoolean,
    kInt32,
    kListPtr,
    kDictPtr,
    kIterableValue,
    kCallableValue,
    kOfKind,
  };
  ArgDest(DestKind k, void* p) : kind_(k), p_(p) {}

  DestKind kind_;
  Kind want_kind_ = Kind::kAbsent;
  void* p_;
  std::string_view want_;
};

struct ArgParam {
  std::string_view name;  // "x", or "x?" for an optional parameter
  ArgDest dest;
};

// Positional and keyword arguments matched against named parameters.
base::Error UnpackArgs(std::string_view fnname, Args args, Kwargs kwargs, std::initializer_list<ArgParam> params);
// The same, for a parameter list built at run time.
base::Error UnpackArgsList(std::string_view fnname, Args args, Kwargs kwargs, std::span<const ArgParam> params);

// Positional arguments only: at least `min`, at most dests.size().
base::Error UnpackPositionalArgs(std::string_view fnname, Args args, Kwargs kwargs, int min,
                                 std::initializer_list<ArgDest> dests);

}  // namespace starlark

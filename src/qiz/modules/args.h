// What the built-in modules share on top of the engine's host-value bridge
// (qiz/core/core.h): short names for the bridge, text and count checks of
// arguments, and the constructor of a module built-in.
//
//   Value v = FromHost(plain, /*maps_as_structs=*/true);     // maps as structs
//   base::Result<yaml::PlainValue> p = ToHost(v);            // dicts, structs -> ordered maps
//   Value fn = NewModuleBuiltin("json.encode", JSONEncode);  // errors read "json.encode: ..."
//
// Thread-safety: values belong to one thread at a time (see starlark/value.h).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/result.h"
#include "qiz/core/core.h"
#include "starlark/function.h"
#include "starlark/value.h"
#include "yaml/value.h"

namespace qiz::modules {

using starlark::Args;
using starlark::Kwargs;
using starlark::Thread;
using starlark::Value;

using core::AsStruct;
using core::BoolArg;
using core::CheckArgNames;
using core::ErrWrapper;
using core::Int64Arg;
using core::NoopValue;
using core::Panic;
using core::StarlarkFunc;
using core::StarlarkStruct;
using core::StructData;

// Host value into Starlark value; unknown host types throw Panic.
inline Value FromHost(const yaml::PlainValue& v, bool maps_as_structs = false, core::ConvertHook hook = {}) {
  return core::NewHostValueWithOpts(v, maps_as_structs, std::move(hook)).AsStarlarkValue();
}
// Starlark value into host value. Refusals are errors ("Unable to convert
// value: %s"); kinds with no host form throw Panic.
inline base::Result<yaml::PlainValue> ToHost(const Value& v) { return core::NewStarlarkValue(v).AsHostValue(); }

// Text arguments without a copy: "expected a string, but was %s".
base::Result<std::string_view> AsText(const Value& v);
bool IsCallable(const Value& v);

// A built-in named `name` whose body is f under ErrWrapper.
Value NewModuleBuiltin(std::string name, StarlarkFunc f);

// Count checks shared by the module functions.
base::Error WantArgs(Args args, size_t n, std::string_view message);
// Exactly one positional argument, a string.
base::Result<std::string_view> OneText(Args args);

}  // namespace qiz::modules

// Pieces shared by the built-in functions and methods (internal to the
// interpreter library; host code uses the universe and the method tables).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "starlark/containers.h"
#include "starlark/function.h"
#include "starlark/value.h"

namespace starlark {

// int(x, base?), float(x?), range(start?, stop, step?).
base::Result<Value> BuiltinInt(Thread& thread, const Builtin& b, Args args, Kwargs kwargs);
base::Result<Value> BuiltinFloat(Thread& thread, const Builtin& b, Args args, Kwargs kwargs);
base::Result<Value> BuiltinRange(Thread& thread, const Builtin& b, Args args, Kwargs kwargs);

// The text of int(s, base) for a string s; base 10 when base is absent.
base::Result<Value> ParseIntText(std::string_view s, const Value& base);
// Float text as float() accepts it. Errors: "invalid syntax", "value out of range".
base::Result<double> ParseFloatText(std::string_view s);

// Inserts the pairs of an optional positional argument (absent when none)
// and then the keywords into d; shared by dict() and dict.update.
base::Error UpdateDict(Dict& d, const Value& positional, Kwargs kwargs);

// Float text for the e, f and g conversions ("+Inf", "-Inf", "NaN" for the
// non-finite values); verb is one of e E f F g G.
std::string FormatFloatVerb(double d, char verb);

// Appends v's printed form, or fails when it is nested too deeply to print.
base::Error WriteChecked(std::string& out, const Value& v);

}  // namespace starlark

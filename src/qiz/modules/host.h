// The bridge between the engine's host values (yaml::PlainValue) and Starlark
// values, as the built-in modules use it, plus the struct and noop values and
// the wrapper that turns a host function into a module built-in.
//
//   Value v = FromHost(plain, {.maps_as_structs = true});   // maps as structs
//   base::Result<yaml::PlainValue> p = ToHost(v);          // dicts, structs -> ordered maps
//   Value fn = NewModuleBuiltin("json.encode", JSONEncode); // errors read "json.encode: ..."
//
// A broken invariant (a host type with no Starlark form, a non-text struct
// key) is an internal failure: it throws Panic, which the module wrapper turns
// into an error prefixed "(p) ". Nothing else throws.
//
// Walks over nested values are bounded at kMaxHostDepth levels, so a list that
// holds itself fails instead of overflowing the stack.
//
// Thread-safety: values belong to one thread at a time (see starlark/value.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "starlark/function.h"
#include "starlark/value.h"
#include "yaml/value.h"

namespace qiz::modules {

using starlark::Args;
using starlark::Kwargs;
using starlark::Thread;
using starlark::Value;

inline constexpr int kMaxHostDepth = 1000;

// An internal failure: text and, when it came from one, the error.
class Panic : public std::exception {
 public:
  explicit Panic(std::string text) : text_(std::move(text)) {}
  explicit Panic(base::Error err) : text_(err.Message()), err_(std::move(err)) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }
  const base::Error& error() const { return err_; }

 private:
  std::string text_;
  base::Error err_;
};

// Starlark values that refuse to become host values (addresses, URLs).
class Unconvertable {
 public:
  virtual std::string ConversionHint() const = 0;

 protected:
  ~Unconvertable() = default;
};

// Starlark values that turn themselves into host values (YAML fragments).
class ToHostConvertible {
 public:
  virtual base::Result<yaml::PlainValue> AsHostValue() const = 0;

 protected:
  ~ToHostConvertible() = default;
};

// Host values that turn themselves into Starlark values (module records).
class ToStarlarkConvertible : public yaml::HostValue {
 public:
  virtual Value AsStarlarkValue() const = 0;
};

struct FromHostOptions {
  bool maps_as_structs = false;
  // Tried first at every level; returns true when it handled the value.
  std::function<bool(const yaml::PlainValue&, Value*)> convert;
};

// Host value into Starlark value; unknown host types throw Panic.
Value FromHost(const yaml::PlainValue& v, const FromHostOptions& opts = {});
// Starlark value into host value. Refusals are errors ("Unable to convert
// value: %s"); kinds with no host form throw Panic.
base::Result<yaml::PlainValue> ToHost(const Value& v);

// Text arguments: "expected a string, but was %s" with the type name.
base::Result<std::string_view> AsText(const Value& v);
// "expected starlark.Bool, but was %T".
base::Result<bool> AsBoolValue(const Value& v);
// "expected int64 value" / "expected starlark.Int".
base::Result<int64_t> AsInt64Value(const Value& v);

// Keyword helpers: the first pair with the name; absent gives false / 0.
base::Result<bool> BoolArg(Kwargs kwargs, std::string_view name);
base::Result<int64_t> Int64Arg(Kwargs kwargs, std::string_view name);
// "invalid argument name: %s" for the first name outside `allowed`.
base::Error CheckArgNames(Kwargs kwargs, const std::set<std::string, std::less<>>& allowed);

// The implementation's name of a Starlark value's type, for %T.
std::string StarlarkTypeName(const Value& v);
bool IsCallable(const Value& v);

// A read-only struct over an ordered list of named members (shared with
// whoever built it, who does not change it afterwards). Large structs index
// their names on first lookup; with repeated names the first one counts.
using StructFields = std::vector<std::pair<std::string, Value>>;

class StarlarkStruct : public starlark::GcObject {
 public:
  explicit StarlarkStruct(std::shared_ptr<StructFields> fields);

  const StructFields& fields() const { return *fields_; }
  // The member's value, or nullptr.
  const Value* Find(std::string_view name) const;

  std::string_view Type() const override { return "struct"; }
  void Freeze(starlark::Freezer&) override {}
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override { out += "struct(...)"; }
  bool Truth() const override { return !fields_->empty(); }
  int Len() const override { return int(fields_->size()); }
  std::unique_ptr<starlark::Iterator> Iterate() override;
  base::Result<Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override;
  base::Result<Value> Get(const Value& key) const override;
  std::vector<Value> Items() const override;
  void Traverse(starlark::Visitor& v) const override;
  void ClearRefs() override;

 private:
  std::shared_ptr<StructFields> fields_;
  mutable std::unique_ptr<std::unordered_map<std::string_view, size_t>> index_;
};

Value NewStruct(StructFields fields);
// The struct, or nullptr (values that embed a struct count too).
StarlarkStruct* AsStruct(const Value& v);

// The result of template.replace: means "the node was replaced".
class StarlarkNoop final : public starlark::Object {
 public:
  StarlarkNoop() : Object(starlark::Kind::kOther, 0) {}
  std::string_view Type() const override { return "noop"; }
  void Freeze(starlark::Freezer&) override {}
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override { out += "noop"; }
  bool Truth() const override { return false; }
};
Value NoopValue();

// The body of a module built-in.
using StarlarkFunc = starlark::BuiltinFn;

// Errors of f come back as "<built-in name>: <message>"; an internal failure
// inside f becomes "(p) <text> (backtrace: <call stack>)" (no name prefix).
StarlarkFunc ErrWrapper(StarlarkFunc f);
// A built-in named `name` whose body is f under ErrWrapper.
Value NewModuleBuiltin(std::string name, StarlarkFunc f);

// Count checks shared by the module functions.
base::Error WantArgs(Args args, size_t n, std::string_view message);
// Exactly one positional argument, a string.
base::Result<std::string_view> OneText(Args args);

}  // namespace qiz::modules

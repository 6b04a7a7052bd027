// The engine's bridge between host values and Starlark values, the struct and
// noop values it adds to the interpreter, and the wrappers of its built-ins.
//
//   yaml::PlainValue m = ...;                                  // an ordered map
//   Value s = NewHostValueWithOpts(m, true, nullptr).AsStarlarkValue();  // struct
//   base::Result<yaml::PlainValue> back = NewStarlarkValue(s).AsHostValue();
//   Value fn = starlark::NewBuiltin("json.encode", ErrWrapper(Encode));
//
// Host values are yaml::PlainValue: null, bool, text, integers, 64-bit floats,
// ordered maps, lists, document-model nodes and host values that convert
// themselves. A broken invariant inside the engine is an internal failure: it
// throws Panic. ErrWrapper and the evaluation of a compiled template catch it
// and turn it into an error ("(p) " in front of a plain-text failure).
//
// Nested conversions are bounded at kMaxConversionDepth levels, so a list that
// holds itself fails instead of overflowing the stack.
//
// Thread-safety: values belong to one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "starlark/containers.h"
#include "starlark/function.h"
#include "starlark/thread.h"
#include "starlark/value.h"
#include "yaml/ordered_map.h"
#include "yaml/value.h"

namespace qiz::core {

using starlark::Args;
using starlark::Kwargs;
using starlark::Thread;
using starlark::Value;

inline constexpr int kMaxConversionDepth = 1000;

// An internal failure: its text and, when it came from one, its error.
class Panic : public std::exception {
 public:
  explicit Panic(std::string text) : text_(std::move(text)) {}
  explicit Panic(base::Error err) : text_(err.Message()), err_(std::move(err)), has_err_(true) {}
  const char* what() const noexcept override { return text_.c_str(); }
  const std::string& text() const { return text_; }
  const base::Error& error() const { return err_; }
  bool has_error() const { return has_err_; }

 private:
  std::string text_;
  base::Error err_;
  bool has_err_ = false;
};
[[noreturn]] void Raise(std::string text);
[[noreturn]] void Raise(base::Error err);

// Host values that convert themselves into Starlark values.
class HostValueToStarlarkValueConversion : public yaml::HostValue {
 public:
  virtual Value AsStarlarkValue() const = 0;
};

// Starlark values that convert themselves into host values (fragments).
class StarlarkValueToHostValueConversion {
 public:
  virtual base::Result<yaml::PlainValue> AsHostValue() const = 0;

 protected:
  ~StarlarkValueToHostValueConversion() = default;
};

// Starlark values that refuse to become host values.
class UnconvertableStarlarkValue {
 public:
  virtual std::string ConversionHint() const = 0;

 protected:
  ~UnconvertableStarlarkValue() = default;
};

// Tried first at every level; true when it handled the value.
using ConvertHook = std::function<bool(const yaml::PlainValue&, Value*)>;

class HostValue {
 public:
  HostValue(yaml::PlainValue v, bool maps_as_structs, ConvertHook hook)
      : v_(std::move(v)), maps_as_structs_(maps_as_structs), hook_(std::move(hook)) {}
  // Never fails: a value with no Starlark form is an internal failure.
  Value AsStarlarkValue() const;

 private:
  Value Convert(const yaml::PlainValue& v, int depth) const;
  yaml::PlainValue v_;
  bool maps_as_structs_;
  ConvertHook hook_;
};

HostValue NewHostValue(yaml::PlainValue v);
HostValue NewHostValueWithOpts(yaml::PlainValue v, bool maps_as_structs, ConvertHook hook);

class StarlarkValue {
 public:
  explicit StarlarkValue(Value v) : v_(std::move(v)) {}
  base::Result<yaml::PlainValue> AsHostValue() const;
  // "expected a string, but was %s".
  base::Result<std::string> AsString() const;
  // "expected starlark.Bool, but was %T".
  base::Result<bool> AsBool() const;
  // "expected int64 value" / "expected starlark.Int".
  base::Result<int64_t> AsInt64() const;

 private:
  Value v_;
};
inline StarlarkValue NewStarlarkValue(Value v) { return StarlarkValue(std::move(v)); }

// The implementation's name of a Starlark value's type, for %T.
std::string TypeName(const Value& v);

// A read-only struct over an ordered list of named members (shared with
// whoever built it, who does not change it afterwards). Large structs index
// their names on first lookup; with repeated names the first one counts.
using StructData = std::vector<std::pair<std::string, Value>>;

class StarlarkStruct : public starlark::GcObject {
 public:
  explicit StarlarkStruct(std::shared_ptr<StructData> data);
  const StructData& data() const { return *data_; }
  const Value* Find(std::string_view name) const;

  std::string_view Type() const override { return "struct"; }
  void Freeze(starlark::Freezer&) override {}
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override { out += "struct(...)"; }
  bool Truth() const override { return !data_->empty(); }
  int Len() const override { return int(data_->size()); }
  std::unique_ptr<starlark::Iterator> Iterate() override;
  base::Result<Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override;
  base::Result<Value> Get(const Value& key) const override;
  std::vector<Value> Items() const override;
  void Traverse(starlark::Visitor& v) const override;
  void ClearRefs() override;

 private:
  std::shared_ptr<StructData> data_;
  mutable std::unique_ptr<std::unordered_map<std::string_view, size_t>> index_;
};
Value NewStarlarkStruct(std::shared_ptr<StructData> data);
Value NewStarlarkStruct(StructData data);
StarlarkStruct* AsStruct(const Value& v);

// The result of the replace function: "the node was replaced".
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
bool IsNoop(const Value& v);

// The body of a built-in.
using StarlarkFunc = starlark::BuiltinFn;

// Errors of f read "<built-in name>: <message>"; an internal failure inside f
// becomes "<error> (backtrace: ...)" or "(p) <text> (backtrace: ...)".
StarlarkFunc ErrWrapper(StarlarkFunc f);
// Errors of f read "<desc>: <message>"; internal failures pass through.
StarlarkFunc ErrDescWrapper(std::string desc, StarlarkFunc f);

base::Result<bool> BoolArg(Kwargs kwargs, std::string_view name);
base::Result<int64_t> Int64Arg(Kwargs kwargs, std::string_view name);
base::Error CheckArgNames(Kwargs kwargs, const std::set<std::string, std::less<>>& allowed);

}  // namespace qiz::core

// Callable values (Starlark functions and host built-ins), module records,
// cells, and the StringDict of globals and predeclared names.
//
// A built-in function:
//
//   base::Result<Value> Len(Thread& t, const Builtin& b, Args args, Kwargs kwargs) {
//     if (args.size() != 1) return NameErr(b, "got 1 arguments, want 1");
//     ...
//   }
//   Value len = NewBuiltin("len", Len);
//
// A method of a built-in type is a MethodFn in a MethodTable (sorted by
// name); attribute lookup binds it to its receiver (BuiltinAttr), and the
// method reads the receiver with b.Receiver().
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "starlark/compile/program.h"
#include "starlark/containers.h"
#include "starlark/value.h"

namespace starlark {

// Map from name to value: module globals, predeclared names, module members.
class StringDict {
 public:
  StringDict() = default;
  StringDict(std::initializer_list<std::pair<std::string, Value>> init);

  // The value under name, or nullptr.
  const Value* Find(std::string_view name) const;
  bool Has(std::string_view name) const { return Find(name) != nullptr; }
  void Set(std::string name, Value v);
  bool Erase(std::string_view name);
  size_t size() const { return map_.size(); }
  bool empty() const { return map_.empty(); }
  // The names, sorted by bytes.
  std::vector<std::string> Keys() const;
  void Freeze() const;
  // "{a: 1, b: "x"}" in key order.
  std::string String() const;
  template <class F>
  void ForEach(F&& fn) const {
    for (const auto& [k, v] : map_) fn(k, v);
  }

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Value, Hash, std::equal_to<>> map_;
};

// The state shared by every function of one executed program.
class ModuleRecord final : public GcObject {
 public:
  ModuleRecord(std::shared_ptr<const compile::Program> program, StringDict predeclared);
  std::string_view Type() const override { return "module record"; }
  void WriteTo(std::string& out) const override { out += "<module record>"; }
  void Traverse(Visitor& v) const override;
  void ClearRefs() override;
  void Freeze(Freezer& f) override;

  std::shared_ptr<const compile::Program> program;
  StringDict predeclared;
  std::vector<Value> globals;    // absent until assigned
  std::vector<Value> constants;  // one per program constant
  std::vector<Value> universal;  // per Names index, looked up on first use
  // Per Names index, the entry of `predeclared`, found on first use.
  std::vector<const Value*> predeclared_slots;
};

// A Starlark function: compiled code, its module, defaults and captured cells.
class Function final : public GcObject {
 public:
  Function(const compile::Funcode* funcode, Value module, Value defaults, Value freevars);

  const compile::Funcode* funcode() const { return funcode_; }
  ModuleRecord* module() const { return static_cast<ModuleRecord*>(module_.object()); }
  const Tuple& defaults() const;
  const Tuple& freevars() const;
  std::string_view Doc() const { return funcode_->Doc; }
  int NumParams() const { return funcode_->NumParams; }
  int NumKwonlyParams() const { return funcode_->NumKwonlyParams; }
  const compile::Binding& Param(int i) const { return funcode_->Locals[size_t(i)]; }
  bool HasVarargs() const { return funcode_->HasVarargs; }
  bool HasKwargs() const { return funcode_->HasKwargs; }
  // The module's assigned globals, by name.
  StringDict Globals() const;

  std::string_view Type() const override { return "function"; }
  std::string_view Name() const override { return funcode_->Name; }
  syntax::Position Position() const override { return funcode_->Pos; }
  void Freeze(Freezer& f) override;
  base::Result<uint32_t> Hash() const override { return HashString(funcode_->Name); }
  void WriteTo(std::string& out) const override;
  base::Result<Value> CallInternal(Thread& thread, Args args, Kwargs kwargs) override;
  // The call itself (the interpreter): the result goes to *out on success.
  // With `movable`, the arguments may be moved from (the caller drops them).
  base::Error Run(Thread& thread, Args args, Kwargs kwargs, Value* out, bool movable);
  void Traverse(Visitor& v) const override;
  void ClearRefs() override;

 private:
  const compile::Funcode* funcode_;
  Value module_;
  Value defaults_;
  Value freevars_;
};

// The shared box of a variable captured by a nested function.
class Cell final : public GcObject {
 public:
  Cell() : GcObject(Kind::kCell, 0) {}
  std::string_view Type() const override { return "cell"; }
  void WriteTo(std::string& out) const override { out += "cell"; }
  void Freeze(Freezer& f) override { f.Add(v); }
  void Traverse(Visitor& vis) const override { vis.Visit(v); }
  void ClearRefs() override { v = Value(); }
  Value v;
};

using BuiltinFn = std::function<base::Result<Value>(Thread& thread, const Builtin& self, Args args, Kwargs kwargs)>;
// A method body: it reads its receiver with self.Receiver() and its name with self.Name().
using MethodFn = base::Result<Value> (*)(const Builtin& self, Args args, Kwargs kwargs);

struct Method {
  std::string_view name;
  MethodFn fn;
};
// Sorted by name (byte order).
using MethodTable = std::span<const Method>;

// A host function, possibly bound to a receiver.
class Builtin final : public GcObject {
 public:
  Builtin(std::string name, std::shared_ptr<const BuiltinFn> fn, Value recv);
  // A method: its name lives in a method table, for the process's lifetime.
  Builtin(std::string_view name, MethodFn method, Value recv);
  static void* operator new(size_t n) { return AllocSmallObject(n); }
  [[gnu::noinline]] static void operator delete(void* p, size_t n) { FreeSmallObject(p, n); }

  // A new built-in with the same name and body, bound to recv.
  Value BindReceiver(Value recv) const;
  // The bound receiver, absent when none.
  const Value& Receiver() const { return recv_; }
  // The host function's body (nullptr for a method), so that a host can
  // recognise the built-ins it made.
  const BuiltinFn* Body() const { return fn_.get(); }
  // Makes a method built-in that nothing else holds another method, bound
  // to recv (the interpreter's reusable bound method).
  void Rebind(std::string_view name, MethodFn method, Value recv) {
    name_ = name;
    method_ = method;
    recv_ = std::move(recv);
  }

  std::string_view Type() const override { return "builtin_function_or_method"; }
  std::string_view Name() const override { return name_; }
  void Freeze(Freezer& f) override { f.Add(recv_); }
  base::Result<uint32_t> Hash() const override;
  void WriteTo(std::string& out) const override;
  base::Result<Value> CallInternal(Thread& thread, Args args, Kwargs kwargs) override;
  void Traverse(Visitor& v) const override { v.Visit(recv_); }
  void ClearRefs() override { recv_ = Value(); }

 private:
  std::string owned_name_;  // a host function's own name; methods need none
  std::string_view name_;
  std::shared_ptr<const BuiltinFn> fn_;
  MethodFn method_ = nullptr;
  Value recv_;
};

Value NewBuiltin(std::string name, BuiltinFn fn);
inline Builtin* AsBuiltin(const Value& v) {
  return v.kind() == Kind::kBuiltin ? static_cast<Builtin*>(v.object()) : nullptr;
}
inline Function* AsFunction(const Value& v) {
  return v.kind() == Kind::kFunction ? static_cast<Function*>(v.object()) : nullptr;
}

// Method lookup: a new Builtin bound to recv when the table has the name,
// else absent.
Value BuiltinAttr(Value recv, std::string_view name, MethodTable table);
std::vector<std::string> BuiltinAttrNames(MethodTable table);

// The method tables of the built-in types (defined with the methods).
MethodTable StringMethods();
MethodTable ListMethods();
MethodTable DictMethods();
MethodTable SetMethods();

// "<name>: <msg>".
base::Error NameErr(const Builtin& b, std::string_view msg);
base::Error NameErr(const Builtin& b, const base::Error& err);

}  // namespace starlark

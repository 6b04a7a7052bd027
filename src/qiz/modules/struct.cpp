// The "struct" module: structs from keywords, bound functions, and
// conversions between dicts and structs.
#include <memory>

#include "qiz/modules/modules.h"
#include "starlark/containers.h"
#include "starlark/thread.h"
#include "yaml/document.h"

namespace qiz::modules {

namespace {

// Fields keep the order in which the keywords were written, and the names are copied out of their
// Starlark strings.
StructData FieldsOf(Kwargs kwargs) {
  StructData fields;
  fields.reserve(kwargs.size());
  for (const starlark::Kwarg& kw : kwargs) fields.emplace_back(std::string(starlark::StringText(kw.name)), kw.value);
  return fields;
}

base::Result<Value> Make(Thread&, const starlark::Builtin&, Args args, Kwargs kwargs) {
  if (!args.empty()) return base::Error("unexpected positional arguments (structs are made from keyword arguments only)");
  return core::NewStarlarkStruct(FieldsOf(kwargs));
}

// A function with leading arguments fixed. The function and the bound values
// travel as the built-in's receiver, a tuple, so the collector sees them.
base::Result<Value> CallBound(Thread& thread, const starlark::Builtin& self, Args args, Kwargs kwargs) {
  // Element 0 is the function and the rest are the bound values, as Bind lays them out. With f
  // bound to 1 and 2, a call with 3 becomes f(1, 2, 3); keywords pass through unchanged.
  std::span<const Value> held = starlark::AsTuple(self.Receiver())->elems();
  std::vector<Value> all(held.begin() + 1, held.end());
  all.insert(all.end(), args.begin(), args.end());
  return starlark::Call(thread, held[0], all, kwargs);
}

Value Bind(Value fn, std::span<const Value> bound) {
  // One built-in serves all bindings and is never freed. A binding only attaches a receiver to it,
  // so errors name "struct.bind_result" whatever function is bound.
  static const Value& unbound = *new Value([] {
    Value v = NewModuleBuiltin("struct.bind_result", CallBound);
    starlark::Immortalize(v);
    return v;
  }());
  std::vector<Value> held{std::move(fn)};
  held.insert(held.end(), bound.begin(), bound.end());
  return starlark::AsBuiltin(unbound)->BindReceiver(starlark::Tuple::Make(std::move(held)));
}

base::Result<Value> BindFn(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  // The function and at least one value to bind.
  if (args.size() < 2) return base::Error("expected at least two arguments");
  return Bind(args[0], args.subspan(1));
}

base::Result<Value> MakeAndBind(Thread&, const starlark::Builtin&, Args args, Kwargs kwargs) {
  if (base::Error err = WantArgs(args, 1, "expected at exactly one argument")) return err;
  StructData fields = FieldsOf(kwargs);
  for (auto& [name, v] : fields) {
    // Only callable fields are bound, with the one positional argument in front: after
    // make_and_bind(s, f=g, n=1), calling f(2) runs g(s, 2), while n stays 1.
    if (IsCallable(v)) v = Bind(v, args.first(1));
  }
  return core::NewStarlarkStruct(std::move(fields));
}

// Fragments hold document nodes, which have no Starlark form of their own:
// they come back as the plain values they describe.
bool PlainNodes(const yaml::PlainValue& v, Value* out, bool as_structs, const core::ConvertHook& hook) {
  // False tells the converter that v is not a node and is left to its normal handling.
  if (!v.IsNode()) return false;
  *out = FromHost(yaml::meta::NewGoFromAST(v), as_structs, hook);
  return true;
}

base::Result<Value> Recode(Args args, bool as_structs) {
  if (base::Error err = WantArgs(args, 1, "expected exactly one argument")) return err;
  // Going through host values removes the difference between dicts and structs, so as_structs
  // alone decides what comes back. A value without a host form ends here with its error.
  base::Result<yaml::PlainValue> host = ToHost(args[0]);
  if (!host.ok()) return host.error();
  core::ConvertHook hook;
  // The hook captures itself by reference, so that nodes nested inside a converted node are
  // handled as well. It must be declared before it is assigned and must outlive the conversion
  // below.
  hook = [&hook, as_structs](const yaml::PlainValue& v, Value* out) { return PlainNodes(v, out, as_structs, hook); };
  return FromHost(*host, as_structs, hook);
}

// Encode turns dicts into structs and Decode turns structs back into dicts, at every depth.
base::Result<Value> Encode(Thread&, const starlark::Builtin&, Args args, Kwargs) { return Recode(args, true); }
base::Result<Value> Decode(Thread&, const starlark::Builtin&, Args args, Kwargs) { return Recode(args, false); }

}  // namespace

const StringDict& StructTable() {
  static const StringDict& t =
      Fixed(MakeTable("struct", {
                                    {"make", NewModuleBuiltin("struct.make", Make)},
                                    {"make_and_bind", NewModuleBuiltin("struct.make_and_bind", MakeAndBind)},
                                    {"bind", NewModuleBuiltin("struct.bind", BindFn)},
                                    {"encode", NewModuleBuiltin("struct.encode", Encode)},
                                    {"decode", NewModuleBuiltin("struct.decode", Decode)},
                                }));
  return t;
}

}  // namespace qiz::modules

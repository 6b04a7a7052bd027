/*
 * Implements the module value, a named StringDict whose entries are read as attributes, and the
 * built-in that makes one from a call. Freeze and Traverse both walk the members, so the values a
 * module holds are reached through it.
 */
#include "starlark/module.h"

#include "starlark/unpack.h"

namespace starlark::starlarkstruct {

void Module::Freeze(Freezer& f) {
  members_.ForEach([&](const std::string&, const Value& v) { f.Add(v); });
}

void Module::WriteTo(std::string& out) const {
  out += "<module ";
  Quote(out, name_);
  out += ">";
}

base::Result<Value> Module::Attr(std::string_view name) const {
  const Value* v = members_.Find(name);
  // A missing member is reported as an unset Value, not as an error.
  return v ? *v : Value();
}

void Module::Traverse(Visitor& v) const {
  members_.ForEach([&](const std::string&, const Value& x) { v.Visit(x); });
}

Value MakeModuleValue(std::string name, StringDict members) {
  return Value::Adopt(new Module(std::move(name), std::move(members)));
}

Module* AsModule(const Value& v) { return dynamic_cast<Module*>(v.AsObject()); }

base::Result<Value> MakeModule(Thread&, const Builtin& b, Args args, Kwargs kwargs) {
  std::string_view name;
  if (base::Error err = UnpackPositionalArgs(b.Name(), args, {}, 1, {&name})) return err;
  StringDict members;
  // Each keyword becomes a member under its own name.
  for (const Kwarg& kw : kwargs) members.Set(std::string(StringText(kw.name)), kw.value);
  return MakeModuleValue(std::string(name), std::move(members));
}

}  // namespace starlark::starlarkstruct

// Module values: a named, read-only set of members offered as attributes
// (json.encode, overlay.apply). A module prints as its name only.
//
//   StringDict members;
//   members.Set("encode", NewBuiltin("json.encode", Encode));
//   Value json = starlarkstruct::MakeModuleValue("json", std::move(members));
//
// Host code fills the members when it makes the module; Starlark code cannot
// change them.
#pragma once

#include <string>
#include <vector>

#include "starlark/function.h"
#include "starlark/value.h"

namespace starlark::starlarkstruct {

class Module final : public GcObject {
 public:
  Module(std::string name, StringDict members)
      : GcObject(Kind::kOther, kHasAttrs), name_(std::move(name)), members_(std::move(members)) {}

  // The name, used only for printing.
  const std::string& name() const { return name_; }
  const StringDict& members() const { return members_; }
  StringDict& members() { return members_; }

  std::string_view Type() const override { return "module"; }
  void Freeze(Freezer& f) override;
  void WriteTo(std::string& out) const override;
  base::Result<Value> Attr(std::string_view name) const override;
  std::vector<std::string> AttrNames() const override { return members_.Keys(); }
  void Traverse(Visitor& v) const override;
  void ClearRefs() override { members_ = StringDict(); }

 private:
  std::string name_;
  StringDict members_;
};

Value MakeModuleValue(std::string name, StringDict members);
// The module, or nullptr for any other value.
Module* AsModule(const Value& v);

// The built-in that makes a module: one positional string (the name); each
// keyword becomes a member. Register it under the name it reports errors with.
base::Result<Value> MakeModule(Thread& thread, const Builtin& b, Args args, Kwargs kwargs);

}  // namespace starlark::starlarkstruct

/*
 * Checks positional arguments for the module functions and wraps their bodies as built-ins.
 * OneText settles the count through WantArgs before AsText looks at the value, so args[0] is read
 * only when it exists.
 */
#include "qiz/modules/args.h"

#include "base/format.h"
#include "starlark/containers.h"

namespace qiz::modules {

base::Result<std::string_view> AsText(const Value& v) {
  std::string_view s;
  if (starlark::AsString(v, &s)) return s;
  return base::Errorf("expected a string, but was %s", v.Type());
}

bool IsCallable(const Value& v) {
  return v.Has(starlark::kCallable) || v.kind() == starlark::Kind::kFunction || v.kind() == starlark::Kind::kBuiltin;
}

Value NewModuleBuiltin(std::string name, StarlarkFunc f) { return starlark::NewBuiltin(std::move(name), ErrWrapper(std::move(f))); }

// An empty Error tests false, so callers can return from inside an if when the count is wrong.
base::Error WantArgs(Args args, size_t n, std::string_view message) {
  if (args.size() != n) return base::Error(std::string(message));
  return {};
}

base::Result<std::string_view> OneText(Args args) {
  if (base::Error err = WantArgs(args, 1, "expected exactly one argument")) return err;
  return AsText(args[0]);
}

}  // namespace qiz::modules

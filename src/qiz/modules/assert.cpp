// The "assert" module: checks inside templates.
#include "base/format.h"
#include "qiz/modules/modules.h"
#include "starlark/containers.h"
#include "starlark/thread.h"

namespace qiz::modules {

namespace {

// Goes through the host form, so Starlark types that share one host form give the same text.
base::Result<std::string> YAMLText(const Value& v) {
  base::Result<yaml::PlainValue> host = ToHost(v);
  if (!host.ok()) return host.error();
  return EncodeYAML(*host);
}

// Compares the YAML text of both values, not the values themselves. A tuple (1,) and a list [1]
// both become a host list, so they count as equal. The types appear in the failure message because
// the two texts alone may not explain a difference.
base::Result<Value> Equals(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  if (base::Error err = WantArgs(args, 2, "expected two arguments")) return err;
  // Both arguments are checked before either is converted, so a function gets this message and not
  // a conversion failure.
  for (const Value& v : args) {
    if (IsCallable(v)) return base::Errorf("expected argument not to be a function, but was %s", core::TypeName(v));
  }
  base::Result<std::string> expected = YAMLText(args[0]);
  if (!expected.ok()) return expected.error();
  base::Result<std::string> actual = YAMLText(args[1]);
  if (!actual.ok()) return actual.error();
  if (*expected == *actual) return Value::None();
  return base::Errorf("Not equal:\n(expected type: %s)\n%s\n\n(was type: %s)\n%s", args[0].Type(), *expected,
                      args[1].Type(), *actual);
}

// Succeeds in no case: the text comes back as an error, which ErrWrapper prefixes, so "x" reads
// "assert.fail: fail: x".
base::Result<Value> Fail(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> msg = OneText(args);
  if (!msg.ok()) return msg.error();
  return base::Errorf("fail: %s", *msg);
}

// Turns the outcome of a call without arguments into a pair: (result, None) on success, (None,
// message) on failure. Misuse of try_to itself, such as a wrong count or a value that cannot be
// called, still fails the call.
base::Result<Value> TryTo(Thread& thread, const starlark::Builtin&, Args args, Kwargs) {
  if (base::Error err = WantArgs(args, 1, "expected exactly one argument")) return err;
  if (!IsCallable(args[0])) return base::Errorf("expected argument to be a function, but was %s", core::TypeName(args[0]));
  base::Result<Value> r = starlark::Call(thread, args[0], {}, {});
  if (!r.ok()) return starlark::MakePair(Value::None(), starlark::MakeString(r.error().Message()));
  return starlark::MakePair(*r, Value::None());
}

}  // namespace

// The table is built on the first call and the same one is returned from then on.
const StringDict& AssertTable() {
  static const StringDict& t = Fixed(MakeTable("assert", {
                                                             {"equals", NewModuleBuiltin("assert.equals", Equals)},
                                                             {"fail", NewModuleBuiltin("assert.fail", Fail)},
                                                             {"try_to", NewModuleBuiltin("assert.try_to", TryTo)},
                                                         }));
  return t;
}

}  // namespace qiz::modules

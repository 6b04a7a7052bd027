// The "overlay" module: apply, and the builders of "by" matchers.
#include "base/format.h"
#include "qiz/core/core.h"
#include "qiz/overlay/overlay.h"
#include "qiz/yamltemplate/yamltemplate.h"
#include "starlark/containers.h"
#include "starlark/module.h"

namespace qiz::overlay {

namespace {

using starlark::Args;
using starlark::Kwargs;
using starlark::Value;
using yaml::PlainValue;
namespace meta = yaml::meta;
using Fn = core::StarlarkFunc;

// Every function of the module is registered through here, so each one gets the same error
// wrapper.
Value Builtin(std::string name, Fn f) { return starlark::NewBuiltin(std::move(name), core::ErrWrapper(std::move(f))); }

// A matcher: exactly three positional arguments.
Value Matcher(std::string name, std::function<base::Result<bool>(starlark::Thread&, Args, Kwargs)> f) {
  return Builtin(std::move(name), [f = std::move(f)](starlark::Thread& t, const starlark::Builtin&, Args args,
                                                     Kwargs kwargs) -> base::Result<Value> {
    if (args.size() != 3) return base::Error("expected exactly 3 arguments");
    auto r = f(t, args, kwargs);
    if (!r.ok()) return r.error();
    return Value::Bool(*r);
  });
}

// Folds from the left: apply(a, b, c) lays b over a, then c over that result. With one argument
// nothing is overlaid and its converted value comes back as a fragment. The first failing step
// ends the call.
base::Result<Value> ApplyFn(starlark::Thread& t, const starlark::Builtin&, Args args, Kwargs) {
  if (args.empty()) return base::Error("expected exactly at least argument");
  // Packing the arguments into one tuple lets a single conversion turn them all into a host list.
  auto all = core::NewStarlarkValue(starlark::Tuple::Make(args)).AsHostValue();
  if (!all.ok()) return all.error();
  const yaml::List& vals = *all->AsList();
  PlainValue result = vals[0];
  for (size_t i = 1; i < vals.size(); i++) {
    auto r = Op{result, vals[i], &t, false}.Apply();
    if (!r.ok()) return r.error();
    result = *r;
  }
  return yamltemplate::NewStarlarkFragment(result);
}

// The wanted index is converted when the matcher is built, so a bad argument fails at that point
// and not during the overlay. It is compared as given: a negative index is not counted from the
// end.
base::Result<Value> IndexFn(starlark::Thread&, const starlark::Builtin&, Args args, Kwargs) {
  if (args.size() != 1) return base::Error("expected exactly one argument");
  auto want = core::NewStarlarkValue(args[0]).AsInt64();
  if (!want.ok()) return want.error();
  int64_t w = *want;
  return Matcher("overlay.index_matcher", [w](starlark::Thread&, Args a, Kwargs) -> base::Result<bool> {
    auto i = core::NewStarlarkValue(a[0]).AsInt64();
    if (!i.ok()) return i.error();
    return *i == w;
  });
}

// This is a matcher itself, not a builder of one: it is passed as overlay.all, without a call, and
// takes the three matcher arguments directly.
base::Result<Value> AllFn(starlark::Thread&, const starlark::Builtin&, Args args, Kwargs) {
  if (args.size() != 3) return base::Error("expected exactly 3 arguments");
  return Value::True();
}

// Only the argument is checked here; the matcher comes from MapKeyMatcher.
base::Result<Value> MapKeyFn(starlark::Thread&, const starlark::Builtin&, Args args, Kwargs) {
  if (args.size() != 1) return base::Error("expected exactly one argument");
  auto key = core::NewStarlarkValue(args[0]).AsString();
  if (!key.ok()) return key.error();
  return MapKeyMatcher(*key);
}

base::Result<Value> SubsetFn(starlark::Thread&, const starlark::Builtin&, Args args, Kwargs) {
  if (args.size() != 1) return base::Error("expected exactly one argument");
  Value expected = args[0];
  return Matcher("overlay.subset_matcher", [expected](starlark::Thread&, Args a, Kwargs) -> base::Result<bool> {
    auto l = core::NewStarlarkValue(a[1]).AsHostValue();
    if (!l.ok()) return l.error();
    // The expected value is held as a Starlark value and converted again on each call of the
    // matcher.
    auto e = core::NewStarlarkValue(expected).AsHostValue();
    if (!e.ok()) return e.error();
    PlainValue ln = meta::NewASTFromInterface(*l), en = meta::NewASTFromInterface(*e);
    // An array item or document on the left is a node around its value, while the expected value
    // is bare. Wrapping the latter in the same kind of node gives Compare two like sides. Other
    // left values are compared with it as it stands.
    if (meta::As<meta::ArrayItem>(ln)) {
      auto w = std::make_shared<meta::ArrayItem>();
      w->value = en;
      en = PlainValue(w);
    } else if (meta::As<meta::Document>(ln)) {
      auto w = std::make_shared<meta::Document>();
      w->value = en;
      en = PlainValue(w);
    }
    auto c = Compare(ln, en);
    if (!c.ok()) return c.error();
    // Only the verdict is used; the second half of the result is dropped.
    return c->first;
  });
}

// and_op / or_op: stop at the first result that decides.
Fn Combine(const char* name, bool stop_on) {
  return [name, stop_on](starlark::Thread&, const starlark::Builtin&, Args args, Kwargs) -> base::Result<Value> {
    if (args.empty()) return base::Error("expected at least one argument");
    // The matchers are copied because the returned matcher runs after this call has ended.
    std::vector<Value> ms(args.begin(), args.end());
    return Matcher(name, [ms, stop_on](starlark::Thread& t, Args a, Kwargs kw) -> base::Result<bool> {
      for (const auto& m : ms) {
        auto r = starlark::Call(t, m, a, kw);
        // An error ends the chain at once, but a matcher placed after the deciding one is not
        // called, so its error never shows.
        if (!r.ok()) return r.error();
        auto b = core::NewStarlarkValue(*r).AsBool();
        if (!b.ok()) return b.error();
        if (*b == stop_on) return stop_on;
      }
      return !stop_on;
    });
  };
}

// Only a bool result is turned round. An error from the inner matcher, or a result that is not a
// bool, stays an error and does not count as a match.
base::Result<Value> NotOpFn(starlark::Thread&, const starlark::Builtin&, Args args, Kwargs) {
  if (args.size() != 1) return base::Error("expected exactly one argument");
  Value m = args[0];
  return Matcher("overlay.not_op", [m](starlark::Thread& t, Args a, Kwargs kw) -> base::Result<bool> {
    auto r = starlark::Call(t, m, a, kw);
    if (!r.ok()) return r.error();
    auto b = core::NewStarlarkValue(*r).AsBool();
    if (!b.ok()) return b.error();
    return !*b;
  });
}

}  // namespace

// The functions sit inside one module value, so the returned table has the single name "overlay".
// Combine runs here, once per operator, to fix the name and deciding value; its result is the
// builder that templates call.
starlark::StringDict ModuleTable() {
  starlark::StringDict m;
  m.Set("apply", Builtin("overlay.apply", ApplyFn));
  m.Set("index", Builtin("overlay.index", IndexFn));
  m.Set("all", Builtin("overlay.all", AllFn));
  m.Set("map_key", Builtin("overlay.map_key", MapKeyFn));
  m.Set("subset", Builtin("overlay.subset", SubsetFn));
  m.Set("and_op", Builtin("overlay.and_op", Combine("overlay.and_op", false)));
  m.Set("or_op", Builtin("overlay.or_op", Combine("overlay.or_op", true)));
  m.Set("not_op", Builtin("overlay.not_op", NotOpFn));
  return starlark::StringDict{{"overlay", starlark::starlarkstruct::MakeModuleValue("overlay", std::move(m))}};
}

}  // namespace qiz::overlay

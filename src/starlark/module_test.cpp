/*
 * Makes a module through the MakeModule built-in as a script would, then checks how it prints, its
 * attributes, its error messages and how freezing spreads to its members.
 */
#include "starlark/module.h"

#include <gtest/gtest.h>

#include "starlark/eval.h"
#include "starlark/thread.h"

namespace starlark::starlarkstruct {
namespace {

TEST(ModuleTest, Values) {
  Thread thread;
  Value make = NewBuiltin("module.make", MakeModule);
  // The keywords are passed out of order on purpose: AttrNames is expected to give "alpha" before
  // "b".
  std::vector<Kwarg> kw = {{MakeString("b"), Value::SmallInt(2)}, {MakeString("alpha"), Value::SmallInt(1)}};
  std::vector<Value> args = {MakeString("m")};
  base::Result<Value> m = Call(thread, make, args, kw);
  ASSERT_TRUE(m.ok()) << m.error().Message();
  EXPECT_EQ(m->String(), R"(<module "m">)");
  EXPECT_EQ(m->Type(), "module");
  EXPECT_TRUE(m->Truth());
  EXPECT_EQ(m->object()->AttrNames(), (std::vector<std::string>{"alpha", "b"}));
  EXPECT_EQ(m->object()->Attr("alpha")->String(), "1");
  // Attr leaves a missing member unset, and GetAttr is what turns that into an error, with a
  // suggestion when a name is close.
  EXPECT_EQ(GetAttr(*m, "c").error().Message(), "module has no .c field or method");
  EXPECT_EQ(GetAttr(*m, "alph").error().Message(), "module has no .alph field or method (did you mean .alpha?)");
  EXPECT_EQ(m->Hash().error().Message(), "unhashable: module");
  EXPECT_EQ(MakeModuleValue("q\"x", {}).String(), R"(<module "q\"x">)");

  base::Result<Value> bad = Call(thread, make, {}, {});
  EXPECT_EQ(bad.error().Message(), "module.make: got 0 arguments, want 1");
  std::vector<Value> num = {Value::SmallInt(1)};
  bad = Call(thread, make, num, {});
  EXPECT_EQ(bad.error().Message(), "module.make: for parameter 1: got int, want string");

  // Freezing a module freezes its members.
  Value l = NewList();
  // The module and l refer to the same list, so the freeze can be observed through l.
  Value fm = MakeModuleValue("f", StringDict{{"l", l}});
  fm.Freeze();
  EXPECT_TRUE(AsList(l)->frozen());
}

}  // namespace
}  // namespace starlark::starlarkstruct

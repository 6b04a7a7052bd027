/*
 * Checks the assert, struct, data and template built-ins, how fragment values pass through the
 * encoders, and whether the heap can reclaim bound values. Stateless tables go to CheckCases, with
 * a prelude when they call helper functions. Tests that need data values, a predeclared name or a
 * record of calls build an Evaluation, run their expressions on it and then read its members. The
 * last tests skip expressions and call the C++ side directly.
 */
#include <gtest/gtest.h>

#include "qiz/modules/modules_test_util.h"
#include "starlark/eval.h"
#include "starlark/thread.h"
#include "yaml/document.h"
#include "yaml/ordered_map.h"

namespace qiz::modules {
namespace {

using testing::Case;
using testing::CheckCases;
using testing::Evaluation;

// The helpers cover one outcome each: f returns a value, failing raises an error, and g returns
// its arguments so a case can see what a bound call passed on. Blocks are closed by "end", not by
// indentation alone.
constexpr const char* kPrelude = R"(
def f():
  return 3
end
def failing():
  assert.fail("x")
end
def g(*args, **kwargs):
  return [args, kwargs]
end
)";

TEST(AssertTest, Cases) {
  // Equality looks at the converted form, not the Starlark type: a struct equals a dict, a tuple
  // equals a list, and 1 equals 1.0. Key order does count, as the a/b against b/a case shows.
  // try_to returns a (result, error text) pair, so a failure inside the called function does not
  // fail the call itself.
  const Case cases[] = {
      {"assert.equals({'a': 1, 'b': [1, 2]}, struct.make(a=1, b=(1, 2)))", "None"},
      {"assert.equals(1, 1.0)", "None"},
      {"assert.equals({'a': 1, 'b': 2}, {'b': 2, 'a': 1})",
       "error: assert.equals: Not equal:\n(expected type: dict)\na: 1\nb: 2\n\n\n(was type: dict)\nb: 2\na: 1\n"},
      {"assert.equals('x', 2)", "error: assert.equals: Not equal:\n(expected type: string)\nx\n\n\n(was type: int)\n2\n"},
      {"assert.equals(1, f)", "error: assert.equals: expected argument not to be a function, but was *starlark.Function"},
      {"assert.equals(f, 1)", "error: assert.equals: expected argument not to be a function, but was *starlark.Function"},
      {"assert.equals(1)", "error: assert.equals: expected two arguments"},
      {"assert.equals(ip.parse_addr('1.2.3.4'), 1)",
       "error: assert.equals: Unable to convert value: @qiz:ip.addr does not automatically encode (hint: use .string())"},
      {"assert.fail('boom')", "error: assert.fail: fail: boom"},
      {"assert.fail(1)", "error: assert.fail: expected a string, but was int"},
      {"assert.fail()", "error: assert.fail: expected exactly one argument"},
      {"assert.try_to(f)", "(3, None)"},
      {"assert.try_to(failing)", R"((None, "assert.fail: fail: x"))"},
      {"assert.try_to(1)", "error: assert.try_to: expected argument to be a function, but was starlark.Int"},
      {"assert.try_to(f, f)", "error: assert.try_to: expected exactly one argument"},
  };
  CheckCases(cases, kPrelude);
}

TEST(StructTest, Cases) {
  // Bound arguments come before those of the call: binding 1, 2 and calling with 3 gives (1, 2,
  // 3). make_and_bind binds only the callable members, so n stays 1. bind takes a non-function
  // without complaint, and the error appears when the result is called. A round trip through
  // encode and decode turns tuples into lists, and decode does the same to sets.
  const Case cases[] = {
      {"struct.make(b=1, a=2).b", "1"},
      {"[k for k in struct.make(b=1, a=2)]", R"(["b", "a"])"},
      {"len(struct.make())", "0"},
      {"struct.make(1, a=1)", "error: struct.make: unexpected positional arguments (structs are made from keyword arguments only)"},
      {"struct.make_and_bind('r', f=g, n=1).f('x', k=2)", R"([("r", "x"), {"k": 2}])"},
      {"struct.make_and_bind('r', f=g, n=1).n", "1"},
      {"struct.make_and_bind(f=g)", "error: struct.make_and_bind: expected at exactly one argument"},
      {"struct.bind(g, 1, 2)(3, k=4)", "[(1, 2, 3), {\"k\": 4}]"},
      {"struct.bind(g)", "error: struct.bind: expected at least two arguments"},
      {"struct.bind(1, 2)()", "error: struct.bind_result: invalid call of non-function (int)"},
      {"[type(x) for x in struct.encode([{'a': 1}, {'b': {'c': 2}}])]", R"(["struct", "struct"])"},
      {"struct.encode([{'a': 1}, {'b': {'c': 2}}])[1].b.c", "2"},
      {"struct.decode(struct.encode([{'z': 1, 'a': (1, 2)}]))", R"([{"z": 1, "a": [1, 2]}])"},
      {"struct.decode(struct.make(s=set([1, 2])))", R"({"s": [1, 2]})"},
      {"struct.encode(1, 2)", "error: struct.encode: expected exactly one argument"},
      {"struct.decode(ip.parse_addr('::1'))",
       "error: struct.decode: Unable to convert value: @qiz:ip.addr does not automatically encode (hint: use .string())"},
      {"{struct.make(): 1}", "error: unhashable type: struct"},
  };
  CheckCases(cases, kPrelude);
}

TEST(DataTest, ValuesListRead) {
  auto values = yaml::orderedmap::NewMap();
  auto nested = yaml::orderedmap::NewMap();
  nested->items.push_back({"port", 8443});
  values->items.push_back({"name", "web"});
  values->items.push_back({"server", yaml::PlainValue(nested)});
  // One Evaluation serves the whole table, so its loader gathers the prefixes asked for across the
  // cases.
  Evaluation ev(yaml::PlainValue(values), {{"files/a.txt", "A"}, {"files/b.yml", "b: 1"}});
  const Case cases[] = {
      {"data.values.name", R"("web")"},
      {"data.values.server.port", "8443"},
      {"data.values['name']", R"("web")"},
      {"data.list()", R"(["files/a.txt", "files/b.yml"])"},
      {"data.list('files/b')", R"(["files/b.yml"])"},
      {"data.list('x')", "error: data.list: Did not find 'x'"},
      {"data.list('a', 'b')", "error: data.list: expected exactly zero or one argument"},
      {"data.list(1)", "error: data.list: expected a string, but was int"},
      {"data.read('files/a.txt')", R"("A")"},
      {"data.read('nope')", "error: data.read: Expected to find file 'nope'"},
      {"data.read()", "error: data.read: expected exactly one argument"},
  };
  for (const Case& c : cases) EXPECT_EQ(ev.Eval(c.expr), c.want) << c.expr;
  // Calls with a wrong argument count or type fail before they reach the loader and leave no
  // entry. A prefix that matches nothing does reach it, so "x" is in the list.
  EXPECT_EQ(ev.loader->asked, (std::vector<std::string>{"", "files/b", "x"}));
  EXPECT_EQ(Evaluation().Eval("data.values"), "None");
}

TEST(TemplateTest, ReplaceHandsOverTheValue) {
  Evaluation ev;
  EXPECT_EQ(ev.Eval("template.replace({'a': [1]})"), "noop");
  EXPECT_EQ(ev.Eval("template.replace(1, 2)"), "error: template.replace: expected exactly one argument");
  // Two calls were made, but the one with two arguments failed before handing anything over.
  ASSERT_EQ(ev.replaced.size(), 1u);
  auto want = yaml::orderedmap::NewMap();
  want->items.push_back({"a", yaml::PlainValue::NewList({yaml::PlainValue::Int64(1)})});
  EXPECT_EQ(ev.replaced[0], yaml::PlainValue(want));
}

}  // namespace
}  // namespace qiz::modules

namespace qiz::modules {
namespace {

// A stand-in for the engine's YAML fragments: a value whose host form is a
// document node.
class FakeFragment final : public starlark::Object, public core::StarlarkValueToHostValueConversion {
 public:
  // kOther with no flags gives the built-ins no Starlark kind or capability to go by, so the
  // content can be reached only through AsHostValue.
  explicit FakeFragment(yaml::PlainValue node) : Object(starlark::Kind::kOther, 0), node_(std::move(node)) {}
  std::string_view Type() const override { return "yamlfragment"; }
  void WriteTo(std::string& out) const override { out += "yamlfragment"; }
  base::Result<yaml::PlainValue> AsHostValue() const override { return node_; }

 private:
  yaml::PlainValue node_;
};

// The keys are put in as z, then a, to show which encoders sort: JSON and TOML write a first,
// while YAML and the struct conversions keep the given order.
TEST(FragmentTest, EncodersSeePlainValues) {
  auto m = yaml::orderedmap::NewMap();
  m->items.push_back({"z", yaml::PlainValue::NewList({1, "x"})});
  m->items.push_back({"a", true});
  yaml::PlainValue node = yaml::meta::NewASTFromInterface(yaml::PlainValue(m));
  // If this were still a plain map, the cases below could pass without a node ever being
  // unwrapped.
  ASSERT_TRUE(node.IsNode());
  Evaluation ev;
  // The name has to be predeclared before the first Eval, because the expressions refer to frag as
  // a global.
  ev.predeclared.Set("frag", Value::Adopt(new FakeFragment(node)));
  const Case cases[] = {
      {"json.encode(frag)", R"("{\"a\":true,\"z\":[1,\"x\"]}")"},
      {"yaml.encode(frag)", R"("z:\n- 1\n- x\na: true\n")"},
      {"toml.encode(frag)", R"("a = true\nz = [1, \"x\"]\n")"},
      {"struct.decode(frag)", R"({"z": [1, "x"], "a": True})"},
      {"struct.encode(frag).z", R"([1, "x"])"},
      {"assert.equals(frag, {'z': [1, 'x'], 'a': True})", "None"},
  };
  for (const Case& c : cases) EXPECT_EQ(ev.Eval(c.expr), c.want) << c.expr;
}

TEST(DataTest, FromDocument) {
  auto m = yaml::orderedmap::NewMap();
  m->items.push_back({"k", "v"});
  yaml::meta::Document doc;
  doc.value = yaml::meta::NewASTFromInterface(yaml::PlainValue(m));
  DataModule data(&doc, nullptr);
  EXPECT_EQ(data.values().Type(), "struct");
  EXPECT_EQ(starlark::GetAttr(data.values(), "k")->String(), R"("v")");
  // The cast gives the null pointer the document type. A null document yields None rather than an
  // empty struct.
  EXPECT_TRUE(DataModule(static_cast<const yaml::meta::Document*>(nullptr), nullptr).values().IsNone());
}

}  // namespace
}  // namespace qiz::modules

namespace qiz::modules {
namespace {

// Builds a reference cycle through a bound argument, which dropping the handles alone cannot free,
// and expects the collector to find it.
TEST(StructTest, BoundValuesAreCollectable) {
  starlark::Heap heap;
  starlark::HeapScope scope(heap);
  Thread thread;
  Value bind = *StructTable().Find("struct")->object()->Attr("bind");
  Value l = starlark::NewList();
  std::vector<Value> args = {starlark::MakeString("fn"), l};
  Value bound = *starlark::Call(thread, bind, args, {});
  // Append returns an error that tests true on failure, so false here means the list now holds the
  // bound value.
  ASSERT_FALSE(starlark::AsList(l)->Append(bound));  // l -> bound -> l
  // Every local handle on the cycle must go before Collect, including the copies in args; one that
  // stayed would keep the list and the bound value alive.
  bound = Value();
  l = Value();
  args.clear();
  EXPECT_GE(heap.Collect(), 3u);
}

}  // namespace
}  // namespace qiz::modules

/*
 * Checks the methods of dict, list and set, both from Starlark source and from C++ calls on host
 * values. Tables of expressions cover ordinary results and messages, Exec runs whole programs
 * where a loop or statement is needed, and CallMethod reaches values that the test has frozen
 * itself. Much of the file is about when a change is refused: on a frozen value, during iteration,
 * or for a bad argument.
 */
#include <gtest/gtest.h>

#include "starlark/eval.h"
#include "starlark/lib_test_util.h"
#include "starlark/thread.h"

namespace starlark {
namespace {

using testing::Case;
using testing::CheckCases;
using testing::Exec;

TEST(DictMethodsTest, Methods) {
  // The rows rely on the prelude being run afresh for each case: one row pops 'a' from d, and
  // later rows still find it there.
  const char* prelude = "d = {'a': 1, 'b': 2}\nf = {'a': 1}\nf.clear\nfz = {'k': 1}\n";
  // Pairing a call with d in a tuple shows the return value and the state left behind, since tuple
  // elements are evaluated from left to right. The popitem row shows that the oldest entry goes
  // first.
  const Case cases[] = {
      {"dir(d)", R"(["clear", "get", "items", "keys", "pop", "popitem", "setdefault", "update", "values"])"},
      {"d.get('a')", "1"},
      {"d.get('z')", "None"},
      {"d.get('z', 0)", "0"},
      {"d.get([])", "error: get: unhashable type: list"},
      {"d.items()", R"([("a", 1), ("b", 2)])"},
      {"d.keys()", R"(["a", "b"])"},
      {"d.values()", "[1, 2]"},
      {"(d.pop('a'), d)", R"((1, {"b": 2}))"},
      {"d.pop('z', None)", "None"},
      {"d.pop('z')", "error: pop: missing key"},
      {"d.pop('a', 1, 2)", "error: pop: got 3 arguments, want at most 2"},
      {"(d.popitem(), d)", R"((("a", 1), {"b": 2}))"},
      {"{}.popitem()", "error: popitem: empty dict"},
      {"(d.setdefault('a', 5), d.setdefault('c'), d)", R"((1, None, {"a": 1, "b": 2, "c": None}))"},
      {"(d.clear(), d)", "(None, {})"},
      {"{}.union", "error: dict has no .union field or method"},
  };
  CheckCases(cases, prelude);
}

// Calls x.name(args...) on a host value.
std::string CallMethod(const Value& x, std::string_view name, std::vector<Value> args = {}) {
  Thread thread;
  base::Result<Value> m = GetAttr(x, name);
  // A failed lookup and a failed call both become "error: " text, the same form the expression
  // tables use, so callers compare a single string.
  if (!m.ok()) return "error: " + m.error().Message();
  base::Result<Value> r = Call(thread, *m, args, {});
  if (!r.ok()) return "error: " + r.error().Message();
  return r->String();
}

TEST(DictMethodsTest, Frozen) {
  Value d = NewDict();
  // SetKey returns an error that is false on success, so ASSERT_FALSE means the insert worked.
  ASSERT_FALSE(AsDict(d)->SetKey(MakeString("a"), Value::SmallInt(1)));
  d.Freeze();
  EXPECT_EQ(CallMethod(d, "clear"), "error: cannot clear frozen hash table");
  // A key that is present makes setdefault a plain read, which a frozen dict allows. Only the
  // missing key on the next call needs an insert and is refused.
  EXPECT_EQ(CallMethod(d, "setdefault", {MakeString("a")}), "1");
  EXPECT_EQ(CallMethod(d, "setdefault", {MakeString("b")}), "error: setdefault: cannot insert into frozen hash table");
  EXPECT_EQ(CallMethod(d, "pop", {MakeString("a")}), "error: pop: cannot delete from frozen hash table");
  EXPECT_EQ(CallMethod(d, "get", {MakeString("a")}), "1");
  Value l = NewList({Value::SmallInt(1)});
  l.Freeze();
  EXPECT_EQ(CallMethod(l, "clear"), "error: clear: cannot clear frozen list");
  EXPECT_EQ(CallMethod(l, "append", {Value::None()}), "error: append: cannot append to frozen list");
  // The index is checked before the frozen state, so 3 on a one-element list reports the range.
  // The next call uses the default index, which is in range, and so reaches the frozen check.
  EXPECT_EQ(CallMethod(l, "pop", {Value::SmallInt(3)}), "error: pop: list index 3 out of range [-1:0]");
  EXPECT_EQ(CallMethod(l, "pop"), "error: pop: cannot pop from frozen list");
  EXPECT_EQ(CallMethod(l, "index", {Value::SmallInt(1)}), "0");
  Value s = NewSet();
  ASSERT_FALSE(AsSet(s)->Insert(Value::SmallInt(1)));
  s.Freeze();
  EXPECT_EQ(CallMethod(s, "union", {l}), "set([1])");
}

TEST(DictMethodsTest, DuringIteration) {
  const char* src =
      "d = {'a': 1}\n"
      "def use():\n"
      "  for k in d:\n"
      "    d.clear()\n"
      "use()\n";
  EXPECT_EQ(Exec(src), "error: cannot clear hash table during iteration");
  // The first setdefault passes because 'a' exists and nothing is inserted; the error comes from
  // 'b'.
  EXPECT_EQ(Exec("d = {'a': 1}\nfor k in d:\n  d.setdefault('a')\n  d.setdefault('b')\n"),
            "error: setdefault: cannot insert into hash table during iteration");
  EXPECT_EQ(Exec("d = {'a': 1}\nfor k in d:\n  d.pop('a')\n"),
            "error: pop: cannot delete from hash table during iteration");
}

TEST(DictMethodsTest, Update) {
  // Positional pairs go in before keywords, so a=2 replaces the 1 from the list. A string is not
  // iterable and cannot serve as a pair, and an elems view is refused because its length is
  // unknown. Naming the same keyword twice in one call is an error, unlike a keyword that
  // overrides a positional entry.
  const Case cases[] = {
      {"dict([('a', 1)], a=2)", R"({"a": 2})"},
      {"dict([['a', 1], ('b', 2)])", R"({"a": 1, "b": 2})"},
      {"dict([('a', 1, 2)])", "error: dict: dictionary update sequence element #0 has length 3, want 2"},
      {"dict([1])", "error: dict: dictionary update sequence element #0 is not iterable (int)"},
      {"dict(['ab'])", "error: dict: dictionary update sequence element #0 is not iterable (string)"},
      {"dict(['ab'.elems()])", "error: dict: dictionary update sequence element #0 has unknown length (elems)"},
      {"dict([([], 1)])", "error: dict: unhashable type: list"},
      {"dict(**{'a': 1})", R"({"a": 1})"},
      {"dict(a=1, **{'a': 2})", R"(error: dict: duplicate keyword arg: "a")"},
      {"dict({'a': 0}, a=1)", R"({"a": 1})"},
  };
  CheckCases(cases);
  EXPECT_EQ(Exec("d = {'x': 0}\nd.update([('a', 1)], a=2, b=3)\nprint(d)\n"), "{\"x\": 0, \"a\": 2, \"b\": 3}\n");
  EXPECT_EQ(Exec("d = {}\nd.update(1, 2)\n"), "error: update: got 2 arguments, want at most 1");
  EXPECT_EQ(Exec("d = {}\nd.update([('a', 1), 2])\n"),
            "error: update: dictionary update sequence element #1 is not iterable (int)");
  // The entries inserted before the failure stay.
  Value d = NewDict();
  Value pairs = NewList({MakePair(MakeString("a"), Value::SmallInt(1)), Value::SmallInt(2)});
  EXPECT_EQ(CallMethod(d, "update", {pairs}),
            "error: update: dictionary update sequence element #1 is not iterable (int)");
  EXPECT_EQ(d.String(), "{\"a\": 1}");
}

TEST(ListMethodsTest, Methods) {
  const char* prelude = "l = [1, 2, 3, 2]\n";
  // An insert position is clamped to the list, so -10 means the front and 10 the end, whereas pop
  // rejects an index outside its range. Extending a list with itself appends the four original
  // elements once and stops at eight. The value 1 << 31 is one more than a 32-bit int holds, so it
  // fails as an argument before any range check.
  const Case cases[] = {
      {"(l.append(4), l)", "(None, [1, 2, 3, 2, 4])"},
      {"(l.clear(), l)", "(None, [])"},
      {"(l.extend((5, 6)), l)", "(None, [1, 2, 3, 2, 5, 6])"},
      {"(l.extend(l), l)", "(None, [1, 2, 3, 2, 1, 2, 3, 2])"},
      {"l.extend(1)", "error: extend: for parameter 1: got int, want iterable"},
      {"l.index(2)", "1"},
      {"l.index(2, 2)", "3"},
      {"l.index(2, -1)", "3"},
      {"l.index(5)", "error: index: value not in list"},
      {"l.index(2, 'x')", "error: index: invalid start index: got string, want int"},
      {"(l.insert(-10, 0), l)", "(None, [0, 1, 2, 3, 2])"},
      {"(l.insert(10, 0), l)", "(None, [1, 2, 3, 2, 0])"},
      {"(l.insert(-1, 0), l)", "(None, [1, 2, 3, 0, 2])"},
      {"(l.insert(1, 9), l)", "(None, [1, 9, 2, 3, 2])"},
      {"(l.pop(), l)", "(2, [1, 2, 3])"},
      {"(l.pop(0), l)", "(1, [2, 3, 2])"},
      {"l.pop(-1)", "2"},
      {"l.pop(5)", "error: pop: list index 5 out of range [-4:3]"},
      {"l.pop(-5)", "error: pop: list index -5 out of range [-4:3]"},
      {"[].pop()", "error: pop: index -1 out of range: empty list"},
      {"l.pop(1 << 31)", "error: pop: for parameter 1: 2147483648 out of range"},
      {"(l.remove(2), l)", "(None, [1, 3, 2])"},
      {"l.remove(7)", "error: remove: element not found"},
      {"l.append()", "error: append: got 0 arguments, want 1"},
      {"l.insert(1)", "error: insert: got 1 arguments, want 2"},
  };
  CheckCases(cases, prelude);
  EXPECT_EQ(Exec("l = [1]\nfor x in l:\n  l.append(2)\n"), "error: append: cannot append to list during iteration");
  EXPECT_EQ(Exec("l = [1]\nfor x in l:\n  l.pop()\n"), "error: pop: cannot pop from list during iteration");
  EXPECT_EQ(Exec("l = [1]\nfor x in l:\n  l.clear()\n"), "error: clear: cannot clear list during iteration");
  // The ban on changes ends with the loop, even one that ran no steps, so the append afterwards
  // succeeds.
  EXPECT_EQ(Exec("l = []\nfor x in l:\n  pass\nl.append(1)\nprint(l)\n"), "[1]\n");
}

TEST(SetMethodsTest, Union) {
  // The result keeps the receiver's order and then adds the new elements, so 2 appears once, in
  // its first place.
  const Case cases[] = {
      {"dir(set())", R"(["union"])"},
      {"set([1, 2]).union([2, 3])", "set([1, 2, 3])"},
      {"set([1, 2]).union([])", "set([1, 2])"},
      {"set([1]).union()", "error: union: got 0 arguments, want 1"},
      {"set([1]).union([[1]])", "error: union: unhashable type: list"},
      {"set([1]).union(1)", "error: union: for parameter 1: got int, want iterable"},
      {"set([]).union", "<built-in method union of set value>"},
  };
  CheckCases(cases);
}

}  // namespace
}  // namespace starlark

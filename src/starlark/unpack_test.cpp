/*
 * Checks the argument unpackers through the exact text of the errors they return, with "ok"
 * standing for success. Cases build argument vectors by hand, point destinations at locals, then
 * compare the message and sometimes what the destinations hold. Destinations are reused by
 * successive calls within a test, so a value stored by an earlier call can still be there later.
 */
#include "starlark/unpack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "starlark/int.h"

namespace starlark {
namespace {

Kwarg KW(std::string_view name, Value v) { return Kwarg{MakeString(name), std::move(v)}; }

std::string Msg(const base::Error& err) { return err ? err.Message() : "ok"; }

TEST(UnpackArgsTest, Keywords) {
  Value x, base;
  // "bas" is a prefix of "base" and must still be rejected: names match whole. The required x is
  // missing too, but the unexpected keyword is what gets reported.
  std::vector<Kwarg> kw = {KW("bas", Value::SmallInt(1))};
  EXPECT_EQ(Msg(UnpackArgs("int", {}, kw, {{"x", &x}, {"base?", &base}})), R"(int: unexpected keyword argument "bas")");
  // The "?" belongs to the declaration, not to the name, so a caller who spells it out names an
  // unknown parameter.
  kw = {KW("base?", Value::SmallInt(1))};
  EXPECT_EQ(Msg(UnpackArgs("int", {}, kw, {{"x", &x}, {"base?", &base}})),
            R"(int: unexpected keyword argument "base?")");

  Value it, key;
  bool reverse = false;
  std::vector<Value> pos = {NewList()};
  kw = {KW("iterable", NewList())};
  EXPECT_EQ(Msg(UnpackArgs("sorted", pos, kw, {{"iterable", &it}, {"key?", &key}, {"reverse?", &reverse}})),
            R"(sorted: got multiple values for keyword argument "iterable")");
  // The keywords come in the opposite order to the parameters, so this passes only if they are
  // matched by name.
  kw = {KW("reverse", Value::True()), KW("key", MakeString("k"))};
  EXPECT_EQ(Msg(UnpackArgs("sorted", pos, kw, {{"iterable", &it}, {"key?", &key}, {"reverse?", &reverse}})), "ok");
  EXPECT_TRUE(reverse);
  EXPECT_EQ(key.String(), R"("k")");
}

TEST(UnpackArgsTest, CountsAndMissing) {
  Value a, b, c;
  std::vector<Value> three = {Value::SmallInt(1), Value::SmallInt(2), Value::SmallInt(3)};
  EXPECT_EQ(Msg(UnpackArgs("f", three, {}, {{"a", &a}, {"b", &b}})), "f: got 3 arguments, want at most 2");
  EXPECT_EQ(Msg(UnpackArgs("f", {}, {}, {{"a", &a}, {"b?", &b}})), "f: missing argument for a");
  // None is a present value, so a counts as given and the error moves on to b.
  std::vector<Kwarg> kw = {KW("a", Value::None())};
  EXPECT_EQ(Msg(UnpackArgs("f", {}, kw, {{"a", &a}, {"b", &b}})), "f: missing argument for b");
  // A parameter after an optional one is never reported missing.
  EXPECT_EQ(Msg(UnpackArgs("f", {}, {}, {{"a?", &a}, {"b", &b}})), "ok");
}

TEST(UnpackArgsTest, ConversionFailures) {
  std::string_view s;
  // The preset 7 shows below that a failed conversion leaves the slot alone.
  int32_t i = 7;
  std::vector<Value> args = {Value::SmallInt(1)};
  EXPECT_EQ(Msg(UnpackArgs("f", args, {}, {{"s", &s}})), "f: for parameter s: got int, want string");
  std::vector<Kwarg> kw = {KW("i", MakeString("x"))};
  // A keyword failure quotes the parameter name, without its "?", while the positional failure
  // above prints it bare.
  EXPECT_EQ(Msg(UnpackArgs("f", {}, kw, {{"i?", &i}})), R"(f: for parameter "i": got string, want int)");
  EXPECT_EQ(i, 7);
}

TEST(UnpackPositionalArgsTest, Counts) {
  Value a, b, c;
  std::vector<Value> none;
  std::vector<Value> one = {Value::SmallInt(1)};
  std::vector<Value> three = {Value::SmallInt(1), Value::SmallInt(2), Value::SmallInt(3)};
  // The wording depends on the bounds: "want 1" when min equals the number of destinations,
  // otherwise "at most" or "at least".
  EXPECT_EQ(Msg(UnpackPositionalArgs("f", none, {}, 1, {&a})), "f: got 0 arguments, want 1");
  EXPECT_EQ(Msg(UnpackPositionalArgs("f", three, {}, 0, {&a, &b})), "f: got 3 arguments, want at most 2");
  EXPECT_EQ(Msg(UnpackPositionalArgs("f", one, {}, 2, {&a, &b, &c})), "f: got 1 arguments, want at least 2");
  std::vector<Kwarg> kw = {KW("a", Value::None())};
  EXPECT_EQ(Msg(UnpackPositionalArgs("f", one, kw, 0, {&a})), "f: unexpected keyword arguments");
}

TEST(UnpackPositionalArgsTest, Destinations) {
  int32_t i = 0, j = 0;
  // The first value is exactly INT32_MIN and fits; the second is INT32_MAX + 1 and does not.
  // Positions in messages count from 1, hence "parameter 2".
  std::vector<Value> args = {Int::FromInt64(-2147483648LL).value(), Int::FromInt64(2147483648LL).value()};
  EXPECT_EQ(Msg(UnpackPositionalArgs("f", args, {}, 0, {&i, &j})), "f: for parameter 2: 2147483648 out of range");
  EXPECT_EQ(i, INT32_MIN);  // written before the failure
  EXPECT_EQ(j, 0);

  bool flag = false;
  List* list = nullptr;
  Dict* dict = nullptr;
  Value it, fn, set;
  struct Row {
    ArgDest dest;
    Value arg;
    const char* want;
  };
  Row rows[] = {
      {&flag, Value::SmallInt(1), "f: for parameter 1: got int, want bool"},
      {&list, Tuple::Empty(), "f: for parameter 1: got tuple, want list"},
      {&dict, NewList(), "f: for parameter 1: got list, want dict"},
      {ArgDest::Iterable(&it), MakeString("ab"), "f: for parameter 1: got string, want iterable"},
      {ArgDest::Callable(&fn), Value::None(), "f: for parameter 1: got NoneType, want callable"},
      {ArgDest::OfKind(&set, Kind::kSet, "set"), NewList(), "f: for parameter 1: got list, want set"},
      {ArgDest::OfKind(&set, Kind::kSet, "set"), NewSet(), "ok"},
      {&list, NewList(), "ok"},
  };
  for (const Row& r : rows) {
    std::vector<Value> a = {r.arg};
    EXPECT_EQ(Msg(UnpackPositionalArgs("f", a, {}, 1, {r.dest})), r.want);
  }
  // The pointer is still valid because the last row keeps its own reference to the list after the
  // loop's copy is gone.
  EXPECT_NE(list, nullptr);
}

// With 70 parameters, one 64-bit word has too few bits to record which are filled. p0 to p67 are
// required; p68 and p69 are optional.
TEST(UnpackArgsTest, ManyParameters) {
  std::vector<Value> slots(70);
  std::vector<std::string> names;
  for (int i = 0; i < 70; i++) names.push_back("p" + std::to_string(i) + (i >= 68 ? "?" : ""));
  std::vector<ArgParam> params;
  // ArgParam keeps only a view of the name, so names must be complete first: growing that vector
  // would move the strings and leave the views dangling.
  for (int i = 0; i < 70; i++) params.push_back({names[size_t(i)], &slots[size_t(i)]});
  // These fill p0 to p65, so p66 and p67 must come from keywords. The third keyword, p0, collides
  // with a positional argument.
  std::vector<Value> args(66, Value::SmallInt(1));
  std::vector<Kwarg> kw = {KW("p66", Value::None()), KW("p67", Value::None()), KW("p0", Value::None())};
  auto run = [&](std::span<const Kwarg> k) { return UnpackArgsList("f", args, k, params); };
  EXPECT_EQ(Msg(run(std::span<const Kwarg>(kw.data(), 2))), "ok");
  EXPECT_EQ(Msg(run(kw)), R"(f: got multiple values for keyword argument "p0")");
  EXPECT_EQ(Msg(run({})), "f: missing argument for p66");
}

}  // namespace
}  // namespace starlark

/*
 * Pins down how values cross between host and Starlark form, and what the argument and error
 * helpers report. Most cases build a host value, pass it through FromHost or ToHost and compare
 * printed text or host equality. Expected failures come in two forms that the tests keep apart: an
 * error inside the Result, and a thrown Panic. Exact messages are compared because template users
 * see them.
 */
#include "qiz/modules/args.h"

#include <gtest/gtest.h>

#include "starlark/containers.h"
#include "starlark/eval.h"
#include "starlark/int.h"
#include "starlark/thread.h"
#include "yaml/ordered_map.h"

namespace qiz::modules {
namespace {

// Builds an ordered host map in the order given, without looking for repeated keys.
yaml::PlainValue Map(std::vector<std::pair<yaml::PlainValue, yaml::PlainValue>> items) {
  auto m = yaml::orderedmap::NewMap();
  for (auto& [k, v] : items) m->items.push_back({k, v});
  return m;
}

TEST(HostTest, RoundTrips) {
  yaml::PlainValue list = yaml::PlainValue::NewList({yaml::PlainValue::Int64(1), 2.5, "x", true, nullptr});
  // The keys run b, then a, so a conversion that sorted them would change the printed text below.
  yaml::PlainValue m = Map({{"b", list}, {"a", Map({})}});
  Value d = FromHost(m);
  EXPECT_EQ(d.String(), R"({"b": [1, 2.5, "x", True, None], "a": {}})");
  base::Result<yaml::PlainValue> back = ToHost(d);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, m);

  // The same map as a struct: fields are reached by attribute or by text index, and printing hides
  // them.
  Value s = FromHost(m, true);
  EXPECT_EQ(s.String(), "struct(...)");
  EXPECT_EQ(s.Type(), "struct");
  EXPECT_TRUE(s.Truth());
  // An empty struct is false, as the filled one above is true.
  EXPECT_FALSE(FromHost(Map({}), true).Truth());
  EXPECT_EQ(starlark::GetAttr(s, "b")->String(), R"([1, 2.5, "x", True, None])");
  EXPECT_EQ(starlark::GetAttr(s, "c").error().Message(), "struct has no .c field or method");
  EXPECT_EQ(starlark::GetIndex(s, starlark::MakeString("b"))->String(), R"([1, 2.5, "x", True, None])");
  EXPECT_EQ(starlark::GetIndex(s, Value::SmallInt(1)).error().Message(), "expected a string, but was int");
  EXPECT_EQ(s.Hash().error().Message(), "unhashable type: struct");
  // A struct converts back to the same ordered map that the dict gave.
  EXPECT_EQ(*ToHost(s), m);
}

TEST(HostTest, LargeStructs) {
  StructData fields;
  for (int i = 0; i < 40; ++i) fields.emplace_back("f" + std::to_string(i), Value::SmallInt(i));
  fields.emplace_back("f3", Value::SmallInt(-1));  // a repeated name: the first one counts
  Value s = core::NewStarlarkStruct(std::move(fields));
  // Index 3 is the telling one: f3 was added with 3 and again with -1, and the lookup must give 3.
  for (int i : {0, 17, 39, 3}) EXPECT_EQ(starlark::GetAttr(s, "f" + std::to_string(i))->String(), std::to_string(i));
  EXPECT_EQ(starlark::GetAttr(s, "g").error().Message(), "struct has no .g field or method");
  // Len counts the repeated name too: 40 fields from the loop plus one.
  EXPECT_EQ(s.object()->Len(), 41);
}

TEST(HostTest, Integers) {
  // 2^63 is one more than the largest int64, so it has to come back as an unsigned host integer.
  Value two63 = starlark::Int::FromInt64(1).Lsh(63).value();
  EXPECT_EQ(*ToHost(two63), yaml::PlainValue::Uint64(uint64_t(1) << 63));
  EXPECT_EQ(*ToHost(Value::SmallInt(-3)), yaml::PlainValue::Int64(-3));
  // 2^64 is one more than the largest uint64; with no host integer to hold it, the conversion
  // throws instead of returning an error.
  EXPECT_THROW((void)ToHost(starlark::Int::FromInt64(1).Lsh(64).value()), Panic);
  EXPECT_EQ(FromHost(yaml::PlainValue(7)).String(), "7");
  EXPECT_EQ(FromHost(yaml::PlainValue::Uint64(uint64_t(1) << 63)).String(), "9223372036854775808");
}

TEST(HostTest, ContainersAndRefusals) {
  // The items go in as z, a, and the host list must keep that order rather than sort it.
  Value set = starlark::NewSet();
  (void)starlark::AsSet(set)->Insert(starlark::MakeString("z"));
  (void)starlark::AsSet(set)->Insert(starlark::MakeString("a"));
  EXPECT_EQ(*ToHost(set), yaml::PlainValue::NewList({"z", "a"}));
  // A tuple has no host type of its own and becomes a list, with None as null.
  EXPECT_EQ(*ToHost(starlark::Tuple::Make(std::vector<Value>{Value::None()})), yaml::PlainValue::NewList({nullptr}));

  // A list that holds itself fails instead of recursing without end.
  Value self = starlark::NewList();
  (void)starlark::AsList(self)->Append(self);
  EXPECT_FALSE(ToHost(self).ok());

  // Keys that cannot be hashed fail rather than vanish.
  EXPECT_THROW(FromHost(Map({{yaml::PlainValue::NewList({}), 1}})), Panic);
  // Struct fields need text names, so the integer key 1 is refused here.
  EXPECT_THROW(FromHost(Map({{1, 1}}), true), Panic);
  EXPECT_THROW(ToHost(starlark::MakeRange(0, 1, 1)), Panic);
}

// An absent keyword reads as false or 0 without an error, so callers cannot tell it from one
// passed with that value. A keyword that is present with the wrong type is an error.
TEST(HostTest, KeywordHelpers) {
  std::vector<starlark::Kwarg> kw = {{starlark::MakeString("a"), Value::True()},
                                     {starlark::MakeString("n"), Value::SmallInt(5)}};
  EXPECT_TRUE(*BoolArg(kw, "a"));
  EXPECT_FALSE(*BoolArg(kw, "missing"));
  EXPECT_EQ(BoolArg(kw, "n").error().Message(), "expected starlark.Bool, but was starlark.Int");
  EXPECT_EQ(*Int64Arg(kw, "n"), 5);
  EXPECT_EQ(*Int64Arg(kw, "missing"), 0);
  EXPECT_EQ(Int64Arg(kw, "a").error().Message(), "expected starlark.Int");
  // 2^70 is an integer but does not fit int64, which gives a different message from a wrong type.
  std::vector<starlark::Kwarg> big = {{starlark::MakeString("n"), starlark::Int::FromInt64(1).Lsh(70).value()}};
  EXPECT_EQ(Int64Arg(big, "n").error().Message(), "expected int64 value");
  EXPECT_FALSE(CheckArgNames(kw, {"a", "n"}));
  EXPECT_EQ(CheckArgNames(kw, {"a"}).Message(), "invalid argument name: n");
}

// Covers the three ways a body can end under ErrWrapper: a value passes through, an error gains
// the built-in's name as prefix, and a thrown Panic becomes an error too.
TEST(HostTest, ErrWrapper) {
  Thread thread;
  Value ok = NewModuleBuiltin("m.ok", [](Thread&, const starlark::Builtin&, Args, Kwargs) -> base::Result<Value> {
    return Value::SmallInt(1);
  });
  Value fails = NewModuleBuiltin("m.fails", [](Thread&, const starlark::Builtin&, Args, Kwargs) -> base::Result<Value> {
    return base::Error("boom");
  });
  Value panics = NewModuleBuiltin("m.panics", [](Thread&, const starlark::Builtin&, Args, Kwargs) -> base::Result<Value> {
    throw Panic(std::string("broken"));
  });
  EXPECT_EQ(starlark::Call(thread, ok, {}, {})->String(), "1");
  EXPECT_EQ(starlark::Call(thread, fails, {}, {}).error().Message(), "m.fails: boom");
  std::string msg = starlark::Call(thread, panics, {}, {}).error().Message();
  // The backtrace differs between builds, so only the two ends of the message are compared.
  EXPECT_TRUE(msg.starts_with("(p) broken (backtrace: ")) << msg;
  EXPECT_TRUE(msg.ends_with(")")) << msg;
  EXPECT_EQ(NoopValue().String(), "noop");
  EXPECT_FALSE(NoopValue().Truth());
  EXPECT_EQ(NoopValue().Hash().error().Message(), "unhashable type: noop");
}

}  // namespace
}  // namespace qiz::modules

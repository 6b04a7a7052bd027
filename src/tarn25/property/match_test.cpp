/*
 * Checks Match and PatternMatch on values built in memory, with no server involved. The first test
 * feeds single wanted and retrieved pairs through Match::Property, the second calls the pattern
 * matcher directly, and the third goes from property lists up to whole object contents. The tests
 * share only the Prop helper, so they can run in either order or alone.
 */
#include "tarn25/property/match.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tarn25/types/enums.h"
#include "tarn25/types/types/ArrayOfString.h"
#include "tarn25/types/types/CustomFieldStringValue.h"

namespace tarn25::property {
namespace {

// An empty `val` leaves Val unset, and Property answers false for that before it compares
// anything.
types::DynamicProperty Prop(std::string name, rt::Any val) {
  types::DynamicProperty p;
  p.Name = std::move(name);
  p.Val = std::move(val);
  return p;
}

TEST(MatchTest, Property) {
  types::ArrayOfString tags;
  tags.String = {"blue", "gold"};
  types::CustomFieldStringValue cf;
  cf.Key = 101;
  cf.Value = "gold";
  types::ManagedObjectReference host;
  host.Type = "HostSystem";
  host.Value = "host-12";
  // Each row is one wanted value against one retrieved value. Wanted text is converted to the
  // retrieved kind: "99999999999" against an int32 is clamped to 2147483647, and "abc" parses as
  // 0, so it equals 0. Wanted values that are not text need the identical type, so int64 4 does
  // not match int32 4. A lone "*" skips the pattern matcher and so accepts "a/b", yet it fails on
  // an empty array, which has no element to match.
  struct Case {
    const char* name;
    rt::Any wanted;
    rt::Any value;
    bool want;
  } cases[] = {
      {"name", std::string("web-0?"), std::string("web-01"), true},
      {"name", std::string("web-0?"), std::string("web-1"), false},
      {"name", std::string("web-0?"), std::string("app-01"), false},
      {"name", std::string("*"), std::string("a/b"), true},
      {"name", std::string("web/*"), std::string("web/a"), true},
      {"name", std::string("web/*"), std::string("web/a/b"), false},
      {"name", std::string("web-[0-1]1"), std::string("web-11"), true},
      {"name", std::string("web-[^0-1]1"), std::string("web-11"), false},
      {"name", std::string("web-[0"), std::string("web-0"), false},  // malformed
      {"name", std::string("a\\*"), std::string("a*"), true},
      {"runtime.powerState", std::string("poweredOn"), types::VirtualMachinePowerState("poweredOn"), true},
      {"runtime.powerState", std::string("powered*"), types::VirtualMachinePowerState("poweredOff"), true},
      {"summary.config.numCpu", std::string("4"), int32_t{4}, true},
      {"summary.config.numCpu", std::string("abc"), int32_t{0}, true},
      {"summary.config.numCpu", std::string("99999999999"), int32_t{2147483647}, true},
      {"summary.config.numCpu", std::string("+4"), int32_t{4}, true},
      {"summary.config.numCpu", std::string("+99999999999"), int32_t{2147483647}, true},
      {"summary.config.numCpu", std::string("-99999999999"), int32_t{-2147483647 - 1}, true},
      {"summary.config.numCpu", std::string("+-4"), int32_t{0}, true},
      {"summary.config.memorySizeMB", std::string("+99999999999999999999"), int64_t{INT64_MAX}, true},
      {"summary.config.memorySizeMB", std::string("-99999999999999999999"), int64_t{INT64_MIN}, true},
      {"summary.config.numCpu", int32_t{4}, int32_t{4}, true},
      {"summary.config.numCpu", int64_t{4}, int32_t{4}, false},
      {"config.template", std::string("true"), true, true},
      {"config.template", std::string("nope"), false, true},
      {"tag", std::string("gold"), tags, true},
      {"tag", std::string("red"), tags, false},
      {"tag", std::string("*"), types::ArrayOfString(), false},
      {"customValue", std::string("101:gold"), cf, true},
      {"customValue", std::string("101:g?ld"), cf, true},
      {"runtime.host", std::string("HostSystem:host-*"), host, true},
      {"name", std::string("x"), rt::Any(), false},
  };
  for (const Case& c : cases) {
    // As yields null when the wanted value is not text, as in the rows with integers, so it is
    // tested before being dereferenced.
    SCOPED_TRACE(c.name + std::string(" ") + (c.wanted.As<std::string>() ? *c.wanted.As<std::string>() : ""));
    Match m{{c.name, c.wanted}};
    EXPECT_EQ(m.Property(Prop(c.name, c.value)), c.want);
  }
  Match m{{"name", std::string("*")}};
  // "*" accepts any string, so only the failed key lookup can make this false.
  EXPECT_FALSE(m.Property(Prop("other", std::string("x"))));  // not a key
}

// Stars take any run without "/"; many stars against a long text that
// almost matches answer at once (trying every split took exponential time).
TEST(MatchTest, PatternStars) {
  struct Case {
    std::string pattern, text;
    bool want;
  } cases[] = {
      {"*/b", "a/b", true},
      {"*/*", "a/b", true},
      {"a*b*c", "axxbyyc", true},
      {"a*b*c", "axxbyy", false},
      {"*x", "a/x", false},
      {"web-*-np-*", "web-1-np-x", true},
      {"web-*-np-*", "web-1-np-x/y", false},
      {"*\\**", "a*b", true},
      {"*[0-9]?", "ab7c", true},
      {"**", "", true},
      {"*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(60, 'a'), false},
      {"*a*a*a*a*a*a*a*a*a*a*a*a*b", std::string(60, 'a') + "b", true},
  };
  auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) EXPECT_EQ(PatternMatch(c.pattern, c.text), c.want) << c.pattern << " " << c.text;
  // The limit covers the whole loop, and a steady clock keeps system time changes out of the
  // measurement.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(MatchTest, ListsAndContents) {
  Match m{{"name", std::string("web-*")}, {"runtime.powerState", std::string("poweredOn")}};
  rt::List<types::DynamicProperty> both{Prop("name", std::string("web-1")),
                                        Prop("runtime.powerState", types::VirtualMachinePowerState("poweredOn"))};
  rt::List<types::DynamicProperty> one{Prop("name", std::string("web-1"))};
  EXPECT_TRUE(m.List(both));
  EXPECT_FALSE(m.List(one));  // fewer properties than keys
  EXPECT_TRUE(m.AnyList(one));

  rt::List<types::ObjectContent> contents;
  for (int i = 0; i < 3; ++i) {
    types::ObjectContent oc;
    oc.Obj.Type = "VirtualMachine";
    oc.Obj.Value = "vm-" + std::to_string(i);
    // Only vm-1 lacks the power state, so it separates List from AnyList below.
    oc.PropSet = i == 1 ? one : both;
    contents.push_back(oc);
  }
  auto all = m.ObjectContent(contents);
  // Stops the test on a wrong size, since the next lines index the vector.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].Value, "vm-0");
  EXPECT_EQ(all[1].Value, "vm-2");
  // vm-1 counts here because its name alone matches.
  EXPECT_EQ(m.AnyObjectContent(contents).size(), 3u);
  // Keys come out in the map's sorted order, not the order given to the constructor.
  EXPECT_EQ(m.Keys(), (std::vector<std::string>{"name", "runtime.powerState"}));
}

}  // namespace
}  // namespace tarn25::property

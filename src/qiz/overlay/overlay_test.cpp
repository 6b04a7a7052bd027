#include "qiz/overlay/overlay.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>

#include "base/testing/timing.h"
#include "qiz/template/annotations.h"
#include "starlark/containers.h"
#include "starlark/value.h"

namespace qiz::overlay {
namespace {

namespace meta = yaml::meta;
using yaml::PlainValue;

std::shared_ptr<meta::MapItem> MapItem(PlainValue key, PlainValue value) {
  auto item = std::make_shared<meta::MapItem>();
  item->key = std::move(key);
  item->value = std::move(value);
  return item;
}

// A map of n keys k<i> with the values sign * i.
std::shared_ptr<meta::Map> Keys(int n, int sign) {
  auto m = std::make_shared<meta::Map>();
  for (int i = 0; i < n; i++) m->items.push_back(MapItem(PlainValue("k" + std::to_string(i)), PlainValue::Int64(sign * i)));
  return m;
}

// An array of n maps {name: n<i>, v: sign * i}; with `by`, each item is
// matched by it.
std::shared_ptr<meta::Array> Items(int n, int sign, const starlark::Value& by) {
  auto a = std::make_shared<meta::Array>();
  for (int i = 0; i < n; i++) {
    auto item = std::make_shared<meta::ArrayItem>();
    auto m = std::make_shared<meta::Map>();
    m->items = {MapItem(PlainValue("name"), PlainValue("n" + std::to_string(i))),
                MapItem(PlainValue("v"), PlainValue::Int64(sign * i))};
    item->value = PlainValue(m);
    if (by.IsPresent()) {
      auto anns = std::make_shared<template_::NodeAnnotations>();
      anns->Set("overlay/match", {starlark::Tuple::Empty(), {starlark::MakePair(starlark::MakeString("by"), by)}, nullptr});
      item->SetAnnotations(PlainValue(std::shared_ptr<yaml::HostValue>(anns)));
    }
    a->items.push_back(item);
  }
  return a;
}

// Overlays whose work grows with a count N: applying 4N takes about four
// times as long as N, where matching every overlay item against every left
// item would take sixteen. The result is checked at both sizes.
TEST(Overlay, MatchingGrowsLinearly) {
  starlark::Heap heap;
  starlark::HeapScope scope(heap);
  starlark::Thread thread;
  struct Case {
    const char* name;
    int n;
    std::function<std::pair<PlainValue, PlainValue>(int)> sides;  // left, overlay
    std::function<bool(const PlainValue&, int)> merged;
  };
  const Case cases[] = {
      {"a map's keys", 4000, [](int n) { return std::make_pair(PlainValue(Keys(n, 1)), PlainValue(Keys(n, -1))); },
       [](const PlainValue& r, int n) {
         auto m = meta::As<meta::Map>(r);
         if (!m || m->items.size() != size_t(n)) return false;
         for (int i = 0; i < n; i++) {
           if (m->items[size_t(i)]->value.AsInt64() != -i) return false;
         }
         return true;
       }},
      {"a list's items by map key", 1500,
       [](int n) {
         return std::make_pair(PlainValue(Items(n, 1, {})), PlainValue(Items(n, -1, MapKeyMatcher("name"))));
       },
       [](const PlainValue& r, int n) {
         auto a = meta::As<meta::Array>(r);
         if (!a || a->items.size() != size_t(n)) return false;
         for (int i = 0; i < n; i++) {
           auto m = meta::As<meta::Map>(a->items[size_t(i)]->value);
           if (!m || m->items[1]->value.AsInt64() != -i) return false;
         }
         return true;
       }},
  };
  for (const Case& c : cases) {
    // Each run overlays fresh sides: an overlay changes its left side.
    auto best = [&](int n) {
      return base::testing::BestSeconds(3, [&] {
        auto [left, right] = c.sides(n);
        auto r = Op{left, right, &thread, false}.Apply();
        ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Message();
        EXPECT_TRUE(c.merged(*r, n)) << c.name << " at " << n;
      });
    };
    double t1 = best(c.n), t4 = best(4 * c.n);
    std::cout << c.name << ": N=" << c.n << " " << t1 << " s, 4N " << t4 << " s\n";
    EXPECT_LT(t4 / t1, 8.0) << c.name << ": N=" << c.n << " " << t1 << " s, 4N " << t4 << " s";
  }
}

}  // namespace
}  // namespace qiz::overlay

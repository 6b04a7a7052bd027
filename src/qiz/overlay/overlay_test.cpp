#include "qiz/overlay/overlay.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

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

void Annotate(meta::Node& n, const char* name, std::vector<starlark::Value> kwargs = {}) {
  auto anns = template_::AnnotationsFromSlot(n.GetAnnotations());
  anns->Set(name, {starlark::Tuple::Empty(), std::move(kwargs), nullptr});
  n.SetAnnotations(PlainValue(std::shared_ptr<yaml::HostValue>(anns)));
}

PlainValue TextKey(int i) { return PlainValue("k" + std::to_string(i)); }
PlainValue IntKey(int i) { return PlainValue::Int(i); }

// A map of n items key(i): sign * i, of every step-th i from 0.
std::shared_ptr<meta::Map> Keys(int n, int sign, PlainValue (*key)(int) = TextKey, int step = 1) {
  auto m = std::make_shared<meta::Map>();
  for (int i = 0; i < n; i += step) m->items.push_back(MapItem(key(i), PlainValue::Int64(sign * i)));
  return m;
}

// An array of n maps {name: n<i>, v: sign * i}, of every step-th i from 0;
// with `by`, each item is matched by it.
std::shared_ptr<meta::Array> Items(int n, int sign, const starlark::Value& by, int step = 1) {
  auto a = std::make_shared<meta::Array>();
  for (int i = 0; i < n; i += step) {
    auto item = std::make_shared<meta::ArrayItem>();
    auto m = std::make_shared<meta::Map>();
    m->items = {MapItem(PlainValue("name"), PlainValue("n" + std::to_string(i))),
                MapItem(PlainValue("v"), PlainValue::Int64(sign * i))};
    item->value = PlainValue(m);
    if (by.IsPresent()) Annotate(*item, "overlay/match", {starlark::MakePair(starlark::MakeString("by"), by)});
    a->items.push_back(item);
  }
  return a;
}

// Annotates every item of a collection to be removed.
template <class Coll>
PlainValue Removing(std::shared_ptr<Coll> c) {
  for (const auto& item : c->items) Annotate(*item, "overlay/remove");
  return PlainValue(c);
}

// Whether a map holds the items key(i): sign * i for i = first, first +
// step, ... below n, in order.
bool HasKeys(const PlainValue& r, int n, int sign, PlainValue (*key)(int), int first = 0, int step = 1) {
  auto m = meta::As<meta::Map>(r);
  if (!m || m->items.size() != size_t((n - first + step - 1) / step)) return false;
  for (size_t k = 0; k < m->items.size(); k++) {
    int i = first + int(k) * step;
    if (!(m->items[k]->key == key(i)) || m->items[k]->value.AsInt64() != sign * i) return false;
  }
  return true;
}

// Whether an array holds the Items with the values sign * i for i = first,
// first + step, ... below n, in order.
bool HasItems(const PlainValue& r, int n, int sign, int first = 0, int step = 1) {
  auto a = meta::As<meta::Array>(r);
  if (!a || a->items.size() != size_t((n - first + step - 1) / step)) return false;
  for (size_t k = 0; k < a->items.size(); k++) {
    int i = first + int(k) * step;
    auto m = meta::As<meta::Map>(a->items[k]->value);
    if (!m || !(m->items[0]->value == PlainValue("n" + std::to_string(i))) || m->items[1]->value.AsInt64() != sign * i) {
      return false;
    }
  }
  return true;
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
       [](const PlainValue& r, int n) { return HasKeys(r, n, -1, TextKey); }},
      {"a map's int keys", 4000,
       [](int n) { return std::make_pair(PlainValue(Keys(n, 1, IntKey)), PlainValue(Keys(n, -1, IntKey))); },
       [](const PlainValue& r, int n) { return HasKeys(r, n, -1, IntKey); }},
      {"a list's items by map key", 1500,
       [](int n) {
         return std::make_pair(PlainValue(Items(n, 1, {})), PlainValue(Items(n, -1, MapKeyMatcher("name"))));
       },
       [](const PlainValue& r, int n) { return HasItems(r, n, -1); }},
      {"removing every second key of a map", 4000,
       [](int n) { return std::make_pair(PlainValue(Keys(n, 1)), Removing(Keys(n, 1, TextKey, 2))); },
       [](const PlainValue& r, int n) { return HasKeys(r, n, 1, TextKey, 1, 2); }},
      {"removing every second item of a list by map key", 2000,
       [](int n) {
         return std::make_pair(PlainValue(Items(n, 1, {})), Removing(Items(n, 1, MapKeyMatcher("name"), 2)));
       },
       [](const PlainValue& r, int n) { return HasItems(r, n, 1, 1, 2); }},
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

/*
 * Keeps key/value pairs in a vector, so the order of insertion is simply the order of the vector,
 * and converts whole value trees between that form and the unordered maps. Lookup, replacement and
 * removal scan from the front and stop at the first equal key. Conversion passes its stored value
 * to one of two recursive helpers. These build new maps but rewrite list elements in place, so a
 * list reachable from the input changes too. A map of a kind the chosen direction does not expect
 * ends in Misuse.
 */
#include "yaml/ordered_map.h"

#include <algorithm>

namespace yaml::orderedmap {

std::shared_ptr<Map> NewMap() { return std::make_shared<Map>(); }

void Map::Set(const PlainValue& key, PlainValue value) {
  for (auto& it : items) {
    if (it.key == key) {
      it.value = std::move(value);
      return;
    }
  }
  items.push_back({key, std::move(value)});
}

// The pointer aims into items, so a later append or removal can leave it dangling. Get copies the
// value instead.
const PlainValue* Map::Find(const PlainValue& key) const {
  for (const auto& it : items)
    if (it.key == key) return &it.value;
  return nullptr;
}

std::pair<PlainValue, bool> Map::Get(const PlainValue& key) const {
  if (const PlainValue* v = Find(key)) return {*v, true};
  return {PlainValue(), false};
}

bool Map::Delete(const PlainValue& key) {
  for (auto i = items.begin(); i != items.end(); ++i) {
    if (i->key == key) {
      items.erase(i);
      return true;
    }
  }
  return false;
}

List Map::Keys() const {
  List keys;
  keys.reserve(items.size());
  for (const auto& it : items) keys.push_back(it.key);
  return keys;
}

void Map::Iterate(const std::function<void(const PlainValue&, const PlainValue&)>& fn) const {
  // The count is taken once, so pairs appended by fn are not visited. The second test, against the
  // current size, ends the walk early when fn removes pairs.
  size_t n = items.size();
  for (size_t i = 0; i < n && i < items.size(); i++) {
    MapItem it = items[i];  // the callback may change the map
    fn(it.key, it.value);
  }
}

base::Error Map::IterateErr(const std::function<base::Error(const PlainValue&, const PlainValue&)>& fn) const {
  size_t n = items.size();
  for (size_t i = 0; i < n && i < items.size(); i++) {
    MapItem it = items[i];
    if (base::Error err = fn(it.key, it.value)) return err;
  }
  return {};
}

namespace {

PlainValue AsStringMaps(const PlainValue& v) {
  switch (v.kind()) {
    case Kind::kList: {
      List& l = *v.AsList();
      for (auto& e : l) e = AsStringMaps(e);
      return v;
    }
    case Kind::kOrderedMap: {
      auto out = std::make_shared<StringMap>();
      for (const auto& it : v.AsOrderedMap()->items) {
        if (!it.key.IsString()) Misuse("Expected key to be string");
        (*out)[it.key.AsString()] = AsStringMaps(it.value);
      }
      return PlainValue(out);
    }
    case Kind::kStringMap:
    case Kind::kAnyMap:
      Misuse("asUnorderedStringMaps: Expected *orderedmap.Map instead of " + GoTypeName(v));
    default:
      return v;
  }
}

PlainValue FromMaps(const PlainValue& v) {
  switch (v.kind()) {
    case Kind::kList: {
      List& l = *v.AsList();
      for (auto& e : l) e = FromMaps(e);
      return v;
    }
    case Kind::kOrderedMap:
      Misuse("fromUnorderedMaps: Expected map[string]interface{} or map[interface{}]interface{} instead of " +
             GoTypeName(v));
    case Kind::kStringMap: {
      auto out = NewMap();
      out->items.reserve(v.AsStringMap()->size());
      // Sorted and distinct already.
      for (const auto& [k, val] : *v.AsStringMap()) out->items.push_back({PlainValue(k), FromMaps(val)});
      return PlainValue(out);
    }
    case Kind::kAnyMap: {
      // Pairs the text of a key with a pointer to its map entry, so sorting moves no values. Order
      // is by text: "10" comes before "9". Keys with equal texts keep the order in which the map
      // gave them.
      std::vector<std::pair<std::string, const std::pair<PlainValue, PlainValue>*>> keyed;
      for (const auto& kv : *v.AsAnyMap()) keyed.emplace_back(FormatValue(kv.first), &kv);
      std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      auto out = NewMap();
      for (const auto& [text, kv] : keyed) out->Set(kv->first, FromMaps(kv->second));
      return PlainValue(out);
    }
    default:
      return v;
  }
}

}  // namespace

PlainValue Conversion::AsUnorderedStringMaps() const { return AsStringMaps(object_); }
PlainValue Conversion::FromUnorderedMaps() const { return FromMaps(object_); }

}  // namespace yaml::orderedmap

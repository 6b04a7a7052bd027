// An insertion-ordered map of plain values.
//
// Keys are compared by deep equality (PlainValue ==): an Int key never equals
// an Int64 key or the text "1"; a NaN key equals nothing. Lookups are linear.
// The YAML encoder and the JSON writers never write an ordered map directly:
// convert it first (meta conversions for YAML, AsUnorderedStringMaps for JSON).
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "base/error.h"
#include "yaml/value.h"

namespace yaml::orderedmap {

struct MapItem {
  PlainValue key;
  PlainValue value;
};

class Map {
 public:
  Map() = default;

  // Replaces the value of the first equal key in place, else appends.
  void Set(const PlainValue& key, PlainValue value);
  // The value of the first equal key, or nullptr.
  const PlainValue* Find(const PlainValue& key) const;
  // The value and true, or an absent value and false.
  std::pair<PlainValue, bool> Get(const PlainValue& key) const;
  // Removes the first equal key; false when there is none.
  bool Delete(const PlainValue& key);
  List Keys() const;
  // Visits as many items as the map held when the walk began.
  void Iterate(const std::function<void(const PlainValue&, const PlainValue&)>& fn) const;
  base::Error IterateErr(const std::function<base::Error(const PlainValue&, const PlainValue&)>& fn) const;
  size_t Len() const { return items.size(); }

  std::vector<MapItem> items;
};

std::shared_ptr<Map> NewMap();

// Converts between ordered maps and unordered maps with text keys, as JSON
// and TOML readers and writers use. Misuse stops the process (yaml::Misuse, through base::Panic).
class Conversion {
 public:
  explicit Conversion(PlainValue object) : object_(std::move(object)) {}
  // Ordered maps become StringMaps at every depth; lists are converted in
  // place. A key that is not text is misuse ("Expected key to be string").
  PlainValue AsUnorderedStringMaps() const;
  // Unordered maps become ordered maps with keys sorted by their text.
  PlainValue FromUnorderedMaps() const;

 private:
  PlainValue object_;
};

}  // namespace yaml::orderedmap

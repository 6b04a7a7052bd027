// Finding a key among the entries of a mapping being decoded, in constant
// time on average: the decoders look every key up in the entries gathered so
// far (a later key replacing an earlier one, a merge taking each key once),
// and a search through all of them would make a mapping of N keys cost N^2.
//
//   KeyIndex<PlainValue, PlainKeyHash> index;
//   size_t at = index.Find(key, entries.size(), [&](size_t i) -> const PlainValue& { return entries[i].key; });
//   if (at == KeyIndex<...>::npos) entries.push_back(...);
//
// The index holds positions, not keys: the entries stay where the decoder
// keeps them, and may only grow at their end (positions from `base` on, as
// given to the constructor, are indexed). A few entries are searched in
// place; past that, each entry is hashed once, when a lookup first needs it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "yaml/value.h"

namespace yaml::internal {

// A hash of a plain value that agrees with its deep equality (operator==):
// equal values hash alike (0.0 and -0.0 included). Lists and map slices are
// hashed through their contents; kinds the decoders never make keys of
// (nodes, host values, unordered and ordered maps) by their kind and size.
size_t HashPlainValue(const PlainValue& v);

struct PlainKeyHash {
  size_t operator()(const PlainValue& v) const { return HashPlainValue(v); }
};
struct TextKeyHash {
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

template <class Key, class Hash>
class KeyIndex {
 public:
  static constexpr size_t npos = static_cast<size_t>(-1);

  KeyIndex() = default;
  explicit KeyIndex(size_t base) : base_(base), indexed_(base) {}

  // The position of the entry in [base, size) whose key equals `key`, or
  // npos; key_at(i) gives the key of entry i. The keys of those entries must
  // differ from each other.
  template <class KeyAt>
  size_t Find(const Key& key, size_t size, const KeyAt& key_at) {
    if (size - base_ <= kSearched) {
      for (size_t i = base_; i < size; i++)
        if (key_at(i) == key) return i;
      return npos;
    }
    // A key that equals nothing, itself included (NaN, a list holding NaN),
    // is never found and never indexed: all of them hash alike.
    for (; indexed_ < size; indexed_++) {
      const Key& k = key_at(indexed_);
      if (k == k) positions_.emplace(hash_(k), indexed_);
    }
    if (!(key == key)) return npos;
    auto [from, to] = positions_.equal_range(hash_(key));
    for (auto it = from; it != to; ++it)
      if (key_at(it->second) == key) return it->second;
    return npos;
  }

 private:
  // Up to this many entries a search in place is cheaper than hashing.
  static constexpr size_t kSearched = 12;

  size_t base_ = 0;
  size_t indexed_ = 0;
  Hash hash_;
  std::unordered_multimap<size_t, size_t> positions_;
};

}  // namespace yaml::internal

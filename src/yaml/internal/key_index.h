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
#include <vector>

#include "yaml/value.h"

namespace yaml::internal {

// A hash of a plain value that agrees with its deep equality (operator==):
// equal values hash alike (0.0 and -0.0 included). Lists and map slices are
// hashed through their contents, nodes by identity; host values, unordered
// and ordered maps (never keys the decoders make) by their kind and size.
size_t HashPlainValue(const PlainValue& v);

// A hash spread over all its bits with a seed drawn once per process, so
// that no input can be made whose keys fall into one run of the table.
size_t Scramble(size_t h);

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
      if (k == k) Insert(Scramble(hash_(k)), indexed_);
    }
    if (!(key == key)) return npos;
    const size_t h = Scramble(hash_(key));
    for (size_t i = h & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.pos == npos) return npos;
      if (s.hash == h && key_at(s.pos) == key) return s.pos;
    }
  }

 private:
  // Up to this many entries a search in place is cheaper than hashing.
  static constexpr size_t kSearched = 12;

  struct Slot {
    size_t hash = 0;
    size_t pos = npos;
  };

  // Open addressing with linear probing, at most half full.
  void Insert(size_t h, size_t pos) {
    if (2 * (count_ + 1) > slots_.size()) Grow();
    size_t i = h & mask_;
    while (slots_[i].pos != npos) i = (i + 1) & mask_;
    slots_[i] = {h, pos};
    count_++;
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : 2 * old.size(), Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.pos == npos) continue;
      size_t i = s.hash & mask_;
      while (slots_[i].pos != npos) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  size_t base_ = 0;
  size_t indexed_ = 0;
  Hash hash_;
  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

}  // namespace yaml::internal

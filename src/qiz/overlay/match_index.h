// The left items of one Map or Array by the key that overlay items are
// matched with, so that M overlay items matched against N left items read
// each left item once rather than M times.
//
//   MatchIndex<meta::MapItem> index(left_map.items, MatchKey::ItemKey());
//   std::optional<std::vector<size_t>> at = index.Find(overlay_item);
//   if (!at) ...scan as the matcher would...
//
// A key is either the map item's own key (matched with ==), or the value
// under one key of the item's map value (the map_key matcher, which compares
// leaves with signed integers equal by value). Find answers only where the
// answer is exactly the scan's: it declines (nullopt) for keys compared by
// scanning (floats, lists, maps), for an item the matcher would fail on (so
// that the scan reports it), and for a left side whose items share nodes (a
// change to one would change the other's key unseen). The caller reports
// every change it makes to the items, so the index follows them.
//
// Thread-safety: one overlay walk on one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "yaml/document.h"

namespace qiz::overlay {

struct MatchKey {
  bool by_map_key = false;
  std::string name;  // the map value's key, for by_map_key
  static MatchKey ItemKey() { return {}; }
  static MatchKey MapKey(std::string n) { return {true, std::move(n)}; }
  bool operator==(const MatchKey&) const = default;
};

template <class Item>
class MatchIndex {
 public:
  using Items = std::vector<std::shared_ptr<Item>>;
  // `items` is the left collection's vector; it must outlive the index.
  MatchIndex(const Items& items, MatchKey key) : items_(items), key_(std::move(key)) {}

  // The ascending positions whose key equals the overlay item's, or nullopt
  // when the caller must scan.
  std::optional<std::vector<size_t>> Find(const Item& overlay_item);

  // The items at these positions may have changed (their values were merged
  // or they were replaced).
  void Changed(const std::vector<size_t>& positions);
  // One item was added at the end.
  void Appended();
  // The items at these ascending positions were removed.
  void Removed(const std::vector<size_t>& positions);
  // Items were added anywhere: everything is read again.
  void Reset() { built_ = false; }

 private:
  // The text of an item's key, empty when it is compared by scanning;
  // false when the matcher would fail on the item.
  bool KeyOf(const Item& item, std::string* text) const;
  void Build();
  void Add(size_t i);
  void Drop(size_t i);

  const Items& items_;
  MatchKey key_;
  bool built_ = false;
  // Items share nodes: never answers (decided once, as the walk adds only
  // copies).
  std::optional<bool> shared_;
  size_t failing_ = 0;             // items the matcher would fail on
  std::vector<std::string> text_;  // per position; empty: scanned or failing
  std::vector<bool> fails_;        // per position
  std::unordered_map<std::string, std::vector<size_t>> at_;
};

// True when two items of the collection reach one node.
template <class Item>
bool ShareNodes(const std::vector<std::shared_ptr<Item>>& items);

// The indexes of one left collection, one per key its overlay items use
// (a few: past them, the caller scans).
template <class Item>
class MatchIndexes {
 public:
  explicit MatchIndexes(const typename MatchIndex<Item>::Items& items) : items_(items) {}
  // nullptr when too many keys are in use.
  MatchIndex<Item>* For(const MatchKey& key) {
    for (auto& [k, index] : list_) {
      if (k == key) return index.get();
    }
    if (list_.size() == kMaxKeys) return nullptr;
    list_.emplace_back(key, std::make_unique<MatchIndex<Item>>(items_, key));
    return list_.back().second.get();
  }
  void Changed(const std::vector<size_t>& positions) {
    for (auto& e : list_) e.second->Changed(positions);
  }
  void Appended() {
    for (auto& e : list_) e.second->Appended();
  }
  void Removed(const std::vector<size_t>& positions) {
    for (auto& e : list_) e.second->Removed(positions);
  }
  void Reset() {
    for (auto& e : list_) e.second->Reset();
  }

 private:
  static constexpr size_t kMaxKeys = 8;
  const typename MatchIndex<Item>::Items& items_;
  std::vector<std::pair<MatchKey, std::unique_ptr<MatchIndex<Item>>>> list_;
};

}  // namespace qiz::overlay

// The left items of one Map or Array by the key that overlay items are
// matched with, so that M overlay items matched against N left items read
// each left item once rather than M times.
//
//   MatchIndexes<meta::MapItem> indexes(left_map.items);
//   MatchIndex<meta::MapItem>* index = indexes.For(MatchKey::ItemKey());
//   std::optional<std::vector<size_t>> at = index->Find(overlay_item);
//   if (!at) ...compact, then scan as the matcher would...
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
// Removed items stay in the vector, marked dead, until Compact: erasing each
// from the middle at once would cost the length of the vector per removal.
// The indexes skip dead items; everything else that reads the vector (a scan,
// a function of the user's) must come after Compact.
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
  // `items` is the left collection's vector and `dead` marks its removed
  // positions (shorter than it where the rest is live); both must outlive
  // the index.
  MatchIndex(const Items& items, const std::vector<bool>& dead, MatchKey key)
      : items_(items), dead_(dead), key_(std::move(key)) {}

  // The ascending positions whose key equals the overlay item's, or nullopt
  // when the caller must scan.
  std::optional<std::vector<size_t>> Find(const Item& overlay_item);

  // The items at these positions may have changed (their values were merged
  // or they were replaced).
  void Changed(const std::vector<size_t>& positions);
  // One item was added at the end.
  void Appended();
  // The items at these positions were marked dead.
  void Removed(const std::vector<size_t>& positions);
  // Items were added anywhere: everything is read again.
  void Reset() { built_ = false; }

 private:
  // The text of an item's key, empty when it is compared by scanning;
  // false when the matcher would fail on the item.
  bool KeyOf(const Item& item, std::string* text) const;
  bool IsDead(size_t i) const { return i < dead_.size() && dead_[i]; }
  void Build();
  void Add(size_t i);
  void Drop(size_t i);

  const Items& items_;
  const std::vector<bool>& dead_;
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

// True when two items of the collection that are not dead reach one node.
template <class Item>
bool ShareNodes(const std::vector<std::shared_ptr<Item>>& items, const std::vector<bool>& dead);

// The indexes of one left collection, one per key its overlay items use
// (a few: past them, the caller scans), and its dead items.
template <class Item>
class MatchIndexes {
 public:
  using Items = typename MatchIndex<Item>::Items;
  explicit MatchIndexes(Items& items) : items_(items) {}
  MatchIndexes(const MatchIndexes&) = delete;
  MatchIndexes& operator=(const MatchIndexes&) = delete;

  // nullptr when too many keys are in use.
  MatchIndex<Item>* For(const MatchKey& key) {
    for (auto& [k, index] : list_) {
      if (k == key) return index.get();
    }
    if (list_.size() == kMaxKeys) return nullptr;
    list_.emplace_back(key, std::make_unique<MatchIndex<Item>>(items_, dead_, key));
    return list_.back().second.get();
  }
  void Changed(const std::vector<size_t>& positions) {
    for (auto& e : list_) e.second->Changed(positions);
  }
  void Appended() {
    for (auto& e : list_) e.second->Appended();
  }
  // Marks the live items at these positions dead.
  void Remove(const std::vector<size_t>& positions) {
    if (positions.empty()) return;
    if (dead_.size() < items_.size()) dead_.resize(items_.size());
    for (size_t p : positions) dead_[p] = true;
    dead_count_ += positions.size();
    for (auto& e : list_) e.second->Removed(positions);
  }
  // Erases the dead items in one pass. The indexes read the items again
  // when next asked, and until then pass over the positions they hear of.
  void Compact() {
    if (dead_count_ == 0) return;
    size_t w = 0;
    for (size_t i = 0; i < items_.size(); i++) {
      if (i < dead_.size() && dead_[i]) continue;
      if (w != i) items_[w] = std::move(items_[i]);
      w++;
    }
    items_.resize(w);
    dead_.clear();
    dead_count_ = 0;
    Reset();
  }
  // Items were added anywhere: everything is read again.
  void Reset() {
    for (auto& e : list_) e.second->Reset();
  }

 private:
  static constexpr size_t kMaxKeys = 8;
  Items& items_;
  std::vector<bool> dead_;
  size_t dead_count_ = 0;
  std::vector<std::pair<MatchKey, std::unique_ptr<MatchIndex<Item>>>> list_;
};

}  // namespace qiz::overlay

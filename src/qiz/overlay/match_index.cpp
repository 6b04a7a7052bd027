/*
 * Maps each key's text to the ascending positions of the items that have it, and keeps that text
 * and a failure flag per position. Find builds these tables when first needed and answers from
 * them. Changed, Appended and Removed patch them through Drop and Add, and do nothing while they
 * are unbuilt. Where the lengths disagree or an entry proves stale, built_ is cleared and the next
 * Find reads all items again. The four tables describe the same items, so they must change
 * together.
 */
#include "qiz/overlay/match_index.h"

#include <algorithm>
#include <unordered_set>

#include "qiz/yamltemplate/yamltemplate.h"

namespace qiz::overlay {

namespace meta = yaml::meta;
using yaml::PlainValue;

namespace {

bool IsItemNode(const PlainValue& v) {
  if (!v.IsNode()) return false;
  auto t = v.AsNode()->type();
  return t == meta::NodeType::kMapItem || t == meta::NodeType::kArrayItem || t == meta::NodeType::kDocument;
}

// The value the map_key matcher reads from an item's value, or nullptr
// where the matcher fails.
const PlainValue* MapKeyValue(const PlainValue& value, const std::string& name) {
  auto m = meta::As<meta::Map>(value);
  if (!m) return nullptr;
  const PlainValue key(name);
  for (const auto& item : m->items) {
    if (item->key == key) return &item->value;
  }
  return nullptr;
}

}  // namespace

// One set of seen nodes serves all live items, so a node reached twice gives true, even when both
// paths lie within one item. Stopping at the first repeat also ends the walk on a cycle.
template <class Item>
bool ShareNodes(const std::vector<std::shared_ptr<Item>>& items, const std::vector<bool>& dead) {
  std::unordered_set<const meta::Node*> seen;
  std::vector<meta::Node*> work;
  for (size_t i = 0; i < items.size(); i++) {
    if (i < dead.size() && dead[i]) continue;
    work.push_back(items[i].get());
    while (!work.empty()) {
      meta::Node* n = work.back();
      work.pop_back();
      if (!seen.insert(n).second) return true;
      (void)meta::ForEachChildNode(*n, [&work](meta::Node& c) {
        work.push_back(&c);
        return base::Error();
      });
    }
  }
  return false;
}

template <class Item>
bool MatchIndex<Item>::KeyOf(const Item& item, std::string* text) const {
  if (!key_.by_map_key) {
    // An array item has no key of its own, so its text stays empty and Find leaves it to the scan.
    if constexpr (std::is_same_v<Item, meta::MapItem>) *text = yamltemplate::KeyText(item.key);
    return true;
  }
  // The matcher's arguments are converted first: an item node there fails.
  if constexpr (std::is_same_v<Item, meta::MapItem>) {
    if (IsItemNode(item.key)) return false;
  }
  const PlainValue* v = MapKeyValue(item.value, key_.name);
  if (!v) return false;
  *text = yamltemplate::KeyText(*v, true);
  return true;
}

template <class Item>
void MatchIndex<Item>::Add(size_t i) {
  std::string t;
  bool ok = KeyOf(*items_[i], &t);
  fails_[i] = !ok;
  if (!ok) failing_++;
  if (ok && !t.empty()) {
    auto& at = at_[t];
    // Inserting in order keeps the list ascending even when Changed adds a middle position again:
    // 3 put into [1, 5] gives [1, 3, 5]. Position i must not be listed yet, which Build and Drop
    // see to.
    at.insert(std::lower_bound(at.begin(), at.end(), i), i);
  }
  text_[i] = std::move(t);
}

// Looks the entry up by the stored text, not by the item, whose key may have changed already. Both
// marks are cleared, so a second Drop of the same position does nothing.
template <class Item>
void MatchIndex<Item>::Drop(size_t i) {
  if (fails_[i]) failing_--;
  fails_[i] = false;
  if (text_[i].empty()) return;
  auto it = at_.find(text_[i]);
  auto& at = it->second;
  at.erase(std::lower_bound(at.begin(), at.end(), i));
  if (at.empty()) at_.erase(it);
  text_[i].clear();
}

template <class Item>
void MatchIndex<Item>::Build() {
  at_.clear();
  failing_ = 0;
  text_.assign(items_.size(), std::string());
  fails_.assign(items_.size(), false);
  for (size_t i = 0; i < items_.size(); i++) {
    if (!IsDead(i)) Add(i);
  }
  built_ = true;
}

template <class Item>
std::optional<std::vector<size_t>> MatchIndex<Item>::Find(const Item& overlay_item) {
  if (!shared_) shared_ = key_.by_map_key && ShareNodes(items_, dead_);
  if (*shared_) return std::nullopt;
  if (!built_ || text_.size() != items_.size()) Build();
  if (failing_ > 0) return std::nullopt;
  std::string t;
  if (!KeyOf(overlay_item, &t) || t.empty()) return std::nullopt;
  auto it = at_.find(t);
  // An empty vector is a firm answer, that no item matches; nullopt would send the caller to scan.
  if (it == at_.end()) return std::vector<size_t>();
  // A stale entry means a change went unreported: read everything again and
  // let the caller scan this time.
  for (size_t p : it->second) {
    std::string now;
    if (!KeyOf(*items_[p], &now) || now != t) {
      built_ = false;
      return std::nullopt;
    }
  }
  return it->second;
}

// Add does not ask whether a position is dead, as Build does, so the positions given here must be
// live.
template <class Item>
void MatchIndex<Item>::Changed(const std::vector<size_t>& positions) {
  if (!built_) return;
  for (size_t p : positions) {
    Drop(p);
    Add(p);
  }
}

template <class Item>
void MatchIndex<Item>::Appended() {
  if (!built_) return;
  // Called after the item is in the vector, so the tables must be exactly one short: 4 texts for 5
  // items. Any other difference means a change was missed.
  if (text_.size() + 1 != items_.size()) {
    built_ = false;
    return;
  }
  text_.emplace_back();
  fails_.push_back(false);
  Add(items_.size() - 1);
}

template <class Item>
void MatchIndex<Item>::Removed(const std::vector<size_t>& positions) {
  if (!built_) return;
  if (text_.size() != items_.size()) {
    built_ = false;
    return;
  }
  // The slots stay, emptied, so the positions of the other items do not shift.
  for (size_t p : positions) Drop(p);
}

// The member bodies are in this source file, so each item type in use needs its instantiation
// here; another type would fail to link.
template class MatchIndex<meta::MapItem>;
template class MatchIndex<meta::ArrayItem>;
template bool ShareNodes(const std::vector<std::shared_ptr<meta::MapItem>>&, const std::vector<bool>&);
template bool ShareNodes(const std::vector<std::shared_ptr<meta::ArrayItem>>&, const std::vector<bool>&);

}  // namespace qiz::overlay

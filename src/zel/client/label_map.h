// The labels of a cluster-list row: a map of texts held as one block.
//
//   client::LabelMap l = {{"tier", "gold"}, {"app", "web"}};
//   for (const auto& [key, value] : l) ...   // "app" then "tier"
//   l.Find("tier");                          // "gold"
//
// The block keeps each key and its value as a length in 4 bytes and the
// bytes, keys in byte order and each once, so that the rows of a list of many
// clusters of many labels cost one allocation a row rather than a tree node
// and two texts a label (a list of 50,000 clusters of 500 labels held as
// maps took 2.6 GiB). It reads as a std::map<std::string, std::string> does:
// in key order, compared by its pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace client {

class LabelMap {
 public:
  using value_type = std::pair<std::string_view, std::string_view>;

  // Walks the block a pair at a time; the views point into it, so they last
  // as long as the labels are not changed.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = LabelMap::value_type;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = value_type;

    const_iterator() = default;
    value_type operator*() const { return {Text(0), Text(KeyEnd())}; }
    const_iterator& operator++();
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }

   private:
    friend class LabelMap;
    explicit const_iterator(const char* at) : at_(at) {}
    // The text whose length stands `offset` bytes past the pair's start.
    std::string_view Text(size_t offset) const;
    size_t KeyEnd() const;
    const char* at_ = nullptr;
  };
  using iterator = const_iterator;

  LabelMap() = default;
  // As a std::map is built from the same list: the first of equal keys counts.
  LabelMap(std::initializer_list<std::pair<const std::string, std::string>> pairs);
  LabelMap(const std::map<std::string, std::string>& map);  // NOLINT: a map of texts is what this holds
  // From pairs in any order, as a map assigned them in order: the last of
  // equal keys counts.
  static LabelMap Assigned(std::vector<value_type> pairs);

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const_iterator begin() const { return const_iterator(packed_.data()); }
  const_iterator end() const { return const_iterator(packed_.data() + packed_.size()); }
  // The value of `key`, or none.
  std::optional<std::string_view> Find(std::string_view key) const;

  friend bool operator==(const LabelMap& a, const LabelMap& b) { return a.packed_ == b.packed_; }
  friend bool operator==(const LabelMap& a, const std::map<std::string, std::string>& b);

 private:
  // Pairs in key order, each key once.
  template <class It>
  void Pack(It first, It last);

  std::string packed_;
  size_t size_ = 0;
};

}  // namespace client

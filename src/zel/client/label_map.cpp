/*
 * Packs pairs of texts into one string and reads them back as views into it. The constructors and
 * Assigned bring the pairs into key order, each key once, and Pack writes every text as its length
 * and bytes. Iteration, Find and the comparisons rely on that order.
 */
#include "zel/client/label_map.h"

#include <algorithm>
#include <cstring>

namespace client {
namespace {

// Copied out, as the texts before a length can leave it unaligned.
uint32_t LengthAt(const char* p) {
  uint32_t n;
  std::memcpy(&n, p, sizeof n);
  return n;
}

}  // namespace

std::string_view LabelMap::const_iterator::Text(size_t offset) const {
  return std::string_view(at_ + offset + sizeof(uint32_t), LengthAt(at_ + offset));
}

size_t LabelMap::const_iterator::KeyEnd() const { return sizeof(uint32_t) + LengthAt(at_); }

LabelMap::const_iterator& LabelMap::const_iterator::operator++() {
  const size_t key_end = KeyEnd();
  // For "tier" and "gold" KeyEnd is 4 + 4 = 8, and the step 8 + 4 + 4 = 16 bytes.
  at_ += key_end + sizeof(uint32_t) + LengthAt(at_ + key_end);
  return *this;
}

template <class It>
void LabelMap::Pack(It first, It last) {
  size_t bytes = 0;
  for (It it = first; it != last; ++it) bytes += 2 * sizeof(uint32_t) + it->first.size() + it->second.size();
  packed_.reserve(bytes);
  auto put = [this](std::string_view s) {
    const uint32_t n = static_cast<uint32_t>(s.size());
    packed_.append(reinterpret_cast<const char*>(&n), sizeof n);
    packed_.append(s);
  };
  for (It it = first; it != last; ++it) {
    put(it->first);
    put(it->second);
    ++size_;
  }
}

LabelMap::LabelMap(std::initializer_list<std::pair<const std::string, std::string>> pairs)
    : LabelMap(std::map<std::string, std::string>(pairs)) {}

LabelMap::LabelMap(const std::map<std::string, std::string>& map) { Pack(map.begin(), map.end()); }

LabelMap LabelMap::Assigned(std::vector<value_type> pairs) {
  // Stable, so that of equal keys the last given also stands last.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of a run of equal keys the last stays.
  auto last =
      std::unique(pairs.rbegin(), pairs.rend(), [](const auto& a, const auto& b) { return a.first == b.first; });
  LabelMap out;
  // The reversed unique gathers the kept pairs at the back, still ascending: a=x, b=1, b=2 leaves
  // a=x, b=2 from last.base() on.
  out.Pack(last.base(), pairs.end());
  return out;
}

std::optional<std::string_view> LabelMap::Find(std::string_view key) const {
  for (const auto& [k, v] : *this) {
    if (k == key) return v;
    if (k > key) break;
  }
  return std::nullopt;
}

bool operator==(const LabelMap& a, const std::map<std::string, std::string>& b) {
  // Sizes go first, as std::equal is given no end for b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
           return x.first == y.first && x.second == y.second;
         });
}

}  // namespace client

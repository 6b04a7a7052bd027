// StringSet: the unordered set of texts in which upgrade candidates travel.
// A null set behaves as an empty one.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace apis::sets {

using StringSet = std::unordered_set<std::string>;

inline StringSet Strings(std::initializer_list<std::string_view> items = {}) {
  StringSet s;
  for (std::string_view i : items) s.emplace(i);
  return s;
}

// Inserts into `s` itself and returns it.
inline StringSet& Add(StringSet& s, std::initializer_list<std::string_view> items) {
  for (std::string_view i : items) s.emplace(i);
  return s;
}

StringSet Map(const StringSet* s, const std::function<std::string(const std::string&)>& f);
StringSet Filter(const StringSet* s, const std::function<bool(const std::string&)>& pred);
// Every member once, in no defined order.
std::vector<std::string> Slice(const StringSet* s);

}  // namespace apis::sets

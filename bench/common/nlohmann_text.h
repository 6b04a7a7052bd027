// Reading texts out of a document nlohmann-json parsed, for the benchmarks
// that compare what it read with what the typed records hold.
#pragma once

#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace bench {

// The member at the end of `path` (object member names); null when one is missing.
inline const nlohmann::json& Member(const nlohmann::json& j, std::initializer_list<const char*> path) {
  static const nlohmann::json kNone;
  const nlohmann::json* at = &j;
  for (const char* key : path) {
    if (!at->is_object()) return kNone;
    auto it = at->find(key);
    if (it == at->end()) return kNone;
    at = &*it;
  }
  return *at;
}

// The text at the end of `path`; empty when it is missing or not a text.
inline std::string_view Text(const nlohmann::json& j, std::initializer_list<const char*> path) {
  const nlohmann::json& v = Member(j, path);
  return v.is_string() ? std::string_view(v.get_ref<const std::string&>()) : std::string_view();
}

}  // namespace bench

// Hooks of the test records (defs/json_test.def), shared by the typed tests
// and the typed fuzz target.
#include <charconv>
#include <string>
#include <string_view>

#include "json/json_test.h"

namespace json_test {

base::Result<std::string> MarshalText(const Level& v) {
  if (v.value < 0) return base::Error("level: negative");
  return "L" + std::to_string(v.value);
}

base::Error UnmarshalText(Level& v, std::string_view text) {
  if (text.size() < 2 || text[0] != 'L') return base::Error("level: want L<number>");
  auto digits = text.substr(1);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v.value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return base::Error("level: want L<number>");
  return {};
}

base::Result<std::string> MarshalText(const Word& v) { return "w:" + v.value; }

base::Error UnmarshalText(Word& v, std::string_view text) {
  v.value = "t:" + std::string(text);
  return {};
}

// Written with white space that the encoder must remove.
base::Result<std::string> MarshalJSON(const Hooked& v) {
  return " { \"hooked\" : " + std::to_string(v.V) + " } ";
}

// Keeps the length of the raw text it was given.
base::Error UnmarshalJSON(Hooked& v, std::string_view json) {
  v.V = static_cast<int32_t>(json.size());
  return {};
}

base::Result<std::string> MarshalJSON(const Failing& v) {
  if (v.Mode == "error") return base::Error("boom");
  if (v.Mode == "bad") return std::string("{\"a\":");
  return std::string("\"ok\"");
}

base::Error UnmarshalJSON(Failing& v, std::string_view json) {
  if (json == "0") return base::Error("hook refused");
  v.Mode = std::string(json);
  return {};
}

base::Result<std::string> MarshalJSON(const Stamp& v) {
  if (v.value.empty()) return std::string("null");
  return "\"" + v.value + "\"";
}

base::Error UnmarshalJSON(Stamp& v, std::string_view json) {
  v.value = json == "null" ? std::string() : std::string(json.substr(1, json.size() - 2));
  return {};
}

}  // namespace json_test

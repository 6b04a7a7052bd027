#include "http/media_type.h"

#include <string_view>

#include "base/format.h"
#include "base/strings.h"

namespace http {

namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

void SkipSpace(std::string_view& s) { s = base::TrimLeft(s, " \t"); }

// The length of the token at the front of `s`.
size_t TokenLength(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && IsTokenChar(s[n])) n++;
  return n;
}

// The token at the front of `s`, lower-cased and taken off; empty when none.
std::string TakeToken(std::string_view& s) {
  size_t n = TokenLength(s);
  std::string out = base::ToLowerASCII(s.substr(0, n));
  s.remove_prefix(n);
  return out;
}

// A quoted string at the front of `s` (which starts with its quote), taken
// off; false when it does not end.
bool TakeQuoted(std::string_view& s, std::string* out) {
  for (size_t i = 1; i < s.size(); i++) {
    char c = s[i];
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\' && i + 1 < s.size()) c = s[++i];
    out->push_back(c);
  }
  return false;
}

}  // namespace

base::Result<MediaType> ParseMediaType(std::string_view value) {
  std::string_view s = value;
  SkipSpace(s);
  if (s.empty() || s.front() == ';') return base::Error("no media type");
  MediaType m;
  std::string type = TakeToken(s);
  if (type.empty() || s.empty() || s.front() != '/') return base::Errorf("invalid media type %q", value);
  s.remove_prefix(1);
  std::string subtype = TakeToken(s);
  SkipSpace(s);
  if (subtype.empty() || (!s.empty() && s.front() != ';')) return base::Errorf("invalid media type %q", value);
  m.type = type + "/" + subtype;
  while (!s.empty()) {
    s.remove_prefix(1);  // the ";"
    SkipSpace(s);
    if (s.empty() || s.front() == ';') continue;  // an empty parameter
    std::string_view at = s.substr(0, s.find(';'));
    std::string name = TakeToken(s);
    if (name.empty() || s.empty() || s.front() != '=') return base::Errorf("invalid media parameter %q", at);
    s.remove_prefix(1);
    std::string val;
    if (!s.empty() && s.front() == '"') {
      if (!TakeQuoted(s, &val)) return base::Errorf("invalid media parameter %q", at);
    } else {
      size_t n = TokenLength(s);
      val = std::string(s.substr(0, n));
      s.remove_prefix(n);
      if (val.empty()) return base::Errorf("invalid media parameter %q", at);
    }
    SkipSpace(s);
    if (!s.empty() && s.front() != ';') return base::Errorf("invalid media parameter %q", at);
    for (const auto& [seen, _] : m.params) {
      if (seen == name) return base::Errorf("duplicate media parameter %q", name);
    }
    m.params.emplace_back(std::move(name), std::move(val));
  }
  return m;
}

}  // namespace http

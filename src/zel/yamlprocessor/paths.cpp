#include "zel/yamlprocessor/paths.h"

#include "base/file.h"
#include "base/format.h"

namespace yamlprocessor {
namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Whether a byte of a path is written percent-escaped.
bool ShouldEscape(char c) {
  if (IsAlnum(c)) return false;
  switch (c) {
    case '-': case '_': case '.': case '~':
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '@':
      return false;
    default:
      return true;
  }
}

// Whether a raw path is already a valid escaped form and is kept as written.
bool ValidEncoded(std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        continue;
      default:
        if (ShouldEscape(c)) return false;
    }
  }
  return true;
}

base::Result<std::string> Unescape(std::string_view s, std::string_view whole) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
      std::string bad(s.substr(i, 3));
      return base::Error(base::Sprintf("parse %q: invalid URL escape %q", whole, bad));
    }
    out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
    i += 2;
  }
  return out;
}

std::string Escape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    if (!ShouldEscape(c)) {
      out += c;
      continue;
    }
    unsigned char u = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out;
}

// The length of a leading "scheme:" (0 when there is none), or -1 when the
// text starts with a colon or a digit before one.
int SchemeLength(std::string_view s) {
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return 0;
      continue;
    }
    if (c == ':') return i == 0 ? -1 : static_cast<int>(i);
    return 0;
  }
  return 0;
}

}  // namespace

base::Result<std::string> EscapedURLPath(std::string_view ref) {
  for (char c : ref) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return base::Error(base::Sprintf("parse %q: invalid control character in URL", ref));
    }
  }
  std::string_view rest = ref;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  if (size_t q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  int scheme = SchemeLength(rest);
  if (scheme < 0) return base::Error(base::Sprintf("parse %q: missing protocol scheme", ref));
  if (scheme > 0) {
    rest.remove_prefix(static_cast<size_t>(scheme) + 1);
    // An opaque reference ("mailto:x") has no path.
    if (!rest.starts_with("/")) return std::string();
  } else {
    size_t colon = rest.find(':');
    size_t slash = rest.find('/');
    if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
      return base::Error(base::Sprintf("parse %q: first path segment in URL cannot contain colon", ref));
    }
  }
  if ((scheme > 0 || !rest.starts_with("///")) && rest.starts_with("//")) {
    size_t end = rest.find('/', 2);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  auto path = Unescape(rest, ref);
  if (!path.ok()) return path.error();
  if (ValidEncoded(rest)) return std::string(rest);
  return Escape(*path);
}

base::Error validatePath(std::string_view path, std::string_view base) {
  auto escaped = EscapedURLPath(path);
  if (!escaped.ok()) return escaped.error();
  if (!escaped->starts_with("/")) {
    return base::Error(base::Sprintf("invalid path: path %q must be an absolute path", *escaped));
  }
  std::string cleaned = base::CleanPath(*escaped);
  std::string root = base::CleanPath(base);
  bool within = cleaned == root || root == "/" || cleaned.starts_with(root + "/");
  if (!within) {
    return base::Error(base::Sprintf("invalid path: path %q must be within basepath %q", cleaned, std::string(base)));
  }
  auto info = base::Stat(cleaned);
  if (!info.ok()) return info.error();
  return {};
}

}  // namespace yamlprocessor

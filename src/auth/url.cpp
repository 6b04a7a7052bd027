// URL parsing and writing, by the rules of RFC 3986 as the platform's Go
// clients apply them, so that addresses are rewritten the way the rest of
// the platform reads them.
#include <algorithm>
#include <cstdint>

#include "auth/net.h"
#include "base/format.h"
#include "base/strings.h"

namespace utils::net {

namespace {

enum class Mode { kPath, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool ShouldEscape(char c, Mode mode) {
  if (IsAlnum(c)) return false;
  if (mode == Mode::kHost || mode == Mode::kZone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::kPath: return c == '?';
        case Mode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        case Mode::kQueryComponent: return true;
        case Mode::kFragment: return false;
        default: break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsHex(char c) { return Unhex(c) >= 0; }

base::Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return base::Error(base::Sprintf("invalid URL escape %q", s.substr(i, 3)));
      }
      std::string_view esc = s.substr(i, 3);
      char v = static_cast<char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      // In a host only non-ASCII bytes may be escaped, and "%25" before an
      // IPv6 zone; a zone may escape what it could hold unescaped.
      if (mode == Mode::kHost && Unhex(s[i + 1]) < 8 && esc != "%25") {
        return base::Error(base::Sprintf("invalid URL escape %q", esc));
      }
      if (mode == Mode::kZone && esc != "%25" && v != ' ' && ShouldEscape(v, Mode::kHost)) {
        return base::Error(base::Sprintf("invalid URL escape %q", esc));
      }
      out.push_back(v);
      i += 2;
      continue;
    }
    if ((mode == Mode::kHost || mode == Mode::kZone) && static_cast<unsigned char>(c) < 0x80 &&
        ShouldEscape(c, mode)) {
      return base::Error(base::Sprintf("invalid character %q in host name", std::string(1, c)));
    }
    out.push_back(c);
  }
  return out;
}

std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (ShouldEscape(c, mode)) {
      auto b = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Whether `s` is a valid escaped form (of the decoded text it spells).
bool ValidEncoded(std::string_view s, Mode mode) {
  for (char c : s) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',': case ';':
      case '=': case ':': case '@': case '[': case ']': case '%':
        continue;
      default:
        if (ShouldEscape(c, mode)) return false;
    }
  }
  return true;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

base::Result<std::string> ParseHost(std::string_view host) {
  if (base::HasPrefix(host, "[")) {
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return base::Error("missing ']' in host");
    std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) return base::Error(base::Sprintf("invalid port %q after host", colon_port));
    // A zone ("%25eth0") may hold escapes of its own.
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      BASE_ASSIGN_OR_RETURN(std::string h1, Unescape(host.substr(0, zone), Mode::kHost));
      BASE_ASSIGN_OR_RETURN(std::string h2, Unescape(host.substr(zone, i - zone), Mode::kZone));
      BASE_ASSIGN_OR_RETURN(std::string h3, Unescape(host.substr(i), Mode::kHost));
      return h1 + h2 + h3;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!ValidOptionalPort(colon_port)) return base::Error(base::Sprintf("invalid port %q after host", colon_port));
  }
  return Unescape(host, Mode::kHost);
}

bool ValidUserinfo(std::string_view s) {
  for (char c : s) {
    if (IsAlnum(c)) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'': case '(':
      case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

base::Error ParseAuthority(std::string_view authority, URL& u) {
  size_t at = authority.rfind('@');
  std::string_view host_part = at == std::string_view::npos ? authority : authority.substr(at + 1);
  BASE_ASSIGN_OR_RETURN(u.host, ParseHost(host_part));
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return base::Error("net/url: invalid userinfo");
  u.has_user = true;
  base::CutResult cut = base::Cut(userinfo, ":");
  BASE_ASSIGN_OR_RETURN(u.username, Unescape(cut.before, Mode::kUserPassword));
  if (cut.found) {
    u.has_password = true;
    BASE_ASSIGN_OR_RETURN(u.password, Unescape(cut.after, Mode::kUserPassword));
  }
  return {};
}

// The scheme and the rest; no scheme when the text does not start with one.
base::Error SplitScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (letter) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return base::Error("missing protocol scheme");
      scheme = base::ToLowerASCII(raw.substr(0, i));
      rest = raw.substr(i + 1);
      return {};
    }
    break;
  }
  rest = raw;
  return {};
}

base::Error ParseInto(std::string_view raw, URL& u) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return base::Error("net/url: invalid control character in URL");
  }
  base::CutResult frag = base::Cut(raw, "#");
  std::string_view rest;
  BASE_RETURN_IF_ERROR(SplitScheme(frag.before, u.scheme, rest));
  if (base::HasSuffix(rest, "?") && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else {
    base::CutResult q = base::Cut(rest, "?");
    rest = q.before;
    u.raw_query = std::string(q.after);
  }
  if (!base::HasPrefix(rest, "/")) {
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      rest = {};
    } else if (base::Contains(base::Cut(rest, "/").before, ":")) {
      return base::Error("first path segment in URL cannot contain colon");
    }
  }
  if (u.opaque.empty() && (!u.scheme.empty() || !base::HasPrefix(rest, "///")) && base::HasPrefix(rest, "//")) {
    std::string_view authority = rest.substr(2);
    size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    if (slash != std::string_view::npos) authority = authority.substr(0, slash);
    BASE_RETURN_IF_ERROR(ParseAuthority(authority, u));
  } else if (!u.scheme.empty() && base::HasPrefix(rest, "/")) {
    // "scheme:/path": no authority.
  }
  BASE_ASSIGN_OR_RETURN(u.path, Unescape(rest, Mode::kPath));
  u.raw_path = std::string(rest);
  if (frag.found) {
    BASE_ASSIGN_OR_RETURN(u.fragment, Unescape(frag.after, Mode::kFragment));
    u.raw_fragment = std::string(frag.after);
  }
  return {};
}

}  // namespace

base::Result<URL> URL::Parse(std::string_view raw) {
  URL u;
  if (base::Error err = ParseInto(raw, u)) {
    return base::Errorf("parse %q: %w", raw, err);
  }
  return u;
}

std::string URL::Hostname() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) h = h.substr(0, colon);
  if (base::HasPrefix(h, "[") && base::HasSuffix(h, "]")) h = h.substr(1, h.size() - 2);
  return std::string(h);
}

std::string URL::Port() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) return std::string(h.substr(colon + 1));
  return "";
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || has_user) {
      if (!host.empty() || !path.empty() || has_user) out += "//";
      if (has_user) {
        out += Escape(username, Mode::kUserPassword);
        if (has_password) out += ":" + Escape(password, Mode::kUserPassword);
        out += "@";
      }
      out += Escape(host, Mode::kHost);
    }
    std::string p = path;
    bool raw_ok = !raw_path.empty() && ValidEncoded(raw_path, Mode::kPath) && Unescape(raw_path, Mode::kPath).value_or("") == path;
    std::string escaped = raw_ok ? raw_path : Escape(path, Mode::kPath);
    if (!escaped.empty() && escaped[0] != '/' && !host.empty()) out += "/";
    if (out.empty() && base::Contains(base::Cut(escaped, "/").before, ":")) out += "./";
    out += escaped;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) {
    bool raw_ok = ValidEncoded(raw_fragment, Mode::kFragment) &&
                  Unescape(raw_fragment, Mode::kFragment).value_or("") == fragment;
    out += "#" + (raw_ok ? raw_fragment : Escape(fragment, Mode::kFragment));
  }
  return out;
}

}  // namespace utils::net

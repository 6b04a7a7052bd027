/*
 * Splits URL text into decoded parts, writes parts back as text, resolves references against a
 * base, and reads and writes query strings. Escape and Unescape are driven by an EscapeMode, and
 * ShouldEscape holds the character rules for both directions. Parsing peels the text in a fixed
 * order: fragment, scheme, query, authority, path. Path and fragment are kept both decoded and as
 * written, and String reuses the written form when it still decodes to the current value.
 */
#include "base/url.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/format.h"
#include "base/strings.h"

namespace base {

namespace {

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool IsHex(char c) { return HexDigitValue(c) >= 0; }

}  // namespace

// True means the byte has to be written as %XX. The tests go from letters and digits, through what
// a host may hold, to the punctuation whose meaning depends on the mode; whatever is left,
// non-ASCII bytes included, is escaped.
bool ShouldEscape(char c, EscapeMode mode) {
  if (IsAlnum(c)) return false;
  if (mode == EscapeMode::kHost || mode == EscapeMode::kZone) {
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
      // Host and zone have no case here: of these characters '/', '?' and '@' reach this point for
      // them, and they end up escaped.
      switch (mode) {
        case EscapeMode::kPath: return c == '?';
        // A single segment must escape '/', or it would read back as two; a whole path keeps its
        // slashes.
        case EscapeMode::kPathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case EscapeMode::kUserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        // A literal '+' is escaped here because Unescape reads a bare one as a space.
        case EscapeMode::kQueryComponent: return true;
        case EscapeMode::kFragment: return false;
        default: break;
      }
      break;
    default:
      break;
  }
  if (mode == EscapeMode::kFragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

std::string Escape(std::string_view s, EscapeMode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ' ' && mode == EscapeMode::kQueryComponent) {
      out.push_back('+');
    } else if (ShouldEscape(c, mode)) {
      // Unsigned, so that a byte above 0x7F shifts to an index in 0..15: 0xC3 is written as "%C3".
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

Result<std::string> Unescape(std::string_view s, EscapeMode mode) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // The length is tested before the two digits are read, so "%4" at the end of the text is an
      // error. The message shows at most three characters.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Error(Sprintf("invalid URL escape %q", s.substr(i, 3)));
      }
      std::string_view esc = s.substr(i, 3);
      // "%2F" gives 2 << 4 | 15 = 47, which is '/'.
      char v = static_cast<char>(HexDigitValue(s[i + 1]) << 4 | HexDigitValue(s[i + 2]));
      // In a host only non-ASCII bytes may be escaped, and "%25" before an
      // IPv6 zone; a zone may escape what it could hold unescaped, non-ASCII
      // bytes included (the writer escapes those).
      if (mode == EscapeMode::kHost && HexDigitValue(s[i + 1]) < 8 && esc != "%25") {
        return Error(Sprintf("invalid URL escape %q", esc));
      }
      if (mode == EscapeMode::kZone && esc != "%25" && v != ' ' && static_cast<unsigned char>(v) < 0x80 &&
          ShouldEscape(v, EscapeMode::kHost)) {
        return Error(Sprintf("invalid URL escape %q", esc));
      }
      out.push_back(v);
      // Together with the loop's own step this passes the three characters of the escape.
      i += 2;
      continue;
    }
    if (c == '+' && mode == EscapeMode::kQueryComponent) {
      out.push_back(' ');
      continue;
    }
    // Unescaped text in a host is checked too: a space is refused, while bytes from 0x80 up pass
    // as they are.
    if ((mode == EscapeMode::kHost || mode == EscapeMode::kZone) && static_cast<unsigned char>(c) < 0x80 &&
        ShouldEscape(c, mode)) {
      return Error(Sprintf("invalid character %q in host name", std::string(1, c)));
    }
    out.push_back(c);
  }
  return out;
}

// Whether s can be written out as it stands. It lets through characters that Escape would encode,
// such as '(' in a path, so the spelling of the input can be kept. It does not look at the digits
// after '%'; String decodes the text as well for that.
bool ValidEncoded(std::string_view s, EscapeMode mode) {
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

Result<size_t> SchemeLength(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return size_t{0};
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      return i;
    }
    return size_t{0};
  }
  return size_t{0};
}

namespace {

// Accepts an empty text, a colon alone, or a colon followed by digits.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  if (HasPrefix(host, "[")) {
    // An IPv6 address has colons of its own, so the port is looked for after the bracket.
    size_t i = host.rfind(']');
    if (i == std::string_view::npos) return Error("missing ']' in host");
    std::string_view colon_port = host.substr(i + 1);
    if (!ValidOptionalPort(colon_port)) return Error(Sprintf("invalid port %q after host", colon_port));
    // A zone ("%25eth0") may hold escapes of its own.
    size_t zone = host.substr(0, i).find("%25");
    if (zone != std::string_view::npos) {
      // The three pieces follow different rules. "[fe80::1%25eth0]:80" splits into "[fe80::1",
      // "%25eth0" and "]:80", and is stored as "[fe80::1%eth0]:80".
      BASE_ASSIGN_OR_RETURN(std::string h1, Unescape(host.substr(0, zone), EscapeMode::kHost));
      BASE_ASSIGN_OR_RETURN(std::string h2, Unescape(host.substr(zone, i - zone), EscapeMode::kZone));
      BASE_ASSIGN_OR_RETURN(std::string h3, Unescape(host.substr(i), EscapeMode::kHost));
      return h1 + h2 + h3;
    }
  } else if (size_t i = host.rfind(':'); i != std::string_view::npos) {
    std::string_view colon_port = host.substr(i);
    if (!ValidOptionalPort(colon_port)) return Error(Sprintf("invalid port %q after host", colon_port));
  }
  return Unescape(host, EscapeMode::kHost);
}

// Runs on the text before decoding, which is why '%' is allowed.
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

// Where the authority that follows "//" ends: at the path, query or fragment.
size_t AuthorityEnd(std::string_view after_slashes) { return after_slashes.find_first_of("/?#"); }

// The authority's user information, up to its last '@' (kept), and its host part.
std::pair<std::string_view, std::string_view> CutUserinfo(std::string_view authority) {
  // The last '@' divides, so "a@b@host" has the user part "a@b@". Keeping the '@' tells an empty
  // user in "@host" from no user at all.
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return {{}, authority};
  return {authority.substr(0, at + 1), authority.substr(at + 1)};
}

Error ParseAuthority(std::string_view authority, URL& u) {
  auto [userinfo, host_part] = CutUserinfo(authority);
  BASE_ASSIGN_OR_RETURN(u.host, ParseHost(host_part));
  if (userinfo.empty()) return {};
  // Drops the '@' that CutUserinfo kept.
  userinfo.remove_suffix(1);
  if (!ValidUserinfo(userinfo)) return Error("net/url: invalid userinfo");
  u.has_user = true;
  // Splits at the first colon, so a password may contain more of them. "user:" has a password that
  // is empty.
  CutResult cut = Cut(userinfo, ":");
  BASE_ASSIGN_OR_RETURN(u.username, Unescape(cut.before, EscapeMode::kUserPassword));
  if (cut.found) {
    u.has_password = true;
    BASE_ASSIGN_OR_RETURN(u.password, Unescape(cut.after, EscapeMode::kUserPassword));
  }
  return {};
}

// The scheme and the rest; no scheme when the text does not start with one.
Error SplitScheme(std::string_view raw, std::string& scheme, std::string_view& rest) {
  BASE_ASSIGN_OR_RETURN(size_t n, SchemeLength(raw));
  if (n == 0) {
    rest = raw;
    return {};
  }
  scheme = ToLowerASCII(raw.substr(0, n));
  rest = raw.substr(n + 1);
  return {};
}

Error ParseInto(std::string_view raw, URL& u) {
  for (char c : raw) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return Error("net/url: invalid control character in URL");
  }
  // The fragment goes first because a '?', ':' or '/' after the '#' belongs to it.
  CutResult frag = Cut(raw, "#");
  std::string_view rest;
  BASE_RETURN_IF_ERROR(SplitScheme(frag.before, u.scheme, rest));
  // A lone '?' at the end leaves an empty query, which the flag records so that String can write
  // it back. In "p?a?" the last '?' is part of the query "a?", hence the count.
  if (HasSuffix(rest, "?") && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else {
    CutResult q = Cut(rest, "?");
    rest = q.before;
    u.raw_query = std::string(q.after);
  }
  if (!HasPrefix(rest, "/")) {
    // With a scheme and no slash after it, the rest is kept undecoded: "mailto:a@b" has the opaque
    // part "a@b".
    if (!u.scheme.empty()) {
      u.opaque = std::string(rest);
      rest = {};
    } else if (Contains(Cut(rest, "/").before, ":")) {
      return Error("first path segment in URL cannot contain colon");
    }
  }
  if (u.opaque.empty() && (!u.scheme.empty() || !HasPrefix(rest, "///")) && HasPrefix(rest, "//")) {
    std::string_view authority = rest.substr(2);
    size_t end = AuthorityEnd(authority);
    rest = end == std::string_view::npos ? std::string_view() : authority.substr(end);
    authority = authority.substr(0, end);
    u.has_authority = true;
    BASE_RETURN_IF_ERROR(ParseAuthority(authority, u));
  } else if (!u.scheme.empty() && HasPrefix(rest, "/")) {
    // "scheme:/path": no authority.
  }
  // Decoding loses which slashes were written as %2F, so the raw text is kept beside it.
  BASE_ASSIGN_OR_RETURN(u.path, Unescape(rest, EscapeMode::kPath));
  u.raw_path = std::string(rest);
  if (frag.found) {
    u.has_fragment = true;
    BASE_ASSIGN_OR_RETURN(u.fragment, Unescape(frag.after, EscapeMode::kFragment));
    u.raw_fragment = std::string(frag.after);
  }
  return {};
}

// The path with "." and ".." segments resolved; a path that ended in one
// keeps its trailing slash.
std::string RemoveDotSegments(std::string_view path) {
  std::vector<std::string_view> out;
  std::vector<std::string_view> parts = Split(path, "/");
  bool trailing = false;
  for (size_t i = 1; i < parts.size(); i++) {  // parts[0] is before the leading "/"
    std::string_view seg = parts[i];
    // Ends up describing the last segment, so "/a/b/.." becomes "/a/" and not "/a".
    trailing = seg == "." || seg == "..";
    if (seg == "..") {
      // A ".." at the root has nothing to remove and is dropped.
      if (!out.empty()) out.pop_back();
    } else if (seg != ".") {
      out.push_back(seg);
    }
  }
  std::string r;
  for (std::string_view seg : out) r.append("/").append(seg);
  if (trailing || r.empty()) r.append("/");
  return r;
}

}  // namespace

std::optional<RawAuthority> CutAuthority(std::string_view raw) {
  Result<size_t> n = SchemeLength(raw);
  if (!n.ok() || *n == 0 || !HasPrefix(raw.substr(*n), "://")) return std::nullopt;
  std::string_view after = raw.substr(*n + 3);
  size_t end = AuthorityEnd(after);
  auto [userinfo, host] = CutUserinfo(after.substr(0, end));
  return RawAuthority{.scheme = raw.substr(0, *n),
                      .userinfo = userinfo,
                      .host = host,
                      .rest = end == std::string_view::npos ? std::string_view() : after.substr(end)};
}

Result<URL> URL::Parse(std::string_view raw) {
  URL u;
  // On failure the partly filled URL is dropped and the error names the whole input.
  if (Error err = ParseInto(raw, u)) {
    return Errorf("parse %q: %w", raw, err);
  }
  return u;
}

std::string URL::Hostname() const {
  std::string_view h = host;
  size_t colon = h.rfind(':');
  // In "[::1]" the last colon is followed by "1]", which is not a port, so the address stays
  // whole; in "[::1]:80" the ":80" is cut off.
  if (colon != std::string_view::npos && ValidOptionalPort(h.substr(colon))) h = h.substr(0, colon);
  if (HasPrefix(h, "[") && HasSuffix(h, "]")) h = h.substr(1, h.size() - 2);
  return std::string(h);
}

// Empty both when there is no port and when nothing follows the colon.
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
        out += Escape(username, EscapeMode::kUserPassword);
        if (has_password) out += ":" + Escape(password, EscapeMode::kUserPassword);
        out += "@";
      }
      out += Escape(host, EscapeMode::kHost);
    }
    // If a caller has changed path since parsing, the raw form no longer decodes to it and the
    // path is escaped afresh. Otherwise "/a%2Fb" keeps its escaped slash.
    bool raw_ok = !raw_path.empty() && ValidEncoded(raw_path, EscapeMode::kPath) &&
                  Unescape(raw_path, EscapeMode::kPath).value_or("") == path;
    std::string escaped = raw_ok ? raw_path : Escape(path, EscapeMode::kPath);
    // Without the slash the path would run on from the host name.
    if (!escaped.empty() && escaped[0] != '/' && !host.empty()) out += "/";
    // With no authority before it, a path that starts with "//" (but not
    // "///") would read back as one: its first slash is written escaped.
    if (out.empty() && HasPrefix(escaped, "//") && !HasPrefix(escaped, "///")) escaped.replace(0, 1, "%2F");
    // "a:b" alone would read back as scheme "a"; "./a:b" stays a path.
    if (out.empty() && Contains(Cut(escaped, "/").before, ":")) out += "./";
    out += escaped;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) {
    bool raw_ok = ValidEncoded(raw_fragment, EscapeMode::kFragment) &&
                  Unescape(raw_fragment, EscapeMode::kFragment).value_or("") == fragment;
    out += "#" + (raw_ok ? raw_fragment : Escape(fragment, EscapeMode::kFragment));
  }
  return out;
}

// This URL is the base. A reference with a scheme is returned unchanged, one with an authority
// takes the base's scheme, and the others take its host and, where needed, its path and query.
URL URL::ResolveReference(const URL& ref) const {
  URL out = ref;
  if (!ref.scheme.empty()) return out;
  out.scheme = scheme;
  if (ref.has_authority || !ref.host.empty() || ref.has_user) return out;
  out.host = host;
  if (ref.path.empty()) {
    out.path = path;
    out.raw_path = raw_path;
    // An empty reference path keeps the base's query unless the reference brings its own.
    if (!ref.HasQuery()) out.raw_query = raw_query;
    return out;
  }
  std::string merged = ref.path;
  if (!HasPrefix(merged, "/")) {
    size_t slash = path.rfind('/');
    // The reference replaces what follows the base's last slash: "/a/b" with "c" gives "/a/c".
    merged = (slash == std::string::npos ? std::string("/") : path.substr(0, slash + 1)) + merged;
  }
  out.path = RemoveDotSegments(merged);
  // The copied raw path spells the reference's own path, not the merged one, so String has to
  // escape the new path.
  out.raw_path.clear();
  return out;
}

namespace {

// Adds the decoded pairs of a raw query to `out`. A pair that does not decode
// is skipped, or, when `strict`, ends the reading with an error naming it.
Error ReadQuery(std::string_view raw, bool strict, QueryValues& out) {
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view pair = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Skips the empty piece in "a=1&&b=2".
    if (pair.empty()) continue;
    // The first '=' divides, so "a=b=c" has the value "b=c"; a name with no '=' gets an empty
    // value.
    size_t eq = pair.find('=');
    Result<std::string> key = Unescape(pair.substr(0, eq), EscapeMode::kQueryComponent);
    Result<std::string> value = Unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1),
                                         EscapeMode::kQueryComponent);
    if (key.ok() && value.ok()) {
      // A repeated key collects its values in the order they appear.
      out[*key].push_back(*value);
    } else if (strict) {
      // When both halves fail, the key's error is the one reported. Pairs read earlier are already
      // in out.
      return Errorf("query pair %q: %w", pair, key.ok() ? value.error() : key.error());
    }
  }
  return {};
}

}  // namespace

QueryValues ParseQuery(std::string_view raw) {
  QueryValues out;
  (void)ReadQuery(raw, false, out);
  return out;
}

Result<QueryValues> DecodeQuery(std::string_view raw) {
  QueryValues out;
  // An error returns here, so the caller never sees the pairs read before it.
  BASE_RETURN_IF_ERROR(ReadQuery(raw, true, out));
  return out;
}

// Writes one pair per value, in the order the container yields its keys; a key with an empty list
// leaves no trace in the text.
std::string EncodeQuery(const QueryValues& values) {
  std::string out;
  for (const auto& [key, list] : values) {
    for (const std::string& v : list) {
      if (!out.empty()) out += '&';
      out += Escape(key, EscapeMode::kQueryComponent) + "=" + Escape(v, EscapeMode::kQueryComponent);
    }
  }
  return out;
}

}  // namespace base

// The "url" module: escaping, query strings and URL values.
#include <algorithm>
#include <map>
#include <optional>

#include "base/format.h"
#include "base/url.h"
#include "qiz/modules/modules.h"
#include "qiz/modules/record.h"
#include "starlark/containers.h"
#include "yaml/ordered_map.h"

namespace qiz::modules {

namespace {

using base::EscapeMode;

bool Unreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

base::Result<std::string> Unescape(std::string_view s, bool plus_is_blank) {
  return base::Unescape(s, plus_is_blank ? EscapeMode::kQueryComponent : EscapeMode::kPath);
}

template <EscapeMode M>
base::Result<Value> EscapeFn(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  return starlark::MakeString(base::Escape(*text, M));
}

template <bool PlusIsBlank>
base::Result<Value> UnescapeFn(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  base::Result<std::string> out = Unescape(*text, PlusIsBlank);
  if (!out.ok()) return out.error();
  return starlark::MakeString(*out);
}

base::Result<Value> QueryParamsEncode(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  if (base::Error err = WantArgs(args, 1, "expected exactly one argument")) return err;
  base::Result<yaml::PlainValue> host = ToHost(args[0]);
  if (!host.ok()) return host.error();
  if (!host->IsOrderedMap()) return base::Errorf("expected argument to be a map, but was %s", yaml::GoTypeName(*host));
  std::map<std::string, std::vector<std::string>> params;
  for (const auto& item : host->AsOrderedMap()->items) {
    if (!item.key.IsString()) return base::Errorf("expected map key to be string, but was %s", yaml::GoTypeName(item.key));
    if (!item.value.IsList()) return base::Errorf("expected map value to be array, but was %s", yaml::GoTypeName(item.value));
    auto& values = params[item.key.AsString()];
    for (const auto& v : *item.value.AsList()) {
      if (!v.IsString()) return base::Errorf("expected array value to be string, but was %s", yaml::GoTypeName(v));
      values.push_back(v.AsString());
    }
  }
  std::string out;
  for (const auto& [k, values] : params) {
    for (const std::string& v : values) {
      if (!out.empty()) out += '&';
      out += base::Escape(k, EscapeMode::kQueryComponent);
      out += '=';
      out += base::Escape(v, EscapeMode::kQueryComponent);
    }
  }
  return starlark::MakeString(out);
}

base::Result<Value> QueryParamsDecode(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  std::string query(*text);
  std::replace(query.begin(), query.end(), ';', '&');
  std::map<std::string, std::vector<std::string>> params;
  std::string_view rest = query;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    base::Result<std::string> key = Unescape(piece.substr(0, eq), true);
    if (!key.ok()) return key.error();
    base::Result<std::string> value = Unescape(eq == std::string_view::npos ? "" : piece.substr(eq + 1), true);
    if (!value.ok()) return value.error();
    params[*key].push_back(*value);
  }
  Value d = starlark::NewDict(params.size());
  for (const auto& [k, values] : params) {
    std::vector<Value> list;
    for (const std::string& v : values) list.push_back(starlark::MakeString(v));
    if (base::Error err = starlark::AsDict(d)->SetKey(starlark::MakeString(k), starlark::NewList(std::move(list)))) return err;
  }
  return d;
}

// --- URL values ---

struct URL {
  std::string scheme;
  std::string opaque;
  bool has_user = false;
  std::string username;
  std::optional<std::string> password;
  bool has_authority = false;
  std::string host;       // with port, brackets kept
  std::string raw_path;   // as written (escapes valid)
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

base::Error ParseError(std::string_view text, std::string_view msg) { return base::Errorf("parse %q: %s", text, msg); }
// The same text, keeping `cause` (an escape that does not decode) as the cause.
base::Error ParseError(std::string_view text, const base::Error& cause) { return base::Errorf("parse %q: %w", text, cause); }

bool ValidScheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

bool HostChar(unsigned char c) {
  if (Unreserved(c)) return true;
  static constexpr std::string_view kAllowed = "!$&'()*+,;=:[]<>\"%";
  return kAllowed.find(char(c)) != std::string_view::npos;
}

base::Error ParseAuthority(std::string_view text, std::string_view auth, URL& u) {
  size_t at = auth.rfind('@');
  std::string_view host = auth;
  if (at != std::string_view::npos) {
    std::string_view info = auth.substr(0, at);
    host = auth.substr(at + 1);
    for (unsigned char c : info) {
      if (!(Unreserved(c) || std::string_view("-._:~!$&'()*+,;=%@").find(char(c)) != std::string_view::npos)) {
        return ParseError(text, "net/url: invalid userinfo");
      }
    }
    u.has_user = true;
    size_t colon = info.find(':');
    base::Result<std::string> name = Unescape(info.substr(0, colon), false);
    if (!name.ok()) return ParseError(text, name.error());
    u.username = *name;
    if (colon != std::string_view::npos) {
      base::Result<std::string> pass = Unescape(info.substr(colon + 1), false);
      if (!pass.ok()) return ParseError(text, pass.error());
      u.password = *pass;
    }
  }
  std::string_view port;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    if (close == std::string_view::npos) return ParseError(text, "missing ']' in host");
    port = host.substr(close + 1);
    if (!port.empty() && port[0] != ':') return ParseError(text, base::Sprintf("invalid port %q after host", port));
  } else {
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) port = host.substr(colon);
  }
  if (!port.empty()) {
    for (char c : port.substr(1)) {
      if (c < '0' || c > '9') return ParseError(text, base::Sprintf("invalid port %q after host", port));
    }
  }
  for (size_t i = 0; i < host.size(); ++i) {
    unsigned char c = host[i];
    if (!HostChar(c)) return ParseError(text, base::Sprintf("invalid character %q in host name", std::string(1, char(c))));
    if (c == '%') {
      if (base::Result<std::string> esc = base::Unescape(host.substr(i, 3), EscapeMode::kPath); !esc.ok()) {
        return ParseError(text, esc.error());
      }
    }
  }
  u.host = host;
  return {};
}

base::Result<URL> ParseURL(std::string_view text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return ParseError(text, "net/url: invalid control character in URL");
  }
  URL u;
  std::string_view rest = text;
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    std::string_view frag = rest.substr(hash + 1);
    if (base::Result<std::string> f = Unescape(frag, false); !f.ok()) return ParseError(text, f.error());
    u.fragment = std::string(frag);
    rest = rest.substr(0, hash);
  }
  size_t colon = rest.find(':');
  size_t first_special = rest.find_first_of("/?#");
  if (colon != std::string_view::npos && (first_special == std::string_view::npos || colon < first_special)) {
    std::string_view scheme = rest.substr(0, colon);
    if (colon == 0) return ParseError(text, "missing protocol scheme");
    if (ValidScheme(scheme)) {
      u.scheme = std::string(scheme);
      std::transform(u.scheme.begin(), u.scheme.end(), u.scheme.begin(), [](unsigned char c) { return char(std::tolower(c)); });
      rest = rest.substr(colon + 1);
    }
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    u.query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  if (!u.scheme.empty() && !rest.empty() && rest[0] != '/') {
    u.opaque = std::string(rest);
    return u;
  }
  if (u.scheme.empty()) {
    size_t c = rest.find(':');
    size_t s = rest.find('/');
    if (c != std::string_view::npos && (s == std::string_view::npos || c < s)) {
      return ParseError(text, "first path segment in URL cannot contain colon");
    }
  }
  if (rest.starts_with("//")) {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view auth = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    u.has_authority = true;
    if (base::Error err = ParseAuthority(text, auth, u)) return err;
  }
  if (base::Result<std::string> p = Unescape(rest, false); !p.ok()) return ParseError(text, p.error());
  u.raw_path = std::string(rest);
  return u;
}

// The raw path as written (escapes and sub-delimiters kept), with bytes that
// never stand unescaped in a path escaped.
std::string EscapedPath(std::string_view raw) {
  static constexpr std::string_view kKept = "%!'()*[]";
  std::string out;
  for (unsigned char c : raw) {
    if (kKept.find(char(c)) != std::string_view::npos || !base::ShouldEscape(char(c), EscapeMode::kPath)) {
      out += char(c);
    } else {
      out += base::Escape(std::string_view(reinterpret_cast<const char*>(&c), 1), EscapeMode::kPath);
    }
  }
  return out;
}

std::string UserText(const std::string& name, const std::optional<std::string>& password) {
  std::string out = base::Escape(name, EscapeMode::kUserPassword);
  if (password) out += ":" + base::Escape(*password, EscapeMode::kUserPassword);
  return out;
}

std::string URLText(const URL& u) {
  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if (u.has_authority || !u.host.empty() || u.has_user) {
      out += "//";
      if (u.has_user) out += UserText(u.username, u.password) + "@";
      out += u.host;
    }
    std::string path = EscapedPath(u.raw_path);
    if (!path.empty() && path[0] != '/' && !u.host.empty()) out += '/';
    out += path;
  }
  if (u.query) out += "?" + *u.query;
  if (u.fragment) out += "#" + *u.fragment;
  return out;
}

std::string Hostname(const std::string& host) {
  std::string_view h = host;
  if (!h.empty() && h[0] == '[') {
    size_t close = h.find(']');
    return std::string(h.substr(1, close - 1));
  }
  size_t colon = h.rfind(':');
  return std::string(h.substr(0, colon));
}

Value UserValue(const URL& u) {
  std::string name = u.username;
  std::optional<std::string> password = u.password;
  return NewRecord("@qiz:url.user",
                   {
                       {"name", starlark::MakeString(name)},
                       {"password", password ? starlark::MakeString(*password) : Value::None()},
                       {"string", NoArgMethod("string", [name, password] {
                          return base::Result<Value>(starlark::MakeString(UserText(name, password)));
                        })},
                   });
}

Value URLValue(const URL& u) {
  return NewRecord("@qiz:url.value",
                   {
                       {"user", u.has_user ? UserValue(u) : Value::None()},
                       {"without_user", NoArgMethod("url.value.without_user", [u] {
                          URL copy = u;
                          copy.has_user = false;
                          copy.username.clear();
                          copy.password.reset();
                          return base::Result<Value>(URLValue(copy));
                        })},
                       {"string", NoArgMethod("url.value.string", [u] { return base::Result<Value>(starlark::MakeString(URLText(u))); })},
                       {"hostname", NoArgMethod("url.value.hostname", [u] {
                          return base::Result<Value>(starlark::MakeString(Hostname(u.host)));
                        })},
                   });
}

base::Result<Value> Parse(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  base::Result<URL> u = ParseURL(*text);
  if (!u.ok()) return u.error();
  return URLValue(*u);
}

}  // namespace

const StringDict& URLTable() {
  static const StringDict& t = Fixed(MakeTable(
      "url", {
                 {"path_segment_encode", NewModuleBuiltin("url.path_segment_encode", EscapeFn<EscapeMode::kPathSegment>)},
                 {"path_segment_decode", NewModuleBuiltin("url.path_segment_decode", UnescapeFn<false>)},
                 {"query_param_value_encode", NewModuleBuiltin("url.query_param_value_encode", EscapeFn<EscapeMode::kQueryComponent>)},
                 {"query_param_value_decode", NewModuleBuiltin("url.query_param_value_decode", UnescapeFn<true>)},
                 {"query_params_encode", NewModuleBuiltin("url.query_params_encode", QueryParamsEncode)},
                 {"query_params_decode", NewModuleBuiltin("url.query_params_decode", QueryParamsDecode)},
                 {"parse", NewModuleBuiltin("url.parse", Parse)},
             }));
  return t;
}

}  // namespace qiz::modules

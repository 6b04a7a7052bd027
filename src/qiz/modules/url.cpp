// The "url" module: escaping, query strings and URL values.
#include <algorithm>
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

// The flag picks the escape mode, which settles what a plus sign means: with true "a+b" reads as
// "a b", with false the plus stays a plus.
base::Result<std::string> Unescape(std::string_view s, bool plus_is_blank) {
  return base::Unescape(s, plus_is_blank ? EscapeMode::kQueryComponent : EscapeMode::kPath);
}

// The mode is a template parameter, so each instantiation is an ordinary function with the builtin
// signature and URLTable can register it without captured state.
template <EscapeMode M>
base::Result<Value> EscapeFn(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  return starlark::MakeString(base::Escape(*text, M));
}

// Text that cannot be unescaped ends the call with the error from Unescape; no partly decoded
// string is returned.
template <bool PlusIsBlank>
base::Result<Value> UnescapeFn(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  base::Result<std::string> out = Unescape(*text, PlusIsBlank);
  if (!out.ok()) return out.error();
  return starlark::MakeString(*out);
}

// The argument is turned into plain host values first, so the checks below work on those, and an
// error names the type found after that conversion. One wrong key, value or list element fails the
// whole call.
base::Result<Value> QueryParamsEncode(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  if (base::Error err = WantArgs(args, 1, "expected exactly one argument")) return err;
  base::Result<yaml::PlainValue> host = ToHost(args[0]);
  if (!host.ok()) return host.error();
  if (!host->IsOrderedMap()) return base::Errorf("expected argument to be a map, but was %s", yaml::GoTypeName(*host));
  base::QueryValues params;
  for (const auto& item : host->AsOrderedMap()->items) {
    if (!item.key.IsString()) return base::Errorf("expected map key to be string, but was %s", yaml::GoTypeName(item.key));
    if (!item.value.IsList()) return base::Errorf("expected map value to be array, but was %s", yaml::GoTypeName(item.value));
    // The entry is made before the list is read, so a key with an empty list is still in params,
    // with no values. Values are appended in list order: {"a": ["1", "2"]} gives "a" the values
    // "1" and "2".
    auto& values = params[item.key.AsString()];
    for (const auto& v : *item.value.AsList()) {
      if (!v.IsString()) return base::Errorf("expected array value to be string, but was %s", yaml::GoTypeName(v));
      values.push_back(v.AsString());
    }
  }
  return starlark::MakeString(base::EncodeQuery(params));
}

base::Result<Value> QueryParamsDecode(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  // ";" separates parameters too.
  std::string query(*text);
  // This must come before decoding. "a=1;b=2" then splits like "a=1&b=2", while an escaped
  // semicolon, as in "a=1%3B2", is not touched here and stays part of the value.
  std::replace(query.begin(), query.end(), ';', '&');
  base::Result<base::QueryValues> params = base::DecodeQuery(query);
  // The first bad escape's own message, without the pair it stands in.
  if (!params.ok()) return params.error().Cause();
  Value d = starlark::NewDict(params->size());
  // Every key gets a list, even for a single value, since a parameter may repeat: "a=1&a=2"
  // becomes {"a": ["1", "2"]}. This is also the shape that QueryParamsEncode accepts, so the
  // result can be passed back to it.
  for (const auto& [k, values] : *params) {
    std::vector<Value> list;
    for (const std::string& v : values) list.push_back(starlark::MakeString(v));
    if (base::Error err = starlark::AsDict(d)->SetKey(starlark::MakeString(k), starlark::NewList(std::move(list)))) return err;
  }
  return d;
}

// --- URL values ---

// The raw path as written (escapes and sub-delimiters kept), with bytes that
// never stand unescaped in a path escaped.
std::string EscapedPath(std::string_view raw) {
  // The percent sign has to be in this set, or escapes already in the path would be escaped a
  // second time: "a%20b c" becomes "a%20b%20c", not "a%2520b%20c".
  static constexpr std::string_view kKept = "%!'()*[]";
  std::string out;
  for (unsigned char c : raw) {
    if (kKept.find(char(c)) != std::string_view::npos || !base::ShouldEscape(char(c), EscapeMode::kPath)) {
      out += char(c);
    } else {
      // Escaping goes one byte at a time, so a character of several bytes comes out as one escape
      // per byte.
      out += base::Escape(std::string_view(reinterpret_cast<const char*>(&c), 1), EscapeMode::kPath);
    }
  }
  return out;
}

// Keeps a missing password apart from an empty one; UserText writes "bob" for the first and "bob:"
// for the second.
std::optional<std::string> Password(const base::URL& u) {
  return u.has_password ? std::optional<std::string>(u.password) : std::nullopt;
}

std::string UserText(const std::string& name, const std::optional<std::string>& password) {
  std::string out = base::Escape(name, EscapeMode::kUserPassword);
  // The separating colon is added after both parts are escaped, so it is not escaped itself.
  if (password) out += ":" + base::Escape(*password, EscapeMode::kUserPassword);
  return out;
}

// The URL as it was written: the path, query and fragment as they stood, the
// host and user information escaped again.
std::string URLText(const base::URL& u) {
  std::string out;
  if (!u.scheme.empty()) out += u.scheme + ":";
  // An opaque part stands in place of user, host and path, none of which is written then. The
  // query and fragment below still follow it.
  if (!u.opaque.empty()) {
    out += u.opaque;
  } else {
    if (u.has_authority || !u.host.empty() || u.has_user) {
      out += "//";
      if (u.has_user) out += UserText(u.username, Password(u)) + "@";
      out += base::Escape(u.host, EscapeMode::kHost);
    }
    std::string path = EscapedPath(u.raw_path);
    // Without this slash a relative path would run into the host: host "h" and path "a" must give
    // "h/a", not "ha".
    if (!path.empty() && path[0] != '/' && !u.host.empty()) out += '/';
    out += path;
  }
  if (u.HasQuery()) out += "?" + u.raw_query;
  // The flag decides, not the text, so an empty fragment still leaves its "#".
  if (u.has_fragment) out += "#" + u.raw_fragment;
  return out;
}

// Name and password are copied into the closure because the record outlives the URL it was made
// from: in Parse that is a local result. Of the three entries, "string" is a method and the other
// two are values.
Value UserValue(const base::URL& u) {
  std::string name = u.username;
  std::optional<std::string> password = Password(u);
  return NewRecord("@qiz:url.user",
                   {
                       {"name", starlark::MakeString(name)},
                       {"password", password ? starlark::MakeString(*password) : Value::None()},
                       {"string", NoArgMethod("string", [name, password] {
                          return base::Result<Value>(starlark::MakeString(UserText(name, password)));
                        })},
                   });
}

// Each closure captures its own copy of the URL, although u is a reference here, so the methods
// can be called long after the caller's URL is gone.
Value URLValue(const base::URL& u) {
  return NewRecord("@qiz:url.value",
                   {
                       {"user", u.has_user ? UserValue(u) : Value::None()},
                       {"without_user", NoArgMethod("url.value.without_user", [u] {
                          base::URL copy = u;
                          // The flag has to go as well as the text. URLText and the "user" entry
                          // test has_user, so an empty name with the flag still set would print a
                          // stray "@" before the host.
                          copy.has_user = false;
                          copy.has_password = false;
                          copy.username.clear();
                          copy.password.clear();
                          // The result is a full URL record with the same methods, built from the
                          // copy; the record the method was called on keeps its user.
                          return base::Result<Value>(URLValue(copy));
                        })},
                       {"string", NoArgMethod("url.value.string", [u] { return base::Result<Value>(starlark::MakeString(URLText(u))); })},
                       {"hostname", NoArgMethod("url.value.hostname", [u] {
                          return base::Result<Value>(starlark::MakeString(u.Hostname()));
                        })},
                   });
}

base::Result<Value> Parse(Thread&, const starlark::Builtin&, Args args, Kwargs) {
  base::Result<std::string_view> text = OneText(args);
  if (!text.ok()) return text.error();
  base::Result<base::URL> u = base::URL::Parse(*text);
  if (!u.ok()) return u.error();
  return URLValue(*u);
}

}  // namespace

// The table is built on the first call and the same one is returned afterwards. The two decoders
// differ only in the template flag: path segments keep "+", query values read it as a blank.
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

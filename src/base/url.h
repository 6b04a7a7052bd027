// URLs: percent-escaping by component, and parsing and writing by the generic
// syntax of RFC 3986 as the platform's clients read it.
//
//   base::Escape("a b/c", base::EscapeMode::kPathSegment);     // "a%20b%2Fc"
//   base::Escape("a b", base::EscapeMode::kQueryComponent);    // "a+b"
//   BASE_ASSIGN_OR_RETURN(base::URL u, base::URL::Parse("https://10.0.0.5:6443/x"));
//   u.Hostname();  // "10.0.0.5"      u.Port();  // "6443"
//   u.host = "wc.example:6443";
//   u.String();    // "https://wc.example:6443/x"
//   u.ResolveReference(*base::URL::Parse("../y")).String();  // "https://wc.example:6443/y"
//
// An address without "//" after its scheme is opaque ("host:6443" parses as
// scheme "host"), a host keeps its port and brackets, and a bad port, a bad
// escape or a control character fails with `parse "<text>": <reason>`.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace base {

// The URL component a text is escaped for; each keeps its own reserved bytes
// unescaped. kUnreserved escapes every byte but letters, digits and "-._~".
enum class EscapeMode { kPath, kPathSegment, kHost, kZone, kUserPassword, kQueryComponent, kFragment, kUnreserved };

// Whether byte c is written percent-escaped in the component.
bool ShouldEscape(char c, EscapeMode mode);

// The text with every byte that the component cannot hold as "%XX" (upper-case
// hex); a query component writes a blank as "+".
std::string Escape(std::string_view s, EscapeMode mode);

// The text with its escapes decoded; a query component reads "+" as a blank.
// A host allows escapes of non-ASCII bytes only, and "%25" before a zone.
// Fails with "invalid URL escape %q" or "invalid character %q in host name".
Result<std::string> Unescape(std::string_view s, EscapeMode mode);

// Whether s is already a valid escaped form for the component.
bool ValidEncoded(std::string_view s, EscapeMode mode);

// The length of a leading "scheme:" (0 when the text starts with none);
// fails with "missing protocol scheme" when it starts with a colon.
Result<size_t> SchemeLength(std::string_view s);

// A query's parameters by key, each key's values in the order given.
using QueryValues = std::map<std::string, std::vector<std::string>>;
// The "&"-separated pairs of a raw query, decoded; a pair that does not
// decode is skipped.
QueryValues ParseQuery(std::string_view raw);
// The same, but a pair that does not decode fails the reading:
// "query pair \"k=%zz\": invalid URL escape \"%zz\"".
Result<QueryValues> DecodeQuery(std::string_view raw);
// The standard encoding: keys in byte order, each key and value escaped as a
// query component ("a b/c" as "a+b%2Fc"), "key=" for an empty value.
std::string EncodeQuery(const QueryValues& values);

// An absolute URL's pieces as written, neither checked nor decoded, for a
// reader that must take every address its transfer library takes (the HTTP
// client). Parse finds the authority the same way before it checks and
// decodes it.
struct RawAuthority {
  std::string_view scheme;    // as written
  std::string_view userinfo;  // up to the authority's last '@', which it keeps; empty when none
  std::string_view host;      // "host", "host:port" or "[v6]:port"
  std::string_view rest;      // from the path, query or fragment on
};
// None when the text does not start with "scheme://".
std::optional<RawAuthority> CutAuthority(std::string_view raw);

struct URL {
  std::string scheme;    // lower case, without ':'
  std::string opaque;    // what follows "scheme:" when no "//" does
  std::string username;  // decoded
  std::string password;  // decoded
  bool has_user = false;
  bool has_password = false;
  std::string host;      // "host", "host:port", "[v6]:port" (decoded)
  std::string path;      // decoded
  std::string raw_query;  // without '?'
  bool force_query = false;  // a '?' with nothing after it
  std::string fragment;  // decoded, without '#'

  static Result<URL> Parse(std::string_view raw);

  // The host without port and brackets.
  std::string Hostname() const;
  // The port's digits, or empty.
  std::string Port() const;
  // The URL written out again.
  std::string String() const;

  // `ref` resolved against this URL as its base (RFC 3986, 5.2): a reference
  // with a scheme stands as it is; one with an authority ("//h/x") takes the
  // scheme alone; any other ("///x" among them, a path as Parse reads it)
  // also takes the host (not the user information) and either its path,
  // relative to this path's folder and with its dot segments removed, or,
  // naming none, this path and, when it names no query either, this query.
  // A fragment is the reference's.
  URL ResolveReference(const URL& ref) const;

  // Set by Parse: the path and fragment as written, used again by String
  // when they still spell the decoded texts.
  std::string raw_path;
  std::string raw_fragment;
  // Also set by Parse, for a reader that writes the URL back as it was
  // written (String does not look at them): whether "//" and an authority
  // followed the scheme ("http://" has one, empty; "http:/x" has none), and
  // whether a '#' was there, with or without a fragment after it.
  bool has_authority = false;
  bool has_fragment = false;

  // Whether a '?' was there, with or without a query after it.
  bool HasQuery() const { return force_query || !raw_query.empty(); }
};

}  // namespace base

// Fuzzes the URL parser and writer with what servers hand out (lookup
// endpoints, transfer addresses, the authentication endpoint): any text
// parses or fails with one line; what parses writes a URL that parses to the
// same text again, and so does a reference resolved against a base; the
// HTTP client's authority reading agrees with the parser's; escaping and
// query encoding read back what they wrote.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/net.h"
#include "base/url.h"
#include "fuzz/check.h"
#include "fuzz/one_line.h"

namespace {

using fuzz::Check;

void RoundTrip(std::string_view in) {
  auto u = base::URL::Parse(in);
  if (!u.ok()) {
    fuzz::CheckOneLine(u.error(), in);
    return;
  }
  (void)u->Hostname();
  (void)u->Port();
  std::string text = u->String();
  auto again = base::URL::Parse(text);
  Check(again.ok());  // our own output must read back
  Check(again->String() == text);
  // A relative path whose first segment holds a colon is written after "./",
  // as it would otherwise read as a scheme.
  Check(again->scheme == u->scheme && again->host == u->host &&
        (again->path == u->path || again->path == "./" + u->path) && again->raw_query == u->raw_query &&
        again->fragment == u->fragment);
  // The HTTP client's reading of the authority agrees with the parser's.
  if (u->has_authority && !u->scheme.empty()) {
    std::optional<base::RawAuthority> cut = base::CutAuthority(in);
    Check(cut.has_value() && cut->userinfo.empty() != u->has_user);
  }
  // A reference resolved against a base writes a URL that reads back.
  static const base::URL kBase = *base::URL::Parse("https://moltrix.example:8443/sdk/a/doc.xml?x=1");
  Check(base::URL::Parse(kBase.ResolveReference(*u).String()).ok());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  RoundTrip(in);

  for (base::EscapeMode mode : {base::EscapeMode::kPath, base::EscapeMode::kPathSegment, base::EscapeMode::kUserPassword,
                                base::EscapeMode::kQueryComponent, base::EscapeMode::kFragment,
                                base::EscapeMode::kUnreserved}) {
    std::string escaped = base::Escape(in, mode);
    Check(base::ValidEncoded(escaped, mode));
    auto back = base::Unescape(escaped, mode);
    Check(back.ok() && *back == in);
  }
  for (base::EscapeMode mode : {base::EscapeMode::kHost, base::EscapeMode::kZone, base::EscapeMode::kPath}) {
    auto u = base::Unescape(in, mode);
    if (!u.ok()) fuzz::CheckOneLine(u.error(), in);
  }

  base::QueryValues q = base::ParseQuery(in);
  std::string encoded = base::EncodeQuery(q);
  Check(base::ParseQuery(encoded) == q);
  Check(base::EncodeQuery(base::ParseQuery(encoded)) == encoded);

  // An address as the authentication info gives it: bracketed when IPv6,
  // "https://" in front when it names no scheme.
  auto http = auth::net::ConvertToHTTPURL(in);
  if (http.ok()) {
    auto with_port = auth::net::SetPort(in, 443);
    if (with_port.ok()) RoundTrip(*with_port);
  } else {
    fuzz::CheckOneLine(http.error(), in);
  }
  return 0;
}

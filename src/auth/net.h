// URLs and server addresses.
//
//   BASE_ASSIGN_OR_RETURN(auth::net::URL u, auth::net::URL::Parse("https://10.0.0.5:6443/x"));
//   u.Hostname();  // "10.0.0.5"      u.Port();  // "6443"
//   u.host = "wc.example:6443";
//   u.String();    // "https://wc.example:6443/x"
//
//   auth::net::bracketizeIfIPv6("::1");               // "[::1]"
//   auth::net::SetPort("https://[::1]:6443", 443);    // "https://[::1]:443"
//
// URLs are parsed and written by base::URL (base/url.h).
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace auth::net {

using URL = base::URL;

// "[" canonical IPv6 form "]" for a bare IPv6 address (a zone allowed, IPv4
// mapped forms included); every other text unchanged.
std::string bracketizeIfIPv6(std::string_view text);

// The address as a URL, "https://" put in front when it does not begin with
// "http".
base::Result<URL> ConvertToHTTPURL(std::string_view address);

// The address with its port replaced and the scheme made https.
base::Result<std::string> SetPort(std::string_view address, int port);

}  // namespace auth::net

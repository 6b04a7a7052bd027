// URLs and server addresses.
//
//   auth::net::bracketizeIfIPv6("FE80:0::1");          // "[fe80::1]"
//   auth::net::SetPort("https://[::1]:6443", 443);    // "https://[::1]:443"
//   auth::net::ConvertToHTTPURL("10.0.0.5:6443");     // https://10.0.0.5:6443
//
// URLs are base::URL (base/url.h); the canonical IPv6 text is base::IPv6Text.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace auth::net {

// "[" canonical IPv6 form "]" for a bare IPv6 address (a zone allowed, IPv4
// mapped forms included); every other text unchanged.
std::string bracketizeIfIPv6(std::string_view text);

// The address as a URL, "https://" put in front when it does not begin with
// "http".
base::Result<base::URL> ConvertToHTTPURL(std::string_view address);

// The address with its port replaced and the scheme made https.
base::Result<std::string> SetPort(std::string_view address, int port);

}  // namespace auth::net

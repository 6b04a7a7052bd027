// GET requests that follow redirects the way the platform's HTTP clients do
// by default: up to 10 requests in all, each hop sent through the same
// client, so every hop passes the same TLS checks and pinned thumbprints.
//
//   auto resp = soap::GetFollowingRedirects(u, [&](const std::string& url) { return Send(ctx, {.url = url}); });
//
// Thread-safety: plain functions.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"
#include "http/http.h"

namespace tarn25::soap {

// The most requests one GET makes, redirects included.
inline constexpr int kMaxRequests = 10;

// Where a redirect's Location leads from `from`: an absolute address as it
// stands, a reference resolved against `from` (dot segments removed, no
// fragment kept).
base::Result<base::URL> ResolveLocation(const base::URL& from, std::string_view location);

// Sends a GET of `u` and follows 301, 302, 303, 307 and 308 answers that
// name a Location, to http and https only. The last answer comes back,
// whatever its status (a redirect without a Location too). Errors read as
// the platform's: `Get "LOCATION": stopped after 10 redirects`,
// `Get "LOCATION": unsupported protocol scheme "ftp"`, `Get "URL": failed to
// parse Location header "LOCATION": ...`; the sender's own error unchanged.
base::Result<http::Response> GetFollowingRedirects(
    const base::URL& u, const std::function<base::Result<http::Response>(const std::string& url)>& send);

}  // namespace tarn25::soap

// Where a request's connection goes: the server a URL names, and the
// addresses of a name looked up here rather than by libcurl.
//
//   http::UrlParts u;
//   if (http::SplitUrl("https://[fe80::1]:6443/version", u)) Use(u.host, u.port);  // "[fe80::1]", "6443"
//   http::ServerOf("https://10.0.0.5/x");                                          // "10.0.0.5:443"
//   http::RenameServer(u, "wc.example").connect_to;                               // "wc.example:6443:[fe80::1]:6443"
//   BASE_ASSIGN_OR_RETURN(std::string entry, http::Resolve(addr, host, port));      // "host:port:a,[v6]"
//
// Thread-safety: pure functions (Resolve asks the system's resolver).
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace http {

struct UrlParts {
  std::string scheme, userinfo, host, port, rest;  // userinfo ends with its "@"; rest starts at the path
};

// Splits "scheme://[userinfo@]host[:port]/rest"; IPv6 hosts keep their brackets.
// The user information never counts as host or port, so no password reaches
// a message that names the server.
bool SplitUrl(std::string_view url, UrlParts& out);

// A request that speaks TLS (SNI and verification) for `name` but still
// connects to the URL's own host and port.
struct Renamed {
  std::string url;         // the URL with `name` for its host
  std::string connect_to;  // libcurl's connect-to entry: "name:port:host:port"
};
// `name` as a URL writes it (an IPv6 address in brackets).
Renamed RenameServer(const UrlParts& u, std::string_view name);

// "host:port" of a URL as errors name the server, without user information.
std::string ServerOf(std::string_view url);

bool IsIPLiteral(const std::string& host);

// `host` as a URL writes it: an IPv6 address in brackets.
std::string Bracketed(const std::string& host);

// The addresses of `host` as libcurl's resolve list takes them
// ("host:port:a,[v6]"). Resolved here rather than by libcurl, which keeps
// no reason for a failed lookup.
base::Result<std::string> Resolve(const std::string& addr, const std::string& host, const std::string& port);

}  // namespace http

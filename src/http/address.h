// Where a request's connection goes: the server a URL names, and the
// addresses of a name looked up here rather than by libcurl.
//
//   http::UrlParts u;
//   if (http::SplitUrl("https://[fe80::1]:6443/version", u)) Use(u.host, u.port);  // "fe80::1", "6443"
//   http::ServerOf("https://10.0.0.5/x");                                          // "10.0.0.5:443"
//   http::RenameServer(u, "wc.example")->connect_to;                              // "wc.example:6443:[fe80::1]:6443"
//   BASE_ASSIGN_OR_RETURN(std::string entry, http::Resolve(addr, host, port));      // "host:port:a,[v6]"
//
// Thread-safety: pure functions (Resolve asks the system's resolver).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace http {

struct UrlParts {
  std::string scheme;
  std::string userinfo;  // as written, ending with its "@"
  std::string host;      // without brackets
  std::string port;      // the scheme's default when the URL writes none
  std::string rest;      // as written, from the path on
};

// Splits "scheme://[userinfo@]host[:port]/rest" as base::CutAuthority reads
// it, so any address libcurl takes splits. The user information never
// counts as host or port, so no password reaches a message that names the
// server.
bool SplitUrl(std::string_view url, UrlParts& out);

// A request that speaks TLS (SNI and verification) for a configured server
// name but still connects to the URL's own host and port. Requests and the
// certificate fetch both build it here, so the connect-to and the
// thumbprint key (http/pin.h) name the server alike.
struct Renamed {
  std::string url;          // the URL with the name for its host
  std::string connect_to;   // libcurl's connect-to entry: "name:port:host:port", IPv6 in brackets
  std::string host_header;  // "Host: " and the URL's own host, its port unless the scheme's default
};
// None when `server_name` is empty or the URL's host itself.
std::optional<Renamed> RenameServer(const UrlParts& u, std::string_view server_name);

// "host:port" of a URL as errors name the server, without user information.
std::string ServerOf(std::string_view url);

// The addresses of `host` as libcurl's resolve list takes them
// ("host:port:a,[v6]"). Resolved here rather than by libcurl, which keeps
// no reason for a failed lookup.
base::Result<std::string> Resolve(const std::string& addr, const std::string& host, const std::string& port);

}  // namespace http

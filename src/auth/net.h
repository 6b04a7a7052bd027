// URLs and server addresses.
//
//   BASE_ASSIGN_OR_RETURN(utils::net::URL u, utils::net::URL::Parse("https://10.0.0.5:6443/x"));
//   u.Hostname();  // "10.0.0.5"      u.Port();  // "6443"
//   u.host = "wc.example:6443";
//   u.String();    // "https://wc.example:6443/x"
//
//   utils::net::bracketizeIfIPv6("::1");               // "[::1]"
//   utils::net::SetPort("https://[::1]:6443", 443);    // "https://[::1]:443"
//
// URL parsing follows the generic syntax of RFC 3986 as the platform's
// clients read it: an address without "//" after its scheme is opaque
// ("host:6443" parses as scheme "host"), a host keeps its port and brackets,
// and a bad port, a bad escape or a control character fails with
// `parse "<text>": <reason>`.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace utils::net {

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

  static base::Result<URL> Parse(std::string_view raw);

  // The host without port and brackets.
  std::string Hostname() const;
  // The port's digits, or empty.
  std::string Port() const;
  // The URL written out again.
  std::string String() const;

  // Set by Parse: the path and fragment as written, used again by String
  // when they still spell the decoded texts.
  std::string raw_path;
  std::string raw_fragment;
};

// "[" canonical IPv6 form "]" for a bare IPv6 address (a zone allowed, IPv4
// mapped forms included); every other text unchanged.
std::string bracketizeIfIPv6(std::string_view text);

// The address as a URL, "https://" put in front when it does not begin with
// "http".
base::Result<URL> ConvertToHTTPURL(std::string_view address);

// The address with its port replaced and the scheme made https.
base::Result<std::string> SetPort(std::string_view address, int port);

}  // namespace utils::net

// "host:port" as addresses and thumbprint keys write it, an IPv6 host in
// brackets.
//
//   base::HostPort hp = base::SplitHostPort("[fe80::1]:8443");   // {"fe80::1", "8443"}
//   base::JoinHostPort("fe80::1", "443");                          // "[fe80::1]:443"
//   base::WithDefaultPort("host-01.example.test", "443");          // "host-01.example.test:443"
//
// The port is what follows the last ':' after the last ']'; a text without
// such a colon names no port. Neither the port's digits nor its range are
// checked here: the dial that uses it fails on a bad one.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

struct HostPort {
  std::string host;  // without brackets
  std::string port;  // empty when none is given, or an empty one
};

// Where the port's ':' stands in `text`, or npos when it names no port.
size_t PortColon(std::string_view text);

HostPort SplitHostPort(std::string_view text);

// "host:port", the host in brackets when it holds a ':'.
std::string JoinHostPort(std::string_view host, std::string_view port);

// `text` itself when it names a port (even an empty one), else with ":port".
std::string WithDefaultPort(std::string_view text, std::string_view port);

}  // namespace base

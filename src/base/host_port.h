// "host:port" as addresses and thumbprint keys write it, an IPv6 host in
// brackets, and the port an HTTP URL names without writing one.
//
//   base::HostPort hp = base::SplitHostPort("[fe80::1]:8443");   // {"fe80::1", "8443"}
//   base::JoinHostPort("fe80::1", "443");                          // "[fe80::1]:443"
//   base::WithDefaultPort("host-01.example.test", "443");          // "host-01.example.test:443"
//   base::BracketHost("fe80::1");                                  // "[fe80::1]"
//   base::URLHost("fe80::1", "");                                  // "[fe80::1]"
//   base::DefaultPort("http");                                     // "80"
//   base::IPv6Text(bytes);                                         // "2001:db8::1"
//
// The port is what follows the last ':' after the last ']'; a text without
// such a colon names no port. Neither the port's digits nor its range are
// checked here: the dial that uses it fails on a bad one (a URL's own port
// is digits only: base::URL::Port).
//
// Thread-safety: pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

// `host` as an address writes it: in brackets when it holds a ':' (an IPv6
// address, a zone included).
std::string BracketHost(std::string_view host);

// "host:port", the host in brackets when it holds a ':'.
std::string JoinHostPort(std::string_view host, std::string_view port);

// A URL's host part: JoinHostPort's, but with no ':' when there is no port.
std::string URLHost(std::string_view host, std::string_view port);

// `text` itself when it names a port (even an empty one), else with ":port".
std::string WithDefaultPort(std::string_view text, std::string_view port);

// The port of an HTTP URL that writes none: "80" for the scheme http (in any
// case), "443" for https and every other.
std::string_view DefaultPort(std::string_view scheme);

// Whether `host` is an IPv4 or IPv6 address rather than a name (no brackets,
// no zone).
bool IsIPLiteral(std::string_view host);

// The canonical text of a 16-byte IPv6 address (RFC 5952): lower-case hex
// groups without leading zeros, the longest run of two or more zero groups
// (the first of equal runs) written "::", and an IPv4-mapped address as
// "::ffff:" and the dotted quad.
std::string IPv6Text(const std::array<uint8_t, 16>& bytes);

}  // namespace base

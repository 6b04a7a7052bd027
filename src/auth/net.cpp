#include "auth/net.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>

#include "base/host_port.h"
#include "base/strings.h"

namespace auth::net {

std::string bracketizeIfIPv6(std::string_view text) {
  base::CutResult zone = base::Cut(text, "%");
  if (zone.found && zone.after.empty()) return std::string(text);
  std::string addr(zone.before);
  std::array<uint8_t, 16> bytes{};
  if (addr.find(':') == std::string::npos || inet_pton(AF_INET6, addr.c_str(), bytes.data()) != 1) {
    return std::string(text);
  }
  std::string host = base::IPv6Text(bytes);
  if (zone.found) host.append("%").append(zone.after);
  return base::BracketHost(host);
}

base::Result<base::URL> ConvertToHTTPURL(std::string_view address) {
  std::string s = bracketizeIfIPv6(address);
  if (!base::HasPrefix(s, "http")) s = "https://" + s;
  return base::URL::Parse(s);
}

base::Result<std::string> SetPort(std::string_view address, int port) {
  BASE_ASSIGN_OR_RETURN(base::URL u, ConvertToHTTPURL(address));
  // Only an IPv6 address is bracketed, in its canonical form; any other host
  // is joined as it stands.
  u.host = bracketizeIfIPv6(u.Hostname()) + ":" + std::to_string(port);
  u.scheme = "https";
  return u.String();
}

}  // namespace auth::net

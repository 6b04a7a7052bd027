#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "auth/net.h"
#include "base/strings.h"

namespace auth::net {

namespace {

// RFC 5952 text of an IPv6 address; an IPv4-mapped one as "::ffff:a.b.c.d".
std::string CanonicalIPv6(const std::array<uint8_t, 16>& b) {
  char buf[64];
  bool mapped = true;
  for (int i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  if (mapped && b[10] == 0xff && b[11] == 0xff) {
    std::snprintf(buf, sizeof buf, "::ffff:%u.%u.%u.%u", b[12], b[13], b[14], b[15]);
    return buf;
  }
  uint16_t w[8];
  for (int i = 0; i < 8; ++i) w[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  // The longest run of two or more zero groups (the first of equal runs).
  int zero_start = -1, zero_len = 1;
  for (int i = 0; i < 8; ++i) {
    int j = i;
    while (j < 8 && w[j] == 0) ++j;
    if (j - i > zero_len) {
      zero_start = i;
      zero_len = j - i;
    }
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == zero_start) {
      out += "::";
      i += zero_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", w[i]);
    out += buf;
  }
  return out;
}

}  // namespace

std::string bracketizeIfIPv6(std::string_view text) {
  base::CutResult zone = base::Cut(text, "%");
  if (zone.found && zone.after.empty()) return std::string(text);
  std::string addr(zone.before);
  std::array<uint8_t, 16> bytes{};
  if (addr.find(':') == std::string::npos || inet_pton(AF_INET6, addr.c_str(), bytes.data()) != 1) {
    return std::string(text);
  }
  std::string out = "[" + CanonicalIPv6(bytes);
  if (zone.found) out += "%" + std::string(zone.after);
  return out + "]";
}

base::Result<URL> ConvertToHTTPURL(std::string_view address) {
  std::string s = bracketizeIfIPv6(address);
  if (!base::HasPrefix(s, "http")) s = "https://" + s;
  return URL::Parse(s);
}

base::Result<std::string> SetPort(std::string_view address, int port) {
  BASE_ASSIGN_OR_RETURN(URL u, ConvertToHTTPURL(address));
  u.host = bracketizeIfIPv6(u.Hostname()) + ":" + std::to_string(port);
  u.scheme = "https";
  return u.String();
}

}  // namespace auth::net

#include "http/address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include "base/format.h"
#include "base/host_port.h"

namespace http {

bool SplitUrl(std::string_view url, UrlParts& out) {
  size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  out.scheme = std::string(url.substr(0, sep));
  std::string_view after = url.substr(sep + 3);
  size_t end = after.find_first_of("/?#");
  std::string_view authority = after.substr(0, end);
  size_t at = authority.rfind('@');
  out.userinfo = at == std::string_view::npos ? "" : std::string(authority.substr(0, at + 1));
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  out.rest = end == std::string_view::npos ? "" : std::string(after.substr(end));
  size_t colon = base::PortColon(authority);
  if (colon != std::string_view::npos) {
    out.host = std::string(authority.substr(0, colon));
    out.port = std::string(authority.substr(colon + 1));
  } else {
    out.host = std::string(authority);
    out.port = out.scheme == "http" ? "80" : "443";
  }
  return !out.host.empty();
}

Renamed RenameServer(const UrlParts& u, std::string_view name) {
  std::string at = std::string(name) + ":" + u.port;
  return Renamed{.url = u.scheme + "://" + u.userinfo + at + u.rest, .connect_to = at + ":" + u.host + ":" + u.port};
}

std::string ServerOf(std::string_view url) {
  UrlParts u;
  if (!SplitUrl(url, u)) return std::string(url);
  return u.host + ":" + u.port;
}

bool IsIPLiteral(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::string Bracketed(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

base::Result<std::string> Resolve(const std::string& addr, const std::string& host, const std::string& port) {
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  if (int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &res); rc != 0) {
    return base::Errorf("dial tcp %s: lookup %s: %s", addr, host, gai_strerror(rc));
  }
  std::string entry = base::JoinHostPort(host, port) + ":";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    char text[INET6_ADDRSTRLEN] = {0};
    const void* where = ai->ai_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr);
    if (inet_ntop(ai->ai_family, where, text, sizeof text) == nullptr) continue;
    if (entry.back() != ':') entry += ",";
    entry += ai->ai_family == AF_INET6 ? "[" + std::string(text) + "]" : std::string(text);
  }
  freeaddrinfo(res);
  return entry;
}

}  // namespace http

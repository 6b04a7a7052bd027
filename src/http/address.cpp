#include "http/address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include "base/format.h"
#include "base/host_port.h"
#include "base/url.h"

namespace http {

bool SplitUrl(std::string_view url, UrlParts& out) {
  std::optional<base::RawAuthority> a = base::CutAuthority(url);
  if (!a) return false;
  base::HostPort hp = base::SplitHostPort(base::WithDefaultPort(a->host, base::DefaultPort(a->scheme)));
  out = UrlParts{.scheme = std::string(a->scheme),
                 .userinfo = std::string(a->userinfo),
                 .host = std::move(hp.host),
                 .port = std::move(hp.port),
                 .rest = std::string(a->rest)};
  return !out.host.empty();
}

std::optional<Renamed> RenameServer(const UrlParts& u, std::string_view server_name) {
  if (server_name.empty() || server_name == u.host) return std::nullopt;
  std::string at = base::JoinHostPort(server_name, u.port);
  bool default_port = u.port == base::DefaultPort(u.scheme);
  return Renamed{.url = u.scheme + "://" + u.userinfo + at + u.rest,
                 .connect_to = at + ":" + base::JoinHostPort(u.host, u.port),
                 .host_header = "Host: " + (default_port ? base::BracketHost(u.host) : base::JoinHostPort(u.host, u.port))};
}

std::string ServerOf(std::string_view url) {
  UrlParts u;
  if (!SplitUrl(url, u)) return std::string(url);
  return base::JoinHostPort(u.host, u.port);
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
    entry += base::BracketHost(text);
  }
  freeaddrinfo(res);
  return entry;
}

}  // namespace http

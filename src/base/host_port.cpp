#include "base/host_port.h"

namespace base {

size_t PortColon(std::string_view text) {
  size_t colon = text.rfind(':');
  size_t bracket = text.rfind(']');
  if (colon == std::string_view::npos || (bracket != std::string_view::npos && colon < bracket)) {
    return std::string_view::npos;
  }
  return colon;
}

HostPort SplitHostPort(std::string_view text) {
  size_t colon = PortColon(text);
  std::string_view host = text.substr(0, colon);
  HostPort out;
  if (colon != std::string_view::npos) out.port = std::string(text.substr(colon + 1));
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  out.host = std::string(host);
  return out;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

std::string WithDefaultPort(std::string_view text, std::string_view port) {
  if (PortColon(text) != std::string_view::npos) return std::string(text);
  return std::string(text).append(":").append(port);
}

}  // namespace base

/*
 * Takes "host:port" text apart and puts it together by looking at colons and brackets alone, and
 * writes IPv6 addresses in their short form. Splitting and defaulting both ask PortColon where the
 * port begins; JoinHostPort and URLHost build on BracketHost.
 */
#include "base/host_port.h"

#include <arpa/inet.h>

#include "base/format.h"
#include "base/strings.h"

namespace base {

// In "[fe80::1]" the last colon comes before the bracket and so belongs to the address. An IPv6
// host needs its brackets here, or its last colon counts as the port's.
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

// `host` must come without brackets, since a colon inside adds a pair regardless.
std::string BracketHost(std::string_view host) {
  if (host.find(':') == std::string_view::npos) return std::string(host);
  return std::string("[").append(host).append("]");
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  return BracketHost(host).append(":").append(port);
}

std::string URLHost(std::string_view host, std::string_view port) {
  return port.empty() ? BracketHost(host) : JoinHostPort(host, port);
}

std::string WithDefaultPort(std::string_view text, std::string_view port) {
  if (PortColon(text) != std::string_view::npos) return std::string(text);
  return std::string(text).append(":").append(port);
}

std::string_view DefaultPort(std::string_view scheme) { return EqualFoldASCII(scheme, "http") ? "80" : "443"; }

bool IsIPLiteral(std::string_view host) {
  // inet_pton needs a terminated string, which a view may not be.
  std::string text(host);
  unsigned char buf[16];
  return inet_pton(AF_INET, text.c_str(), buf) == 1 || inet_pton(AF_INET6, text.c_str(), buf) == 1;
}

std::string IPv6Text(const std::array<uint8_t, 16>& b) {
  bool mapped = b[10] == 0xFF && b[11] == 0xFF;
  for (size_t i = 0; i < 10; ++i) mapped = mapped && b[i] == 0;
  if (mapped) return Sprintf("::ffff:%d.%d.%d.%d", int(b[12]), int(b[13]), int(b[14]), int(b[15]));
  unsigned groups[8];
  for (size_t i = 0; i < 8; ++i) groups[i] = unsigned(b[2 * i]) << 8 | b[2 * i + 1];
  // A start of 8 means no run was found. Beginning at 1 with a strict > asks for two zero groups
  // and keeps the first of equal runs.
  size_t zeros_at = 8, zeros = 1;  // a single zero group is written as "0"
  for (size_t i = 0; i < 8;) {
    size_t j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > zeros) {
      zeros_at = i;
      zeros = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out;
  for (size_t i = 0; i < 8; ++i) {
    if (i == zeros_at) {
      out += "::";
      // The loop's own ++i takes the last step past the run.
      i += zeros - 1;
      continue;
    }
    // No colon is added after "::", so the result reads 2001:db8::1.
    if (!out.empty() && out.back() != ':') out += ':';
    out += Sprintf("%x", groups[i]);
  }
  return out;
}

}  // namespace base

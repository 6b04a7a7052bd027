#include "base/host_port.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(HostPort, SplitJoinAndDefaultPort) {
  struct Case {
    const char* text;
    const char* host;
    const char* port;
    const char* with_default;  // WithDefaultPort(text, "443")
  } cases[] = {
      {"host-01.example.test:8443", "host-01.example.test", "8443", "host-01.example.test:8443"},
      {"host-01.example.test", "host-01.example.test", "", "host-01.example.test:443"},
      {"10.0.0.1", "10.0.0.1", "", "10.0.0.1:443"},
      {"[fe80::1]:9443", "fe80::1", "9443", "[fe80::1]:9443"},
      {"[fe80::1]", "fe80::1", "", "[fe80::1]:443"},
      // An empty port is still a port: no default is added.
      {"host-01.example.test:", "host-01.example.test", "", "host-01.example.test:"},
      {"[fe80::1]:", "fe80::1", "", "[fe80::1]:"},
      // Neither range nor digits are checked.
      {"host-01.example.test:99999", "host-01.example.test", "99999", "host-01.example.test:99999"},
      {"host-01.example.test:https", "host-01.example.test", "https", "host-01.example.test:https"},
      // Without brackets the last colon starts the port.
      {"fe80::1", "fe80:", "1", "fe80::1"},
      {"", "", "", ":443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    HostPort hp = SplitHostPort(c.text);
    EXPECT_EQ(hp.host, c.host);
    EXPECT_EQ(hp.port, c.port);
    EXPECT_EQ(WithDefaultPort(c.text, "443"), c.with_default);
  }
}

TEST(HostPort, JoinBracketsAnIPv6Host) {
  struct Case {
    const char* host;
    const char* port;
    const char* want;
  } cases[] = {
      {"host-01.example.test", "443", "host-01.example.test:443"},
      {"10.0.0.1", "6443", "10.0.0.1:6443"},
      {"fe80::1", "443", "[fe80::1]:443"},
      {"::1", "", "[::1]:"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinHostPort(c.host, c.port), c.want) << c.host;
    HostPort back = SplitHostPort(c.want);
    EXPECT_EQ(back.host, c.host);
    EXPECT_EQ(back.port, c.port);
  }
}

}  // namespace
}  // namespace base

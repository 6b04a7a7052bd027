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
    const char* url_host;  // URLHost: no ':' without a port
  } cases[] = {
      {"host-01.example.test", "443", "host-01.example.test:443", "host-01.example.test:443"},
      {"10.0.0.1", "6443", "10.0.0.1:6443", "10.0.0.1:6443"},
      {"fe80::1", "443", "[fe80::1]:443", "[fe80::1]:443"},
      {"fe80::1%eth0", "443", "[fe80::1%eth0]:443", "[fe80::1%eth0]:443"},
      {"::1", "", "[::1]:", "[::1]"},
      {"host-01.example.test", "", "host-01.example.test:", "host-01.example.test"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JoinHostPort(c.host, c.port), c.want) << c.host;
    EXPECT_EQ(URLHost(c.host, c.port), c.url_host) << c.host;
    HostPort back = SplitHostPort(c.want);
    EXPECT_EQ(back.host, c.host);
    EXPECT_EQ(back.port, c.port);
  }
  EXPECT_EQ(BracketHost("fd00::5"), "[fd00::5]");
  EXPECT_EQ(BracketHost("10.0.0.5"), "10.0.0.5");
  EXPECT_EQ(BracketHost("host-01.example.test"), "host-01.example.test");
}

TEST(HostPort, DefaultPortByScheme) {
  EXPECT_EQ(DefaultPort("http"), "80");
  EXPECT_EQ(DefaultPort("HTTP"), "80");
  EXPECT_EQ(DefaultPort("https"), "443");
  EXPECT_EQ(DefaultPort(""), "443");
}

TEST(HostPort, IPLiterals) {
  struct Case {
    const char* host;
    bool ip;
  } cases[] = {
      {"10.0.0.5", true},
      {"fd00::5", true},
      {"::ffff:10.0.0.5", true},
      {"host-01.example.test", false},
      {"10.0.0", false},
      {"[fd00::5]", false},     // brackets are the address's writing, not the address
      {"fe80::1%eth0", false},  // nor is a zone
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsIPLiteral(c.host), c.ip) << c.host;
}

}  // namespace
}  // namespace base

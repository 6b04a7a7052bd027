#include "base/host_port.h"

#include <arpa/inet.h>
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

// The bytes come from the system's own reading of the text.
TEST(HostPort, IPv6TextIsCanonical) {
  struct Case {
    const char* address;
    const char* want;
  } cases[] = {
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"FE80:0:0:0:0:0:0:1", "fe80::1"},
      {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},      // the first of two equal runs
      {"2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::"},       // the longer run, though later
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},   // a single zero group stays
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"::ffff:10.0.0.5", "::ffff:10.0.0.5"},
      {"::ffff:a00:5", "::ffff:10.0.0.5"},
      {"::10.0.0.5", "::a00:5"},                        // only the mapped form is dotted
      {"0:0:0:0:0:fffe:a00:5", "::fffe:a00:5"},
  };
  for (const Case& c : cases) {
    std::array<uint8_t, 16> bytes{};
    ASSERT_EQ(inet_pton(AF_INET6, c.address, bytes.data()), 1) << c.address;
    EXPECT_EQ(IPv6Text(bytes), c.want) << c.address;
  }
}

}  // namespace
}  // namespace base

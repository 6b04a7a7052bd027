#include "auth/net.h"

#include <gtest/gtest.h>

namespace auth::net {
namespace {

TEST(BracketizeIfIPv6, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"::1", "[::1]"},
      {"FE80:0:0:0:0:0:0:1", "[fe80::1]"},
      {"2001:db8:0:0:1:0:0:1", "[2001:db8::1:0:0:1]"},  // the first of two equal runs
      {"2001:db8:0:1:1:1:1:1", "[2001:db8:0:1:1:1:1:1]"},  // a single zero group stays
      {"::ffff:10.0.0.5", "[::ffff:10.0.0.5]"},
      {"fe80::1%eth0", "[fe80::1%eth0]"},
      {"fe80::1%", "fe80::1%"},
      {"10.0.0.5", "10.0.0.5"},
      {"wc.example.com", "wc.example.com"},
      {"[::1]", "[::1]"},
      {"[::1]:6443", "[::1]:6443"},
      {"1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9"},
  };
  for (const Case& c : cases) EXPECT_EQ(bracketizeIfIPv6(c.in), c.want) << c.in;
}

TEST(ConvertToHTTPURL, SchemeAddedUnlessTextStartsWithHttp) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"10.0.0.5:6443", "https://10.0.0.5:6443"},
      {"::1", "https://[::1]"},
      {"http://h:80", "http://h:80"},
      // Begins with "http" without being a scheme: parsed as written.
      {"http-proxy.example:6443", "http-proxy.example:6443"},
  };
  for (const Case& c : cases) {
    base::Result<base::URL> u = ConvertToHTTPURL(c.in);
    ASSERT_TRUE(u.ok()) << c.in;
    EXPECT_EQ(u->String(), c.want);
  }
  EXPECT_EQ(ConvertToHTTPURL("http-proxy.example:6443")->scheme, "http-proxy.example");
}

TEST(SetPort, Table) {
  struct Case {
    const char* in;
    int port;
    const char* want;
  } cases[] = {
      {"https://10.0.0.5:6443", 443, "https://10.0.0.5:443"},
      {"http://h.example/base?q=1", 8443, "https://h.example:8443/base?q=1"},
      {"https://[::1]:6443", 443, "https://[::1]:443"},
      {"::1", 443, "https://[::1]:443"},
      {"10.0.0.5", 6443, "https://10.0.0.5:6443"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = SetPort(c.in, c.port);
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want);
  }
  EXPECT_FALSE(SetPort("https://h:x", 443).ok());
}

}  // namespace
}  // namespace auth::net

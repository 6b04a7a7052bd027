#include "auth/net.h"

#include <gtest/gtest.h>

namespace utils::net {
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

TEST(URL, ParseAndWriteBack) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    const char* hostname;
    const char* port;
    const char* out;
  } cases[] = {
      {"https://10.0.0.5:6443", "https", "10.0.0.5:6443", "10.0.0.5", "6443", "https://10.0.0.5:6443"},
      {"HTTPS://u:p%40w@h.example/a%2Fb?x=1#f", "https", "h.example", "h.example", "", "https://u:p%40w@h.example/a%2Fb?x=1#f"},
      {"https://[fe80::1%25eth0]:443/", "https", "[fe80::1%eth0]:443", "fe80::1%eth0", "443", "https://[fe80::1%25eth0]:443/"},
      {"https://h/a b", "https", "h", "h", "", "https://h/a%20b"},
      // No "//" after the scheme: the rest is opaque.
      {"wc.example:6443", "wc.example", "", "", "", "wc.example:6443"},
      {"/just/a/path?", "", "", "", "", "/just/a/path?"},
  };
  for (const Case& c : cases) {
    base::Result<URL> u = URL::Parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().Message();
    EXPECT_EQ(u->scheme, c.scheme) << c.in;
    EXPECT_EQ(u->host, c.host) << c.in;
    EXPECT_EQ(u->Hostname(), c.hostname) << c.in;
    EXPECT_EQ(u->Port(), c.port) << c.in;
    EXPECT_EQ(u->String(), c.out) << c.in;
  }
}

TEST(URL, ParseErrors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"https://h:64x3", R"(parse "https://h:64x3": invalid port ":64x3" after host)"},
      {"https://[::1", R"(parse "https://[::1": missing ']' in host)"},
      {"https://h/%zz", R"(parse "https://h/%zz": invalid URL escape "%zz")"},
      {"https://a b/", R"(parse "https://a b/": invalid character " " in host name)"},
      {"10.0.0.5:6443", R"(parse "10.0.0.5:6443": first path segment in URL cannot contain colon)"},
      {":6443", R"(parse ":6443": missing protocol scheme)"},
      {"https://h/\n", R"(parse "https://h/\n": net/url: invalid control character in URL)"},
  };
  for (const Case& c : cases) {
    base::Result<URL> u = URL::Parse(c.in);
    ASSERT_FALSE(u.ok()) << c.in;
    EXPECT_EQ(u.error().Message(), c.want);
  }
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
      {"httpbin.example:6443", "httpbin.example:6443"},
  };
  for (const Case& c : cases) {
    base::Result<URL> u = ConvertToHTTPURL(c.in);
    ASSERT_TRUE(u.ok()) << c.in;
    EXPECT_EQ(u->String(), c.want);
  }
  EXPECT_EQ(ConvertToHTTPURL("httpbin.example:6443")->scheme, "httpbin.example");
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
}  // namespace utils::net

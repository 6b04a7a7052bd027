#include "http/cookies.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <limits>
#include <string>
#include <string_view>

namespace http {
namespace {

TEST(CookieJar, DomainPathSecureAndExpiry) {
  CookieJar jar;
  jar.SetFromHeaders("https://moltrix.example.test/sdk",
                     {{"Set-Cookie", "halvex_soap_session=\"abc\"; Path=/; HttpOnly; Secure"},
                      {"set-cookie", "wide=1; Domain=.example.test; Path=/"},
                      {"Set-Cookie", "deep=2; Path=/sdk/x"},
                      {"Set-Cookie", "foreign=3; Domain=other.test"},
                      {"Set-Cookie", "gone=4; Max-Age=0"},
                      {"X-Other", "no=5"}});
  struct Case {
    std::string url, want;
  } cases[] = {
      {"https://moltrix.example.test/sdk/x/y", "deep=2; halvex_soap_session=abc; wide=1"},
      {"https://moltrix.example.test/sdk", "halvex_soap_session=abc; wide=1"},
      {"http://moltrix.example.test/sdk", "wide=1"},  // a secure cookie needs https
      {"https://lookup.example.test/", "wide=1"},
      {"https://MOLTRIX.EXAMPLE.TEST:8443/", "halvex_soap_session=abc; wide=1"},
      {"https://evil-example.test/", ""},
      {"https://sdk.moltrix.example.test/", "wide=1"},  // host-only cookies stay on their host
  };
  for (const Case& c : cases) EXPECT_EQ(jar.Header(c.url), c.want) << c.url;

  // A later cookie replaces one of the same name, domain and path; an expired one removes it.
  jar.SetFromHeaders("https://moltrix.example.test/", {{"Set-Cookie", "wide=9; Domain=example.test; Path=/"}});
  EXPECT_EQ(jar.Header("https://lookup.example.test/"), "wide=9");
  jar.SetFromHeaders("https://moltrix.example.test/",
                     {{"Set-Cookie", "wide=x; Domain=example.test; Expires=Thu, 01 Jan 1970 00:00:01 GMT"}});
  EXPECT_EQ(jar.Header("https://lookup.example.test/"), "");

  Cookie c;
  ASSERT_TRUE(ParseSetCookie("http://[::1]:80/a/b", "k=v", &c));
  EXPECT_EQ(c.domain, "::1");
  EXPECT_EQ(c.path, "/a");
  EXPECT_FALSE(ParseSetCookie("http://h/", "novalue", &c));
  EXPECT_EQ(c.SetCookieLine(), "k=v; Path=/a");
}

// The jar reads a URL's server as the client does to connect (SplitUrl):
// the host in lower case without user information, port or brackets; a text
// the client reads no server from sets no cookie.
TEST(CookieJar, ServerReadAsTheClientReadsIt) {
  struct Case {
    std::string url;
    bool set;
    std::string domain, path;
  } cases[] = {
      {"HTTPS://User:p%40ss@H.Example:8443/a/b?x=/c#/d", true, "h.example", "/a"},
      {"http://a@b@h.example/x/y", true, "h.example", "/x"},
      {"http://[FD00::5]/", true, "fd00::5", "/"},
      {"http://10.0.0.5:8080?q", true, "10.0.0.5", "/"},
      {"h.example/x", false, "", ""},
      {"://h.example/x", false, "", ""},
      {"1x://h.example/x", false, "", ""},
      {"http://:8080/x", false, "", ""},
      {"http://u@/x", false, "", ""},
  };
  for (const Case& c : cases) {
    Cookie got;
    EXPECT_EQ(ParseSetCookie(c.url, "k=v", &got), c.set) << c.url;
    if (!c.set) continue;
    EXPECT_EQ(got.domain, c.domain) << c.url;
    EXPECT_EQ(got.path, c.path) << c.url;
  }
}

// What a server sends that the jar must not send back or keep wrong.
TEST(CookieJar, HostileLines) {
  // A control character other than a tab drops the whole line.
  using namespace std::string_view_literals;
  for (std::string_view line : {"s=52b0\r77e4"sv, "s=a\nb"sv, "s=a; Path=/\x01x"sv, "s=a\0b"sv, "s=\x7f"sv}) {
    Cookie c;
    EXPECT_FALSE(ParseSetCookie("https://wendrel.local/sdk", line, &c)) << line;
  }
  Cookie tab;
  EXPECT_TRUE(ParseSetCookie("https://wendrel.local/sdk", "s=a\tb", &tab));

  // A far-off Max-Age ends at the largest time instead of overflowing.
  Cookie far;
  ASSERT_TRUE(ParseSetCookie("https://wendrel.local/sdk", "s=1; Max-Age=9223372036854775807", &far));
  EXPECT_EQ(far.expires, std::numeric_limits<int64_t>::max());
  CookieJar jar;
  jar.Set(far);
  EXPECT_EQ(jar.Header("https://wendrel.local/sdk"), "s=1");

  // A value that keeps quotes or blanks at an end once its outer quotes are
  // taken off reads back the same from the line a saved session keeps.
  for (std::string_view line : {"s=\"\"52b0\"\""sv, "s=\" 52b0\""sv, "s=\"52b0\t\""sv, "s=plain"sv}) {
    Cookie c, back;
    ASSERT_TRUE(ParseSetCookie("https://wendrel.local/sdk", line, &c)) << line;
    ASSERT_TRUE(ParseSetCookie("https://wendrel.local/sdk", c.SetCookieLine(), &back)) << line;
    EXPECT_EQ(back.value, c.value) << line;
  }
  Cookie spaced;
  ASSERT_TRUE(ParseSetCookie("https://wendrel.local/sdk", "s=\" 52b0\"", &spaced));
  EXPECT_EQ(spaced.SetCookieLine(), "s=\" 52b0\"; Path=/");
}

// Max-Age and Expires count on the jar's clock, and so does the Max-Age a
// saved cookie is written with.
TEST(CookieJar, ExpiryFollowsTheClock) {
  base::FakeClock clock(base::Time::Date(2026, 1, 1, 0, 0, 0));
  CookieJar jar(clock);
  jar.SetFromHeaders("https://wendrel.local/sdk", {
                                                      {"Set-Cookie", "short=1; Max-Age=60"},
                                                      {"Set-Cookie", "dated=2; Expires=Thu, 01 Jan 2026 00:10:00 GMT"},
                                                      {"Set-Cookie", "past=3; Expires=Wed, 31 Dec 2025 23:59:59 GMT"},
                                                  });
  struct Case {
    int64_t after_seconds;  // since the start
    const char* want;
  } cases[] = {
      {0, "short=1; dated=2"}, {59, "short=1; dated=2"}, {60, "dated=2"}, {599, "dated=2"}, {600, ""},
  };
  int64_t at = 0;
  for (const Case& c : cases) {
    clock.Advance((c.after_seconds - at) * base::Second);
    at = c.after_seconds;
    EXPECT_EQ(jar.Header("https://wendrel.local/sdk"), c.want) << c.after_seconds;
  }

  base::FakeClock saved(base::Time::Date(2026, 1, 1, 0, 0, 0));
  Cookie c;
  ASSERT_TRUE(ParseSetCookie("https://wendrel.local/sdk", "s=1; Max-Age=100", &c, saved));
  saved.Advance(40 * base::Second);
  EXPECT_EQ(c.SetCookieLine(saved), "s=1; Path=/; Max-Age=60");
  saved.Advance(100 * base::Second);
  EXPECT_EQ(c.SetCookieLine(saved), "s=1; Path=/; Max-Age=0");
}

// A cookie set again keeps one place, the last; cookies whose name, domain
// and path only read alike run together stay apart.
TEST(CookieJar, ReplacedCookieMovesToTheEnd) {
  CookieJar jar;
  jar.SetFromHeaders("https://moltrix.example.test/sdk",
                     {{"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2; Path=/"}, {"Set-Cookie", "c=3; Path=/"},
                      {"Set-Cookie", "a=4; Path=/"}, {"Set-Cookie", "b=5; Path=/; Max-Age=0"}});
  EXPECT_EQ(jar.Header("https://moltrix.example.test/"), "c=3; a=4");
  jar.Set(Cookie{.name = "ab", .value = "1", .domain = "c.test"});
  jar.Set(Cookie{.name = "a", .value = "2", .domain = "bc.test"});
  jar.Set(Cookie{.name = "x", .value = "3", .domain = "h.test", .path = "/p/"});
  jar.Set(Cookie{.name = "x", .value = "4", .domain = "h.test/p"});
  EXPECT_EQ(jar.Header("https://c.test/"), "ab=1");
  EXPECT_EQ(jar.Header("https://bc.test/"), "a=2");
  EXPECT_EQ(jar.Header("https://h.test/p/"), "x=3");
}

TEST(Cookies, NamesAndValuesThatStandAlone) {
  struct Case {
    std::string_view text;
    bool name, value;
  } cases[] = {
      {"halvex_cgi_ticket", true, true},
      {"52a8f3-1c9e.T1", true, true},
      {"T1;evil=1", false, false},
      {"T1,2", false, false},
      {"T 1", false, false},
      {"T\1", false, false},
      {"\"T1\"", false, true},
      {"\"T\"1\"", false, false},
      {"\"", false, false},
      {"T\t1", false, false},
      {"T\x7f", false, false},
      {"T\xc3\xa9", false, false},
      {"a=b", false, true},
      {"a/b", false, true},
      {"", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsCookieName(c.text), c.name) << c.text;
    EXPECT_EQ(IsCookieValue(c.text), c.value) << c.text;
  }
}

// Four times the cookies: about four times the work; a jar that scanned its
// cookies for each one set would take sixteen.
TEST(CookieJar, SettingGrowsLinearly) {
  auto seconds = [](int n) {
    std::vector<Header> lines;
    for (int i = 0; i < n; ++i) lines.push_back({"Set-Cookie", "c" + std::to_string(i) + "=" + std::to_string(i)});
    double best = 1e9;
    for (int rep = 0; rep < 3; ++rep) {
      CookieJar jar;
      auto start = std::chrono::steady_clock::now();
      jar.SetFromHeaders("https://moltrix.example.test/sdk", lines);
      jar.SetFromHeaders("https://moltrix.example.test/sdk", lines);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      EXPECT_EQ(jar.Cookies("https://moltrix.example.test/").size(), static_cast<size_t>(n));
    }
    return best;
  };
  double small = seconds(5000), large = seconds(20000);
  std::cout << "5000 cookies: " << small << " s, 20000: " << large << " s\n";
  EXPECT_LT(large / small, 8.0) << small << " s at 5000, " << large << " s at 20000";
}

}  // namespace
}  // namespace http

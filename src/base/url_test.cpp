#include "base/url.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Escape, ByComponent) {
  struct Case {
    EscapeMode mode;
    const char* in;
    const char* want;
  } cases[] = {
      {EscapeMode::kPathSegment, "a b/c;d,e?f$&+:=@", "a%20b%2Fc%3Bd%2Ce%3Ff$&+:=@"},
      {EscapeMode::kPath, "a b/c;d,e?f", "a%20b/c;d,e%3Ff"},
      {EscapeMode::kQueryComponent, "a b&c=d/\xc3\xa9", "a+b%26c%3Dd%2F%C3%A9"},
      {EscapeMode::kUserPassword, "u@h:p/q;x", "u%40h%3Ap%2Fq;x"},
      {EscapeMode::kFragment, "a b!()*?/#", "a%20b!()*?/%23"},
      {EscapeMode::kHost, "[::1]:80 x", "[::1]:80%20x"},
      {EscapeMode::kUnreserved, "a b-._~/:+", "a%20b-._~%2F%3A%2B"},
  };
  for (const Case& c : cases) EXPECT_EQ(Escape(c.in, c.mode), c.want) << c.in;
}

TEST(Unescape, ByComponent) {
  struct Case {
    EscapeMode mode;
    const char* in;
    const char* want;  // or the error's text
    bool ok;
  } cases[] = {
      {EscapeMode::kPath, "a%20b+c", "a b+c", true},
      {EscapeMode::kQueryComponent, "a+b%2B", "a b+", true},
      {EscapeMode::kPath, "a%2", R"(invalid URL escape "%2")", false},
      {EscapeMode::kPath, "%zz", R"(invalid URL escape "%zz")", false},
      {EscapeMode::kHost, "h%41", R"(invalid URL escape "%41")", false},  // ASCII escaped in a host
      {EscapeMode::kHost, "h%C3%A9", "h\xc3\xa9", true},
      {EscapeMode::kHost, "a b", R"(invalid character " " in host name)", false},
  };
  for (const Case& c : cases) {
    Result<std::string> got = Unescape(c.in, c.mode);
    ASSERT_EQ(got.ok(), c.ok) << c.in;
    EXPECT_EQ(c.ok ? *got : got.error().Message(), c.want) << c.in;
  }
}

TEST(SchemeLength, Table) {
  EXPECT_EQ(*SchemeLength("https://x"), 5u);
  EXPECT_EQ(*SchemeLength("a+b.c-d:x"), 7u);
  EXPECT_EQ(*SchemeLength("1http:x"), 0u);
  EXPECT_EQ(*SchemeLength("/path:x"), 0u);
  EXPECT_EQ(*SchemeLength("noscheme"), 0u);
  EXPECT_EQ(SchemeLength(":x").error().Message(), "missing protocol scheme");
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
      // A zone holds non-ASCII bytes as they are or escaped, and so reads back.
      {"https://[fe80::1%25\xc3\xa9th0]/", "https", "[fe80::1%\xc3\xa9th0]", "fe80::1%\xc3\xa9th0", "", "https://[fe80::1%25%C3%A9th0]/"},
      {"https://[fe80::1%25%C3%A9th0]/", "https", "[fe80::1%\xc3\xa9th0]", "fe80::1%\xc3\xa9th0", "", "https://[fe80::1%25%C3%A9th0]/"},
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
    base::Result<URL> back = URL::Parse(u->String());
    ASSERT_TRUE(back.ok()) << c.in << ": " << back.error().Message();
    EXPECT_EQ(back->host, u->host) << c.in;
  }
}

// A relative path that begins with "//" has no authority: it is written so
// that it does not read back as one, and keeps its path.
TEST(URL, PathWithTwoLeadingSlashesReadsBackAsPath) {
  struct Case {
    const char* in;
    const char* path;
    const char* out;
  } cases[] = {
      {"%2F/\xff", "//\xff", "%2F/%FF"},
      {"%2F/|hl0f1", "//|hl0f1", "%2F/%7Chl0f1"},
      {"%2F/a", "//a", "%2F/a"},
      {"%2F%2F", "//", "%2F%2F"},
      {"///a", "///a", "///a"},
      {"https:////a", "//a", "https:////a"},
  };
  for (const Case& c : cases) {
    base::Result<URL> u = URL::Parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().Message();
    EXPECT_EQ(u->path, c.path) << c.in;
    EXPECT_EQ(u->String(), c.out) << c.in;
    base::Result<URL> back = URL::Parse(u->String());
    ASSERT_TRUE(back.ok()) << c.in << ": " << back.error().Message();
    EXPECT_EQ(back->host, u->host) << c.in;
    EXPECT_EQ(back->path, u->path) << c.in;
  }
  // Built in code, with no text it was read from.
  for (const char* path : {"//a", "//"}) {
    URL u;
    u.path = path;
    base::Result<URL> back = URL::Parse(u.String());
    ASSERT_TRUE(back.ok()) << u.String() << ": " << back.error().Message();
    EXPECT_EQ(back->host, "") << u.String();
    EXPECT_EQ(back->path, path) << u.String();
  }
}

// What String leaves out is still told: an empty authority, a lone '?', a
// lone '#'.
TEST(URL, TellsWhichPartsWereWritten) {
  struct Case {
    const char* in;
    bool authority, query, fragment;
  } cases[] = {
      {"http://h/p?q#f", true, true, true},
      {"http://", true, false, false},
      {"http:/x?#", false, true, true},
      {"http:", false, false, false},
      {"mailto:x@y?", false, true, false},
      {"//h", true, false, false},
      {"///x", false, false, false},
      {"/x#", false, false, true},
  };
  for (const Case& c : cases) {
    base::Result<URL> u = URL::Parse(c.in);
    ASSERT_TRUE(u.ok()) << c.in << ": " << u.error().Message();
    EXPECT_EQ(u->has_authority, c.authority) << c.in;
    EXPECT_EQ(u->HasQuery(), c.query) << c.in;
    EXPECT_EQ(u->has_fragment, c.fragment) << c.in;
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

// The pieces as written, for every address Parse would refuse too.
TEST(URL, CutAuthority) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* userinfo;
    const char* host;
    const char* rest;
  } cases[] = {
      {"https://h/x", "https", "", "h", "/x"},
      {"HTTP://h:8080", "HTTP", "", "h:8080", ""},
      {"https://[fe80::1]:6443/v?q#f", "https", "", "[fe80::1]:6443", "/v?q#f"},
      {"https://u:secret@h?x=@", "https", "u:secret@", "h", "?x=@"},
      {"https://a@b:c@[::1]#@", "https", "a@b:c@", "[::1]", "#@"},
      {"https://h/%zz", "https", "", "h", "/%zz"},
      {"https://", "https", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::optional<RawAuthority> a = CutAuthority(c.in);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->scheme, c.scheme);
    EXPECT_EQ(a->userinfo, c.userinfo);
    EXPECT_EQ(a->host, c.host);
    EXPECT_EQ(a->rest, c.rest);
  }
  for (const char* in : {"h:443", "/x", "https:/x", "://h", "1http://h"}) EXPECT_FALSE(CutAuthority(in)) << in;
}

TEST(URL, ResolveReference) {
  Result<URL> base = URL::Parse("https://u@moltrix.example:8443/sdk/a/doc.xml?x=1#top");
  ASSERT_TRUE(base.ok());
  struct Case {
    const char* ref;
    const char* want;
  } cases[] = {
      {"http://other.example/v.xml#f", "http://other.example/v.xml#f"},
      {"https://other.example/a/../b", "https://other.example/a/../b"},  // stands as it is
      {"//mirror.example/v.xml", "https://mirror.example/v.xml"},
      {"///v.xml", "https://moltrix.example:8443///v.xml"},  // a path, as Parse reads it
      {"/root.xml?y=2", "https://moltrix.example:8443/root.xml?y=2"},
      {"next.xml#n", "https://moltrix.example:8443/sdk/a/next.xml#n"},
      {"../b/./c.xml", "https://moltrix.example:8443/sdk/b/c.xml"},
      {"../../../../up.xml", "https://moltrix.example:8443/up.xml"},
      {"dir/..", "https://moltrix.example:8443/sdk/a/"},
      {".", "https://moltrix.example:8443/sdk/a/"},
      {"?z=3", "https://moltrix.example:8443/sdk/a/doc.xml?z=3"},
      {"?", "https://moltrix.example:8443/sdk/a/doc.xml?"},
      {"", "https://moltrix.example:8443/sdk/a/doc.xml?x=1"},
      {"#f", "https://moltrix.example:8443/sdk/a/doc.xml?x=1#f"},
      {"a%20b.xml", "https://moltrix.example:8443/sdk/a/a%20b.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ref);
    Result<URL> ref = URL::Parse(c.ref);
    ASSERT_TRUE(ref.ok()) << ref.error().Message();
    EXPECT_EQ(base->ResolveReference(*ref).String(), c.want);
  }
  // A base without a path: the reference's path from the root.
  EXPECT_EQ(URL::Parse("https://h")->ResolveReference(*URL::Parse("x/y")).String(), "https://h/x/y");
}

TEST(Query, ParseAndEncode) {
  QueryValues q = ParseQuery("dsName=ds+1&dcPath=%2Fdc1&x&dcPath=&bad=%zz");
  EXPECT_EQ(q["dsName"], std::vector<std::string>{"ds 1"});
  EXPECT_EQ(q["dcPath"], (std::vector<std::string>{"/dc1", ""}));
  EXPECT_EQ(q["x"], std::vector<std::string>{""});
  EXPECT_EQ(q.count("bad"), 0u);
  q.erase("x");
  EXPECT_EQ(EncodeQuery(q), "dcPath=%2Fdc1&dcPath=&dsName=ds+1");
  EXPECT_EQ(EncodeQuery({}), "");
}

TEST(Query, DecodeFailsOnThePairThatDoesNotDecode) {
  struct Case {
    const char* raw;
    const char* want_err;  // empty: decodes as ParseQuery reads it
  } cases[] = {
      {"dsName=ds+1&dcPath=%2Fdc1&x&dcPath=", ""},
      {"a=1&k=%zz&b=%zy", "query pair \"k=%zz\": invalid URL escape \"%zz\""},
      {"%g1=v&a=1", "query pair \"%g1=v\": invalid URL escape \"%g1\""},
      {"a=1&tail=%4", "query pair \"tail=%4\": invalid URL escape \"%4\""},
  };
  for (const Case& c : cases) {
    Result<QueryValues> q = DecodeQuery(c.raw);
    if (*c.want_err == '\0') {
      ASSERT_TRUE(q.ok()) << c.raw << ": " << q.error().Message();
      EXPECT_EQ(*q, ParseQuery(c.raw)) << c.raw;
      EXPECT_EQ((*q)["dcPath"], (std::vector<std::string>{"/dc1", ""}));
    } else {
      ASSERT_FALSE(q.ok()) << c.raw;
      EXPECT_EQ(q.error().Message(), c.want_err);
    }
  }
}

}  // namespace
}  // namespace base

/*
 * Checks the resolving of a Location on its own, then the whole loop with Hops in place of a
 * network. Hops answers from a table and records each address asked, so a test can count the
 * requests as well as read the outcome.
 */
#include "tarn25/soap/redirect.h"

#include <gtest/gtest.h>

#include <map>

namespace tarn25::soap {
namespace {

TEST(RedirectTest, LocationsResolveAgainstTheRequest) {
  // Has a port, a query and a fragment, so that the cases show which of them a reference inherits.
  // Relative paths count from the folder /sdk/a/: `../b/./c.xml` goes up to /sdk/ and ends at
  // /sdk/b/c.xml, and surplus `..` stop at the root.
  auto from = base::URL::Parse("https://vq.test:8443/sdk/a/tarnServiceVersions.xml?x=1#top");
  ASSERT_TRUE(from.ok());
  struct Case {
    const char* location;
    const char* want;
  } cases[] = {
      {"https://other.test/v.xml", "https://other.test/v.xml"},
      {"http://other.test:80/v.xml#frag", "http://other.test:80/v.xml"},
      {"//mirror.test/v.xml", "https://mirror.test/v.xml"},
      {"///v.xml", "https://vq.test:8443///v.xml"},  // a path, as the platform's clients read it
      {"/root.xml?y=2", "https://vq.test:8443/root.xml?y=2"},
      {"next.xml", "https://vq.test:8443/sdk/a/next.xml"},
      {"../b/./c.xml", "https://vq.test:8443/sdk/b/c.xml"},
      {"../../../../up.xml", "https://vq.test:8443/up.xml"},
      {"dir/..", "https://vq.test:8443/sdk/a/"},
      {"?z=3", "https://vq.test:8443/sdk/a/tarnServiceVersions.xml?z=3"},
      {"a%20b.xml", "https://vq.test:8443/sdk/a/a%20b.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    auto got = ResolveLocation(*from, c.location);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(got->String(), c.want);
  }
  EXPECT_FALSE(ResolveLocation(*from, "http://bad host/").ok());
}

// A sender that answers from a table by URL: a Location makes a 302.
struct Hops {
  std::map<std::string, std::pair<int, std::string>> answers;  // url -> status, location
  std::vector<std::string> sent;
  base::Result<http::Response> operator()(const std::string& url) {
    // Recorded before the lookup, so an address without a route counts as sent too.
    sent.push_back(url);
    auto it = answers.find(url);
    if (it == answers.end()) return base::Errorf("no route to %s", url);
    http::Response r;
    r.status = it->second.first;
    r.status_line = std::to_string(r.status);
    // An empty location in the table means no header at all.
    if (!it->second.second.empty()) r.headers.push_back({"Location", it->second.second});
    r.body = "at " + url;
    return r;
  }
};

TEST(RedirectTest, FollowsUpToTenRequests) {
  auto start = base::URL::Parse("https://vq.test/sdk/v.xml");
  ASSERT_TRUE(start.ok());
  // A chain of n redirects, then the document.
  auto chain = [](int n) {
    // chain(2) answers sdk/v.xml with 302 to /1, /1 with 307 to /2, and /2 with 200.
    Hops h;
    for (int i = 0; i < n; i++) {
      h.answers["https://vq.test/" + std::string(i == 0 ? "sdk/v.xml" : std::to_string(i))] = {
          i % 2 == 0 ? 302 : 307, "/" + std::to_string(i + 1)};
    }
    h.answers["https://vq.test/" + std::to_string(n)] = {200, ""};
    return h;
  };
  Hops nine = chain(9);
  // std::function copies what it is given. Without std::ref the addresses would be recorded in
  // that copy and nine.sent would stay empty.
  auto got = GetFollowingRedirects(*start, std::ref(nine));
  ASSERT_TRUE(got.ok()) << got.error().Message();
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, "at https://vq.test/9");
  EXPECT_EQ(nine.sent.size(), 10u);

  // The requests are sdk/v.xml and /1 to /9. The tenth answer points to /10, which the error names
  // although it was never asked.
  Hops ten = chain(10);
  got = GetFollowingRedirects(*start, std::ref(ten));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Message(), "Get \"/10\": stopped after 10 redirects");
  EXPECT_EQ(ten.sent.size(), 10u);

  struct Case {
    const char* name;
    int status;
    const char* location;
    const char* want;  // the error, or the final status
  } cases[] = {
      {"a redirect without a location is the answer", 302, "", "302"},
      {"not a redirect", 300, "/elsewhere", "300"},
      {"see other", 303, "/done", "200"},
      {"permanent", 308, "https://vq.test/done", "200"},
      {"another scheme", 301, "ftp://vq.test/v.xml", "Get \"ftp://vq.test/v.xml\": unsupported protocol scheme \"ftp\""},
      {"a location that does not parse", 302, "http://a b/",
       "Get \"https://vq.test/sdk/v.xml\": failed to parse Location header \"http://a b/\": "},
      {"the sender's error", 302, "https://unknown.test/", "no route to https://unknown.test/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Hops h;
    h.answers["https://vq.test/sdk/v.xml"] = {c.status, c.location};
    // Present in each case, so the 303 and the 308 have a document to reach.
    h.answers["https://vq.test/done"] = {200, ""};
    got = GetFollowingRedirects(*start, std::ref(h));
    std::string outcome = got.ok() ? std::to_string(got->status) : got.error().Message();
    // Only the beginning is compared, cut to the length of `want`, so the parser's own words after
    // the last colon are left open.
    EXPECT_EQ(outcome.substr(0, std::string_view(c.want).size()), c.want);
  }
}

}  // namespace
}  // namespace tarn25::soap

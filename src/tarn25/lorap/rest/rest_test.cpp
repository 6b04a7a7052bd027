/*
 * Checks the URLs that Resource builders produce, the failure of a request whose query does not
 * decode, and the JSON bodies of requests. The builder and body tests compare strings only and
 * send nothing. The query test goes through a real Client, and relies on the exact error text to
 * tell a refusal before sending from a failed connection.
 */
#include "tarn25/lorap/rest/rest.h"

#include <gtest/gtest.h>

namespace tarn25::lorap::rest {
namespace {

Resource On(const char* url) {
  auto u = base::URL::Parse(url);
  EXPECT_TRUE(u.ok());
  return Resource(*u);
}

// WithParam rewrites the whole query, so "z=1" plus "a" comes out as a before z with the space as
// "+". WithPathEncodedParam only appends, so its space becomes "%20" and "k=v" stays first.
TEST(ResourceTest, Builders) {
  struct Case {
    const char* name;
    Resource r;
    const char* want;
  } cases[] = {
      {"id and action", On("https://moltrix.example/rest/t").WithID("urn:x").WithAction("attach"),
       "https://moltrix.example/rest/t/id:urn:x?~action=attach"},
      {"two actions keep their order", On("https://moltrix.example/rest/t").WithAction("b").WithAction("a"),
       "https://moltrix.example/rest/t?~action=b&~action=a"},
      {"names sorted, values escaped", On("https://moltrix.example/rest/t?z=1").WithParam("a", "x y&z"),
       "https://moltrix.example/rest/t?a=x+y%26z&z=1"},
      {"subpath", On("https://moltrix.example/rest/t").WithSubpath("s"), "https://moltrix.example/rest/t/s"},
      {"path-encoded on empty query", On("https://moltrix.example/api/t").WithPathEncodedParam("n", "a b"),
       "https://moltrix.example/api/t?n=a%20b"},
      {"path-encoded appended", On("https://moltrix.example/api/t?k=v").WithPathEncodedParam("n", "a b"),
       "https://moltrix.example/api/t?k=v&n=a%20b"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.r.String(), c.want) << c.name;
}

// A query pair that does not decode is never dropped: the URL keeps it and
// its request fails, naming it, before anything is sent (nothing listens on
// the loopback port, so a request sent would fail otherwise).
TEST(ResourceTest, UndecodableQueryPairFailsTheRequest) {
  // The path "/sdk" gives way to "/rest/t", but the query of the server URL is carried into every
  // Resource of this client.
  auto soap = soap::Client::New("https://127.0.0.1:1/sdk?a=1&k=%zz", false);
  ASSERT_TRUE(soap.ok()) << soap.error().Message();
  Client c(*soap);
  struct Case {
    const char* name;
    Resource r;
  } cases[] = {
      {"the server URL's query", c.Resource("/t")},
      {"a parameter added to it", c.Resource("/t").WithParam("b", "2")},
      {"an action added to it", c.Resource("/t").WithAction("get")},
  };
  // One text fits all three cases because WithParam and WithAction leave an undecodable query
  // untouched.
  const std::string want = "https://127.0.0.1:1/rest/t?a=1&k=%zz: query pair \"k=%zz\": invalid URL escape \"%zz\"";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.r.String(), "https://127.0.0.1:1/rest/t?a=1&k=%zz");
    json::Value v;
    EXPECT_EQ(c.Do(base::Context::Background(), k.r.Request("POST"), &v).Message(), "POST " + want);
    EXPECT_EQ(c.DownloadAttachment(base::Context::Background(), k.r.Request("GET"), "-").Message(), "GET " + want);
  }
}

TEST(ResourceTest, RequestBody) {
  Resource r = On("https://moltrix.example/rest/t");
  http::Request none = r.Request("DELETE");
  EXPECT_EQ(none.method, "DELETE");
  EXPECT_EQ(none.body, "");
  json::Value v = json::Value::Object();
  v["a"] = "<b>";
  http::Request with = r.Request("POST", v);
  EXPECT_EQ(with.url, "https://moltrix.example/rest/t");
  EXPECT_EQ(with.body, "{\"a\":\"\\u003cb\\u003e\"}\n");
  // A null Value still counts as a body, unlike the overload without one, which leaves the body
  // empty.
  EXPECT_EQ(r.Request("POST", json::Value()).body, "null\n");
}

}  // namespace
}  // namespace tarn25::lorap::rest

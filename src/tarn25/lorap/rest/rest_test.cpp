#include "tarn25/lorap/rest/rest.h"

#include <gtest/gtest.h>

namespace tarn25::lorap::rest {
namespace {

Resource On(const char* url) {
  auto u = base::URL::Parse(url);
  EXPECT_TRUE(u.ok());
  return Resource(*u);
}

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
  EXPECT_EQ(r.Request("POST", json::Value()).body, "null\n");
}

}  // namespace
}  // namespace tarn25::lorap::rest

/*
 * Runs ParseMediaType over two tables: values it accepts, with the type and parameters expected
 * back, and values it refuses, with the exact error text.
 */
#include "http/media_type.h"

#include <gtest/gtest.h>

namespace http {
namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Type and names are expected in lower case, quoted values unescaped: the ";" inside x's quotes
// does not end the parameter. Empty parameters, as in "a/b;; x=1", are skipped, not refused.
TEST(MediaTypeTest, Parses) {
  struct Case {
    const char* in;
    const char* type;
    Params params;
  } cases[] = {
      {"application/json", "application/json", {}},
      {" Application/JSON ", "application/json", {}},
      {"application/json; charset=utf-8", "application/json", {{"charset", "utf-8"}}},
      {"text/xml;Charset=\"UTF-8\"", "text/xml", {{"charset", "UTF-8"}}},
      {"a/b; x=\"q\\\"u;o\" ; y=1", "a/b", {{"x", "q\"u;o"}, {"y", "1"}}},
      {"application/json;", "application/json", {}},
      {"a/b;; x=1", "a/b", {{"x", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    base::Result<MediaType> m = ParseMediaType(c.in);
    // ASSERT leaves the test here, before m-> could reach into a failed result; the rows after it
    // then do not run.
    ASSERT_TRUE(m.ok()) << m.error().Message();
    EXPECT_EQ(m->type, c.type);
    EXPECT_EQ(m->params, c.params);
  }
}

// A bad type is quoted in full, a bad parameter by its own text alone, and a duplicate by its
// lower-case name: "x=1; X=2" reports "x".
TEST(MediaTypeTest, Refuses) {
  struct Case {
    const char* in;
    const char* err;
  } cases[] = {
      {"", "no media type"},
      {"  ", "no media type"},
      {"; charset=utf-8", "no media type"},
      {"application", "invalid media type \"application\""},
      {"application/", "invalid media type \"application/\""},
      {"/json", "invalid media type \"/json\""},
      {"application/json x", "invalid media type \"application/json x\""},
      {"text/ht(ml", "invalid media type \"text/ht(ml\""},
      {"application/json; =x", "invalid media parameter \"=x\""},
      {"application/json; charset", "invalid media parameter \"charset\""},
      {"application/json; charset=", "invalid media parameter \"charset=\""},
      {"a/b; x=\"open", "invalid media parameter \"x=\\\"open\""},
      {"a/b; x=1 2", "invalid media parameter \"x=1 2\""},
      {"a/b; x=1; X=2", "duplicate media parameter \"x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    base::Result<MediaType> m = ParseMediaType(c.in);
    ASSERT_FALSE(m.ok());
    EXPECT_EQ(m.error().Message(), c.err);
  }
}

}  // namespace
}  // namespace http

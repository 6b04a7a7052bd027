/*
 * Tests the reading of head lines, the lookup of a header by name and the parsing of
 * Content-Length, all on literal input. The head-line tests pass one status string and one header
 * list through successive calls, as a transfer does. Their expectations therefore include what
 * earlier lines left behind, and the order of the lines matters. The other two tests carry no
 * state from case to case.
 */
#include "http/header.h"

#include <gtest/gtest.h>

namespace http {
namespace {

// The row "HTTP/1.1" has no blank: find gives npos, adding 1 wraps to 0, and the whole line
// becomes the status.
TEST(Head, LinesAsTheTransportHandsThemOver) {
  // Stale starting values show that the first status line replaces the text and clears the list.
  std::string status = "old";
  std::vector<Header> headers = {{"Stale", "x"}};
  struct {
    std::string_view line;
    HeadLine kind;
    std::string status;  // after the line
    std::vector<std::pair<std::string, std::string>> headers;
  } cases[] = {
      {"HTTP/1.1 100 Continue\r\n", HeadLine::kStatus, "100 Continue", {}},
      {"\r\n", HeadLine::kEnd, "100 Continue", {}},
      {"HTTP/1.1 404 Not Found\r\n", HeadLine::kStatus, "404 Not Found", {}},
      {"Content-Length:  12 \r\n", HeadLine::kHeader, "404 Not Found", {{"Content-Length", "12"}}},
      {"X-Empty:\r\n", HeadLine::kHeader, "404 Not Found", {{"Content-Length", "12"}, {"X-Empty", ""}}},
      {"X-Tab:\tv: w\n", HeadLine::kHeader, "404 Not Found",
       {{"Content-Length", "12"}, {"X-Empty", ""}, {"X-Tab", "v: w"}}},
      {"no colon here\r\n", HeadLine::kOther, "404 Not Found",
       {{"Content-Length", "12"}, {"X-Empty", ""}, {"X-Tab", "v: w"}}},
      // A status without a phrase (HTTP/2) gets the standard one, where there is one.
      {"HTTP/2 503\r\n", HeadLine::kStatus, "503 Service Unavailable", {}},
      {"HTTP/2 200 \r\n", HeadLine::kStatus, "200 OK", {}},
      {"HTTP/2 299\r\n", HeadLine::kStatus, "299", {}},
      {"HTTP/1.1 99999999999999999999\r\n", HeadLine::kStatus, "99999999999999999999", {}},
      {"HTTP/1.1 -404\r\n", HeadLine::kStatus, "-404", {}},
      {"HTTP/1.1\r\n", HeadLine::kStatus, "HTTP/1.1", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    EXPECT_EQ(ReadHeadLine(c.line, &status, &headers), c.kind);
    EXPECT_EQ(status, c.status);
    // Header defines no equality, so the fields are copied into pairs that can be compared.
    std::vector<std::pair<std::string, std::string>> got;
    for (const Header& h : headers) got.emplace_back(h.name, h.value);
    EXPECT_EQ(got, c.headers);
  }
}

TEST(Head, ControlCharactersAreReadAsBlanks) {
  std::string status;
  std::vector<Header> headers;
  EXPECT_EQ(ReadHeadLine("HTTP/1.1 503 Service\rUnavailable\x1b[2J\r\n", &status, &headers), HeadLine::kStatus);
  EXPECT_EQ(status, "503 Service Unavailable [2J");
  // The length is explicit because the literal holds NUL bytes, at which a view made from a plain
  // pointer would end.
  EXPECT_EQ(ReadHeadLine(std::string_view("Content-Len\x01\0\0\0gth: 4\x07\x7f\r\n", 25), &status, &headers),
            HeadLine::kHeader);
  // Stops the test before headers[0] is read from an empty list.
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].name, "Content-Len    gth");
  EXPECT_EQ(headers[0].value, "4");
  EXPECT_EQ(ReadHeadLine("X-Tab:\tin\tside\n", &status, &headers), HeadLine::kHeader);
  // Index 1, as no status line came between to clear the earlier header; the leading tab is
  // trimmed, the inner one kept.
  EXPECT_EQ(headers[1].value, "in\tside");
  // A line of control characters alone is blanks, no end of the head.
  EXPECT_EQ(ReadHeadLine("\x0b\x0c\r\n", &status, &headers), HeadLine::kOther);
}

TEST(Head, HeaderValueByNameInAnyCase) {
  std::vector<Header> headers = {{"Content-Type", "a"}, {"content-type", "b"}, {"X", ""}};
  EXPECT_EQ(HeaderValue(headers, "CONTENT-TYPE"), "a");
  EXPECT_EQ(HeaderValue(headers, "X"), "");
  // An absent header and an empty one look the same to the caller.
  EXPECT_EQ(HeaderValue(headers, "Y"), "");
}

// 9223372036854775808 fits uint64_t and fails only the INT64_MAX check, while 18446744073709551616
// is 2^64 and already fails to parse.
TEST(Head, ContentLength) {
  struct {
    std::string_view value;
    // -1 is taken by the empty value, so refusal needs another marker.
    int64_t want;  // -2: refused
  } cases[] = {
      {"", -1},
      {"0", 0},
      {"1048576", 1048576},
      {"0012", 12},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", -2},
      {"18446744073709551616", -2},
      {"99999999999999999999", -2},
      {"-1", -2},
      {"+5", -2},
      {"5 5", -2},
      {"0x10", -2},
      {"1e3", -2},
  };
  for (const auto& c : cases) {
    base::Result<int64_t> n = ContentLength(c.value);
    if (c.want == -2) {
      ASSERT_FALSE(n.ok()) << c.value;
      EXPECT_EQ(n.error().Message(), "invalid Content-Length \"" + std::string(c.value) + "\"");
    } else {
      ASSERT_TRUE(n.ok()) << c.value;
      EXPECT_EQ(*n, c.want) << c.value;
    }
  }
}

}  // namespace
}  // namespace http

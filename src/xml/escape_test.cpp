/*
 * Pins down the exact bytes that escaping, CDATA writing and text checking produce, and the exact
 * error texts of the check. Tables of literal inputs drive most tests, written through a
 * StringWriter into a local string. Two tests also wrap the output in an element and read it back
 * through Decoder, so that agreement with the reader is tested as well as the spelling.
 */
#include "xml/escape.h"

#include <gtest/gtest.h>

#include "xml/decoder.h"

namespace xml {
namespace {

// U+FFFE is well-formed UTF-8 that XML excludes, so its three bytes give one U+FFFD; the encoded
// surrogate ED A0 80 does not decode, so each of its bytes gives one.
TEST(Escape, Text) {
  struct Case {
    std::string in, want, want_keep_newline;
  } cases[] = {
      {"plain", "plain", "plain"},
      {"\n\t\"\xFF", "&#xA;&#x9;&#34;\xEF\xBF\xBD", "\n&#x9;&#34;\xEF\xBF\xBD"},
      {"a&b<c>d'e\rf", "a&amp;b&lt;c&gt;d&#39;e&#xD;f", "a&amp;b&lt;c&gt;d&#39;e&#xD;f"},
      {std::string("x\0y", 3), "x\xEF\xBF\xBDy", "x\xEF\xBF\xBDy"},
      {"\xEF\xBF\xBE \xED\xA0\x80", "\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) {
    std::string out;
    StringWriter w(&out);
    ASSERT_TRUE(EscapeText(&w, c.in).ok());
    EXPECT_EQ(out, c.want) << c.in;
    // The writer still targets this string, so the first result must go before the second call.
    out.clear();
    ASSERT_TRUE(escapeText(&w, c.in, false).ok());
    EXPECT_EQ(out, c.want_keep_newline) << c.in;
  }
}

// Escaped text that XML can hold reads back unchanged, inside elements and attributes.
TEST(Escape, RoundTrip) {
  for (std::string text : {"a&b<c>d'e\"f", "tab\tline\ncr\r", "]]>", "\xC3\xA9 \xF0\x9F\x98\x80"}) {
    std::string doc = "<a v=\"";
    // Line feeds must be escaped here: XML attribute normalization turns a literal tab or line
    // feed into a space, while character references keep theirs.
    AppendEscaped(&doc, text, true);
    doc += "\">";
    AppendEscaped(&doc, text, true);
    doc += "</a>";
    StringReader r(doc);
    Decoder d(&r);
    auto start = d.Token();
    ASSERT_TRUE(start.ok()) << start.error().Message();
    EXPECT_EQ(std::get<StartElement>(*start).Attr.at(0).Value, text);
    auto body = d.Token();
    ASSERT_TRUE(body.ok()) << body.error().Message();
    EXPECT_EQ(std::get<CharData>(*body).Data, text);
  }
}

// In the last row the bad byte stands between "]]" and ">": replacing it keeps them apart, where
// dropping it would form a new "]]>".
TEST(Escape, CDATA) {
  struct Case {
    std::string in, want, back;  // back: what reads back, when not `in`
  } cases[] = {
      {"", ""},
      {"a<&b", "<![CDATA[a<&b]]>"},
      {"x]]>y", "<![CDATA[x]]]]><![CDATA[>y]]>"},
      {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
      // What XML cannot hold becomes U+FFFD, a byte at a time where it is not UTF-8.
      {"a\x01]]\xFF>\t\xC3\xA9\xEF\xBF\xBF\xED\xA0\x80",
       "<![CDATA[a\xEF\xBF\xBD]]\xEF\xBF\xBD>\t\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD]]>",
       "a\xEF\xBF\xBD]]\xEF\xBF\xBD>\t\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string out;
    StringWriter w(&out);
    ASSERT_TRUE(EmitCDATA(&w, c.in).ok());
    EXPECT_EQ(out, c.want);
    // Empty input wrote no section, so there is no character data to read back.
    if (c.in.empty()) continue;
    std::string doc = "<a>" + out + "</a>";
    StringReader r(doc);
    Decoder d(&r);
    ASSERT_TRUE(d.Token().ok());
    std::string got;
    // A split section may arrive as several tokens, such as "x]]" and ">y", so the pieces are
    // joined until another kind of token or an error.
    for (auto t = d.Token(); t.ok() && std::holds_alternative<CharData>(*t); t = d.Token()) {
      got += std::get<CharData>(*t).Data;
    }
    EXPECT_EQ(got, c.back.empty() ? c.in : c.back);
  }
}

TEST(Escape, CheckText) {
  struct Case {
    std::string in, err;
  } cases[] = {
      {"ok \t\n\r\xC3\xA9", ""},
      {"ab\x01", "xml: character U+0001 at offset 2 cannot appear in XML text"},
      {"a\xFF", "xml: invalid UTF-8 byte 0xFF at offset 1"},
      {"\xEF\xBF\xBF", "xml: character U+FFFF at offset 0 cannot appear in XML text"},
      {"\xED\xA0\x80", "xml: invalid UTF-8 byte 0xED at offset 0"},
  };
  for (const Case& c : cases) {
    base::Error err = CheckText(c.in);
    EXPECT_EQ(err ? err.Message() : "", c.err) << c.in;
  }
}

// The scans go sixteen bytes at a time and test a shorter rest as a block:
// a character they stop at is found wherever it stands in texts of every
// length around those steps.
TEST(Escape, StopFoundAtEveryOffset) {
  struct Case {
    // The two-byte character stops the scan yet is kept, so scanning must resume after both bytes.
    std::string c, escaped, err;  // err names offset "@"
  } cases[] = {
      {"&", "&amp;", ""},
      {">", "&gt;", ""},
      {"\"", "&#34;", ""},
      {"\n", "&#xA;", ""},
      {"\x01", "\xEF\xBF\xBD", "xml: character U+0001 at offset @ cannot appear in XML text"},
      {"\xFF", "\xEF\xBF\xBD", "xml: invalid UTF-8 byte 0xFF at offset @"},
      {"\xC3\xA9", "\xC3\xA9", ""},
  };
  for (const Case& c : cases) {
    // Lengths to 40 cover two full blocks and a rest. With len 20 and at 18, a one-byte stop is
    // found at index 2 of the rest: 16 + 2 = 18.
    for (size_t len = 0; len <= 40; len++) {
      for (size_t at = 0; at <= len; at++) {
        std::string before(at, 'a'), after(len - at, 'b');
        std::string in = before + c.c + after, got;
        AppendEscaped(&got, in, true);
        EXPECT_EQ(got, before + c.escaped + after) << c.c << " at " << at << " of " << len;
        std::string want_err = c.err;
        if (size_t mark = want_err.find('@'); mark != std::string::npos) want_err.replace(mark, 1, std::to_string(at));
        base::Error err = CheckText(in);
        EXPECT_EQ(err ? err.Message() : "", want_err) << c.c << " at " << at << " of " << len;
      }
    }
  }
}

}  // namespace
}  // namespace xml

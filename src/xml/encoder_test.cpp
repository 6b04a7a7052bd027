#include "xml/encoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "xml/decoder.h"
#include "xml/escape.h"
#include "xml/testing/xmllint.h"

namespace xml {
namespace {

StartElement Start(std::string space, std::string local, std::vector<Attr> attrs = {}) {
  return StartElement{Name{std::move(space), std::move(local)}, std::move(attrs)};
}
EndElement End(std::string space, std::string local) { return EndElement{Name{space, local}}; }

// Encodes the tokens; returns the output, or the first error's text.
std::string Encode(const std::vector<Token>& tokens, Encoder* e, std::string* out, bool* failed = nullptr) {
  for (const Token& t : tokens) {
    if (base::Error err = e->EncodeToken(t)) {
      if (failed != nullptr) *failed = true;
      return err.Message();
    }
  }
  if (base::Error err = e->Flush()) return err.Message();
  return *out;
}

// Through a writer, and checked against an encoder that appends straight to
// a string already holding text: the same bytes after it, or the same error.
std::string Encode(const std::vector<Token>& tokens) {
  std::string out;
  StringWriter w(&out);
  Encoder e(&w);
  bool failed = false;
  std::string got = Encode(tokens, &e, &out, &failed);
  const std::string before = "<!-- before -->";
  std::string direct = before;
  Encoder d(&direct);
  EXPECT_EQ(Encode(tokens, &d, &direct), failed ? got : before + got);
  return got;
}

using xml_testing::XmllintAccepts;

const std::string kXsi(kXSINamespace);

TEST(Encoder, Tokens) {
  struct Case {
    std::vector<Token> tokens;
    std::string want;
  } cases[] = {
      {{Start("", "a"), End("", "a")}, "<a></a>"},
      {{Start("urn:tarn25", "R", {{{"", "k"}, "v\"<&\n"}}), CharData{"a<b\n\t"}, End("urn:tarn25", "R")},
       "<R xmlns=\"urn:tarn25\" k=\"v&#34;&lt;&amp;&#xA;\">a&lt;b\n&#x9;</R>"},
      // Siblings each declare the type attribute's prefix; a descendant reuses it.
      {{Start("", "r"), Start("", "v", {TypeAttr("xsd:int")}), Start("", "w", {TypeAttr("xsd:string")}),
        End("", "w"), End("", "v"), Start("", "v", {TypeAttr("T")}), End("", "v"), End("", "r")},
       "<r><v xmlns:XMLSchema-instance=\"" + kXsi + "\" XMLSchema-instance:type=\"xsd:int\">"
       "<w XMLSchema-instance:type=\"xsd:string\"></w></v>"
       "<v xmlns:XMLSchema-instance=\"" + kXsi + "\" XMLSchema-instance:type=\"T\"></v></r>"},
      {{Start("", "a", {{{"http://x/ns/", "p"}, "1"}, {{"urn:y:z", "q"}, "2"}, {{"http://e/xmlfoo", "r"}, "3"},
                        {{std::string(kXMLNamespace), "lang"}, "en"}, {{"", ""}, "dropped"}}),
        End("", "a")},
       "<a xmlns:ns=\"http://x/ns/\" ns:p=\"1\" xmlns:_=\"urn:y:z\" _:q=\"2\" "
       "xmlns:_xmlfoo=\"http://e/xmlfoo\" _xmlfoo:r=\"3\" xml:lang=\"en\"></a>"},
      // A prefix already in use gets a sequence number.
      {{Start("", "a", {{{"http://a/p", "x"}, "1"}, {{"http://b/p", "y"}, "2"}}), End("", "a")},
       "<a xmlns:p=\"http://a/p\" p:x=\"1\" xmlns:p_1=\"http://b/p\" p_1:y=\"2\"></a>"},
      {{ProcInst{"xml", "version=\"1.0\""}, Comment{" c "}, Directive{"DOCTYPE a [<!-- > -->]"},
        Start("", "a"), ProcInst{"pi", ""}, End("", "a")},
       "<?xml version=\"1.0\"?><!-- c --><!DOCTYPE a [<!-- > -->]><a><?pi?></a>"},
      // In text, a character XML cannot hold and a byte that is not UTF-8
      // are written as U+FFFD, each where it stood: in character data, in
      // attribute values and in both kinds of namespace.
      {{Start("u\x02", "a", {{{"", "k"}, std::string("\0v\xFF", 3)}, {{"urn:\xC3", "p"}, "\x1F"}}),
        CharData{"x\x01y\xC3\n\xEF\xBF\xBF\xED\xA0\x80"}, End("u\x02", "a")},
       "<a xmlns=\"u\uFFFD\" k=\"\uFFFDv\uFFFD\" xmlns:_=\"urn:\uFFFD\" _:p=\"\uFFFD\">"
       "x\uFFFDy\uFFFD\n\uFFFD\uFFFD\uFFFD\uFFFD</a>"},
  };
  for (const Case& c : cases) {
    std::string got = Encode(c.tokens);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(XmllintAccepts(got)) << got;
  }
}

TEST(Encoder, Errors) {
  struct Case {
    std::vector<Token> tokens;
    std::string want;
  } cases[] = {
      {{Start("", "")}, "xml: start tag with no name"},
      {{End("", "a")}, "xml: end tag </a> without start tag"},
      {{Start("", "a"), End("", "")}, "xml: end tag with no name"},
      {{Start("", "a"), End("", "b")}, "xml: end tag </b> does not match start tag <a>"},
      {{Start("u", "a"), End("v", "a")}, "xml: end tag </a> in namespace v does not match start tag <a> in namespace u"},
      {{Comment{"a-->"}}, "xml: EncodeToken of Comment containing --> marker"},
      {{Start("", "a"), ProcInst{"xml", ""}}, "xml: EncodeToken of ProcInst xml target only valid for xml declaration, first token encoded"},
      {{ProcInst{"1x", ""}}, "xml: EncodeToken of ProcInst with invalid Target"},
      {{ProcInst{"p", "?>"}}, "xml: EncodeToken of ProcInst containing ?> marker"},
      {{Directive{"a>"}}, "xml: EncodeToken of Directive containing wrong < or > markers"},
      {{Directive{"<!--"}}, "xml: EncodeToken of Directive containing wrong < or > markers"},
      // Markup written as it stands cannot hold what XML cannot: it fails instead.
      {{Comment{"\xFF"}}, "xml: comment: xml: invalid UTF-8 byte 0xFF at offset 0"},
      {{ProcInst{"p", "\x01"}}, "xml: processing instruction: xml: character U+0001 at offset 0 cannot appear in XML text"},
      {{Directive{"DOCTYPE \xC3"}}, "xml: directive: xml: invalid UTF-8 byte 0xC3 at offset 8"},
      {{Start("", "a", {{{"", "1k"}, "v"}})}, "xml: invalid attribute name \"1k\" in <a>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Encode(c.tokens), c.want);
}

// A token that fails leaves no bytes and no open element, namespace binding,
// prefix number or indentation step behind: what follows is written as if it
// had never been given. The string an encoder appends to holds the output
// once the encoder is gone, flushed or not.
TEST(Encoder, FailedTokenLeavesNoTrace) {
  struct Case {
    bool indent;
    std::vector<Token> tokens;  // the second one fails
    std::string want;
  } cases[] = {
      {false,
       {Start("", "a"), Start("", "b", {{{"http://x/p", "k"}, "1"}, {{"", "v."}, "x"}, {{"", ".v"}, "y"}}),
        Start("", "c", {{{"http://x/p", "k"}, "1"}}), End("", "c"), End("", "a")},
       "<a><c xmlns:p=\"http://x/p\" p:k=\"1\"></c></a>"},
      {false,
       {Start("", "a", {{{"http://a/p", "x"}, "1"}}), Start("", "b", {{{"http://b/p", "y"}, "2"}, {{"", "z z"}, "3"}}),
        Start("", "b", {{{"http://b/p", "y"}, "2"}}), End("", "b"), End("", "a")},
       "<a xmlns:p=\"http://a/p\" p:x=\"1\"><b xmlns:p_1=\"http://b/p\" p_1:y=\"2\"></b></a>"},
      {false, {Start("", "a"), Start("u", "-b"), End("", "a")}, "<a></a>"},
      {false, {Start("", "a"), Comment{"x\x01"}, CharData{"z"}, End("", "a")}, "<a>z</a>"},
      {true, {Start("", "a"), Start("", "b", {{{"", "-k"}, "v"}}), Start("", "c"), End("", "c"), End("", "a")},
       "<a>\n <c></c>\n</a>"},
  };
  for (const Case& c : cases) {
    std::string out;
    {
      Encoder e(&out);
      if (c.indent) e.Indent("", " ");
      for (size_t i = 0; i < c.tokens.size(); i++) EXPECT_EQ(e.EncodeToken(c.tokens[i]).ok(), i != 1) << c.want;
    }
    EXPECT_EQ(out, c.want);
  }
}

// Output of many megabytes grows its buffer in the large steps, each copying
// what was written, the caller's text before it included.
TEST(Encoder, LargeOutputKeepsEverything) {
  const std::string before = "<!-- before -->", text = std::string(1000, 'x') + "&";
  std::string out = before, want = before + "<a>";
  {
    Encoder e(&out);
    ASSERT_TRUE(e.EncodeToken(Start("", "a")).ok());
    for (int i = 0; i < 20000; i++) {
      ASSERT_TRUE(e.EncodeStart({"", "b"}, nullptr, 0).ok());
      ASSERT_TRUE(e.EncodeText(text).ok());
      ASSERT_TRUE(e.EncodeEnd({"", "b"}).ok());
      want += "<b>" + text.substr(0, 1000) + "&amp;</b>";
    }
    ASSERT_TRUE(e.EncodeToken(End("", "a")).ok());
    ASSERT_TRUE(e.Flush().ok());
  }
  want += "</a>";
  ASSERT_EQ(out.size(), want.size());
  EXPECT_TRUE(out == want);
}

TEST(Encoder, DepthLimit) {
  std::string out;
  StringWriter w(&out);
  Encoder e(&w);
  base::Error err;
  int opened = 0;
  for (; opened <= Encoder::kMaxDepth && !err; ++opened) err = e.EncodeToken(Start("", "a"));
  EXPECT_EQ(opened, Encoder::kMaxDepth + 1);
  EXPECT_EQ(err.Message(), "xml: elements nested deeper than 1000");
}

TEST(Encoder, Indent) {
  std::string out;
  StringWriter w(&out);
  Encoder e(&w);
  e.Indent(">", "  ");
  std::string got = Encode({Start("", "a"), Start("", "b"), End("", "b"), Comment{"c"}, End("", "a")}, &e, &out);
  EXPECT_EQ(got, "><a>\n>  <b></b>\n>  <!--c-->\n></a>");
  // A comment right inside a start tag moves its end tag to a line of its own.
  std::string out2;
  StringWriter w2(&out2);
  Encoder e2(&w2);
  e2.Indent("", " ");
  got = Encode({Comment{"top"}, Start("", "a"), Comment{"c"}, End("", "a")}, &e2, &out2);
  EXPECT_EQ(got, "<!--top-->\n<a>\n <!--c-->\n</a>");
}

TEST(Encoder, HookMayCloseOnlyItsOwnElements) {
  std::string out;
  StringWriter w(&out);
  Encoder e(&w);
  ASSERT_TRUE(e.EncodeToken(Start("", "outer")).ok());
  e.BeginHook();
  EXPECT_EQ(e.EncodeToken(End("", "outer")).Message(), "xml: end tag </outer> without start tag");
  ASSERT_TRUE(e.EncodeToken(Start("", "inner")).ok());
  EXPECT_EQ(e.EndHook("xml.ByteSlice").Message(), "xml: xml.ByteSlice.MarshalXML wrote invalid XML: <inner> not closed");
  EXPECT_TRUE(e.EncodeToken(End("", "outer")).ok());
}

// Whatever the writer accepts, xmllint accepts, and our tokenizer reads back
// the same names, attributes and text.
TEST(Encoder, OutputReadsBack) {
  std::vector<std::string> texts = {"plain", "a&b<c>d'e\"f]]>", "tab\tcr\rlf\n", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", ""};
  for (const std::string& text : texts) {
    std::string out;
    StringWriter w(&out);
    Encoder e(&w);
    std::vector<Token> tokens = {Start("urn:tarn25", "Body", {{{"", "k"}, text}, TypeAttr("xsd:string")}),
                                 CharData{text}, Start("", "inner"), End("", "inner"), End("urn:tarn25", "Body")};
    ASSERT_EQ(Encode(tokens, &e, &out), out);
    ASSERT_TRUE(XmllintAccepts(out)) << out;
    StringReader r(out);
    Decoder d(&r);
    auto start = d.Token();
    ASSERT_TRUE(start.ok()) << start.error().Message();
    const auto& s = std::get<StartElement>(*start);
    EXPECT_EQ(s.Name, (Name{"urn:tarn25", "Body"}));
    EXPECT_EQ(s.Attr.at(1).Value, text);
    EXPECT_EQ(s.Attr.at(3), TypeAttr("xsd:string"));
    std::string body;
    auto t = d.Token();
    for (; t.ok() && std::holds_alternative<CharData>(*t); t = d.Token()) body += std::get<CharData>(*t).Data;
    // The encoder leaves line feeds as they are, and the reader turns a lone
    // carriage return into one, but the writer escapes carriage returns.
    EXPECT_EQ(body, text);
    ASSERT_TRUE(t.ok());
    EXPECT_EQ(std::get<StartElement>(*t).Name, (Name{"urn:tarn25", "inner"}));
  }
}

}  // namespace
}  // namespace xml

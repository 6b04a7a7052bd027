/*
 * Decodes short XML documents and compares the result, rendered as text, with an expected string.
 * Show renders one token, Drain joins the tokens of a decoder and ends with EOF or the error text,
 * and ReadAll and ReadInPlace choose whether the bytes come through a Reader or straight from the
 * string. Many of the tests run both sources and expect the same outcome from each. The others
 * call the decoder step by step to check hooks, skipping, capture and text taking, where each call
 * depends on the position the previous one left. The last two lower the decoder's limits and time
 * large documents.
 */
#include "xml/decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"

namespace xml {
namespace {

// Renders a token compactly: <ns|local a=v>, </ns|local>, "text", !comment, ?target inst, !!directive.
std::string Show(const xml::Token& t) {
  // What stands before the bar is whatever Space holds: the prefix in a raw token, the namespace
  // once translated, or still the prefix when nothing binds it, so <q:a/> shows as <q|a>.
  auto name = [](const Name& n) { return n.Space.empty() ? n.Local : n.Space + "|" + n.Local; };
  if (auto* s = std::get_if<StartElement>(&t)) {
    std::string out = "<" + name(s->Name);
    // Values are printed decoded and without quotes, so &quot; in a document is a bare quote in
    // the expected string.
    for (const Attr& a : s->Attr) out += " " + name(a.Name) + "=" + a.Value;
    return out + ">";
  }
  if (auto* e = std::get_if<EndElement>(&t)) return "</" + name(e->Name) + ">";
  if (auto* c = std::get_if<CharData>(&t)) return "\"" + c->Data + "\"";
  if (auto* c = std::get_if<Comment>(&t)) return "!" + c->Data;
  if (auto* p = std::get_if<ProcInst>(&t)) return "?" + p->Target + " " + p->Inst;
  // std::get throws std::bad_variant_access for another alternative, so a token kind added to the
  // variant needs its own branch above.
  return "!!" + std::get<Directive>(t).Data;
}

// All tokens `d` reads, then "EOF" or the error text.
std::string Drain(Decoder& d, bool raw) {
  std::string out;
  for (;;) {
    auto t = raw ? d.RawToken() : d.Token();
    // Tokens read before an error stay in the result, so a case also pins down how far reading
    // got. Each token is followed by one space: a comment holding " c " gives "! c  EOF" with two
    // spaces, while an empty document gives just "EOF".
    if (!t.ok()) return out + (t.error().Is(EndOfInput()) ? "EOF" : t.error().Message());
    out += Show(*t) + " ";
  }
}

// All tokens of `in`, handed over by a reader `chunk` bytes at a time (0: as many as asked for).
std::string ReadAll(std::string_view in, bool raw = false, size_t chunk = 0) {
  // The decoder reads through a pointer to r, so r is declared first and destroyed last.
  StringReader r(in, chunk);
  Decoder d(&r);
  return Drain(d, raw);
}

// All tokens of `in`, read where it lies.
std::string ReadInPlace(std::string_view in, bool raw = false) {
  Decoder d(in);
  return Drain(d, raw);
}

// The error that ends reading `d` with Token().
base::Error FirstError(Decoder& d) {
  // The loop ends on sound documents too, because the end of input is reported as an error.
  // Callers tell the two apart with Is(EndOfInput()).
  for (;;) {
    auto t = d.Token();
    if (!t.ok()) return t.error();
  }
}

// The expected strings describe translated tokens, read with Token(). Raw tokens have no expected
// string here; the two sources are only compared with each other.
TEST(Decoder, Tokens) {
  struct Case {
    std::string in, want;
  };
  // A vector, since one generated case is appended below. Among the rules pinned down: \r\n and a
  // lone \r both become \n, an empty element yields a start and an end token, a comment inside a
  // DOCTYPE is dropped, and the surrogate &#xD800; becomes U+FFFD. A binding ends with its
  // element: after <p:b xmlns:p='urn:2'/> the sibling p:c is in urn:1 again.
  std::vector<Case> cases = {
      {"", "EOF"},
      {"<a/>", "<a> </a> EOF"},
      {"<a>a &amp;&#60;&#x3e; b</a>", "<a> \"a &<> b\" </a> EOF"},
      {"<a>x\r\ny\rz</a>", "<a> \"x\ny\nz\" </a> EOF"},
      {"<a><![CDATA[&<]]]></a>", "<a> \"&<]\" </a> EOF"},
      {"<a><![CDATA[]]></a>", "<a> \"\" </a> EOF"},
      {"<!-- c -->", "! c  EOF"},
      {"<!---->", "! EOF"},
      {"<?pi  some data?>", "?pi some data EOF"},
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "?xml version=\"1.0\" encoding=\"UTF-8\" <a> </a> EOF"},
      {"<?xml version='1.0' encoding='utf-8'?>", "?xml version='1.0' encoding='utf-8' EOF"},
      {"<!DOCTYPE a [<!ELEMENT a ANY><!-- x > y -->]>", "!!DOCTYPE a [<!ELEMENT a ANY>] EOF"},
      {"<!DOCTYPE a '>' \">\">", "!!DOCTYPE a '>' \">\" EOF"},
      {"<a b='1' c=\"&quot;\t\n\"/>", "<a b=1 c=\"\t\n> </a> EOF"},
      {"<a  b = '1' >", "<a b=1> XML syntax error on line 1: unexpected EOF"},
      {"<a b=\"1\" c='2'/><d e='3'>t</d>", "<a b=1 c=2> </a> <d e=3> \"t\" </d> EOF"},
      {"<a b='x\ny'\nc='<'/>", "XML syntax error on line 3: unescaped < inside quoted string"},
      {"<a b='x\ny' c='\xC3\xA9'/>\n<d></e>",
       "<a b=x\ny c=\xC3\xA9> </a> \"\n\" <d> XML syntax error on line 3: element <d> closed by </e>"},
      {"<a xsi:type='T'/>", "<a xsi|type=T> </a> EOF"},
      {"<a xmlns:xsi='urn:x' xsi:type='T'/>",
       "<a xmlns|xsi=urn:x urn:x|type=T> </a> EOF"},
      {"<a xmlns='urn:d'><b/><p:c xmlns:p='urn:p'/></a><d/>",
       "<urn:d|a xmlns=urn:d> <urn:d|b> </urn:d|b> <urn:p|c xmlns|p=urn:p> </urn:p|c> </urn:d|a> <d> </d> EOF"},
      {"<a xml:lang='en'/>", "<a http://www.w3.org/XML/1998/namespace|lang=en> </a> EOF"},
      {"<p:a xmlns:p='urn:1'><p:b xmlns:p='urn:2'/><p:c/></p:a>",
       "<urn:1|a xmlns|p=urn:1> <urn:2|b xmlns|p=urn:2> </urn:2|b> <urn:1|c> </urn:1|c> </urn:1|a> EOF"},
      {"<a xmlns='urn:1'><b xmlns='urn:2'><x/></b><c/></a>",
       "<urn:1|a xmlns=urn:1> <urn:2|b xmlns=urn:2> <urn:2|x> </urn:2|x> </urn:2|b> <urn:1|c> </urn:1|c> </urn:1|a> EOF"},
      {"<q:a/>", "<q|a> </q|a> EOF"},
      // Names long enough to be scanned sixteen bytes at a time, ended by the bytes around the punctuation they may hold.
      {"<a-b.c:d0123456789_xyz/>", "<a-b.c|d0123456789_xyz> </a-b.c|d0123456789_xyz> EOF"},
      {"<abcdefghijklmnopqrstu,/>", "XML syntax error on line 1: expected attribute name in element"},
      {"<abcdefghijklmnopqrstu;/>", "XML syntax error on line 1: expected attribute name in element"},
      {"<abcdefghijklmnopqrstu`/>", "XML syntax error on line 1: expected attribute name in element"},
      {"<abcdefghijklmnopqrstu@/>", "XML syntax error on line 1: expected attribute name in element"},
      {"<a>&#x10FFFF;&#xD800;</a>", "<a> \"\xF4\x8F\xBF\xBF\xEF\xBF\xBD\" </a> EOF"},
      {"<\xC3\xA9l\xC3\xA9ment/>", "<\xC3\xA9l\xC3\xA9ment> </\xC3\xA9l\xC3\xA9ment> EOF"},
      // Declarations in unusual spellings bind as the usual ones do.
      {"<a :xmlns='urn:e'><b/></a>", "<urn:e|a xmlns=urn:e> <urn:e|b> </urn:e|b> </urn:e|a> EOF"},
      {"<a xmlns:='urn:e'><b/></a>", "<urn:e|a xmlns|=urn:e> <urn:e|b> </urn:e|b> </urn:e|a> EOF"},
      {"<xmlns xmlns='urn:e'><xmlns:b/></xmlns>", "<xmlns xmlns=urn:e> <xmlns|b> </xmlns|b> </xmlns> EOF"},
      {"<p:a xmlns:p='urn:p' p:b='1' q:c='2' xml:d='3'>t</p:a>",
       "<urn:p|a xmlns|p=urn:p urn:p|b=1 q|c=2 http://www.w3.org/XML/1998/namespace|d=3> \"t\" </urn:p|a> EOF"},
      {"<a b='1'c='2'/>", "<a b=1 c=2> </a> EOF"},
      // A prefix means what the bindings in force say, also when it repeats.
      {"<p:a xmlns:p='urn:1' p:x='1'><b xmlns:p='urn:2' p:y='2' q:v='0'/><c p:z='3' q:w='4'/></p:a>",
       "<urn:1|a xmlns|p=urn:1 urn:1|x=1> <b xmlns|p=urn:2 urn:2|y=2 q|v=0> </b> <c urn:1|z=3 q|w=4> </c> "
       "</urn:1|a> EOF"},
      {"<a><b></a>", "<a> <b> XML syntax error on line 1: element <b> closed by </a>"},
  };
  // Many references in a row make the text buffer grow while one is being read.
  std::string refs, letters;
  // The comma keeps both appends in the loop body. The result is 64 * 11 = 704 bytes of references
  // that decode to 128 letters in one text token.
  for (int i = 0; i < 64; ++i) refs += "&#65;&#x42;", letters += "AB";
  cases.push_back({"<a>" + refs + "</a>", "<a> \"" + letters + "\" </a> EOF"});
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.in), c.want) << c.in;
    // The tokenizer reads byte by byte; delivering the input a byte a call changes nothing.
    EXPECT_EQ(ReadAll(c.in, false, 1), c.want) << c.in;
    // Nor does reading the document where it lies, raw or translated.
    EXPECT_EQ(ReadInPlace(c.in), c.want) << c.in;
    // Compared with the reader's raw output instead of c.want, because raw tokens keep prefixes
    // and skip the nesting checks, so they differ from the translated ones.
    EXPECT_EQ(ReadInPlace(c.in, true), ReadAll(c.in, true)) << c.in;
  }
}

TEST(Decoder, SyntaxErrors) {
  struct Case {
    std::string in, msg;
    int line;
  } cases[] = {
      {"<a>\n<b>\n</b>", "unexpected EOF", 3},
      {"<a>&#0;</a>", "illegal character code U+0000", 1},
      {"<a>\x01</a>", "illegal character code U+0001", 1},
      {"<a>\xC3</a>", "invalid UTF-8", 1},
      {"<a>&bogus;</a>", "invalid character entity &bogus;", 1},
      {"<a>&amp </a>", "invalid character entity &amp (no semicolon)", 1},
      {"<a>&#xZ;</a>", "invalid character entity &#x (no semicolon)", 1},
      {"<a>&#99999999;</a>", "invalid character entity &#99999999;", 1},
      {"<a>]]></a>", "unescaped ]]> not in CDATA section", 1},
      {"<a><![CDATA[x", "unexpected EOF in CDATA section", 1},
      {"<a><![CDAT[x]]></a>", "invalid <![ sequence", 1},
      {"<!-- a -- b -->", "invalid sequence \"--\" not allowed in comments", 1},
      {"<!-- a --->", "invalid sequence \"--\" not allowed in comments", 1},
      {"<!-x>", "invalid sequence <!- not part of <!--", 1},
      {"</>", "expected element name after </", 1},
      {"<a></a x>", "invalid characters between </a and >", 1},
      {"<?>", "expected target name after <?", 1},
      {"< a/>", "expected element name after <", 1},
      {"<a/ >", "expected /> in element", 1},
      {"<a =''/>", "expected attribute name in element", 1},
      {"<a b/>", "attribute name without = in element", 1},
      {"<a b=c/>", "unquoted or missing attribute value in element", 1},
      {"<a b='<'/>", "unescaped < inside quoted string", 1},
      {"<1a/>", "invalid XML name: 1a", 1},
      {"<a>\n</a></a>", "unexpected end element </a>", 2},
      {"<a>\n\n</b>", "element <a> closed by </b>", 3},
      {"<a xmlns='urn:x' xmlns:p='urn:y'></p:a>",
       "element <a> in space urn:xclosed by </a> in space urn:y", 1},
  };
  for (const Case& c : cases) {
    for (bool in_place : {false, true}) {
      StringReader r(c.in);
      // Both decoders are built on each pass and d refers to the one that is read, so the same
      // checks serve both sources.
      Decoder reading(&r), placed(c.in);
      Decoder& d = in_place ? placed : reading;
      base::Error err = FirstError(d);
      const SyntaxError* se = err.Find<SyntaxError>();
      // Has to be an ASSERT, which leaves the test on failure, because the next lines dereference
      // se.
      ASSERT_NE(se, nullptr) << c.in << ": " << err.Message();
      EXPECT_EQ(se->Msg, c.msg) << c.in;
      EXPECT_EQ(se->Line, c.line) << c.in;
      EXPECT_EQ(err.Message(), "XML syntax error on line " + std::to_string(c.line) + ": " + c.msg);
      // The error is sticky.
      EXPECT_EQ(d.Token().error().Message(), err.Message()) << c.in;
    }
  }
}

// A declaration the decoder cannot honour fails the very first Token() call. The error is not a
// SyntaxError and its text carries no line number. UTF-8 needs no CharsetReader, in either letter
// case, as the Tokens cases show.
TEST(Decoder, DeclarationErrors) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"<?xml version=\"1.1\"?>", "xml: unsupported version \"1.1\"; only version 1.0 is supported"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
       "xml: encoding \"ISO-8859-1\" declared but Decoder.CharsetReader is nil"},
  };
  for (const Case& c : cases) {
    StringReader r(c.in);
    Decoder d(&r);
    auto t = d.Token();
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error().Message(), c.want);
    EXPECT_EQ(t.error().Find<SyntaxError>(), nullptr);
  }
}

TEST(Decoder, CharsetReader) {
  // A reader that upper-cases what it reads stands in for a charset conversion.
  struct Upper : Reader {
    Reader* in;
    size_t Read(char* buf, size_t n, base::Error* err) override {
      // The inner reader's error passes through untouched, and only the bytes it delivered are
      // changed, not the rest of the buffer.
      size_t got = in->Read(buf, n, err);
      for (size_t i = 0; i < got; ++i) buf[i] = static_cast<char>(std::toupper(buf[i]));
      return got;
    }
  };
  std::string in = "<?xml version='1.0' encoding='x-upper'?><a>b</a>";
  // The charset reader takes over the rest of a reader's input or of a document read in place.
  for (bool in_place : {false, true}) {
    // The declaration is 40 bytes long, so with pieces of 7 the sixth ends at byte 42 and already
    // carries "<a". Those two bytes must still go through the charset reader, or the element would
    // come out as <a> instead of <A>.
    StringReader r(in, 7);
    Decoder reading(&r), placed(in);
    Decoder& d = in_place ? placed : reading;
    std::string seen;
    // The decoder receives ownership of the new reader, while that reader only borrows input
    // through a bare pointer.
    d.CharsetReader = [&](std::string_view charset, Reader* input) -> base::Result<std::unique_ptr<Reader>> {
      seen = charset;
      auto u = std::make_unique<Upper>();
      u->in = input;
      return std::unique_ptr<Reader>(std::move(u));
    };
    std::string out;
    // The error that ends the loop is dropped, so out lists tokens only, without a closing EOF.
    for (auto t = d.Token(); t.ok(); t = d.Token()) out += Show(*t) + " ";
    EXPECT_EQ(seen, "x-upper");
    // The declaration stays in lower case while the element and its text are in upper case:
    // conversion starts right after the declaration.
    EXPECT_EQ(out, "?xml version='1.0' encoding='x-upper' <A> \"B\" </A> ") << in_place;
  }

  StringReader r2(in);
  Decoder failing(&r2);
  // A failure to open the charset replaces the declaration token: the first Token() call returns
  // it, with the charset's name put before the callback's own message.
  failing.CharsetReader = [](std::string_view, Reader*) -> base::Result<std::unique_ptr<Reader>> {
    return base::Error("no such charset");
  };
  EXPECT_EQ(failing.Token().error().Message(), "xml: opening charset \"x-upper\": no such charset");
}

TEST(Decoder, RawTokenKeepsPrefixesAndSkipsNesting) {
  // Token() would put u in place of p and refuse </q:b> as the end of <p:a>. RawToken does
  // neither, so the mismatched pair reads through to EOF.
  EXPECT_EQ(ReadAll("<p:a xmlns:p='u'></q:b>", true), "<p|a xmlns|p=u> </q|b> EOF");
}

TEST(Decoder, ExtraEntitiesAndNonStrict) {
  std::map<std::string, std::string, std::less<>> extra{{"copy", "\xC2\xA9"}};
  std::string in = "<a>&copy;&nope;<br><b x y=z></b></a>";
  StringReader r(in);
  Decoder d(&r);
  d.Entity = &extra;
  // Relaxed reading, traced through the input: &copy; comes from the map, the unknown &nope; stays
  // as written, x without a value gets its own name as value, and y=z passes unquoted.
  d.Strict = false;
  // The match ignores case: "BR" makes <br> produce its own end token, so <b> becomes its sibling
  // and not its child.
  d.AutoClose = {"BR"};
  std::string out;
  for (auto t = d.Token(); t.ok(); t = d.Token()) out += Show(*t) + " ";
  EXPECT_EQ(out, "<a> \"\xC2\xA9&nope;\" <br> </br> <b x=x y=z> </b> </a> ");
}

// Tries the deepest nesting allowed and one level more. The tags balance in both documents, so
// depth is the only thing that can fail.
TEST(Decoder, DepthLimit) {
  for (int depth : {Decoder::kMaxDepth, Decoder::kMaxDepth + 1}) {
    std::string in;
    for (int i = 0; i < depth; ++i) in += "<a>";
    for (int i = 0; i < depth; ++i) in += "</a>";
    for (bool in_place : {false, true}) {
      StringReader r(in);
      Decoder reading(&r), placed(in);
      base::Error err = FirstError(in_place ? placed : reading);
      if (depth <= Decoder::kMaxDepth) {
        EXPECT_TRUE(err.Is(EndOfInput())) << err.Message();
      } else {
        // The message spells out the value of kMaxDepth, so changing that constant means changing
        // this string as well.
        EXPECT_EQ(err.Message(), "XML syntax error on line 1: elements nested deeper than 1000");
      }
    }
  }
}

TEST(Decoder, HookSeesItsElementOnly) {
  std::string in = "<r xmlns:p='u'><p:m xmlns:q='v'>1<x/>2</p:m><n/></r>";
  StringReader r(in);
  Decoder d(&r);
  ASSERT_TRUE(d.Token().ok());  // <r>
  ASSERT_TRUE(d.Token().ok());  // <m>
  // Called once the start tag of <p:m> has been read. From here Token() delivers that element's
  // content and its end tag and then reports the end of input, although <n/> still follows.
  d.BeginHook();
  // The refusal is not sticky: the Token() calls below carry on as if RawToken had not been
  // called.
  EXPECT_EQ(d.RawToken().error().Message(), "xml: cannot use RawToken from UnmarshalXML method");
  std::string inside;
  base::Error end;
  for (;;) {
    auto t = d.Token();
    if (!t.ok()) {
      end = t.error();
      break;
    }
    inside += Show(*t) + " ";
  }
  EXPECT_TRUE(end.Is(EndOfInput())) << end.Message();
  // The end tag shows u, declared on <r>: bindings made outside the hook still hold inside it.
  EXPECT_EQ(inside, "\"1\" <x> </x> \"2\" </u|m> ");
  EXPECT_TRUE(d.EndHook());
  // Once the hook has ended, reading resumes at the sibling that was hidden from it.
  EXPECT_EQ(Show(*d.Token()), "<n>");
}

TEST(Decoder, SkipAndTypeAttr) {
  std::string in =
      "<r xmlns:x='http://www.w3.org/2001/XMLSchema-instance'>"
      "<a x:type='T1'><b><c/></b>text</a><d xsi:type='T2'/><e type='plain'/></r>";
  StringReader r(in);
  Decoder d(&r);
  ASSERT_TRUE(d.Token().ok());
  auto a = d.Token();
  ASSERT_TRUE(a.ok());
  const std::string* t1 = FindTypeAttr(std::get<StartElement>(*a));
  ASSERT_NE(t1, nullptr);
  EXPECT_EQ(*t1, "T1");
  // Skip starts after a start tag has been read and consumes everything through the matching end
  // tag, here <b>, the nested <c/> and the text, so the next token is <d>.
  ASSERT_TRUE(d.Skip().ok());
  auto next = d.Token();
  ASSERT_TRUE(next.ok());
  const auto& dd = std::get<StartElement>(*next);
  EXPECT_EQ(dd.Name.Local, "d");
  ASSERT_NE(FindTypeAttr(dd), nullptr);
  // No xsi prefix is declared in this document, yet the attribute is found: the bare prefix xsi
  // counts as well as a prefix bound to the schema instance namespace, such as x above.
  EXPECT_EQ(*FindTypeAttr(dd), "T2");
  // An empty element still has its end token pending. Without this call the next token would be
  // </d>, and the std::get<StartElement> below would throw.
  ASSERT_TRUE(d.Skip().ok());
  auto e = d.Token();
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(FindTypeAttr(std::get<StartElement>(*e)), nullptr);
  // Skipping inside an unterminated element reports the tokenizer's error.
  StringReader r2("<a><b>");
  Decoder d2(&r2);
  ASSERT_TRUE(d2.Token().ok());
  EXPECT_EQ(d2.Skip().Message(), "XML syntax error on line 1: unexpected EOF");
}

TEST(Decoder, InputOffsetAndCapture) {
  std::string in = "<a><b>x</b></a>";
  StringReader r(in);
  Decoder d(&r);
  ASSERT_TRUE(d.Token().ok());
  // The offset counts the bytes consumed so far: "<a>" is 3.
  EXPECT_EQ(d.InputOffset(), 3);
  d.StartCapture();
  ASSERT_TRUE(d.Token().ok());
  ASSERT_TRUE(d.Token().ok());
  ASSERT_TRUE(d.Token().ok());
  // Captured are the source bytes of the three tokens read since StartCapture, neither the <a>
  // before them nor the </a> still unread.
  EXPECT_EQ(d.StopCapture(), "<b>x</b>");
}

// TakeText reads an element's text as the token path does: the same text,
// line, offset and captured bytes, or the same error.
TEST(Decoder, TakeTextMatchesTokens) {
  const std::map<std::string, std::string, std::less<>> extra{{"copy", "\xC2\xA9"}};
  const std::string texts[] = {
      "a&amp;b",        "&lt;&gt;&quot;&apos;&amp;", "x &amp;\n y\n", "&amp;&amp;",   "&amp",
      "&ampx;",         "&copy;",                    "&#38;&amp;",     "&amp;]]>",      "&amp;]x",
      "&amp;\r\nz",   "&amp;\x01",                "&amp;\xC3\xA9", "&",             "&am",
      "&amp;&",         "&quot",                     "&nope;",         "a&lt;&#x41;b",  "\n&gt;",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::string doc = "<r>\n<a>" + text + "</a><b/></r>";
    Decoder tokens(doc), taker(doc);
    tokens.Entity = taker.Entity = &extra;
    TokenView v;
    for (Decoder* d : {&tokens, &taker}) {
      ASSERT_FALSE(d->NextView(&v));  // <r>
      ASSERT_FALSE(d->NextView(&v));  // "\n"
      ASSERT_FALSE(d->NextView(&v));  // <a>
      d->StartCapture();
    }
    std::string want;
    base::Error want_err;
    for (;;) {
      // The texts hold no tags, so the first end token is </a>. The assignment keeps the error for
      // the comparison below; text may arrive in several pieces, which are joined in want.
      if ((want_err = tokens.NextView(&v)) || v.kind == TokenView::Kind::kEnd) break;
      want += v.data;
    }
    std::string_view got;
    if (taker.TakeText(&got)) {
      ASSERT_FALSE(want_err) << want_err.Message();
      EXPECT_EQ(got, want);
    } else {
      // When TakeText declines, ordinary reading has to take over from there and reach the same
      // end tag or the same error as the other decoder.
      base::Error err = taker.NextView(&v);
      for (; !err && v.kind != TokenView::Kind::kEnd; err = taker.NextView(&v)) {
      }
      EXPECT_EQ(err.Message(), want_err.Message());
    }
    // These hold whichever branch ran: a successful TakeText must also have consumed </a>, as the
    // token loop did.
    EXPECT_EQ(taker.Line(), tokens.Line());
    EXPECT_EQ(taker.InputOffset(), tokens.InputOffset());
    EXPECT_EQ(taker.StopCapture(), tokens.StopCapture());
  }
}

// What one document may make the decoder hold is bounded: a start tag's
// attributes, the declarations in scope, the namespaces named at all, and
// the bytes of namespace the names of one start tag take once translated.
// Each bound is met where the document goes one past it, read in place (the
// fast path) and through readers (the general one), under bounds lowered so
// that the documents stay small.
TEST(Decoder, Bounds) {
  // A piece containing % is used as a format with the index, so repeat(3, " a%d=''") gives a0, a1
  // and a2. Other pieces are repeated unchanged.
  auto repeat = [](int n, const std::string& piece) {
    std::string out;
    for (int i = 0; i < n; i++) out += piece.find('%') == std::string::npos ? piece : base::Sprintf(piece, i);
    return out;
  };
  // Three names in this namespace take 3 * 16 = 48 bytes and are read. A fourth, whether an
  // attribute's or the element's own, adds 16 more and is refused.
  const std::string uri(16, 'u');
  struct Case {
    std::string name, doc, want;  // want: the error's message after the line, empty when the document reads
  } cases[] = {
      {"attributes at the bound", "<r" + repeat(8, " a%d=''") + "/>", ""},
      {"attributes past it", "<r" + repeat(9, " a=''") + "/>", "element <r> has more than 8 attributes"},
      {"declarations are attributes", "<r" + repeat(9, " xmlns:p%d='u'") + "/>", "element <r> has more than 8 attributes"},
      {"declarations in scope at the bound", "<r" + repeat(4, " xmlns:p='u'") + "><s" + repeat(4, " xmlns='u'") + "/></r>", ""},
      {"declarations in scope past it", "<r" + repeat(4, " xmlns:p='u'") + "><s/><s" + repeat(5, " xmlns='u'") + "/></r>",
       "more than 8 namespace declarations in scope"},
      // Siblings bind and forget their namespaces, but each one is named.
      {"namespaces named at the bound", "<r>" + repeat(8, "<a xmlns='%d'/>") + "</r>", ""},
      {"namespaces named past it", "<r>" + repeat(9, "<a xmlns='%d'/>") + "</r>", "the document names more than 8 namespaces"},
      {"prefixes are named too", "<r>" + repeat(8, "<a xmlns:p%d='u'/>") + "</r>", "the document names more than 8 namespaces"},
      {"and unbound prefixes", "<r>" + repeat(9, "<p%d:a/>") + "</r>", "the document names more than 8 namespaces"},
      {"namespace bytes at the bound", "<r xmlns:p='" + uri + "'" + repeat(3, " p:a%d=''") + "/>", ""},
      {"namespace bytes past it", "<r xmlns:p='" + uri + "'" + repeat(4, " p:a%d=''") + "/>",
       "the namespaces of <r> and its attributes take more than 64 bytes"},
      {"the element's namespace counts", "<p:r xmlns:p='" + uri + "'" + repeat(3, " p:a%d=''") + "/>",
       "the namespaces of <r> and its attributes take more than 64 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t chunk : {size_t{0}, size_t{1}, size_t{1} << 30}) {
      StringReader r(c.doc, chunk);
      Decoder reading(&r), placed(c.doc);
      // The shift binds tighter than the comparison. The value 1 << 30 is only a marker for
      // reading in place; 0 and 1 are real chunk sizes for the reader.
      Decoder& d = chunk == size_t{1} << 30 ? placed : reading;
      d.MaxAttrs = 8;
      // This one field sets two bounds. Declarations in scope: 4 on <r> and 4 on <s> pass, 4 and 5
      // do not. Names used anywhere in the document: eight prefixes bound to the same 'u' already
      // make nine. The cases for the first bound repeat one prefix and one namespace, so the
      // second is not met instead.
      d.MaxNamespaces = 8;
      d.MaxTagSpaceBytes = 64;
      base::Error err = FirstError(d);
      EXPECT_EQ(err.Is(EndOfInput()) ? "" : err.Message(), c.want.empty() ? "" : "XML syntax error on line 1: " + c.want)
          << "chunk " << chunk;
    }
  }
}

// Prefixes are looked up and bindings restored in one step each, however
// many bindings are in scope: four times the bindings take about four times
// as long (a lookup through every binding would take sixteen).
TEST(Decoder, ManyBindingsReadInLinearTime) {
  struct Shape {
    std::string name;
    std::function<std::string(int)> doc;
  } shapes[] = {
      {"declarations and prefixed attributes in one element",
       [](int n) {
         // All n declarations come first, so each of the n prefixed attributes is resolved with n
         // bindings in scope.
         std::string doc = "<r";
         for (int i = 0; i < n; i++) doc += base::Sprintf(" xmlns:p%d='urn:%d'", i, i);
         for (int i = 0; i < n; i++) doc += base::Sprintf(" p%d:a='v'", i);
         return doc + "/>";
       }},
      {"default namespaces declared under many bindings",
       [](int n) {
         // The n prefixes stay bound on <r> while each child adds a default namespace and drops it
         // again, which makes restoring the bindings the repeated step.
         std::string doc = "<r";
         for (int i = 0; i < n; i++) doc += base::Sprintf(" xmlns:p%d='urn:%d'", i, i);
         doc += ">";
         for (int i = 0; i < n; i++) doc += "<c xmlns='urn:d'/>";
         return doc + "</r>";
       }},
  };
  auto seconds = [](const std::string& doc, bool in_place) {
    double best = 1e9;
    // The fastest of three runs is kept, as other load on the machine can only make a run slower.
    // Each run needs a fresh decoder, and building it is left out of the time.
    for (int run = 0; run < 3; run++) {
      StringReader r(doc);
      Decoder reading(&r), placed(doc);
      Decoder& d = in_place ? placed : reading;
      auto start = std::chrono::steady_clock::now();
      base::Error err = FirstError(d);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      EXPECT_TRUE(err.Is(EndOfInput())) << err.Message();
    }
    return best;
  };
  // The larger document of the first shape puts 2 * 16000 = 32000 attributes on one tag, and the
  // decoder's default limits have to admit it.
  const int n = 4000;
  for (const Shape& s : shapes) {
    std::string small = s.doc(n), large = s.doc(4 * n);
    for (bool in_place : {true, false}) {
      double ts = seconds(small, in_place), tl = seconds(large, in_place);
      std::string what = base::Sprintf("%s (%s): %d bindings %.3f s, %d bindings %.3f s", s.name,
                                       in_place ? "in place" : "read", n, ts, 4 * n, tl);
      std::cout << what << "\n";
      // Being a ratio, the check does not depend on the machine's speed. The limit of 8 lies a
      // factor of two above linear growth and a factor of two below quadratic growth.
      EXPECT_LT(tl / ts, 8.0) << what;
    }
  }
}

}  // namespace
}  // namespace xml

/*
 * Checks the text a YAML emitter writes for given event sequences, and the problem it reports for
 * bad ones. Emit chains events into one emitter and stops feeding it at the first failure, so Text
 * yields either the output or that first problem. FromTokens builds on Emit to write one event
 * list with and without the nonEmpty hint. EmitNested drives an emitter directly, so that Pieces
 * can act as its writer and record or refuse what it is handed. The emitter may empty an event it
 * is given, so events are filled anew before each emit.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yaml/test_events.h"
#include "yaml/yaml_records.h"

namespace yaml {
namespace {

// A small event builder over one emitter writing to a string.
class Emit {
 public:
  // The emitter writes to out_ through the address it gets here, so an Emit has to stay in place
  // while in use. Unicode output starts switched on; a test that wants escapes turns it off
  // through e_ before the first event.
  Emit() {
    yamlEmitterSetOutputString(&e_, &out_);
    yamlEmitterSetUnicode(&e_, true);
  }
  Emit& StreamStart() { return Push(yamlStreamStartEventInitialize(&ev_, yamlUTF8Encoding)); }
  Emit& StreamEnd() {
    // Cleared before the stream end is emitted, so that event does not depend on what earlier
    // content left in openEnded. Events sent through Raw skip this step.
    e_.openEnded = false;
    return Push(yamlStreamEndEventInitialize(&ev_));
  }
  Emit& DocStart(bool implicit = true) {
    return Push(yamlDocumentStartEventInitialize(&ev_, nullptr, {}, implicit));
  }
  Emit& DocEnd(bool implicit = true) { return Push(yamlDocumentEndEventInitialize(&ev_, implicit)); }
  // Without a tag both implicit flags are true and the tag may be left out. With one, both are
  // false and the tag has to appear in the output, as in "- !local u".
  Emit& Scalar(std::string_view v, yamlScalarStyleT style = yamlPlainScalarStyle,
               std::string_view tag = "", std::string_view anchor = "") {
    return Push(yamlScalarEventInitialize(&ev_, anchor, tag, v, tag.empty(), tag.empty(), style));
  }
  Emit& Alias(std::string_view a) { return Push(yamlAliasEventInitialize(&ev_, a)); }
  Emit& Seq(yamlSequenceStyleT style = yamlBlockSequenceStyle) {
    return Push(yamlSequenceStartEventInitialize(&ev_, "", "", true, style));
  }
  Emit& SeqEnd() { return Push(yamlSequenceEndEventInitialize(&ev_)); }
  Emit& Map(yamlMappingStyleT style = yamlBlockMappingStyle) {
    return Push(yamlMappingStartEventInitialize(&ev_, "", "", true, style));
  }
  Emit& MapEnd() { return Push(yamlMappingEndEventInitialize(&ev_)); }
  // The argument is an initializer call that fills ev_ before this body runs, and its result is
  // not used. Whether an event is acceptable is decided by the emitter alone.
  Emit& Push(bool) { return Raw(&ev_); }
  Emit& Raw(yamlEventT* ev) {
    // Once an emit fails, later events in the chain are skipped, so e_.problem still holds the
    // message of the first failure when Text reads it.
    if (ok_) ok_ = yamlEmitterEmit(&e_, ev);
    return *this;
  }
  // Output after a stream end, or "ERR <problem>".
  std::string Text() const { return ok_ ? out_ : "ERR " + e_.problem; }

  yamlEmitterT e_;

 private:
  yamlEventT ev_;
  std::string out_;
  bool ok_ = true;
};

// Puts the value under "k" in a block mapping, which is why the expected texts begin with "k:" and
// block content is indented by two.
std::string OneValue(std::string_view v, yamlScalarStyleT style) {
  return Emit().StreamStart().DocStart().Map().Scalar("k").Scalar(v, style).MapEnd().DocEnd()
      .StreamEnd().Text();
}

// The style is a request the emitter may override. Plain " lead" becomes single quoted, and a tab
// or a space before a line break forces double quotes. For literals the header records the
// trailing breaks: none gives "|-", one "|", two "|+". A leading space adds the indentation, as in
// "|2-", since a reader could not infer it. In single-quoted and folded text a lone break reads
// back as a space, so each real break is written with a blank line.
TEST(EmitterTest, ScalarStyles) {
  struct Case {
    std::string value;
    yamlScalarStyleT style;
    std::string out;
  } cases[] = {
      {"plain", yamlPlainScalarStyle, "k: plain\n"},
      {"", yamlPlainScalarStyle, "k: \n"},
      {" lead", yamlPlainScalarStyle, "k: ' lead'\n"},
      {"trail ", yamlPlainScalarStyle, "k: 'trail '\n"},
      {"- x", yamlPlainScalarStyle, "k: '- x'\n"},
      {"a: b", yamlPlainScalarStyle, "k: 'a: b'\n"},
      {"a #b", yamlPlainScalarStyle, "k: 'a #b'\n"},
      {"it's", yamlSingleQuotedScalarStyle, "k: 'it''s'\n"},
      {"tab\there", yamlPlainScalarStyle, "k: \"tab\\there\"\n"},
      {"", yamlDoubleQuotedScalarStyle, "k: \"\"\n"},
      {"q\"\\\x01\xC2\x85\xEF\xBB\xBF", yamlDoubleQuotedScalarStyle,
       "k: \"q\\\"\\\\\\x01\\N\\uFEFF\"\n"},
      {"a\nb", yamlLiteralScalarStyle, "k: |-\n  a\n  b\n"},
      {"a\nb\n", yamlLiteralScalarStyle, "k: |\n  a\n  b\n"},
      {"a\nb\n\n", yamlLiteralScalarStyle, "k: |+\n  a\n  b\n\n"},
      {" a\nb", yamlLiteralScalarStyle, "k: |2-\n   a\n  b\n"},
      {"a \nb", yamlLiteralScalarStyle, "k: \"a \\nb\"\n"},
      {"a b\nc d\n", yamlFoldedScalarStyle, "k: >\n  a b\n\n  c d\n"},
      {"a\nb", yamlPlainScalarStyle, "k: 'a\n\n  b'\n"},
      // Terminal controls and direction marks force double quotes with escapes.
      {"prod-1\x1b[31mRED\u202e", yamlPlainScalarStyle, "k: \"prod-1\\e[31mRED\\u202E\"\n"},
      {"\u061c\u200e\u200f\u202a\u2066\u2069\u009b", yamlPlainScalarStyle,
       "k: \"\\u061C\\u200E\\u200F\\u202A\\u2066\\u2069\\x9B\"\n"},
      {"a\u202d\nb", yamlLiteralScalarStyle, "k: \"a\\u202D\\nb\"\n"},
      {"équipe-東京\u200b\u2065", yamlPlainScalarStyle, "k: équipe-東京\u200b\u2065\n"},
      {std::string(200, 'x') + " " + std::string(200, 'y'), yamlPlainScalarStyle,
       "k: " + std::string(200, 'x') + " " + std::string(200, 'y') + "\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(OneValue(c.value, c.style), c.out) << c.value;
}

TEST(EmitterTest, NonBmpCharacterWithoutUnicodeIsEscaped) {
  Emit em;
  // Overrides the constructor's setting before any event is emitted. The escape is the shortest
  // that holds the code point: U+1F600 needs eight digits after \U, while U+00E9 fits in two after
  // \x.
  yamlEmitterSetUnicode(&em.e_, false);
  em.StreamStart().DocStart().Scalar("\xF0\x9F\x98\x80 \xC3\xA9", yamlPlainScalarStyle).DocEnd();
  em.StreamEnd();
  EXPECT_EQ(em.Text(), "\"\\U0001F600 \\xE9\"\n");
}

// A document from tokens: "{" "}" "[" "]" start and end block collections,
// "{f" "[f" flow ones, anything else is a plain scalar. With `hint`, every
// collection start that an item follows says so, as the encoder does.
std::string FromTokens(const std::vector<std::string>& toks, bool hint) {
  Emit em;
  em.StreamStart().DocStart();
  for (size_t i = 0; i < toks.size(); i++) {
    const std::string& t = toks[i];
    yamlEventT ev;
    bool start = t == "{" || t == "{f" || t == "[" || t == "[f";
    if (t == "{" || t == "{f") {
      yamlMappingStartEventInitialize(&ev, "", "", true, t == "{" ? yamlBlockMappingStyle : yamlFlowMappingStyle);
    } else if (t == "[" || t == "[f") {
      yamlSequenceStartEventInitialize(&ev, "", "", true, t == "[" ? yamlBlockSequenceStyle : yamlFlowSequenceStyle);
    } else if (t == "}") {
      yamlMappingEndEventInitialize(&ev);
    } else if (t == "]") {
      yamlSequenceEndEventInitialize(&ev);
    } else {
      yamlScalarEventInitialize(&ev, "", "", t, true, true, yamlPlainScalarStyle);
    }
    // The test of start comes first so that toks[i + 1] is read only after an opening token, which
    // must therefore never be the last one. For "[" "a" the hint is true, for "[" "]" it is false.
    ev.nonEmpty = hint && start && toks[i + 1] != "}" && toks[i + 1] != "]";
    em.Raw(&ev);
  }
  return em.DocEnd().StreamEnd().Text();
}

// The hint must not change the text. An unset nonEmpty therefore cannot mean that the collection
// is empty, since the run without hints has to write the same items.
TEST(EmitterTest, ItemsFollowHintKeepsText) {
  std::string longKey(129, 'k');
  struct Case {
    std::vector<std::string> toks;
    std::string out;
  } cases[] = {
      {{"{", "k", "[", "a", "b", "]", "e", "[", "]", "m", "{", "}", "}"}, "k:\n- a\n- b\ne: []\nm: {}\n"},
      {{"[", "{", "a", "1", "b", "2", "}", "[", "x", "]", "]"}, "- a: 1\n  b: 2\n- - x\n"},
      {{"{f", "a", "b", "c", "[f", "d", "", "]", "}"}, "{a: b, c: [d, '']}\n"},
      {{"{", "a", "{", "b", "[", "c", "]", "}", "}"}, "a:\n  b:\n  - c\n"},
      {{"{", longKey, "v", "[", "x", "]", "y", "{", "p", "q", "}", "z", "[", "]", "w", "}"},
       "? " + longKey + "\n: v\n? - x\n: y\n? p: q\n: z\n[]: w\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FromTokens(c.toks, false), c.out);
    EXPECT_EQ(FromTokens(c.toks, true), c.out);
  }
}

TEST(EmitterTest, Collections) {
  // A block sequence inside a mapping starts at the column of its key, while empty collections are
  // written in flow form as [] and {}.
  EXPECT_EQ(Emit().StreamStart().DocStart().Map().Scalar("k").Seq().Scalar("a").Scalar("b")
                .SeqEnd().Scalar("e").Seq().SeqEnd().Scalar("m").Map().MapEnd().MapEnd()
                .DocEnd().StreamEnd().Text(),
            "k:\n- a\n- b\ne: []\nm: {}\n");
  EXPECT_EQ(Emit().StreamStart().DocStart().Seq().Map().Scalar("a").Scalar("1").Scalar("b")
                .Scalar("2").MapEnd().Seq().Scalar("x").SeqEnd().SeqEnd().DocEnd().StreamEnd()
                .Text(),
            "- a: 1\n  b: 2\n- - x\n");
  // The empty scalar must be quoted inside a flow sequence, whereas as a block mapping value it is
  // written as nothing.
  EXPECT_EQ(Emit().StreamStart().DocStart().Map(yamlFlowMappingStyle).Scalar("a").Scalar("b")
                .Scalar("c").Seq(yamlFlowSequenceStyle).Scalar("d").Scalar("").SeqEnd().MapEnd()
                .DocEnd().StreamEnd().Text(),
            "{a: b, c: [d, '']}\n");
  // Complex keys: long, multi-line, and collections use "?".
  std::string longKey(129, 'k');
  EXPECT_EQ(Emit().StreamStart().DocStart().Map().Scalar(longKey).Scalar("v").Scalar("a\nb")
                .Scalar("w").Seq().Scalar("x").SeqEnd().Scalar("y").MapEnd().DocEnd()
                .StreamEnd().Text(),
            "? " + longKey + "\n: v\n? 'a\n\n  b'\n: w\n? - x\n: y\n");
  // Passing false to DocStart and DocEnd makes the "---" and "..." markers explicit. The full str
  // tag is shortened to !!str.
  EXPECT_EQ(Emit().StreamStart().DocStart(false).Seq().Scalar("a", yamlPlainScalarStyle, "", "x")
                .Alias("x").Scalar("t", yamlPlainScalarStyle, "tag:yaml.org,2002:str")
                .Scalar("u", yamlPlainScalarStyle, "!local").SeqEnd().DocEnd(false).StreamEnd()
                .Text(),
            "---\n- &x a\n- *x\n- !!str t\n- !local u\n...\n");
}

TEST(EmitterTest, OutputReadsBackToTheSameEvents) {
  std::string input =
      "a: [1, 'two', {x: \"t\\tab\"}]\nb:\n- |\n  lit\n   eral\n- >-\n  folded\n  text\n"
      "c: &anc\n  d: *anc\n";
  yamlParserT p;
  yamlParserSetInputString(&p, input);
  Emit em;
  std::vector<std::string> want;
  yamlEventT ev;
  do {
    ASSERT_TRUE(yamlParserParse(&p, &ev));
    // The line is recorded before the event is emitted, because the emitter may take the text out
    // of it.
    want.push_back(testing::EventLine(ev));
    em.Raw(&ev);
  } while (want.back() != "-STR");
  std::string out = em.Text();
  // With position 0, rfind matches only at the very start, so "ERR" further on in valid output
  // would not count as a failure.
  ASSERT_EQ(out.rfind("ERR", 0), std::string::npos) << out;
  std::string got = testing::Events(out);
  std::string joined;
  // Joins the lines with "|" and no leading separator, the form in which testing::Events returns
  // them.
  for (const std::string& w : want) joined += (joined.empty() ? "" : "|") + w;
  EXPECT_EQ(got, joined) << out;
}

// Each chain breaks one rule, and events after the failing one have no effect. In the first chain
// DocStart fails, so the scalar is never emitted.
TEST(EmitterTest, Errors) {
  EXPECT_EQ(Emit().DocStart().Scalar("a").Text(), "ERR expected STREAM-START");
  EXPECT_EQ(Emit().StreamStart().Scalar("a").Text(), "ERR expected DOCUMENT-START or STREAM-END");
  EXPECT_EQ(Emit().StreamStart().DocStart().Scalar("a").Scalar("b").Text(),
            "ERR expected DOCUMENT-END");
  EXPECT_EQ(Emit().StreamStart().DocStart().DocEnd().Text(),
            "ERR expected SCALAR, SEQUENCE-START, MAPPING-START, or ALIAS, but got document end");
  EXPECT_EQ(Emit().StreamStart().StreamEnd().Scalar("a").Text(),
            "ERR expected nothing after STREAM-END");
  EXPECT_EQ(Emit().StreamStart().DocStart().Alias("").Text(), "ERR alias value must not be empty");
  EXPECT_EQ(Emit().StreamStart().DocStart().Alias("a b").Text(),
            "ERR alias value must contain alphanumerical characters only");
  EXPECT_EQ(Emit().StreamStart().DocStart().Scalar("v", yamlPlainScalarStyle, "", "a.b").Text(),
            "ERR anchor value must contain alphanumerical characters only");
  EXPECT_EQ(Emit().StreamStart().DocStart().Scalar("\xC3").Text(),
            "ERR scalar value is not valid UTF-8");
  Emit noFlags;
  noFlags.StreamStart().DocStart();
  yamlEventT ev;
  // Emit::Scalar cannot build this event, because it sets both flags whenever the tag is empty.
  yamlScalarEventInitialize(&ev, "", "", "v", false, false, yamlPlainScalarStyle);
  noFlags.Raw(&ev);
  EXPECT_EQ(noFlags.Text(), "ERR neither tag nor implicit flags are specified");

  struct DirectiveCase {
    yamlTagDirectiveT directive;
    std::string problem;
  } directives[] = {
      {{"", "p"}, "tag handle must not be empty"},
      {{"a!", "p"}, "tag handle must start with '!'"},
      {{"!a", "p"}, "tag handle must end with '!'"},
      {{"!a.b!", "p"}, "tag handle must contain alphanumerical characters only"},
      {{"!a!", ""}, "tag prefix must not be empty"},
  };
  for (const DirectiveCase& c : directives) {
    Emit em;
    em.StreamStart();
    yamlDocumentStartEventInitialize(&ev, nullptr, {c.directive}, false);
    // The extra scalar makes the check hold whether the emitter rejects the directive at once or
    // on the next event. In the first case Raw skips it.
    em.Raw(&ev).Scalar("x");
    EXPECT_EQ(em.Text(), "ERR " + c.problem);
  }
  Emit bad;
  bad.StreamStart();
  yamlVersionDirectiveT v12{1, 2};
  yamlDocumentStartEventInitialize(&ev, &v12, {}, false);
  bad.Raw(&ev).Scalar("x");
  EXPECT_EQ(bad.Text(), "ERR incompatible %YAML directive");
}

// Collects the pieces an emitter hands over; fails from the given write on.
class Pieces : public yamlOutputWriter {
 public:
  explicit Pieces(int failAt = -1) : failAt_(failAt) {}
  bool Write(const uint8_t* data, size_t n, std::string* error) override {
    // The cast keeps the comparison signed, so the default of -1 never matches. With failAt 1 the
    // first piece is accepted and the second refused; a refused piece is not added to sizes, so
    // every later write would fail as well.
    if (static_cast<int>(sizes.size()) == failAt_) {
      *error = "disk full";
      return false;
    }
    sizes.push_back(n);
    text.append(reinterpret_cast<const char*>(data), n);
    return true;
  }
  std::string text;
  std::vector<size_t> sizes;

 private:
  int failAt_;
};

// Mappings nested `depth` deep, each key "k" and a long last value, written
// with the given indentation.
bool EmitNested(yamlEmitterT* e, int depth, int indent, const std::string& leaf) {
  yamlEmitterSetIndent(e, indent);
  yamlEventT ev;
  // Each step runs only if the one before it succeeded, so after a failure the error and problem
  // in e are left for the caller to inspect.
  bool ok = yamlStreamStartEventInitialize(&ev, yamlUTF8Encoding) && yamlEmitterEmit(e, &ev) &&
            yamlDocumentStartEventInitialize(&ev, nullptr, {}, true) && yamlEmitterEmit(e, &ev);
  for (int d = 0; ok && d < depth; d++) {
    ok = yamlMappingStartEventInitialize(&ev, "", "", true, yamlBlockMappingStyle) &&
         yamlEmitterEmit(e, &ev) &&
         yamlScalarEventInitialize(&ev, "", "", "k", true, true, yamlPlainScalarStyle) &&
         yamlEmitterEmit(e, &ev);
  }
  // The last check requires that the emitter has moved the leaf's text out of the event, leaving
  // the value empty.
  ok = ok && yamlScalarEventInitialize(&ev, "", "", leaf, true, true, yamlPlainScalarStyle) &&
       yamlEmitterEmit(e, &ev) && ev.value.empty();
  for (int d = 0; ok && d < depth; d++) {
    ok = yamlMappingEndEventInitialize(&ev) && yamlEmitterEmit(e, &ev);
  }
  return ok && yamlDocumentEndEventInitialize(&ev, true) && yamlEmitterEmit(e, &ev) &&
         yamlStreamEndEventInitialize(&ev) && yamlEmitterEmit(e, &ev);
}

TEST(EmitterTest, WriterGetsTheTextInBoundedPieces) {
  // Indentation wider than the output buffer, and a scalar longer than it.
  const int depth = 600, indent = 9;
  std::string leaf(3 * kOutputBufferSize, 'v');
  std::string want;
  // The key at depth d is indented by 9 * d spaces, so the deepest, at 599, has 5391 before it.
  // Only that key is followed by a space and the leaf; the others end their line.
  for (int d = 0; d < depth; d++) want += std::string(static_cast<size_t>(d * indent), ' ') + "k:" + (d + 1 < depth ? "\n" : " ");
  want += leaf + "\n";

  yamlEmitterT e;
  Pieces out;
  yamlEmitterSetOutputWriter(&e, &out);
  ASSERT_TRUE(EmitNested(&e, depth, indent, leaf)) << e.problem;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both texts, which hold more than
  // 1.6 million characters of indentation alone.
  EXPECT_TRUE(out.text == want);
  // The leaf alone is three buffers long, so at least three pieces are needed if none may exceed
  // kOutputBufferSize.
  EXPECT_GT(out.sizes.size(), 2u);
  for (size_t n : out.sizes) EXPECT_LE(n, kOutputBufferSize);

  yamlEmitterT s;
  std::string text;
  yamlEmitterSetOutputString(&s, &text);
  ASSERT_TRUE(EmitNested(&s, depth, indent, leaf));
  EXPECT_TRUE(text == want);
}

TEST(EmitterTest, FailedWriteIsAWriterError) {
  yamlEmitterT e;
  // The first write succeeds and the second fails. The indentation of 600 levels supplies enough
  // output for a second write even though the leaf is one character.
  Pieces out(1);
  yamlEmitterSetOutputWriter(&e, &out);
  EXPECT_FALSE(EmitNested(&e, 600, 9, "v"));
  EXPECT_EQ(e.error, yamlWriterError);
  EXPECT_EQ(e.problem, "write error: disk full");
  EXPECT_EQ(out.sizes.size(), 1u);
}

TEST(EmitterTest, DirectivesAreWritten) {
  Emit em;
  em.StreamStart();
  yamlEventT ev;
  yamlVersionDirectiveT v11{1, 1};
  // The version directive comes out before the tag directive, and the prefix is replaced by its
  // handle in the tag, so "tag:e.test,2000:t" becomes "!e!t".
  yamlDocumentStartEventInitialize(&ev, &v11, {{"!e!", "tag:e.test,2000:"}}, false);
  em.Raw(&ev);
  em.Scalar("x", yamlPlainScalarStyle, "tag:e.test,2000:t").DocEnd().StreamEnd();
  EXPECT_EQ(em.Text(), "%YAML 1.1\n%TAG !e! tag:e.test,2000:\n--- !e!t x\n");
}

// Tags are shortened by the document's own directives first, then by the
// default handles "!" and "!!" that none of its own takes.
TEST(EmitterTest, TagsTakeTheFirstHandleThatFits) {
  // A tag that no handle fits is written in full as !<...>. That also happens to the str tag once
  // the document defines "!!" for another prefix. Order decides, not length: "tag:" is listed
  // before "tag:yaml.org," and wins, giving "!e!yaml.org,2002:int". A prefix of "!" is written as
  // %21 in the directive.
  struct Case {
    std::vector<yamlTagDirectiveT> own;
    std::string tag, out;
  } cases[] = {
      {{}, "tag:yaml.org,2002:str", "--- !!str x\n"},
      {{}, "!local", "--- !local x\n"},
      {{}, "tag:e.test,2000:t", "--- !<tag:e.test,2000:t> x\n"},
      {{{"!!", "tag:e.test,2000:"}}, "tag:e.test,2000:t", "%TAG !! tag:e.test,2000:\n--- !!t x\n"},
      {{{"!!", "tag:e.test,2000:"}}, "tag:yaml.org,2002:str", "%TAG !! tag:e.test,2000:\n--- !<tag:yaml.org,2002:str> x\n"},
      {{{"!e!", "!"}}, "!local", "%TAG !e! %21\n--- !e!local x\n"},
      {{{"!e!", "tag:"}, {"!f!", "tag:yaml.org,"}}, "tag:yaml.org,2002:int", "%TAG !e! tag:\n%TAG !f! tag:yaml.org,\n--- !e!yaml.org,2002:int x\n"},
  };
  for (const Case& c : cases) {
    Emit em;
    em.StreamStart();
    yamlEventT ev;
    yamlDocumentStartEventInitialize(&ev, nullptr, c.own, false);
    em.Raw(&ev);
    em.Scalar("x", yamlPlainScalarStyle, c.tag).DocEnd().StreamEnd();
    EXPECT_EQ(em.Text(), c.out) << c.tag;
  }
}

}  // namespace
}  // namespace yaml

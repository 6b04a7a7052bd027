/*
 * Checks the YAML scanner at two levels. The token tests pull tokens one at a time through Tokens
 * and compare them, or the error, as one string of short names. The other tests run the full
 * parser, mostly through testing::EventsOf, and then read what it left in its record: the error,
 * its context and mark, or the comments. Each input gets its own yamlParserT, loaded by
 * yamlParserSetInputString before the first read, so no state passes from one case to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yaml/test_events.h"
#include "yaml/yaml_records.h"

namespace yaml {
namespace {

// Token kinds of the input (short names), or the error.
std::string Tokens(std::string_view input, std::vector<yamlTokenT>* all = nullptr) {
  // The token type is used directly as the index, so the entries must stay in the order of the
  // enum's values. A kind inserted in the middle of the enum would shift the names of those after
  // it.
  static const char* names[] = {"none", "STR", "-STR", "%YAML", "%TAG", "---", "...", "BSEQ",
                                "BMAP", "END",  "[",    "]",     "{",    "}",   "-",   ",",
                                "KEY",  "VAL",  "*",    "&",     "!",    "S",   "#"};
  yamlParserT p;
  yamlParserSetInputString(&p, input);
  std::string out;
  yamlTokenT t;
  for (;;) {
    // The tokens before the failure stay in the result, so an expected string also shows how far
    // the scan got. The space before ERR is added even when no token came out.
    if (!yamlParserScan(&p, &t)) return out + " ERR " + p.problem;
    if (t.typ == yamlNoToken) return out;
    if (!out.empty()) out += " ";
    out += names[t.typ];
    // Only scalars show their text. An alias, anchor or tag appears as its bare sign: "!!str &x a"
    // gives "! & S(a)".
    if (t.typ == yamlScalarToken) out += "(" + t.value + ")";
    // Pushed in step with the names, so a token's place in the string is its index in the vector.
    if (all != nullptr) all->push_back(t);
  }
}

TEST(ScannerTest, TokenStreams) {
  struct Case {
    std::string input;
    // Written in the notation of Tokens. A sequence at the same indentation as its key gets no
    // BSEQ and no END of its own: "k:\n- a\n- b\n" gives VAL directly followed by "-", and the one
    // END closes the mapping.
    std::string tokens;
  } cases[] = {
      {"", "STR -STR"},
      {"a: b", "STR BMAP KEY S(a) VAL S(b) END -STR"},
      {"- a\n- b\n", "STR BSEQ - S(a) - S(b) END -STR"},
      {"k:\n- a\n- b\n", "STR BMAP KEY S(k) VAL - S(a) - S(b) END -STR"},
      {"[[a], {b: c}]", "STR [ [ S(a) ] , { KEY S(b) VAL S(c) } ] -STR"},
      {"a:\tb", "STR BMAP KEY S(a) VAL S(b) END -STR"},
      {"a: b\t# c", "STR BMAP KEY S(a) VAL S(b) END -STR"},
      {"[a,\tb]", "STR [ S(a) , S(b) ] -STR"},
      {"{\ta: b}", "STR { KEY S(a) VAL S(b) } -STR"},
      {"[a,\n\tb]", "STR [ S(a) , S(b) ] -STR"},
      {"a:\tb", "STR BMAP KEY S(a) VAL S(b) END -STR"},
      {"[a,\tb]", "STR [ S(a) , S(b) ] -STR"},
      {"%YAML 1.1\n--- !!str &x a\n...",
       "STR %YAML --- ! & S(a) ... -STR"},
      {"? a\n: b", "STR BMAP KEY S(a) VAL S(b) END -STR"},
      {"a #b\n", "STR S(a) -STR"},
      {"a#b\n", "STR S(a#b) -STR"},
      // In the flow context "?" and ":" are indicators wherever they stand, a
      // plain scalar ends before "?" and keeps a ":" that no blank follows.
      {"[a?b, ?c, c:d, :e, a ? b]", "STR [ S(a) KEY S(b) , KEY S(c) , S(c:d) , VAL S(e) , S(a) KEY S(b) ] -STR"},
      {"[? a, \"j\":v, a:, b]", "STR [ KEY S(a) , KEY S(j) VAL S(v) , S(a:) , S(b) ] -STR"},
      {"[?x]", "STR [ KEY S(x) ] -STR"},
      {"[:x]", "STR [ VAL S(x) ] -STR"},
      {"{a:1}", "STR { S(a:1) } -STR"},
      {"[-]", "STR [ S(-) ] -STR"},
      {"[http://x/?q=1]", "STR [ S(http://x/) KEY S(q=1) ] -STR"},
      // In the block context they start a plain scalar, which keeps them.
      {"a?b: c", "STR BMAP KEY S(a?b) VAL S(c) END -STR"},
      {"?x: y", "STR BMAP KEY S(?x) VAL S(y) END -STR"},
      {"k: http://x/?q=1", "STR BMAP KEY S(k) VAL S(http://x/?q=1) END -STR"},
      // A tab in a continuation line at or past the minimum indentation is a blank.
      {"a:\n  b: x\n   \t\n  c: y", "STR BMAP KEY S(a) VAL BMAP KEY S(b) VAL S(x) KEY S(c) VAL S(y) END END -STR"},
      {"[a,\n\xEF\xBB\xBF" "b]", "STR [ S(a) , S(b) ] -STR"},
  };
  for (const Case& c : cases) EXPECT_EQ(Tokens(c.input), c.tokens) << c.input;
}

TEST(ScannerTest, SimpleKeyTokenHasTheKeysMarks) {
  std::vector<yamlTokenT> all;
  // An ASSERT, since the indexes below hold only for this exact stream: counting from 0, all[6] is
  // the second KEY and all[7] is S(key).
  ASSERT_EQ(Tokens("x: 1\nkey: v", &all),
            "STR BMAP KEY S(x) VAL S(1) KEY S(key) VAL S(v) END -STR");
  EXPECT_EQ(all[6].startMark.line, 1);
  EXPECT_EQ(all[6].startMark.index, all[7].startMark.index);
  // The KEY token is empty: it starts and ends where the scalar starts, although only the ":"
  // behind the scalar shows that it is a key.
  EXPECT_EQ(all[6].endMark.index, all[7].startMark.index);
  // End marks lie one past the last character, so "key" in columns 0 to 2 ends at 3.
  EXPECT_EQ(all[7].endMark.column, 3);
}

TEST(ScannerTest, SimpleKeyLengthLimit) {
  EXPECT_EQ(Tokens(std::string(1024, 'k') + ": v"),
            "STR BMAP KEY S(" + std::string(1024, 'k') + ") VAL S(v) END -STR");
  // One character past the longest key allowed, the scalar goes out with no BMAP or KEY before it,
  // so the ":" that follows has no key to belong to and fails.
  EXPECT_EQ(Tokens(std::string(1025, 'k') + ": v"),
            "STR S(" + std::string(1025, 'k') + ") ERR mapping values are not allowed in this context");
}

TEST(ScannerTest, Errors) {
  struct Case {
    std::string input;
    std::string context;
    std::string problem;
    int line, column;
  } cases[] = {
      {"a: b: c", "", "mapping values are not allowed in this context", 0, 4},
      {"a: - b", "", "block sequence entries are not allowed in this context", 0, 3},
      {"&x ? a", "", "mapping keys are not allowed in this context", 0, 3},
      {"\ta: b", "while scanning for the next token", "found character that cannot start any token", 0, 0},
      {"-\ta: b", "while scanning for the next token", "found character that cannot start any token", 0, 1},
      {"- \ta", "while scanning for the next token", "found character that cannot start any token", 0, 2},
      {"? \ta", "while scanning for the next token", "found character that cannot start any token", 0, 2},
      {"a:\n  b: 'x'\n \tc: 2", "while scanning for the next token", "found character that cannot start any token", 2, 1},
      {"a: 'x'\n\t\nb: 2", "while scanning for the next token", "found character that cannot start any token", 1, 0},
      {"a: 'x'\n\t# c\n", "while scanning for the next token", "found character that cannot start any token", 1, 0},
      {"@a", "while scanning for the next token", "found character that cannot start any token", 0, 0},
      {"a: b\nc\n", "while scanning a simple key", "could not find expected ':'", 2, 0},
      {"%FOO x\n---", "while scanning a directive", "found unknown directive name", 0, 4},
      {"% x\n---", "while scanning a directive", "could not find expected directive name", 0, 1},
      {"%YA.ML 1.1\n---", "while scanning a directive", "found unexpected non-alphabetical character", 0, 3},
      {"%YAML x\n---", "while scanning a %YAML directive", "did not find expected version number", 0, 6},
      {"%YAML 1.1#c\n---", "while scanning a directive", "did not find expected comment or line break", 0, 9},
      {"%TAG !a!x y\n---", "while scanning a %TAG directive", "did not find expected whitespace", 0, 8},
      {"%TAG !a! p\"q\n---", "while scanning a %TAG directive", "did not find expected whitespace or line break", 0, 10},
      {"[a, b]#c", "while scanning for the next token", "found character that cannot start any token", 0, 6},
      {"%YAML 1.123\n---", "while scanning a %YAML directive", "found extremely long version number", 0, 10},
      {"%YAML 1\n---", "while scanning a %YAML directive", "did not find expected digit or '.' character", 0, 7},
      {"%YAML 1.1 x\n---", "while scanning a directive", "did not find expected comment or line break", 0, 10},
      {"%TAG !a !b\n---", "while parsing a %TAG directive", "did not find expected '!'", 0, 7},
      {"&a.b c", "while scanning an anchor", "did not find expected alphabetic or numeric character", 0, 2},
      {"*", "while scanning an alias", "did not find expected alphabetic or numeric character", 0, 1},
      {"!<> a", "while parsing a tag", "did not find expected tag URI", 0, 2},
      {"!!", "while parsing a tag", "did not find expected tag URI", 0, 2},
      {"!<a b", "while scanning a tag", "did not find the expected '>'", 0, 3},
      {"!a%zz b", "while parsing a tag", "did not find URI escaped octet", 0, 2},
      {"!a%ff b", "while parsing a tag", "found an incorrect leading UTF-8 octet", 0, 2},
      {"!a%c3%41 b", "while parsing a tag", "found an incorrect trailing UTF-8 octet", 0, 5},
      {"!a\"b", "while scanning a tag", "did not find expected whitespace or line break", 0, 2},
      {"|0\n a", "while scanning a block scalar", "found an indentation indicator equal to 0", 0, 1},
      {"|x\n a", "while scanning a block scalar", "did not find expected comment or line break", 0, 1},
      {"a: |\n\tb", "while scanning a block scalar", "found a tab character where an indentation space is expected", 1, 0},
      {"'a\n---\n'", "while scanning a quoted scalar", "found unexpected document indicator", 1, 0},
      {"\"abc", "while scanning a quoted scalar", "found unexpected end of stream", 0, 4},
      {"\"a\\/b\"", "while parsing a quoted scalar", "found unknown escape character", 0, 2},
      {"\"\\x4g\"", "while parsing a quoted scalar", "did not find expected hexdecimal number", 0, 3},
      {"\"\\uD800\"", "while parsing a quoted scalar", "found invalid Unicode character escape code", 0, 3},
      {"a:\n  b\n\tc", "while scanning a plain scalar", "found a tab character that violates indentation", 2, 0},
      {"a: x\n\t\nb: y", "while scanning a plain scalar", "found a tab character that violates indentation", 1, 0},
      {"a:\n  b: x\n \t\n  c: y", "while scanning a plain scalar", "found a tab character that violates indentation", 2, 1},
  };
  for (const Case& c : cases) {
    yamlParserT p;
    yamlParserSetInputString(&p, c.input);
    // The returned text is dropped; the call is made to run the parser until it fails, and the
    // checks read the error fields from p.
    testing::EventsOf(&p);
    EXPECT_EQ(p.error, yamlScannerError) << c.input;
    EXPECT_EQ(p.context, c.context) << c.input;
    EXPECT_EQ(p.problem, c.problem) << c.input;
    EXPECT_EQ(p.problemMark.line, c.line) << c.input;
    EXPECT_EQ(p.problemMark.column, c.column) << c.input;
  }
}

TEST(ScannerTest, CommentsAreCapturedWithTheirLines) {
  yamlParserT p;
  yamlParserSetInputString(&p, "# top\nk: v # trailing \n#\nm: |  # header\n  t\n# end");
  std::string events = testing::EventsOf(&p);
  EXPECT_EQ(events, "+STR|+DOC|+MAP|=VAL :k|=VAL :v|=VAL :m|=VAL |t\\n|-MAP|-DOC|-STR");
  // The input holds five comments but four are expected: "# header" behind the block scalar's "|"
  // is not recorded. The ASSERT also keeps the indexing below within bounds.
  ASSERT_EQ(p.comments.size(), 4u);
  struct Want {
    // Text after the "#" up to the line break, with its blanks kept, as in " trailing ".
    std::string value;
    int line;
  } want[] = {{" top", 0}, {" trailing ", 1}, {"", 2}, {" end", 5}};
  for (size_t i = 0; i < 4; i++) {
    EXPECT_EQ(p.comments[i].typ, yamlCommentToken);
    EXPECT_EQ(p.comments[i].value, want[i].value);
    EXPECT_EQ(p.comments[i].startMark.line, want[i].line);
  }
}

// Pulls the events by hand instead of through EventsOf, because the size of p.comments has to be
// read between events and not after the last.
TEST(ScannerTest, CommentBeforeNextDocumentPrecedesTheDocumentEnd) {
  yamlParserT p;
  yamlParserSetInputString(&p, "a: b\n# between\n---\nc\n");
  yamlEventT e;
  size_t commentsAtEnd = 0;
  do {
    // ASSERT leaves the test on a parse error. Without that the loop might never see the stream
    // end event it waits for.
    ASSERT_TRUE(yamlParserParse(&p, &e));
    if (e.typ == yamlDocumentEndEvent && commentsAtEnd == 0) commentsAtEnd = p.comments.size();
  } while (e.typ != yamlStreamEndEvent);
  EXPECT_EQ(commentsAtEnd, 1u);
}

TEST(ScannerTest, NestingDepthIsBounded) {
  yamlParserT p;
  // A hundred times the limit of 1000, so the depth error has to come well before the one for the
  // unclosed brackets.
  std::string deep(100000, '[');
  yamlParserSetInputString(&p, deep);
  testing::EventsOf(&p);
  EXPECT_NE(p.error, yamlNoError);
  EXPECT_EQ(p.problem, "exceeded max depth of 1000");
}

}  // namespace
}  // namespace yaml

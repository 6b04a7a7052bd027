/*
 * Feeds small YAML texts to the event parser and compares what comes out with expected values: the
 * rendered event stream, flags and marks on single events, error fields, or the record of sequence
 * items. Two tables of cases drive the broad checks through Events and EventsOf, which give a
 * stream as one text with events joined by '|'. Where finer detail matters, a loop calls
 * yamlParserParse and looks at the events themselves. A test that holds its own parser sets the
 * input once, before the first parse, and takes a new parser for the next input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "yaml/test_events.h"
#include "yaml/yaml_records.h"

namespace yaml {
namespace {

using testing::Events;

TEST(ParserTest, EventStreams) {
  struct Case {
    std::string input;
    // Expected rendering. The mark before a scalar's text gives its style: ':' plain, a quote for
    // quoted, '|' literal, '>' folded. A line break inside a value is written as backslash and n,
    // so "|+" over "a" and a blank line gives "|a\\n\\n", while "|-" on the same text gives "|a".
    std::string events;
  } cases[] = {
      {"", "+STR|-STR"},
      {"# only\n\n", "+STR|-STR"},
      {"---", "+STR|+DOC ---|=VAL :|-DOC|-STR"},
      {"a\n...\n", "+STR|+DOC|=VAL :a|-DOC ...|-STR"},
      {"%YAML 1.1\n--- a", "+STR|+DOC ---|=VAL :a|-DOC|-STR"},
      {"!!int 1", "+STR|+DOC|=VAL <tag:yaml.org,2002:int> :1|-DOC|-STR"},
      {"%TAG !e! tag:e.test,2000:\n--- !e!x a\n--- !!str b",
       "+STR|+DOC ---|=VAL <tag:e.test,2000:x> :a|-DOC|+DOC ---|=VAL <tag:yaml.org,2002:str> :b|-DOC|-STR"},
      {"%TAG !! tag:mine:\n--- !!x a", "+STR|+DOC ---|=VAL <tag:mine:x> :a|-DOC|-STR"},
      {"! a", "+STR|+DOC|=VAL <!> :a|-DOC|-STR"},
      {"!<tag:x> a", "+STR|+DOC|=VAL <tag:x> :a|-DOC|-STR"},
      {"!a%21 b", "+STR|+DOC|=VAL <!a!> :b|-DOC|-STR"},
      {"&x", "+STR|+DOC|=VAL &x :|-DOC|-STR"},
      {"- a\n-\n- &y c\n- *y", "+STR|+DOC|+SEQ|=VAL :a|=VAL :|=VAL &y :c|=ALI *y|-SEQ|-DOC|-STR"},
      {"k:\n- a\n- b\nm: n",
       "+STR|+DOC|+MAP|=VAL :k|+SEQ|=VAL :a|=VAL :b|-SEQ|=VAL :m|=VAL :n|-MAP|-DOC|-STR"},
      {"k:", "+STR|+DOC|+MAP|=VAL :k|=VAL :|-MAP|-DOC|-STR"},
      {"[a: b, ? : c, d,]",
       "+STR|+DOC|+SEQ []|+MAP {}|=VAL :a|=VAL :b|-MAP|+MAP {}|=VAL :|=VAL :c|-MAP|=VAL :d|-SEQ|-DOC|-STR"},
      {"{a, b: c}", "+STR|+DOC|+MAP {}|=VAL :a|=VAL :|=VAL :b|=VAL :c|-MAP|-DOC|-STR"},
      {"[?x]", "+STR|+DOC|+SEQ []|+MAP {}|=VAL :x|=VAL :|-MAP|-SEQ|-DOC|-STR"},
      {"[a:, b:c]", "+STR|+DOC|+SEQ []|=VAL :a:|=VAL :b:c|-SEQ|-DOC|-STR"},
      {"{\"a\":1, b:2}", "+STR|+DOC|+MAP {}|=VAL \"a|=VAL :1|=VAL :b:2|=VAL :|-MAP|-DOC|-STR"},
      {"[-, -a]", "+STR|+DOC|+SEQ []|=VAL :-|=VAL :-a|-SEQ|-DOC|-STR"},
      {"a: 'x''y'\nb: \"1\\\n  2\"\nc: \"1\n  2\"\nd: \"\\U0001F600\"",
       "+STR|+DOC|+MAP|=VAL :a|=VAL 'x'y|=VAL :b|=VAL \"12|=VAL :c|=VAL \"1 2|=VAL :d|=VAL \"\xF0\x9F\x98\x80|-MAP|-DOC|-STR"},
      {"- |-\n  a\n- |+\n  a\n\n- |\n  a\n\n",
       "+STR|+DOC|+SEQ|=VAL |a|=VAL |a\\n\\n|=VAL |a\\n|-SEQ|-DOC|-STR"},
      {"- >\n  a\n  b\n\n  c\n   d\n  e\n", "+STR|+DOC|+SEQ|=VAL >a b\\nc\\n d\\ne\\n|-SEQ|-DOC|-STR"},
      {"- |\n  a\n    b\n", "+STR|+DOC|+SEQ|=VAL |a\\n  b\\n|-SEQ|-DOC|-STR"},
      {"a: |2\n   x\n", "+STR|+DOC|+MAP|=VAL :a|=VAL | x\\n|-MAP|-DOC|-STR"},
      {"a: plain\n  continued  # c\n", "+STR|+DOC|+MAP|=VAL :a|=VAL :plain continued|-MAP|-DOC|-STR"},
  };
  // EXPECT_EQ lets the remaining cases run after a mismatch, and the input is printed to tell
  // which row failed.
  for (const Case& c : cases) EXPECT_EQ(Events(c.input), c.events) << c.input;
}

TEST(ParserTest, ScalarFlagsAndDocumentMarks) {
  yamlParserT p;
  yamlParserSetInputString(&p, "%YAML 1.1\n---\n- a\n- 'b'\n- ! c\n- !!str d\n");
  std::vector<yamlEventT> ev;
  yamlEventT e;
  // The stream end event is stored before the condition sees it, so it counts in the total. The
  // ASSERT is needed to leave the loop on a failed parse: after an error the parser gives none
  // events, never a stream end.
  do {
    ASSERT_TRUE(yamlParserParse(&p, &e));
    ev.push_back(e);
  } while (e.typ != yamlStreamEndEvent);
  // Stream start, document start, sequence start, four scalars, then the three matching ends. This
  // must be an ASSERT because the checks below index into the vector.
  ASSERT_EQ(ev.size(), 10u);
  EXPECT_EQ(ev[1].startMark.line, 0);  // starts at the directive
  ASSERT_TRUE(ev[1].versionDirective.has_value());
  EXPECT_EQ(ev[1].versionDirective->minor, 1);
  // The two flags tell whether the tag may be left out: implicit for a plain scalar,
  // quotedImplicit for a quoted one. Untagged 'a' sets the first, untagged 'b' the second, and the
  // explicit !!str sets neither.
  EXPECT_TRUE(ev[3].implicit);
  EXPECT_FALSE(ev[3].quotedImplicit);
  EXPECT_FALSE(ev[4].implicit);
  EXPECT_TRUE(ev[4].quotedImplicit);
  EXPECT_TRUE(ev[5].implicit);  // tag "!"
  EXPECT_FALSE(ev[6].implicit);
  EXPECT_FALSE(ev[6].quotedImplicit);
  EXPECT_EQ(ev[6].tag, "tag:yaml.org,2002:str");
}

TEST(ParserTest, Errors) {
  struct Case {
    std::string input;
    std::string context;
    std::string problem;
    int line, column;
  } cases[] = {
      {"a\n...\nb", "", "did not find expected <document start>", 2, 0},
      {"%YAML 1.1\n", "", "did not find expected <document start>", 1, 0},
      {"%YAML 1.2\n--- a", "", "found incompatible YAML document", 0, 0},
      {"%YAML 1.1\n%YAML 1.1\n--- a", "", "found duplicate %YAML directive", 1, 0},
      {"%TAG !a! x\n%TAG !a! y\n--- a", "", "found duplicate %TAG directive", 1, 0},
      {"!e!x a", "while parsing a node", "found undefined tag handle", 0, 0},
      {"%TAG !e! p:\n--- !e!x a\n--- !e!y b", "while parsing a node", "found undefined tag handle", 2, 4},
      {"[,a]", "while parsing a flow node", "did not find expected node content", 0, 1},
      {"- a\n b: c", "", "mapping values are not allowed in this context", 1, 2},
      {"- a\nb: c", "while parsing a block collection", "did not find expected '-' indicator", 1, 0},
      {"a: b\n- c", "while parsing a block mapping", "did not find expected key", 1, 0},
      {"[a {b]", "while parsing a flow sequence", "did not find expected ',' or ']'", 0, 3},
      {"{a [b}", "while parsing a flow mapping", "did not find expected ',' or '}'", 0, 3},
      {"[a, - b]", "while parsing a flow node", "did not find expected node content", 0, 4},
      {"[:x]", "while parsing a flow node", "did not find expected node content", 0, 1},
      {"{:x}", "while parsing a flow node", "did not find expected node content", 0, 1},
      {"[a?b, c]", "while parsing a flow sequence", "did not find expected ',' or ']'", 0, 2},
      {"k: [http://x/?q=1]", "while parsing a flow sequence", "did not find expected ',' or ']'", 0, 13},
      {"- !!str", "", "", 0, 0},  // properties alone are an empty scalar: no error
  };
  for (const Case& c : cases) {
    // A new parser for each case, since the input source may be set only once and a recorded error
    // stays.
    yamlParserT p;
    yamlParserSetInputString(&p, c.input);
    std::string events = testing::EventsOf(&p);
    // An empty problem marks an input that must parse without error; its context and position
    // columns are not looked at.
    if (c.problem.empty()) {
      EXPECT_EQ(p.error, yamlNoError) << c.input << " " << events;
      continue;
    }
    EXPECT_NE(p.error, yamlNoError) << c.input << " " << events;
    EXPECT_EQ(p.context, c.context) << c.input;
    EXPECT_EQ(p.problem, c.problem) << c.input;
    EXPECT_EQ(p.problemMark.line, c.line) << c.input;
    EXPECT_EQ(p.problemMark.column, c.column) << c.input;
    yamlEventT e;
    // After a failure, a further call must succeed and give a none event instead of repeating the
    // error. Loops that wait for the stream end must therefore also stop on none.
    EXPECT_TRUE(yamlParserParse(&p, &e));
    EXPECT_EQ(e.typ, yamlNoEvent);
  }
}

// Lines of the item indicators recorded while the items' events are read.
std::vector<int> ItemLines(std::string_view input) {
  yamlParserT p;
  yamlParserSetInputString(&p, input);
  std::vector<int> lines;
  yamlEventT e;
  int depth = 0;
  // Stopping on the none event as well keeps a failed parse from looping forever.
  do {
    EXPECT_TRUE(yamlParserParse(&p, &e));
    if (e.typ == yamlSequenceStartEvent) depth++;
    if (e.typ == yamlSequenceEndEvent) depth--;
    // The record is taken at the first scalar or mapping start that finds it pending, and only
    // inside a sequence. An item that is itself a sequence or an alias does not take it here.
    if (depth > 0 && p.pendingSeqItemEvent.has_value() &&
        (e.typ == yamlScalarEvent || e.typ == yamlMappingStartEvent)) {
      EXPECT_EQ(p.pendingSeqItemEvent->typ, yamlNoEvent);
      lines.push_back(p.pendingSeqItemEvent->startMark.line);
      // Clearing marks the record as used. For "- c: d" the mapping start takes it, so the scalars
      // c and d that follow do not add the same line again.
      p.pendingSeqItemEvent.reset();
    }
  } while (e.typ != yamlStreamEndEvent && e.typ != yamlNoEvent);
  return lines;
}

TEST(ParserTest, SequenceItemPositions) {
  EXPECT_EQ(ItemLines("- a\n-\n  b\n- c: d\n"), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(ItemLines("[a,\n b,\n\n c]"), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(ItemLines("[\na\n,\nb]"), (std::vector<int>{0, 2}));
}

TEST(ParserTest, NestingDepthIsBounded) {
  std::string deep;
  // Each '-' stands one column deeper than the last, so each line opens another nested block
  // sequence, up to 1500 levels.
  for (int i = 0; i < 1500; i++) deep += std::string(static_cast<size_t>(i), ' ') + "-\n";
  yamlParserT p;
  yamlParserSetInputString(&p, deep);
  // The rendering is dropped; the call is made to run the parser into the limit, which leaves its
  // message in p.problem.
  testing::EventsOf(&p);
  EXPECT_EQ(p.problem, "exceeded max depth of 1000");
  std::string ok;
  // Flow nesting just below the limit of 1000 must still pass.
  for (int i = 0; i < 999; i++) ok += "[";
  for (int i = 0; i < 999; i++) ok += "]";
  EXPECT_EQ(Events(ok).find("ERR"), std::string::npos);
}

TEST(ParserTest, EventTypeNames) {
  EXPECT_EQ(yamlEventTypeString(yamlNoEvent), "none");
  EXPECT_EQ(yamlEventTypeString(yamlMappingEndEvent), "mapping end");
  // Values outside the enum, on either side, are named by their number.
  EXPECT_EQ(yamlEventTypeString(static_cast<yamlEventTypeT>(11)), "unknown event 11");
  EXPECT_EQ(yamlEventTypeString(static_cast<yamlEventTypeT>(-1)), "unknown event -1");
}

}  // namespace
}  // namespace yaml

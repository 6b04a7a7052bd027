/*
 * Feeds short source strings to the Starlark scanners and compares the whole token stream with an
 * expected text. Most cases go through Scan, which drives either the plain scanner or the block
 * scanner wrapped around it until the end-of-file token, and turns a thrown ParseAbort into text,
 * so successes and failures fit the same tables. Positions are checked in a loop of their own
 * because Scan leaves them out. The remaining tests cover the helpers the scanner relies on:
 * literal unquoting, position arithmetic and the numbering and names of tokens.
 */
#include "starlark/syntax/scanner.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "starlark/syntax/parse.h"

namespace starlark::syntax {
namespace {

// Scans src and renders the tokens as "kind" or "kind(value)" joined by
// blanks, or "ERROR pos: msg".
std::string Scan(std::string_view src, bool block = false) {
  // bs holds a plain pointer to sc, so sc is declared first and outlives it.
  scanner sc("f.star", src, false);
  blockScanner bs(&sc);
  scannerInterface* in = block ? static_cast<scannerInterface*>(&bs) : &sc;
  std::string out;
  try {
    for (;;) {
      // A new value for each token, so a bigInt left by one literal can't change how the next one
      // is rendered.
      tokenValue v;
      Token t = in->nextToken(&v);
      if (!out.empty()) out += ' ';
      switch (t) {
        case Token::IDENT: out += v.raw; break;
        // A non-empty bigInt marks a literal beyond 64 bits: 9223372036854775807 prints as
        // int(...), one more prints as big(...).
        case Token::INT: out += v.bigInt.empty() ? fmt::format("int({})", v.int_) : "big(" + v.bigInt + ")"; break;
        case Token::FLOAT: out += fmt::format("float({})", v.float_); break;
        // The debug format quotes and escapes the decoded text, so a decoded line feed shows up as
        // a backslash and an n in the expected strings.
        case Token::STRING: out += fmt::format("str({:?})", v.string); break;
        default: out += TokenString(t);
      }
      // Tested after the token is rendered, so every successful result ends in "end of file". An
      // illegal token doesn't stop the loop.
      if (t == Token::EOF_) break;
    }
  } catch (const ParseAbort& a) {
    // The tokens gathered before the error are dropped; an expected error is the position and
    // message alone.
    return "ERROR " + a.err.Text();
  }
  return out;
}

struct ScanCase {
  const char* src;
  const char* want;
};

// Cases worth knowing before a change: line ends inside parentheses give no newline token, blank
// and comment lines give nothing, and "1_000" splits into the int 1 and the identifier _000.
// Without a final line feed, a lone "x" gets no newline token, but an indented last line still
// gets newline and outdent.
TEST(Scanner, Tokens) {
  const ScanCase cases[] = {
      {"", "end of file"},
      {"x", "x end of file"},
      {"if a:\n  b", "if a : newline indent b newline outdent end of file"},
      {"\n\n# c\n  # d\nx\n", "x newline end of file"},
      {"f(1,\n      2)\n", "f ( int(1) , int(2) ) newline end of file"},
      {"a\r\nb\rc\n", "a newline b newline c newline end of file"},
      {"é = 1", "é = int(1) end of file"},
      {"1_000", "int(1) _000 end of file"},
      {"00 0x1F 0o17 0b101", "int(0) int(31) int(15) int(5) end of file"},
      {"9223372036854775807 9223372036854775808", "int(9223372036854775807) big(9223372036854775808) end of file"},
      {"0x10000000000000000", "big(18446744073709551616) end of file"},
      {".5 1. 1e3 2.5E-1", "float(0.5) float(1) float(1000) float(0.25) end of file"},
      {"R'x' r'\\n'", "R str(\"x\") str(\"\\\\n\") end of file"},
      {"'\\z' \"\\x41\\101\\n\"", "str(\"\\\\z\") str(\"AA\\n\") end of file"},
      {"'''a\r\nb'''", "str(\"a\\nb\") end of file"},
      {"'a\\\nb'", "str(\"ab\") end of file"},
      {"'a\\\r\nb' 'c\\\rd'", "str(\"ab\") str(\"cd\") end of file"},
      {"class", "illegal token end of file"},
      {"+= -= *= /= //= %= &= |= ^= <<= >>= ** // << >> == != <= >= < > ~",
       "+= -= *= /= //= %= &= |= ^= <<= >>= ** // << >> == != <= >= < > ~ end of file"},
      {"a.b", "a . b end of file"},
      {"x \\\n  y", "x y end of file"},
      {"not in and or", "not in and or end of file"},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.src), c.want) << c.src;
}

TEST(Scanner, Indentation) {
  // A tab advances to the next multiple of 8: these three lines indent alike.
  EXPECT_EQ(Scan("if a:\n   \tb\n        c\n\td\n"),
            "if a : newline indent b newline c newline d newline outdent end of file");
  // The open levels are 0 and 4, so a line at column offset 2 matches neither; the error points
  // just past its two blanks.
  EXPECT_EQ(Scan("if a:\n    b\n  c\n"),
            "ERROR f.star:3:3: unindent does not match any outer indentation level");
}

// The expected column is part of the contract and varies by error: "09" is reported where the
// literal starts, "0755" and "1e400" just past their last character, and an unterminated string at
// its opening, even when the prefix r comes first.
TEST(Scanner, Errors) {
  const ScanCase cases[] = {
      {"x²", "ERROR f.star:1:2: unexpected input character '²'"},
      {"a ! b", "ERROR f.star:1:3: unexpected input character '!'"},
      {")", "ERROR f.star:1:1: unexpected ')'"},
      {"x $", "ERROR f.star:1:3: unexpected input character '$'"},
      {"x \x01", "ERROR f.star:1:3: unexpected input character '\\x01'"},
      {"0755", "ERROR f.star:1:5: obsolete form of octal literal; use 0o755"},
      {"09", "ERROR f.star:1:1: invalid int literal"},
      {"0o2000000000000000000000", "ERROR f.star:1:1: invalid int literal"},
      {"0x", "ERROR f.star:1:1: invalid hex literal"},
      {"0o9", "ERROR f.star:1:3: invalid octal literal"},
      {"0b2", "ERROR f.star:1:3: invalid binary literal"},
      {"1e400", "ERROR f.star:1:6: invalid float literal"},
      {"1e+", "ERROR f.star:1:4: invalid float literal"},
      {"x = 'abc", "ERROR f.star:1:5: unexpected EOF in string"},
      {"x = 'abc\ny'", "ERROR f.star:1:5: unexpected newline in string"},
      {"x = r'''abc", "ERROR f.star:1:5: unexpected EOF in string"},
      {"'\\400'", "ERROR f.star:1:1: invalid escape sequence \\400"},
      {"'\\x4'", "ERROR f.star:1:1: truncated escape sequence \\x4"},
      {"'\\xg1'", "ERROR f.star:1:1: invalid escape sequence \\xg1"},
      {"x \\ y", "ERROR f.star:1:4: stray backslash in program"},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.src), c.want) << c.src;
}

TEST(Scanner, Unquote) {
  struct {
    const char* in;
    const char* want;  // value, or "ERR:" + message
  } cases[] = {
      {"'abc'", "abc"},
      {"\"a\\tb\"", "a\tb"},
      {"r'a\\tb'", "a\\tb"},
      {"'''x'''", "x"},
      {"'\\u0041'", "\\u0041"},
      {"'\\7'", "\a"},
      {"x", "ERR:string literal too short"},
      {"'x\"", "ERR:string literal has invalid quotes"},
      {"ab", "ERR:string literal has invalid quotes"},
      {"'\\'", "ERR:truncated escape sequence \\"},
      {"'a\\\\'", "a\\"},
  };
  for (const auto& c : cases) {
    auto r = Unquote(c.in);
    std::string got = r.ok() ? *r : "ERR:" + r.error().Message();
    EXPECT_EQ(got, c.want) << c.in;
  }
  // Starts out false, so the check below passes only if Unquote sets it.
  bool triple = false;
  ASSERT_TRUE(Unquote("\"\"\"a\"\"\"", &triple).ok());
  EXPECT_TRUE(triple);
}

// A tab counts as one column here, though it indents by up to eight: def after one tab is at 2:2.
// Indent and outdent carry the position of the token that follows them, and "\r\n" is one newline
// token at the carriage return.
TEST(Scanner, Positions) {
  scanner sc("p.star", "ab  'c'\n\tdef\r\nx", false);
  std::vector<std::string> got;
  for (;;) {
    tokenValue v;
    Token t = sc.nextToken(&v);
    got.push_back(fmt::format("{}@{}", TokenString(t), v.pos.String()));
    if (t == Token::EOF_) break;
  }
  std::vector<std::string> want = {
      "identifier@p.star:1:1", "string literal@p.star:1:5", "newline@p.star:1:8", "indent@p.star:2:2",
      "def@p.star:2:2",        "newline@p.star:2:5",        "outdent@p.star:3:1", "identifier@p.star:3:1",
      "end of file@p.star:3:2",
  };
  EXPECT_EQ(got, want);
}

// Blocks here follow the colon at a line's end and the closing end, elif or else, not the
// whitespace: an unindented body still gets an indent token. The else of a conditional expression
// closes nothing, and "if a: b" opens no block, so a later end is unexpected. An unclosed block is
// reported at the newline after its colon, 1:6 for "if a:".
TEST(BlockScanner, Tokens) {
  const ScanCase cases[] = {
      {"if x:\n  y = 1\nelif z:\n  y = 2\nelse:\n  y = 3\nend\n",
       "if x : newline indent y = int(1) newline outdent elif z : newline indent y = int(2) newline outdent "
       "else : newline indent y = int(3) newline outdent end of file"},
      {"def f():\nend\n", "def f ( ) : newline indent outdent end of file"},
      {"y = a if b else c\n", "y = a if b else c newline end of file"},
      {"def f():\nx\nend x\n", "def f ( ) : newline indent x newline outdent x newline end of file"},
      {"if a:\n  b\n", "ERROR f.star:1:6: mismatched set of block openings (if/else/elif/for/def) and closing (end)"},
      {"x\nend\n", "ERROR f.star:3:1: unexpected end"},
      {"if a: b\nend\n", "ERROR f.star:3:1: unexpected end"},
      {"pass\n", "ERROR f.star:1:5: use of reserved keyword 'pass' is not allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(Scan(c.src, true), c.want) << c.src;
}

TEST(Position, StringAndAdd) {
  const std::string* f = InternFilename("a.star");
  // Compares pointers, not text: interning the same name twice must give the same string object.
  EXPECT_EQ(InternFilename("a.star"), f);
  EXPECT_EQ(MakePosition(f, 0, 0).String(), "a.star");
  EXPECT_EQ(MakePosition(f, 3, 0).String(), "a.star:3");
  EXPECT_EQ(MakePosition(f, 3, 7).String(), "a.star:3:7");
  EXPECT_EQ(Position{}.String(), "<invalid>");
  EXPECT_FALSE(Position{}.IsValid());
  Position p = MakePosition(f, 2, 5);
  // Columns count characters, not bytes: "héllo" has five characters in six bytes, so column 5
  // becomes 10.
  EXPECT_EQ(p.add("héllo").String(), "a.star:2:10");
  EXPECT_EQ(p.add("a\nbc\ndéf").String(), "a.star:4:4");
  EXPECT_TRUE(MakePosition(f, 1, 9).isBefore(MakePosition(f, 2, 1)));
  EXPECT_FALSE(MakePosition(f, 2, 1).isBefore(MakePosition(f, 2, 1)));
}

// Pins the numeric values, so inserting or reordering a token kind fails here.
TEST(Token, Names) {
  EXPECT_EQ(TokenString(Token::NOT_IN), "not in");
  EXPECT_EQ(static_cast<int>(Token::NOT_IN), 62);
  EXPECT_EQ(static_cast<int>(Token::PLUS_EQ) - static_cast<int>(Token::PLUS), 29);
  EXPECT_EQ(static_cast<int>(Token::WHILE), 66);
  EXPECT_EQ(TokenGoString(Token::RPAREN), "')'");
  EXPECT_EQ(TokenGoString(Token::NEWLINE), "newline");
  EXPECT_EQ(TokenGoString(Token::STARSTAR), "'**'");
  EXPECT_EQ(TokenGoString(Token::FOR), "for");
}

}  // namespace
}  // namespace starlark::syntax

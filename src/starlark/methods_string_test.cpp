/*
 * Pins the behaviour of Starlark's string methods through tables of source expressions and the
 * text each one should give. A case pairs an expression with its expected result, where a string
 * value appears in quotes and a failure appears as "error: " plus the message. CheckCases runs a
 * table, and the tables share no state, so a row can be added or moved freely. Expected messages
 * are matched as text, so rewording an error in the library means editing rows here.
 */
#include <gtest/gtest.h>

#include "starlark/lib_test_util.h"

namespace starlark {
namespace {

using testing::Case;
using testing::Eval;

using testing::CheckCases;

TEST(StringMethodsTest, Table) {
  // The names come back sorted and as one list; the adjacent raw strings join into a single line.
  // Adding or removing a string method changes this result, so the list has to be updated with it.
  EXPECT_EQ(Eval("dir('')"),
            R"(["capitalize", "codepoint_ords", "codepoints", "count", "elem_ords", "elems", "endswith", "find", )"
            R"("format", "index", "isalnum", "isalpha", "isdigit", "islower", "isspace", "istitle", "isupper", )"
            R"("join", "lower", "lstrip", "partition", "replace", "rfind", "rindex", "rpartition", "rsplit", )"
            R"("rstrip", "split", "splitlines", "startswith", "strip", "title", "upper"])");
  // Reading a method without calling it gives a built-in bound to the string, as the first row
  // shows. A near miss such as .uper earns a suggestion, while .nope is not close enough to a real
  // name to get one.
  const Case cases[] = {
      {"'a'.strip", "<built-in method strip of string value>"},
      {"'  a  '.lstrip()", R"("a  ")"},
      {"'  a  '.rstrip()", R"("  a")"},
      {"'abc'.nope", "error: string has no .nope field or method"},
      {"'abc'.uper()", "error: string has no .uper field or method (did you mean .upper?)"},
  };
  CheckCases(cases);
}

// Start and end behave like slice bounds. A negative start counts from the end, so in 'abcabc' -3
// becomes 3 and 'c' is found at 5, an index into the whole string and not into the slice. A start
// past the end is clamped, which is why find('', 10) on three letters gives 3, and an end below
// the start is raised to it, so find('', 2, 1) gives 2.
TEST(StringMethodsTest, Searching) {
  // An empty substring matches at each boundary, so 'abc' counts 4, while 'aa' is counted in
  // 'aaaa' without overlap, at 0 and 2. A tuple given to startswith is tried from left to right
  // and stops at the first match: ('a', 1) is True before the integer is looked at, but ('x', 1)
  // gets as far as element 1 and fails on its type.
  const Case cases[] = {
      {"'abc'.count('')", "4"},
      {"'aaaa'.count('aa')", "2"},
      {"'abcabc'.count('b', 2)", "1"},
      {"'abc'.find('b', 5)", "-1"},
      {"'abc'.find('', 10)", "3"},
      {"'abc'.find('', 2, 1)", "2"},
      {"'abc'.rfind('')", "3"},
      {"'abcabc'.rfind('b')", "4"},
      {"'abcabc'.find('c', -3)", "5"},
      {"'abcabc'.rindex('a', 0, 3)", "0"},
      {"'abc'.index('z')", "error: index: substring not found"},
      {"'abc'.rindex('z')", "error: rindex: substring not found"},
      {"'abc'.find('b', 'x')", "error: find: invalid start index: got string, want int"},
      {"'abc'.find('b', 0, [])", "error: find: invalid end index: got list, want int"},
      {"'abc'.count(1)", "error: count: for parameter 1: got int, want string"},
      {"'abc'.find()", "error: find: got 0 arguments, want at least 1"},
      {"'abc'.find('a', 1, 2, 3)", "error: find: got 4 arguments, want at most 3"},
      {"'abc'.find(sub='a')", "error: find: unexpected keyword arguments"},
      {"'abc'.startswith('ab')", "True"},
      {"'abc'.endswith('bc')", "True"},
      {"'abc'.startswith('b', 1)", "True"},
      {"'abc'.startswith('abc', 0, 2)", "False"},
      {"'abc'.endswith('a', 0, 1)", "True"},
      {"'abc'.startswith('', 3, 1)", "True"},
      {"'abc'.startswith(('x', 'a'))", "True"},
      {"'abc'.startswith(('a', 1))", "True"},
      {"'abc'.startswith(('x', 1))", "error: startswith: want string, got int, for element 1"},
      {"'abc'.endswith(1)", "error: endswith: got int, want string or tuple of string"},
  };
  CheckCases(cases);
}

// A template uses either automatic fields or numbered ones, and mixing them fails with a message
// that depends on which kind came first. Too few arguments is an error, but surplus ones are
// ignored, as in '{}'.format(1, 2).
TEST(StringMethodsTest, Format) {
  // Strings are inserted bare unless !r asks for the quoted form. An empty format spec after the
  // colon is accepted and any text there is refused. A number with too many digits for an index,
  // such as 99999999999, is looked up as a keyword name, hence its "keyword ... not found"
  // message.
  const Case cases[] = {
      {"'{} {}'.format(1, 'a')", R"("1 a")"},
      {"'{1}{0}'.format('a', 'b')", R"("ba")"},
      {"'{x}-{y!r}'.format(x='a', y='b')", R"("a-\"b\"")"},
      {"'{0!r}'.format('s')", R"("\"s\"")"},
      {"'{0!s}'.format([1])", R"("[1]")"},
      {"'{{x}}'.format()", R"("{x}")"},
      {"'{0:}'.format(1)", R"("1")"},
      {"'{}'.format(1, 2)", R"("1")"},
      {"'{} {}'.format(1)", "error: format: tuple index out of range"},
      {"'{0} {}'.format(1, 2)",
       "error: format: cannot switch from manual field specification to automatic field numbering"},
      {"'{} {0}'.format(1, 2)",
       "error: format: cannot switch from automatic field numbering to manual field specification"},
      {"'}'.format()", "error: format: single '}' in format"},
      {"'{'.format()", "error: format: unmatched '{' in format"},
      {"'{a.b}'.format()", "error: format: attribute syntax x.y is not supported in replacement fields: a.b"},
      {"'{a[0]}'.format()", "error: format: element syntax a[i] is not supported in replacement fields: a[0]"},
      {"'{a{}'.format()", "error: format: nested replacement fields not supported"},
      {"'{a}'.format(b=1)", "error: format: keyword a not found"},
      {"'{!x}'.format(1)", R"(error: format: unknown conversion "x")"},
      {"'{0!}'.format(1)", R"(error: format: unknown conversion "")"},
      {"'{0:>5}'.format(1)", "error: format spec features not supported in replacement fields: >5"},
      {"'{99999999999}'.format(1)", "error: format: keyword 99999999999 not found"},
  };
  CheckCases(cases);
}

TEST(StringMethodsTest, SplitAndJoin) {
  // With a separator, n separators give n + 1 pieces, so 'a,' repeated 40 times gives 41, the last
  // one empty. Without one, a run of whitespace counts as a single break and blank text gives no
  // pieces at all. When the limit is reached, the rest is kept as it stands: split(None, 1) on '
  // a b  ' leaves "b  " with its trailing spaces, and rsplit leaves "  a" with its leading ones.
  // The long rows and the joins of mixed lengths cover larger results and empty elements, which
  // still get their separators.
  const Case cases[] = {
      {"'a,b,,c'.split(',')", R"(["a", "b", "", "c"])"},
      {"'a,b,,c'.split(',', 1)", R"(["a", "b,,c"])"},
      {"'a,b,,c'.rsplit(',', 1)", R"(["a,b,", "c"])"},
      {"'a,b,,c'.rsplit(',', 0)", R"(["a,b,,c"])"},
      {"'a--b--c'.rsplit('--', 1)", R"(["a--b", "c"])"},
      {"''.split(',')", R"([""])"},
      {"'  a b  '.split(None, 1)", R"(["a", "b  "])"},
      {"'  a b  '.rsplit(None, 1)", R"(["  a", "b"])"},
      {"'  a b  '.split(None, 0)", R"(["a b  "])"},
      {"'  a b  '.rsplit(None, 0)", R"(["  a b"])"},
      {"'  a \\t\\n b  '.split()", R"(["a", "b"])"},
      {"'   '.split()", "[]"},
      {"'   '.split(None, 0)", "[]"},
      {"'a\u00a0b\u3000c'.split()", R"(["a", "b", "c"])"},
      {"'ab,cdefghij,klm,nopqrstu,vw,xyz12345,q'.split(',')",
       R"(["ab", "cdefghij", "klm", "nopqrstu", "vw", "xyz12345", "q"])"},
      {"len(('a,' * 40).split(','))", "41"},
      {"len(('a,' * 3000).split(','))", "3001"},
      {"('a,' * 20).split(',')[19:]", R"(["a", ""])"},
      {"('a,' * 20).split(',', 30)[19:]", R"(["a", ""])"},
      {"'abc'.split('')", "error: split: empty separator"},
      {"'abc'.rsplit(1)", "error: split: got int for separator, want string"},
      {"'a\\nb\\n'.splitlines()", R"(["a", "b"])"},
      {"'a\\nb\\n'.splitlines(True)", R"(["a\n", "b\n"])"},
      {"'a\\r\\nb'.splitlines()", R"(["a\r", "b"])"},
      {"''.splitlines()", "[]"},
      {"'\\n'.splitlines()", R"([""])"},
      {"'-'.join(['a', 'b', 'c'])", R"("a-b-c")"},
      {"''.join(('x',))", R"("x")"},
      {"','.join('ab'.elems())", R"("a,b")"},
      {"','.join([])", R"("")"},
      {"'-'.join(['abcdefgh', '', 'a', 'abcdefghi', 'ab', ''])", R"("abcdefgh--a-abcdefghi-ab-")"},
      {"''.join(['ab', 'c', 'defghijk', 'l'])", R"("abcdefghijkl")"},
      {"', '.join(['a', 'bcdefgh', 'i'])", R"("a, bcdefgh, i")"},
      {"'-'.join(['x', 'y'])", R"("x-y")"},
      {"','.join(['a', 1])", "error: join: in list, want string, got int"},
      {"','.join('ab'.elems() if False else {1: 2})", "error: join: in list, want string, got int"},
  };
  CheckCases(cases);
}

// The argument to strip is a set of characters, not a prefix: 'yxa'.lstrip('xy') removes both
// letters although they come in the other order. Sets and insertion points go by code point, so
// the two bytes of é are never separated.
TEST(StringMethodsTest, StripPartitionReplace) {
  // When the separator is missing, partition puts the whole text first and rpartition puts it
  // last. Replacing the empty string inserts at each boundary from the left, so 'abc' has four
  // places and a limit of 2 gives "-a-bc". Matches are taken from left to right without overlap,
  // which turns 'aaa' into "xa".
  const Case cases[] = {
      {"'\u00a0x\u00a0'.strip()", R"("x")"},
      {"'xyaxy'.strip('xy')", R"("a")"},
      {"'yxa'.lstrip('xy')", R"("a")"},
      {"'ayx'.rstrip('xy')", R"("a")"},
      {"'éaé'.strip('é')", R"("a")"},
      {"' a '.strip('')", R"("a")"},
      {"'a'.strip(None)", "error: strip: for parameter 1: got NoneType, want string"},
      {"'a,b,c'.partition(',')", R"(("a", ",", "b,c"))"},
      {"'a,b,c'.rpartition(',')", R"(("a,b", ",", "c"))"},
      {"'abc'.partition('z')", R"(("abc", "", ""))"},
      {"'abc'.rpartition('z')", R"(("", "", "abc"))"},
      {"'abc'.partition('')", "error: partition: empty separator"},
      {"'abc'.replace('', '-')", R"("-a-b-c-")"},
      {"'abc'.replace('', '-', 2)", R"("-a-bc")"},
      {"'abc'.replace('', '-', 0)", R"("abc")"},
      {"'éa'.replace('', '-')", R"("-é-a-")"},
      {"'aaa'.replace('a', 'bb')", R"("bbbbbb")"},
      {"'aaa'.replace('a', '', 2)", R"("a")"},
      {"'aaa'.replace('aa', 'x')", R"("xa")"},
      {"'abc'.replace('x', 'y')", R"("abc")"},
      {"'a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q'.replace('-', ' ')", R"("a b c d e f g h i j k l m n o p q")"},
      {"('x' * 20 + '-y' * 10).replace('-', '+') == 'x' * 20 + '+y' * 10", "True"},
      {"'a-b-c'.replace('-', '-')", R"("a-b-c")"},
      {"'a-b-c'.replace('-', '+', 1)", R"("a+b-c")"},
      {"'a-b-c'.replace('-', '+', 0)", R"("a-b-c")"},
  };
  CheckCases(cases);
}

TEST(StringMethodsTest, CaseAndPredicates) {
  // A letter after a non-letter starts a new word for title, so 'abc1def' becomes "Abc1Def". The
  // digraph rows show that title case differs from upper case: capitalize gives ǅ where upper
  // gives Ǆ. An undecodable byte comes out of upper as U+FFFD. The isupper test needs at least one
  // cased letter, so 'ABC1' passes and '123' does not.
  const Case cases[] = {
      {"'hello world'.title()", R"("Hello World")"},
      {"'abc1def'.title()", R"("Abc1Def")"},
      {"'hELLO wORLD'.capitalize()", R"("Hello world")"},
      {"'ǆemal'.capitalize()", R"("ǅemal")"},
      {"'ÄbC'.lower()", R"("äbc")"},
      {"'äbc'.upper()", R"("ÄBC")"},
      {"'a\\xffb'.upper()", R"("A�B")"},
      // Simple one-to-one mappings from the Unicode data: one code point in, one out.
      {"'ß'.upper()", R"("ß")"},
      {"'ßa'.capitalize()", R"("ßa")"},
      {"'aß ßa'.title()", R"("Aß ßa")"},
      {"'ß'.islower()", "True"},
      {"'ẞ'.lower()", R"("ß")"},
      {"'İ'.lower()", R"("i")"},
      {"'ŉ'.upper()", R"("ŉ")"},
      {"'ﬁ'.upper()", R"("ﬁ")"},
      {"'ᾳ'.upper()", R"("ᾼ")"},
      {"'ᾳ'.title()", R"("ᾼ")"},
      {"'ǆ'.upper()", R"("Ǆ")"},
      {"'ǆ'.title()", R"("ǅ")"},
      {"'Hello World'.istitle()", "True"},
      {"'HeLLo'.istitle()", "False"},
      {"'\u00c4bc'.istitle()", "False"},
      {"'123'.istitle()", "False"},
      {"'ǅemal'.istitle()", "True"},
      {"'ABC1'.isupper()", "True"},
      {"'123'.isupper()", "False"},
      {"'abc'.islower()", "True"},
      {"'ab\\xffc'.islower()", "False"},
      {"'éa'.islower()", "True"},
      {"''.isalpha()", "False"},
      {"'abcé'.isalpha()", "True"},
      {"'ab1'.isalpha()", "False"},
      {"'ab1'.isalnum()", "True"},
      {"'٣4'.isdigit()", "True"},
      {"'½'.isdigit()", "False"},
      {"' \\t\u2003'.isspace()", "True"},
      {"' x'.isspace()", "False"},
      {"'a'.upper(1)", "error: upper: got 1 arguments, want 0"},
  };
  CheckCases(cases);
}

// The same text is seen as bytes by elems and as characters by codepoints. The letter é is U+00E9,
// stored as the bytes 0xC3 0xA9, so it gives 195 and 169 in one view and 233 in the other. For an
// invalid byte, codepoint_ords reports 65533 while codepoints keeps the raw byte.
TEST(StringMethodsTest, ElementViews) {
  const Case cases[] = {
      {"list('é'.elems())", R"(["\xc3", "\xa9"])"},
      {"list('é'.elem_ords())", "[195, 169]"},
      {"list('é'.codepoints())", R"(["é"])"},
      {"list('é'.codepoint_ords())", "[233]"},
      {"list('a\\xffb'.codepoint_ords())", "[97, 65533, 98]"},
      {"list('a\\xffb'.codepoints())", R"(["a", "\xff", "b"])"},
      {"type('ab'.elems())", R"("elems")"},
      {"type('ab'.codepoints())", R"("codepoints")"},
  };
  CheckCases(cases);
}

}  // namespace
}  // namespace starlark

/*
 * Checks the universal names and built-in functions by running short Starlark sources and
 * comparing the resulting text. Most checks are table rows that pair an expression with the
 * printed form of its value, or with "error: " and the exact message, so a change of wording in
 * universe.cpp or unpack.cpp shows up here. Exec is used where a check needs statements or printed
 * output, and Eval where one expression is enough. A separate table at the end records results
 * that differ from CPython.
 */
#include <gtest/gtest.h>

#include "starlark/function.h"
#include "starlark/lib_test_util.h"
#include "starlark/thread.h"

namespace starlark {
namespace {

using testing::Case;
using testing::CheckCases;
using testing::Eval;
using testing::Exec;

TEST(UniverseTest, Names) {
  const StringDict& u = UniversalNames();
  // Three constants and 28 built-in functions. The number has to change whenever a name is added
  // or removed.
  EXPECT_EQ(u.size(), 31u);
  for (const std::string& name : u.Keys()) {
    const Value* v = u.Find(name);
    // None, True and False are not built-ins and are skipped. For the others the function's own
    // name must match its key, which also guards MinMax, since it chooses its direction by that
    // name.
    if (const Builtin* b = AsBuiltin(*v)) {
      EXPECT_EQ(b->Name(), name);
    }
  }
  EXPECT_FALSE(u.Has("bytes"));
  EXPECT_EQ(Exec("bytes(1)\n"), "error: t.star:1:1: undefined: bytes");
}

TEST(UniverseTest, Builtins) {
  // Expected strings keep their quotes, because a result is shown in its printed form: chr(65) is
  // "A" with quotes. Rows for one function mostly stand together, covering normal results, empty
  // input and argument errors.
  const Case cases[] = {
      {"all([])", "True"},
      {"any([])", "False"},
      {"all([1, 0, 1])", "False"},
      {"any((0, '', 2))", "True"},
      {"all(1)", "error: all: for parameter 1: got int, want iterable"},
      {"bool()", "False"},
      {"bool([0])", "True"},
      {"chr(65)", R"("A")"},
      {"chr(55296)", R"("�")"},
      {"chr(-1)", "error: chr: Unicode code point -1 out of range (<0)"},
      {"chr(1114112)", "error: chr: Unicode code point U+110000 out of range (>0x10FFFF)"},
      {"chr(1 << 40)", "error: chr: got int, want int"},
      {"chr('a')", "error: chr: got string, want int"},
      {"chr()", "error: chr: got 0 arguments, want 1"},
      {"chr(i=1)", "error: chr does not accept keyword arguments"},
      {"dict([('a', 1)], b=2)", R"({"a": 1, "b": 2})"},
      {"dict({'a': 1}, a=2)", R"({"a": 2})"},
      {"dict(1, 2)", "error: dict: got 2 arguments, want at most 1"},
      {"dict(1)", "error: dict: got int, want iterable"},
      {"dir(1)", "[]"},
      {"dir([])", R"(["append", "clear", "extend", "index", "insert", "pop", "remove"])"},
      {"dir()", "error: dir: got 0 arguments, want 1"},
      {"enumerate(['a', 'b'], 10)", R"([(10, "a"), (11, "b")])"},
      {"enumerate(1)", "error: enumerate: got int, want iterable"},
      {"getattr('abc', 'upper')()", R"("ABC")"},
      {"getattr('abc', 'nope')", "error: getattr: string has no .nope field or method"},
      {"getattr('abc', 'nope', 7)", "7"},
      {"getattr(1, 'x', None)", "None"},
      {"hasattr('', 'split')", "True"},
      {"hasattr('', 'nope')", "False"},
      {"hasattr(1, 'x')", "False"},
      {"hash('')", "0"},
      {"hash('abc')", "96354"},
      {"hash('\U0001F600')", "1772899"},
      {"hash('hello world, hello world')", "719808652"},
      {"hash(1)", "error: hash: for parameter 1: got int, want string"},
      {"len('é')", "2"},
      {"len({1: 2})", "1"},
      {"len(1)", "error: len: value of type int has no len"},
      {"list('ab'.elems())", R"(["a", "b"])"},
      {"list()", "[]"},
      {"max(1, 3, 2)", "3"},
      {"max([1, 3, 2])", "3"},
      {"min('bca'.elems())", R"("a")"},
      {"max([])", "error: max: argument is an empty sequence"},
      {"max(1, 'a')", "error: max: string > int not implemented"},
      {"min(1)", "error: min: int value is not iterable"},
      {"min()", "error: min requires at least one positional argument"},
      {"min([3, 1, 2], key=lambda x: -x)", "3"},
      {"min(['bb', 'a', 'c'], key=len)", R"("a")"},
      {"max(['a', 'bb', 'cc'], key=len)", R"("bb")"},
      {"max([1], kee=len)", R"(error: max: unexpected keyword argument "kee")"},
      {"ord('A')", "65"},
      {"ord('é')", "233"},
      {"ord('\\xff')", "65533"},
      {"ord('')", "error: ord: string encodes 0 Unicode code points, want 1"},
      {"ord('ab')", "error: ord: string encodes 2 Unicode code points, want 1"},
      {"ord(1)", "error: ord: got int, want string"},
      {"repr('a')", R"("\"a\"")"},
      {"str('a')", R"("a")"},
      {"str([1, 'a'])", R"("[1, \"a\"]")"},
      {"str()", "error: str: got 0 arguments, want exactly 1"},
      {"str(x=1)", "error: str does not accept keyword arguments"},
      {"reversed([1, 2, 3])", "[3, 2, 1]"},
      {"reversed('ab'.elems())", R"(["b", "a"])"},
      {"set([3, 1, 3])", "set([3, 1])"},
      {"set([[1]])", "error: set: unhashable type: list"},
      {"sorted([3, 1, 2], reverse=True)", "[3, 2, 1]"},
      {"sorted(['bb', 'a', 'cc', 'd'], key=len)", R"(["a", "d", "bb", "cc"])"},
      {"sorted(['bb', 'a', 'cc', 'd'], key=len, reverse=True)", R"(["bb", "cc", "a", "d"])"},
      {"sorted([1, 'a'])", "error: string < int not implemented"},
      {"sorted([1], key=None)", R"(error: sorted: for parameter "key": got NoneType, want callable)"},
      {"sorted([1], reverse=1)", R"(error: sorted: for parameter "reverse": got int, want bool)"},
      {"sorted([1], iterable=[2])", R"(error: sorted: got multiple values for keyword argument "iterable")"},
      {"sorted({'b': 1, 'a': 2})", R"(["a", "b"])"},
      {"tuple([1])", "(1,)"},
      {"tuple()", "()"},
      {"type(1)", R"("int")"},
      {"type(None)", R"("NoneType")"},
      {"type()", "error: type: got 0 arguments, want exactly 1"},
      {"zip([1, 2, 3], 'ab'.elems())", R"([(1, "a"), (2, "b")])"},
      {"zip()", "[]"},
      {"zip([1], 2)", "error: zip: argument #2 is not iterable: int"},
      {"zip([1, 2], {3: 4})", "[(1, 3)]"},
  };
  // The rows do not depend on one another, so new ones can go anywhere in the table.
  CheckCases(cases);
}

TEST(UniverseTest, PrintAndFail) {
  // The second print has no arguments and still ends its line, which accounts for the extra
  // newline at the end.
  EXPECT_EQ(Exec("print('a', 1, [2, 'x'], sep='-')\nprint()\n"), "a-1-[2, \"x\"]\n\n");
  // With nothing to join, the message is only the prefix, including its trailing space.
  EXPECT_EQ(Exec("fail()\n"), "error: fail: ");
  EXPECT_EQ(Exec("fail('a', 'b', sep='-')\n"), "error: fail: a-b");
  EXPECT_EQ(Exec("fail(['x'])\n"), "error: fail: [\"x\"]");
  // sep is unpacked before any argument is joined, so the error is about the parameter and the 1
  // never appears.
  EXPECT_EQ(Exec("fail(1, sep=2)\n"), "error: fail: for parameter \"sep\": got int, want string");
  EXPECT_EQ(Exec("print(end='')\n"), "error: print: unexpected keyword argument \"end\"");
}

TEST(UniverseTest, MinMaxKeepFirstOfEqualKeys) {
  // The keys are 1, 0, 0. The second element replaces the first, and the third only ties with it,
  // so "b" stays. Comparing with "<=" instead of "<" would give "c".
  EXPECT_EQ(Eval("min([(1, 'a'), (0, 'b'), (0, 'c')], key=lambda p: p[0])"), R"((0, "b"))");
  // Both keys are 1, so the first element is never replaced.
  EXPECT_EQ(Eval("max([(1, 'a'), (1, 'b')], key=lambda p: p[0])"), R"((1, "a"))");
}

TEST(UniverseTest, KeyFunctionErrorsPassThrough) {
  // The expected text is exactly the error raised inside k, with no "sorted: " or "max: " in
  // front. Errors from comparisons in MinMax, by contrast, do get the function's name.
  EXPECT_EQ(Exec("def k(x):\n  fail('bad key')\nsorted([1, 2], key=k)\n"), "error: fail: bad key");
  EXPECT_EQ(Exec("def k(x):\n  fail('bad key')\nmax([1, 2], key=k)\n"), "error: fail: bad key");
}

}  // namespace
}  // namespace starlark

namespace starlark {
namespace {

// Where the language departs from what CPython prints for the same text.
TEST(DeliberateDifferencesTest, Table) {
  // The remainder takes the sign of the dividend: -7.0 is -3 * 2.0 - 1, giving -1 where CPython
  // gives 1.0, and 7.5 % -2 gives 1.5 where CPython gives -0.5. popitem takes the first entry, not
  // the last. len counts UTF-8 bytes, so one accented letter counts as 2. A row that starts to
  // fail here means the dialect has moved, even if the new result agrees with CPython.
  const testing::Case cases[] = {
      {"-7.0 % 2.0", "-1"},
      {"7.5 % -2", "1.5"},
      {"str(1.0) + ' ' + str(1e6) + ' ' + str(0.1 + 0.2)", R"("1 1e+06 0.3")"},
      {"'%g' % 1234567.0", R"("1.234567e+06")"},
      {"{'a': 1, 'b': 2}.popitem()", R"(("a", 1))"},
      {"repr(['a'])", R"("[\"a\"]")"},
      {"list('abc')", "error: list: for parameter 1: got string, want iterable"},
      {"'%d' % True", "error: %d format requires integer: cannot convert bool to int"},
      {"int('010', 0)", "error: int: invalid literal with base 0: 010"},
      {"'\u00b2'.isdigit()", "False"},
      {"hash(1)", "error: hash: for parameter 1: got int, want string"},
      {"set([1]).add", "error: set has no .add field or method"},
      {"len('\u00e9')", "2"},
  };
  testing::CheckCases(cases);
}

}  // namespace
}  // namespace starlark

/*
 * Pins the exact text that Sprintf, Errorf, FormatShortestFloat, the quoting functions and the
 * terminal escapers return. Most tests build a table of got and want strings and pass it to Check,
 * so a table's formatting calls have all run before its first comparison. The types in namespace
 * geom show two ways for a type outside base to join in: free functions, or a String method.
 * Misuse is tested as well, since a wrong verb or argument count shows up as text in the result.
 */
#include "base/format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace geom {
struct Point {
  int x;
  std::string name;
};
// Found through the namespace of its argument, so it has to stay in geom beside Point. The labels
// given to Field appear under %+v, as {X:1 Name:a}; %v prints the values alone, as {1 a}.
void BaseFormatValue(base::FormatState& st, const Point& p) {
  base::StructPrinter(st).Field("X", p.x).Field("Name", p.name);
}
// The pointer is there for its type and is not read. Color has no such function and appears as
// "geom::Color" in a bad-verb message, not in the dotted form.
std::string_view BaseTypeName(const Point*) { return "geom.Point"; }

struct Color {
  std::string String() const { return "red"; }
};
}  // namespace geom

namespace base {
namespace {

struct Case {
  std::string got;
  std::string want;
};

// Uses EXPECT so that one mismatch does not hide the rest of the table. Failures are all reported
// at the same source line, so the index, counted from 0, tells the cases apart.
void Check(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
  }
}

// Width and precision count characters, not bytes: "日本" is six bytes long, yet %5s adds three
// spaces, and %.2s keeps two whole characters of "日本語". The hex verbs go by bytes instead.
TEST(Sprintf, Strings) {
  Check({
      {Sprintf("%s", "hi"), "hi"},
      {Sprintf("%v", std::string("hi")), "hi"},
      {Sprintf("%5s|", "ab"), "   ab|"},
      {Sprintf("%-5s|", "ab"), "ab   |"},
      {Sprintf("%05s", "ab"), "000ab"},
      {Sprintf("%.2s", "日本語"), "日本"},
      {Sprintf("%5s|", "日本"), "   日本|"},
      {Sprintf("%x", "hello"), "68656c6c6f"},
      {Sprintf("%X", "hi"), "6869"},
      {Sprintf("% x", "hi"), "68 69"},
      {Sprintf("%#x", "hi"), "0x6869"},
      {Sprintf("%# x", "hi"), "0x68 0x69"},
      {Sprintf("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {Sprintf("%#q", "ab"), "`ab`"},
      {Sprintf("%+q", "日本"), "\"\\u65e5\\u672c\""},
      {Sprintf("%q", std::string_view("\xff")), "\"\\xff\""},
      {Sprintf("%8q", "a"), "     \"a\""},
      {Sprintf("%#v", "a"), "\"a\""},
      {Sprintf("%s %s", std::string_view("a"), (const char*)"b"), "a b"},
  });
}

// Width counts the sign and precision does not: %03d turns -7 into "-07", while %6.3d first makes
// "-007" and then pads it to six columns. A zero with precision 0 has no digits at all, though a
// width still pads.
TEST(Sprintf, Integers) {
  // Argument indexes count from 1; one that is out of range, unclosed or empty gives BADINDEX. A
  // star width of -3 means left-justified in 3 columns. A char prints as its number under %v, 97
  // for 'a'.
  Check({
      {Sprintf("%d", 42), "42"},
      {Sprintf("%v", -7), "-7"},
      {Sprintf("%+d", 5), "+5"},
      {Sprintf("%+v", 5), "5"},
      {Sprintf("% d", 5), " 5"},
      {Sprintf("%03d", 7), "007"},
      {Sprintf("%03d", -7), "-07"},
      {Sprintf("%-4d|", 7), "7   |"},
      {Sprintf("%-04d|", 7), "7   |"},
      {Sprintf("%.3d", 7), "007"},
      {Sprintf("%6.3d", -7), "  -007"},
      {Sprintf("%.0d", 0), ""},
      {Sprintf("%5.0d|", 0), "     |"},
      {Sprintf("%x", 255), "ff"},
      {Sprintf("%X", 255), "FF"},
      {Sprintf("%#x", 255), "0xff"},
      {Sprintf("%08x", 0xbeef), "0000beef"},
      {Sprintf("%x", -255), "-ff"},
      {Sprintf("%b", 5), "101"},
      {Sprintf("%#b", 5), "0b101"},
      {Sprintf("%o", 8), "10"},
      {Sprintf("%#o", 8), "010"},
      {Sprintf("%O", 8), "0o10"},
      {Sprintf("%c", 0x65e5), "日"},
      {Sprintf("%c", 'A'), "A"},
      {Sprintf("%q", 'x'), "'x'"},
      {Sprintf("%q", 0x0a), "'\\n'"},
      {Sprintf("%U", 0x1F600), "U+1F600"},
      {Sprintf("%U", 0x41), "U+0041"},
      {Sprintf("%#U", 0x41), "U+0041 'A'"},
      {Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Sprintf("%d", uint8_t{200}), "200"},
      {Sprintf("%v", char('a')), "97"},
      {Sprintf("%*d", 5, 3), "    3"},
      {Sprintf("%-*d|", 3, 3), "3  |"},
      {Sprintf("%*d", -3, 3), "3  "},
      {Sprintf("%.*d", 3, 3), "003"},
      {Sprintf("%.d", 0), ""},
      {Sprintf("%5.d|%5.0d", 7, 0), "    7|     "},
      {Sprintf("%[2]d %[1]d", 1, 2), "2 1"},
      {Sprintf("%[3]d", 1, 2), "%!d(BADINDEX)"},
      {Sprintf("%[2d", 1, 2), "%!d(BADINDEX)"},
      {Sprintf("%[]d", 1), "%!d(BADINDEX)"},
      {Sprintf("%d %d %[1]d", 1, 2), "1 2 1"},
  });
}

// The shortest form switches to an exponent from 1e6 up and below 1e-4. With %.0f, 2.5 is an exact
// tie and goes to the even 2, but the double nearest 0.05 lies slightly above it, so %.1f gives
// 0.1. In hex, 1.03125 is 0x1.08, again a tie, which rounds to 0x1.0.
TEST(Sprintf, Floats) {
  // %b shows an integer mantissa and a power of two: 1.0 is 2^52 times 2^-52 as a double, and 2^23
  // times 2^-23 as a float.
  Check({
      {Sprintf("%v", 1.5), "1.5"},
      {Sprintf("%v", 1e6), "1e+06"},
      {Sprintf("%v", 100000.0), "100000"},
      {Sprintf("%v", 1e-5), "1e-05"},
      {Sprintf("%v", 0.0001), "0.0001"},
      {Sprintf("%v", 123456789.0), "1.23456789e+08"},
      {Sprintf("%v", 0.1f), "0.1"},
      {Sprintf("%v", 0.0), "0"},
      {Sprintf("%v", -0.0), "-0"},
      {Sprintf("%f", 3.14159), "3.141590"},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("%5.2f", 3.14159), " 3.14"},
      {Sprintf("%08.3f", -3.14159), "-003.142"},
      {Sprintf("%+.1f", 2.0), "+2.0"},
      {Sprintf("% .1f", 2.0), " 2.0"},
      {Sprintf("%-8.2f|", 2.0), "2.00    |"},
      {Sprintf("%.0f", 2.5), "2"},
      {Sprintf("%e", 1234.5678), "1.234568e+03"},
      {Sprintf("%E", 1e-10), "1.000000E-10"},
      {Sprintf("%.2e", 0.0), "0.00e+00"},
      {Sprintf("%g", 1e21), "1e+21"},
      {Sprintf("%g", 0.000012345), "1.2345e-05"},
      {Sprintf("%.3g", 1.0), "1"},
      {Sprintf("%.3g", 100.0), "100"},
      {Sprintf("%.3g", 1e5), "1e+05"},
      {Sprintf("%.3g", 3.14159), "3.14"},
      {Sprintf("%G", 1e-7), "1E-07"},
      {Sprintf("%.2v", 3.14159), "3.1"},
      {Sprintf("%v", std::numeric_limits<double>::infinity()), "+Inf"},
      {Sprintf("%v", -std::numeric_limits<double>::infinity()), "-Inf"},
      {Sprintf("%v", std::nan("")), "NaN"},
      {Sprintf("%+f", std::nan("")), "+NaN"},
      {Sprintf("%+v", std::nan("")), "NaN"},
      {Sprintf("%06v", std::numeric_limits<double>::infinity()), "  +Inf"},
      {Sprintf("%x", 1.0), "0x1p+00"},
      {Sprintf("%x", 3.0), "0x1.8p+01"},
      {Sprintf("%.1x", 1.03125), "0x1.0p+00"},
      {Sprintf("%b", 1.0), "4503599627370496p-52"},
      {Sprintf("%b", 1.0f), "8388608p-23"},
      {Sprintf("%x", 1.5f), "0x1.8p+00"},
      {Sprintf("%v", 1e100), "1e+100"},
      {Sprintf("%.1f", 0.05), "0.1"},
      {Sprintf("%d", 1.5), "%!d(float64=1.5)"},
  });
}

// The layouts in use: %g's (the default) and JSON's, whose exponent form
// starts only below 1e-6 and from 1e21 on and writes "e-7".
TEST(ShortestFloat, ByLayout) {
  // As the rows below show, decimal exponents from -6 to 20 are written plainly, and an exponent
  // part needs only one digit. So 1e20 is spelled out and 1.5e-7 is not, while the default layout
  // pads to two digits, as in 1.5e-05.
  const FloatLayout json{-6, 21, 1, 'e'};
  struct Case {
    double v;
    int bits;
    FloatLayout layout;
    const char* want;
  } cases[] = {
      {1e6, 64, FloatLayout{}, "1e+06"},
      {999999, 64, FloatLayout{}, "999999"},
      {1e-4, 64, FloatLayout{}, "0.0001"},
      {1.5e-5, 64, FloatLayout{}, "1.5e-05"},
      {-0.0, 64, FloatLayout{}, "-0"},
      {0.1, 32, FloatLayout{}, "0.1"},
      {5e-324, 64, FloatLayout{}, "5e-324"},
      {1e6, 64, FloatLayout{-4, 6, 2, 'E'}, "1E+06"},
      {1e20, 64, json, "100000000000000000000"},
      {1e21, 64, json, "1e+21"},
      {1.5e-7, 64, json, "1.5e-7"},
      {0.000001, 64, json, "0.000001"},
      {-1.7976931348623157e308, 64, json, "-1.7976931348623157e+308"},
      {std::nan(""), 64, FloatLayout{}, "NaN"},
      {-INFINITY, 32, json, "-Inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatShortestFloat(c.v, c.bits, c.layout), c.want) << c.want;
  }
}

// A verb and its flags apply to each element of a list, so %3d pads every number and a bad verb is
// reported inside the brackets. A vector of unsigned char differs: %s and %x take it as one
// string, while %v still lists numbers.
TEST(Sprintf, OtherKinds) {
  int x = 0;
  const int* nil = nullptr;
  std::vector<int> v{1, 2, 3};
  std::vector<std::string> names{"a", "b"};
  std::vector<unsigned char> bytes{'h', 'i'};
  std::optional<int> none;
  std::optional<int> some = 4;
  geom::Point pt{3, "c"};
  geom::Color color;
  // A pointer to Point prints & and the fields, a pointer to Color prints the String() result, and
  // a pointer to int prints its address. Expecting int64 for 1L relies on a platform where long
  // has 64 bits. For %c, 0x110000 lies past the last code point and becomes U+FFFD.
  Check({
      {Sprintf("%t", true), "true"},
      {Sprintf("%v", false), "false"},
      {Sprintf("%6t|", true), "  true|"},
      {Sprintf("%v", v), "[1 2 3]"},
      {Sprintf("%d", v), "[1 2 3]"},
      {Sprintf("%3d", v), "[  1   2   3]"},
      {Sprintf("%x", std::vector<int>{10, 11}), "[a b]"},
      {Sprintf("%q", names), "[\"a\" \"b\"]"},
      {Sprintf("%v", std::vector<int>{}), "[]"},
      {Sprintf("%s", std::vector<int>{1}), "[%!s(int=1)]"},
      {Sprintf("%s", bytes), "hi"},
      {Sprintf("%x", bytes), "6869"},
      {Sprintf("%v", bytes), "[104 105]"},
      {Sprintf("%v", none), "<nil>"},
      {Sprintf("%v", some), "4"},
      {Sprintf("%v", nil), "<nil>"},
      {Sprintf("%p", nil), "0x0"},
      {Sprintf("%v", nullptr), "<nil>"},
      {Sprintf("%d", nullptr), "%!d(<nil>)"},
      {Sprintf("%v", geom::Point{1, "a"}), "{1 a}"},
      {Sprintf("%+v", geom::Point{1, "a"}), "{X:1 Name:a}"},
      {Sprintf("%v", std::vector<geom::Point>{{1, "a"}, {2, "b"}}), "[{1 a} {2 b}]"},
      {Sprintf("%T", geom::Point{}), "geom.Point"},
      {Sprintf("%v %s %q", geom::Color{}, geom::Color{}, geom::Color{}), "red red \"red\""},
      {Sprintf("%x", geom::Color{}), "726564"},
      {Sprintf("%d", geom::Color{}), "%!d(geom::Color=red)"},
      {Sprintf("%T %T %T %T %T", 1, 1L, 1u, 1.5, "s"), "int int64 uint32 float64 string"},
      {Sprintf("%T %T %T", v, none, nullptr), "[]int *int <nil>"},
      {Sprintf("%T", Error("x")), "*errors.errorString"},
      {Sprintf("%T", Error()), "<nil>"},
      {Sprintf("%5T|", true), " bool|"},
      {Sprintf("%v", std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]"},
      {Sprintf("%T", std::map<std::string, int>{}), "map[string]int"},
      {Sprintf("%v", std::make_unique<geom::Point>(geom::Point{3, "c"})), "&{3 c}"},
      {Sprintf("%+v", &pt), "&{X:3 Name:c}"},
      {Sprintf("%v", &color), "red"},
      {Sprintf("%v", static_cast<geom::Point*>(nullptr)), "<nil>"},
      {Sprintf("%T", &pt), "*geom.Point"},
      {Sprintf("%.2x|%-8q|%+q", "hello", "a", "é"), "6865|\"a\"     |\"\\u00e9\""},
      {Sprintf("%c|%U", 0x110000, -1), "\xef\xbf\xbd|U+FFFFFFFFFFFFFFFF"},
  });
  // The address can differ from run to run, so its forms are compared with one another instead of
  // with a fixed string.
  std::string p = Sprintf("%p", &x);
  EXPECT_EQ(p.substr(0, 2), "0x");
  EXPECT_EQ(Sprintf("%v", &x), p);
  EXPECT_EQ(Sprintf("%#p", &x), p.substr(2));
}

// A bad star argument is consumed and reported, and the verb then formats the next one, hence
// "%!(BADWIDTH)3". Unlike a negative width, a negative precision is an error. With "%-" no verb is
// found, so the 1 stays unused and is reported as EXTRA too.
TEST(Sprintf, Mistakes) {
  Check({
      {Sprintf("%d", "hi"), "%!d(string=hi)"},
      {Sprintf("%s"), "%!s(MISSING)"},
      {Sprintf("%d %d", 1), "1 %!d(MISSING)"},
      {Sprintf("hi", 1, "a"), "hi%!(EXTRA int=1, string=a)"},
      {Sprintf("%d", 1, Error()), "1%!(EXTRA <nil>)"},
      {Sprintf("100%"), "100%!(NOVERB)"},
      {Sprintf("%%d %d", 3), "%d 3"},
      {Sprintf("%z", 3), "%!z(int=3)"},
      {Sprintf("%s", true), "%!s(bool=true)"},
      {Sprintf("%t", 1), "%!t(int=1)"},
      {Sprintf("%*d", "x", 3), "%!(BADWIDTH)3"},
      {Sprintf("%.*d", "x", 3), "%!(BADPREC)3"},
      {Sprintf("%.*d", -1, 3), "%!(BADPREC)3"},
      {Sprintf("%w", Error("boom")), "%!w(*errors.errorString=&{boom})"},
      {Sprintf("%s", Error()), "%!s(<nil>)"},
      {Sprintf("%v", Error()), "<nil>"},
      {Sprintf("%é", 1), "%!é(int=1)"},
      {Sprintf("%-", 1), "%!(NOVERB)%!(EXTRA int=1)"},
  });
}

// %w prints the error's text as %v would and also records it as the cause that Is and Cause reach.
TEST(Errorf, WrapsCause) {
  Error cause("disk full");
  Error e = Errorf("unable to write %q: %w", "/tmp/x", cause);
  EXPECT_EQ(e.Message(), "unable to write \"/tmp/x\": disk full");
  EXPECT_TRUE(e.Is(cause));
  EXPECT_EQ(e.Cause().Message(), "disk full");

  Error plain = Errorf("no cause: %v", cause);
  EXPECT_FALSE(plain.Is(cause));
  EXPECT_EQ(plain.Message(), "no cause: disk full");

  // An empty Error cannot be a cause: the text reports the misuse and Cause() stays empty.
  Error nil_wrap = Errorf("x %w", Error());
  EXPECT_EQ(nil_wrap.Message(), "x %!w(<nil>)");
  EXPECT_FALSE(nil_wrap.Cause());

  EXPECT_EQ(Errorf("bad %w", "str").Message(), "bad %!w(string=str)");
  EXPECT_EQ(Errorf("%s: %w", Error("a"), cause).Message(), "a: disk full");
  EXPECT_EQ(Errorf("plain").Message(), "plain");
}

// Bytes that are not valid UTF-8 are escaped one at a time: e6 97 is a cut-off "日", and ed a0 80
// encodes a surrogate, which UTF-8 forbids. The row with \x00 passes an explicit length, since a
// plain C string would end at that first byte.
TEST(Quote, LikeGo) {
  Check({
      {Quote(""), "\"\""},
      {Quote("abc"), "\"abc\""},
      {Quote("\a\b\f\n\r\t\v"), "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {Quote("\\\""), "\"\\\\\\\"\""},
      {Quote(std::string_view("\x00\x1f\x7f", 3)), "\"\\x00\\x1f\\x7f\""},
      {Quote("\xff\xfe"), "\"\\xff\\xfe\""},
      {Quote("\xe6\x97"), "\"\\xe6\\x97\""},
      {Quote("日本語"), "\"日本語\""},
      {Quote("\u00a0"), "\"\\u00a0\""},
      {Quote("\u200b"), "\"\\u200b\""},
      {Quote("\U000e0001"), "\"\\U000e0001\""},
      {Quote("\xed\xa0\x80"), "\"\\xed\\xa0\\x80\""},
      {Quote("é"), "\"é\""},
      {Quote("'"), "\"'\""},
      {QuoteToASCII("日"), "\"\\u65e5\""},
      {QuoteToASCII("\U0001F600"), "\"\\U0001f600\""},
      {QuoteRune('\''), "'\\''"},
      {QuoteRune(0xD800), "'�'"},
  });
  EXPECT_TRUE(CanBackquote("a b\tc"));
  EXPECT_FALSE(CanBackquote("a`b"));
  EXPECT_FALSE(CanBackquote("a\nb"));
  EXPECT_FALSE(CanBackquote("\xff"));
}

// What may reach a terminal: controls and direction marks are shown, not
// obeyed; names in any script and the system's own line breaks stay.
TEST(EscapeTerminal, EscapesControlsAndBidiMarksOnly) {
  // Unlike Quote, this leaves quotes and backslashes alone, so a Windows path comes through
  // unchanged. Just the control character is rewritten; the "[31m" after it stays as text. U+2065
  // and U+206A border the escaped range U+2066 to U+2069 and must pass untouched.
  Check({
      {EscapeTerminal("prod-1\x1b[31mRED\u202e"), "prod-1\\x1b[31mRED\\u202e"},
      {EscapeTerminal("a\rb\tc\x7f"), "a\\rb\\tc\\x7f"},
      {EscapeTerminal(std::string_view("\x00\a\b", 3)), "\\x00\\a\\b"},
      {EscapeTerminal("one.\n two"), "one.\n two"},
      {EscapeTerminal("\u0085\u009b[2J"), "\\u0085\\u009b[2J"},
      {EscapeTerminal("\u061c\u200e\u200f\u202a\u202d\u2066\u2069"),
       "\\u061c\\u200e\\u200f\\u202a\\u202d\\u2066\\u2069"},
      {EscapeTerminal("\xff\xe6\x97"), "\\xff\\xe6\\x97"},
      {EscapeTerminal("équipe-東京 \"a\" C:\\Windows\\Temp\\"), "équipe-東京 \"a\" C:\\Windows\\Temp\\"},
      {EscapeTerminal("\u00a0\u200b\u2065\u206a"), "\u00a0\u200b\u2065\u206a"},
      {EscapeTerminal(""), ""},
      // A line that must stay one line shows its line feeds too.
      {EscapeTerminalLine("wc-1\n  forged\x1b[2J\u202e"), "wc-1\\n  forged\\x1b[2J\\u202e"},
      {EscapeTerminalLine("équipe-東京"), "équipe-東京"},
  });
}

}  // namespace
}  // namespace base

/*
 * Checks the rune decoder, the character classes and the string helpers against tables of input
 * and expected result. The cases share no state, so their order does not matter. Class tables set
 * members beside close neighbours that must be refused, and the Unicode trims get invalid bytes as
 * well as valid runes. The loops stream the input into the assertion, so a failure names its row.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(UTF8, DecodeLikeGo) {
  // size is the number of bytes consumed: 0 for empty input and 1 for an invalid sequence, so
  // decoding resumes at the very next byte. The rune alone cannot tell an error from a real
  // U+FFFD; size 1 against 3 does.
  struct {
    std::string in;
    char32_t rune;
    size_t size;
  } cases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xC3\xA4", 0xE4, 2},
      {"\xE6\x97\xA5x", 0x65E5, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xC3", kRuneError, 1},              // truncated
      {"\xC0\x80", kRuneError, 1},          // overlong
      {"\xE0\x80\x80", kRuneError, 1},      // overlong
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate
      {"\xF4\x90\x80\x80", kRuneError, 1},  // past U+10FFFF
      {"\x80", kRuneError, 1},
      {"\xEF\xBF\xBD", kRuneError, 3},      // a real U+FFFD
  };
  for (const auto& c : cases) {
    DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << c.in;
    EXPECT_EQ(d.size, c.size) << c.in;
  }
  EXPECT_EQ(DecodeLastRune("a\xE6\x97\xA5").rune, 0x65E5u);
  // Both trailing bytes are continuations with no lead byte, so the last one is an error of its
  // own.
  EXPECT_EQ(DecodeLastRune("a\x97\xA5").size, 1u);
  EXPECT_TRUE(ValidUTF8("h\xC3\xA4llo"));
  EXPECT_FALSE(ValidUTF8("h\xC3llo"));
  // 'h', the two-byte rune and the stray 0xFF count one each.
  EXPECT_EQ(RuneCount("h\xC3\xA4\xFF"), 3u);
  std::string s;
  // A surrogate has no valid UTF-8 form, so U+FFFD is written in its place.
  AppendRune(s, 0xD800);
  EXPECT_EQ(s, "\xEF\xBF\xBD");
  EXPECT_TRUE(IsPrint(0xE4));
  // U+00A0 is a space separator, and the ASCII blank is the only space IsPrint accepts.
  EXPECT_FALSE(IsPrint(0xA0));
  EXPECT_FALSE(IsPrint('\n'));
}

// Letters of every script, and the marks, digits and punctuation beside them
// that are none.
TEST(Strings, IsLetter) {
  // The refused entries include a symbol, punctuation, a combining mark, an unassigned code point,
  // a space, a private-use code point and a value past U+10FFFF.
  struct Case {
    char32_t r;
    bool letter;
  } cases[] = {
      {'a', true},     {'Z', true},     {'1', false},    {'_', false},   {0xAA, true},  {0xD7, false},
      {0x915, true},   {0xE01, true},   {0x1E00, true},  {0x5D0, true},  {0x30FB, false}, {0x3099, false},
      {0x375, false},  {0x378, false},  {0x3000, false}, {0xE000, false}, {0x110000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLetter(c.r), c.letter) << std::hex << uint32_t(c.r);
}

// Decimal digits of every script, and the other numbers and letters beside them.
TEST(Strings, IsDecimalDigit) {
  // Superscript two, Roman numeral one and the one-half sign are numbers, but in categories other
  // than Nd.
  struct Case {
    char32_t r;
    bool digit;
  } cases[] = {
      {'0', true},     {'9', true},      {'/', false},    {':', false},   {'a', false},
      {0x660, true},   {0x966, true},    {0xFF19, true},  {0x1D7CE, true},
      {0xB2, false},   {0x2160, false},  {0xBD, false},   {0x915, false}, {0xD800, false}, {0x110000, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsDecimalDigit(c.r), c.digit) << std::hex << uint32_t(c.r);
}

// The ASCII set alone: no byte above 0x7F, none of the other control bytes.
TEST(Strings, SpaceASCII) {
  // An int counter lets the loop end after 255 and keeps want independent of whether char is
  // signed.
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    bool want = b == ' ' || b == '\t' || b == '\n' || b == '\v' || b == '\f' || b == '\r';
    EXPECT_EQ(IsSpaceASCII(c), want) << b;
  }
  struct Case {
    std::string_view in, left, both;
  } cases[] = {
      {"", "", ""},
      {" \t\v\f\r\n", "", ""},
      {" \t x y \r\n", "x y \r\n", "x y"},
      {"\xC2\xA0x\x1C", "\xC2\xA0x\x1C", "\xC2\xA0x\x1C"},  // U+00A0 and 0x1C are no ASCII space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimLeftSpace(c.in), c.left) << c.in;
    EXPECT_EQ(TrimSpace(c.in), c.both) << c.in;
  }
}

TEST(Strings, HexDigitValue) {
  const std::string_view digits = "0123456789abcdef", upper = "ABCDEF";
  for (size_t i = 0; i < digits.size(); ++i) EXPECT_EQ(HexDigitValue(digits[i]), int(i)) << digits[i];
  for (size_t i = 0; i < upper.size(); ++i) EXPECT_EQ(HexDigitValue(upper[i]), int(i) + 10) << upper[i];
  // The ASCII characters here sit right beside the accepted ranges; the last two bytes are
  // negative where char is signed.
  for (char c : std::string_view("gG/:@`\x80\xFF")) EXPECT_EQ(HexDigitValue(c), -1) << c;
}

// The White_Space property, and the neighbours of its members that are not in it.
TEST(Strings, IsUnicodeSpace) {
  const char32_t spaces[] = {'\t', '\n', '\v', '\f', '\r', ' ', 0x85, 0xA0, 0x1680, 0x2000, 0x2005,
                             0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t r : spaces) EXPECT_TRUE(IsUnicodeSpace(r)) << std::hex << uint32_t(r);
  // Includes both neighbours of a range, such as 0x1FFF and 0x200B around U+2000..U+200A, and the
  // zero-width U+FEFF, which lacks the property.
  const char32_t others[] = {0x08, 0x0E, 0x1C, 0x1F, '!', 0x84, 0x86, 0x9F, 0x180E, 0x1FFF,
                             0x200B, 0x2027, 0x202A, 0x2060, 0x3001, 0xFEFF, kRuneError};
  for (char32_t r : others) EXPECT_FALSE(IsUnicodeSpace(r)) << std::hex << uint32_t(r);
}

TEST(Strings, TrimUnicodeSpace) {
  // left and right each trim one side only, so spaces on the other side stay. Literals are broken
  // before letters such as a, which the hex escape would otherwise swallow.
  struct Case {
    std::string_view in, left, right;
  } cases[] = {
      {"", "", ""},
      {" \t\n", "", ""},
      {"\xE3\x80\x80" "a b" "\xE2\x81\x9F", "a b" "\xE2\x81\x9F", "\xE3\x80\x80" "a b"},
      {"\xE1\x9A\x80\xC2\xA0x\xC2\x85\xE2\x80\x8A", "x\xC2\x85\xE2\x80\x8A", "\xE1\x9A\x80\xC2\xA0x"},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},  // U+200B is no space
      // An invalid byte is no space, nor are the bytes a space's truncated
      // or overlong form leaves.
      {" \xE2\x80 ", "\xE2\x80 ", " \xE2\x80"},
      {"\xE2\x80" "A", "\xE2\x80" "A", "\xE2\x80" "A"},
      {"\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TrimLeftUnicodeSpace(c.in), c.left) << c.in;
    EXPECT_EQ(TrimRightUnicodeSpace(c.in), c.right) << c.in;
  }
}

TEST(Strings, Helpers) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(Split("a,b,,c", ","), (V{"a", "b", "", "c"}));
  EXPECT_EQ(Split("", ","), (V{""}));
  EXPECT_EQ(Split("h\xC3\xA4", ""), (V{"h", "\xC3\xA4"}));
  EXPECT_EQ(SplitN("a=b=c", "=", 2), (V{"a", "b=c"}));
  EXPECT_EQ(Fields("  a \t b\n"), (V{"a", "b"}));
  EXPECT_EQ(Join(V{"a", "b", "c"}, ", "), "a, b, c");
  auto cut = Cut("key=value=x", "=");
  EXPECT_TRUE(cut.found);
  EXPECT_EQ(cut.before, "key");
  EXPECT_EQ(cut.after, "value=x");
  EXPECT_FALSE(Cut("novalue", "=").found);
  EXPECT_EQ(TrimSpace(" \t x y \r\n"), "x y");
  EXPECT_EQ(Trim("xxaxx", "x"), "a");
  EXPECT_EQ(Trim("xxx", "x"), "");
  EXPECT_EQ(TrimPrefix("v1.2", "v"), "1.2");
  EXPECT_EQ(TrimSuffix("a.yaml", ".yaml"), "a");
  EXPECT_TRUE(HasPrefix("abc", ""));
  // The suffix is longer than the string, the case that the size test in HasSuffix is for.
  EXPECT_FALSE(HasSuffix("c", "bc"));
  EXPECT_EQ(ReplaceAll("a.b.c", ".", "::"), "a::b::c");
  EXPECT_EQ(ToLowerASCII("AbC\xC3\x84"), "abc\xC3\x84");
  EXPECT_EQ(ToUpperASCII("abc"), "ABC");
  EXPECT_TRUE(EqualFoldASCII("Yes", "yES"));
}

TEST(Strings, ShortenSaysHowMuchIsLeftOut) {
  const std::string big(100000, 'x');
  // Limits and counts are in bytes: "a" and two three-byte runes, cut at 3, fall back to 1, so 7 -
  // 1 = 6 are left out.
  struct Case {
    std::string text;
    size_t limit;
    std::string want;
  } cases[] = {
      {"short", 8, "short"},
      {"exactly8", 8, "exactly8"},
      {"ninebytes", 8, "ninebyte... (1 more bytes)"},
      {"", 0, ""},
      {"ab\xC3\xA4z", 3, "ab... (3 more bytes)"},                 // a two-byte character is not split
      {"a\xE2\x82\xAC\xE2\x82\xAC", 3, "a... (6 more bytes)"},   // nor a three-byte one
      {"a\xE2\x82\xAC\xE2\x82\xAC", 4, "a\xE2\x82\xAC... (3 more bytes)"},
      {"\x80\x80\x80\x80\x80", 4, "\x80... (4 more bytes)"},     // no lead byte: cut after three steps back
  };
  for (const Case& c : cases) EXPECT_EQ(Shorten(c.text, c.limit), c.want) << c.text;
  // With the default limit of 8192, the note says 100000 - 8192 = 91808 more bytes.
  std::string shown = Shorten(big);
  EXPECT_EQ(shown, std::string(kShownTextBytes, 'x') + "... (" + std::to_string(big.size() - kShownTextBytes) +
                       " more bytes)");
}

}  // namespace
}  // namespace base

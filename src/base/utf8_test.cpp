#include "base/utf8.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// Every boundary of the encoding: the last valid and first invalid value of
// each length, overlong forms, surrogates, values past U+10FFFF, bad and
// missing continuation bytes.
TEST(UTF8, DecodeEdgeCases) {
  struct {
    std::string in;
    char32_t rune;
    size_t size;
  } cases[] = {
      {std::string("\0", 1), 0, 1},
      {"\x7F", 0x7F, 1},
      {"\xC2\x80", 0x80, 2},
      {"\xDF\xBF", 0x7FF, 2},
      {"\xE0\xA0\x80", 0x800, 3},
      {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},
      {"\xEF\xBF\xBF", 0xFFFF, 3},
      {"\xF0\x90\x80\x80", 0x10000, 4},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4},
      // overlong
      {"\xC0\xAF", kRuneError, 1},
      {"\xC1\xBF", kRuneError, 1},
      {"\xE0\x9F\xBF", kRuneError, 1},
      {"\xF0\x8F\xBF\xBF", kRuneError, 1},
      // surrogates
      {"\xED\xA0\x80", kRuneError, 1},
      {"\xED\xBF\xBF", kRuneError, 1},
      // past U+10FFFF
      {"\xF4\x90\x80\x80", kRuneError, 1},
      {"\xF5\x80\x80\x80", kRuneError, 1},
      {"\xF8\x88\x80\x80\x80", kRuneError, 1},
      {"\xFF", kRuneError, 1},
      // truncated
      {"\xC2", kRuneError, 1},
      {"\xE2\x82", kRuneError, 1},
      {"\xF0\x9F\x98", kRuneError, 1},
      // bad continuation
      {"\xC2\x41", kRuneError, 1},
      {"\xE2\x82\x41", kRuneError, 1},
      {"\xF0\x9F\x98\xC0", kRuneError, 1},
      {"\x80\x80", kRuneError, 1},
      {"", kRuneError, 0},
  };
  for (const auto& c : cases) {
    DecodedRune d = DecodeRune(c.in);
    EXPECT_EQ(d.rune, c.rune) << testing::PrintToString(c.in);
    EXPECT_EQ(d.size, c.size) << testing::PrintToString(c.in);
    if (!c.in.empty()) {
      int n = RuneSeqLen(reinterpret_cast<const unsigned char*>(c.in.data()), c.in.size());
      bool valid = !(c.rune == kRuneError && c.size == 1);
      EXPECT_EQ(n, valid ? static_cast<int>(c.size) : 0) << testing::PrintToString(c.in);
      EXPECT_EQ(ValidUTF8(c.in), valid) << testing::PrintToString(c.in);
    }
  }
}

TEST(UTF8, SeqLenStopsAtAvailableBytes) {
  // A sequence cut short by the limit is invalid even when bytes follow.
  const unsigned char euro[] = {0xE2, 0x82, 0xAC};
  EXPECT_EQ(RuneSeqLen(euro, 3), 3);
  EXPECT_EQ(RuneSeqLen(euro, 2), 0);
  EXPECT_EQ(RuneSeqLen(euro, 1), 0);
}

TEST(UTF8, EncodeRoundTrips) {
  for (char32_t r : {char32_t(0), char32_t(0x7F), char32_t(0x80), char32_t(0x7FF), char32_t(0x800),
                     char32_t(0xD7FF), char32_t(0xE000), char32_t(0xFFFF), char32_t(0x10000),
                     char32_t(0x10FFFF)}) {
    std::string s;
    AppendRune(s, r);
    EXPECT_EQ(static_cast<int>(s.size()), RuneLen(r));
    DecodedRune d = DecodeRune(s);
    EXPECT_EQ(d.rune, r);
    EXPECT_EQ(d.size, s.size());
  }
  for (char32_t bad : {char32_t(0xD800), char32_t(0xDFFF), char32_t(0x110000)}) {
    std::string s;
    AppendRune(s, bad);
    EXPECT_EQ(s, "\xEF\xBF\xBD");
    EXPECT_EQ(RuneLen(bad), 0);
  }
}

}  // namespace
}  // namespace base

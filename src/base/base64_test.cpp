/*
 * Pins down the encodings with tables: known pairs in both directions, the treatment of unused
 * bits, and the exact offset reported for each malformed input.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// The inputs of 0 to 4 bytes reach each tail length. The last row splits into the indices 62, 63,
// 62, 63, the only two places where the alphabets differ.
TEST(Base64, Encode) {
  struct {
    std::string in, std, url, raw;
  } cases[] = {
      {"", "", "", ""},
      {"f", "Zg==", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg==", "Zm9vYg"},
      {"\xfb\xff\xbf", "+/+/", "-_-_", "+/+/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StdEncoding.Encode(c.in), c.std);
    EXPECT_EQ(URLEncoding.Encode(c.in), c.url);
    EXPECT_EQ(RawStdEncoding.Encode(c.in), c.raw);
    EXPECT_EQ(*StdEncoding.Decode(c.std), c.in);
    EXPECT_EQ(*URLEncoding.Decode(c.url), c.in);
    EXPECT_EQ(*RawStdEncoding.Decode(c.raw), c.in);
    EXPECT_EQ(*RawURLEncoding.Decode(RawURLEncoding.Encode(c.in)), c.in);
  }
  // Newlines are accepted between quanta and after the padding.
  EXPECT_EQ(*StdEncoding.Decode("Zm9v\r\nYg==\n"), "foob");
}

// In "Zh==" the "h" is 33, binary 100001, and its low four bits belong to no byte; in "Zm9=" the
// "9" is 61 and its low two bits are left over.
TEST(Base64, Strict) {
  // Unused bits of the last symbol: ignored by default, refused when strict.
  const char* cases[] = {"Zh==", "Zm9=", "Zm9vYh=="};
  for (const char* in : cases) {
    EXPECT_TRUE(StdEncoding.Decode(in).ok()) << in;
    EXPECT_FALSE(StdEncoding.Strict().Decode(in).ok()) << in;
  }
  EXPECT_EQ(*StdEncoding.Strict().Decode("Zm9v\nYg=="), "foob");
}

TEST(Base64, DecodeErrors) {
  struct {
    const Base64Encoding* enc;
    const char* in;
    // For truncated input this is the start of the incomplete quantum, so "Zg" gives 0.
    int64_t offset;
  } cases[] = {
      {&StdEncoding, "Zm9v!", 4},
      {&StdEncoding, "Zg", 0},
      {&StdEncoding, "Zg=", 3},
      {&StdEncoding, "Z===", 1},
      {&StdEncoding, "Zg==Zg==", 4},
      {&StdEncoding, "Zm9vY", 4},
      {&StdEncoding, "-_-_", 0},
      {&URLEncoding, "+/+/", 0},
      {&RawStdEncoding, "Zg==", 2},
      {&RawStdEncoding, "Zm9vY", 4},
      {&StdEncoding, "Zm=v", 2},
  };
  for (const auto& c : cases) {
    auto r = c.enc->Decode(c.in);
    ASSERT_FALSE(r.ok()) << c.in;
    EXPECT_EQ(r.error().Message(), "illegal base64 data at input byte " + std::to_string(c.offset)) << c.in;
    ASSERT_NE(r.error().Find<Base64CorruptInput>(), nullptr);
    EXPECT_EQ(r.error().Find<Base64CorruptInput>()->offset, c.offset);
  }
}

}  // namespace
}  // namespace base

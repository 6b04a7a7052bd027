#include "yaml/internal/chunked_text.h"

#include <gtest/gtest.h>

#include <string>

namespace yaml::internal {
namespace {

TEST(ChunkedText, JoinsPiecesOfEverySize) {
  // Sizes that stay in the first string, cross into mapped chunks, and span
  // several chunks in one piece.
  for (size_t piece : {3, 4096, 65537, 3 << 20}) {
    ChunkedText text;
    std::string want;
    for (int i = 0; want.size() < (9u << 18); i++) {
      std::string s(piece, static_cast<char>('a' + i % 26));
      text.Append(s);
      want += s;
    }
    EXPECT_EQ(text.size(), want.size());
    std::string got = text.Take();
    EXPECT_TRUE(got == want) << "piece " << piece;
    EXPECT_EQ(text.size(), 0u);
    text.Append("again");
    EXPECT_EQ(text.Take(), "again");
  }
}

}  // namespace
}  // namespace yaml::internal

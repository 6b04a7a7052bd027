#include "tarn25/sts/signer.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "tarn25/sts/client.h"

namespace tarn25::sts {
namespace {

TEST(SignerTest, IdentifiersAreRandomVersion4) {
  std::set<std::string> seen;
  std::regex shape("_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 64; i++) {
    std::string id = NewID();
    EXPECT_EQ(id.size(), 37u);
    EXPECT_TRUE(std::regex_match(id, shape)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 64u);
}

TEST(SignerTest, TimeForm) {
  auto t = std::chrono::system_clock::from_time_t(1767225600) + std::chrono::milliseconds(7);
  EXPECT_EQ(FormatTime(t), "2026-01-01T00:00:00.007Z");
  EXPECT_EQ(FormatTime(std::chrono::system_clock::from_time_t(1767225600)), "2026-01-01T00:00:00.000Z");
  auto back = ParseTime("2026-01-01T00:00:00.007Z");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, t);
  for (std::string bad : {"2026-01-01T00:00:00.007000Z", "2026-01-01T00:00:00Z", "2026-13-01T00:00:00.000Z", ""}) {
    EXPECT_FALSE(ParseTime(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace tarn25::sts

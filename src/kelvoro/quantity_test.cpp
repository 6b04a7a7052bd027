#include "kelvoro/quantity.h"

#include <gtest/gtest.h>

#include "kelvoro/platform.h"

namespace kelvoro::platform {
namespace {

TEST(QuantityBytes, WholeBytesRoundedUp) {
  struct Case {
    const char* text;
    int64_t bytes;
  };
  const Case cases[] = {
      {"", 0},          {"0", 0},           {"4Gi", 4LL << 30},       {"1.5Gi", 3LL << 29}, {"512Mi", 512LL << 20},
      {"1G", 1000000000}, {"2k", 2000},     {"100m", 1},              {"1500m", 2},         {"0.1", 1},
      {"3e3", 3000},    {"1.25E2", 125},    {"1e-3", 1},              {"+7", 7},            {"-1500m", -1},
      {"8Ei", 0},  // beyond int64: checked below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = Bytes(Quantity{c.text});
    if (std::string_view(c.text) == "8Ei") {
      EXPECT_FALSE(got.ok());
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    EXPECT_EQ(*got, c.bytes);
  }
  for (const char* bad : {"Gi", "1.2.3", "4GB", "1e", "x"}) {
    EXPECT_FALSE(Bytes(Quantity{bad}).ok()) << bad;
  }
}

}  // namespace
}  // namespace kelvoro::platform

#include "kelvoro/quantity.h"

#include <gtest/gtest.h>

#include <string>

#include "kelvoro/platform.h"
#include "kube/meta/values.h"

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

// What a result shows: its value, or "error: " and the message.
template <typename T>
std::string Shown(const base::Result<T>& r) {
  if (!r.ok()) return "error: " + r.error().Message();
  if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else {
    return std::to_string(*r);
  }
}

// One table read by both users of the grammar: the canonical text a decoded
// record holds, and the whole bytes of a VM class's memory. The bytes' errors
// name the text after the words given here.
TEST(QuantityReaders, OneTable) {
  const std::string kFormat =
      "error: quantities must match the regular expression '^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
  const std::string kSuffix = "error: unable to parse quantity's suffix";
  const std::string kNumeric = "error: unable to parse numeric part of quantity";
  const std::string kTooLarge = "error: quantity too large";
  struct Row {
    std::string text, canonical, bytes;
  };
  const Row rows[] = {
      // Plain numbers.
      {"0", "0", "0"},
      {"1", "1", "1"},
      {"05", "5", "5"},
      {"1536", "1536", "1536"},
      {".5", "500m", "1"},
      {"1.", "1", "1"},
      {"1.5", "1500m", "2"},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807"},
      // Each suffix.
      {"1n", "1n", "1"},
      {"1u", "1u", "1"},
      {"1500m", "1500m", "2"},
      {"2k", "2k", "2000"},
      {"1M", "1M", "1000000"},
      {"1G", "1G", "1000000000"},
      {"1T", "1T", "1000000000000"},
      {"1P", "1P", "1000000000000000"},
      {"1E", "1E", "1000000000000000000"},
      {"1Ki", "1Ki", "1024"},
      {"0.5Ki", "512", "512"},
      {"1.1Ki", "1126400m", "1127"},
      {"1024Mi", "1Gi", "1073741824"},
      {"1.5Gi", "1536Mi", "1610612736"},
      {"1Ti", "1Ti", "1099511627776"},
      {"1Pi", "1Pi", "1125899906842624"},
      {"7Ei", "7Ei", "8070450532247928832"},
      // Exponents, of any number of digits within 32 bits.
      {"1e3", "1e3", "1000"},
      {"1E+3", "1e3", "1000"},
      {"15e2", "1500", "1500"},
      {"1e0003", "1e3", "1000"},
      {"1e-3", "1e-3", "1"},
      {"1e-1000", "1e-9", "1"},
      {"1e-2147483648", "1e-9", "1"},
      {"0e1000", "0", "0"},
      {"100000000000000000000000000000000000000e-30", "100e6", "100000000"},
      // Signs; the canonical text rounds to nano units away from zero, the
      // bytes round the exact value up.
      {"+7", "7", "7"},
      {"-0", "0", "0"},
      {"-1500m", "-1500m", "-1"},
      {"-1Ki", "-1Ki", "-1024"},
      {"-0.0000000001", "-1n", "0"},
      {"-0.9999999999", "-1", "0"},
      {"0.0000000001", "1n", "1"},
      {"1.000000000000000000000000000000000001", "1000000001n", "2"},
      // Out of range: the canonical text caps a binary value at 2^63-1 and
      // keeps its exponent within 32 bits; the bytes stay within int64.
      {"-8Ei", "-9223372036854775807", "-9223372036854775808"},
      {"8Ei", "9223372036854775807", kTooLarge},
      {"100000000000000000000Ki", "9223372036854775807", kTooLarge},
      {"9223372036854775808", "9223372036854775808", kTooLarge},
      {"-9223372036854775809", "-9223372036854775809", kTooLarge},
      {"12000E", "12000E", kTooLarge},
      {"1e19", "10e18", kTooLarge},
      {"1e1000", "10e999", kTooLarge},
      {"1e2147483647", "10e2147483646", kTooLarge},
      {"1000e2147483647", kSuffix, kTooLarge},
      {"1e2147483648", kSuffix, kSuffix},
      // No digits: zero to the canonical reading, refused as bytes.
      {"+", "0", kFormat},
      {".", "0", kFormat},
      {"k", "0", kFormat},
      {"-Gi", "0", kFormat},
      {"e3", "0", kFormat},
      {"e-10", kNumeric, kFormat},
      // The empty text: no quantity, but the zero one a record holds.
      {"", kFormat, "0"},
      // Junk.
      {"x", kFormat, kFormat},
      {" 5Gi", kFormat, kFormat},
      {"1 Gi", kFormat, kFormat},
      {"1.2.3", kFormat, kFormat},
      {"4GB", kFormat, kFormat},
      {"10000000000000000000000000000000000000000Q", kFormat, kFormat},
      {"1Gi5", kSuffix, kSuffix},
      {"Gi5", kSuffix, kSuffix},
      {"1ki", kSuffix, kSuffix},
      {"1K", kSuffix, kSuffix},
      {"4Mk", kSuffix, kSuffix},
      {"1e", kSuffix, kSuffix},
      {"1e+", kSuffix, kSuffix},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(Shown(kube::meta::CanonicalQuantity(r.text)), r.canonical);
    base::Result<int64_t> bytes = Bytes(Quantity{r.text});
    EXPECT_EQ(Shown(bytes), r.bytes.starts_with("error: ") ? r.bytes + ": " + r.text : r.bytes);
    // A canonical text of a size holds the same bytes.
    if (bytes.ok() && r.canonical != "0" && !r.canonical.starts_with("error: ") && !r.canonical.starts_with("-")) {
      EXPECT_EQ(Shown(Bytes(Quantity{r.canonical})), r.bytes) << r.canonical;
    }
  }
}

}  // namespace
}  // namespace kelvoro::platform

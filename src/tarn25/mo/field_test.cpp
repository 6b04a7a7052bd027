/*
 * Runs a table of property names through Field::FromString and compares the result and the three
 * parts of the name with the expected row, for rejected names as well as accepted ones.
 */
#include "tarn25/mo/field.h"

#include <gtest/gtest.h>

namespace tarn25::mo {
namespace {

TEST(Field, FromString) {
  using Key = decltype(Field::Key);
  struct Case {
    std::string text;
    bool ok;
    std::string path;
    // {} is the monostate alternative, for a name without a key or with one that did not parse;
    // the quoted "" is a real, empty text key.
    Key key;
    std::string item;
  } cases[] = {
      {"name", true, "name", {}, ""},
      {"config.hardware.device[4000].deviceInfo.label", true, "config.hardware.device", 4000, "deviceInfo.label"},
      {"a[0x10]", true, "a", 16, ""},
      {"a[0o17]", true, "a", 15, ""},
      {"a[017]", true, "a", 15, ""},
      {"a[0b101]", true, "a", 5, ""},
      {"a[-5]", true, "a", -5, ""},
      {"a[\"key one\"].b.c", true, "a", std::string("key one"), "b.c"},
      {"a[\"\"]", true, "a", std::string(""), ""},
      {"a[12a]", false, "a", {}, ""},
      {"a[2147483648]", false, "a", {}, ""},
      {"a[-2147483648]", true, "a", int32_t{-2147483647 - 1}, ""},
      {"a[]", false, "a", {}, ""},
      {"a[1", false, "a", {}, ""},
      {"a[1]x", false, "a", 1, ""},
  };
  for (const Case& c : cases) {
    Field f;
    // A false result does not end the row: "a[1]x" fails, yet Key must still hold 1.
    EXPECT_EQ(f.FromString(c.text), c.ok) << c.text;
    EXPECT_EQ(f.Path, c.path) << c.text;
    EXPECT_EQ(f.Key, c.key) << c.text;
    EXPECT_EQ(f.Item, c.item) << c.text;
  }
}

}  // namespace
}  // namespace tarn25::mo

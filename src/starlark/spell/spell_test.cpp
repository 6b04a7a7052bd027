#include "starlark/spell/spell.h"

#include <gtest/gtest.h>

namespace starlark::spell {
namespace {

// Checks Nearest on folding of case and underscores, ties, empty input and candidates too far
// away, with a table for the std::string overload and one call for the string_view overload.
TEST(Nearest, Cases) {
  using V = std::vector<std::string>;
  struct {
    const char* x;
    V candidates;
    const char* want;
  } cases[] = {
      {"lenght", {"length", "height"}, "length"},
      {"foo_bar", {"FooBar"}, "FooBar"},
      {"ab", {"ax", "ab"}, "ab"},      // bound 1: only an exact match after folding
      {"a", {"b"}, ""},
      {"", {"a", ""}, ""},
      {"x", {}, ""},
      {"colour", {"color", "colours"}, "color"},  // equal distance: the earlier wins
      {"ÄBC", {"äbc"}, "äbc"},
      {"zzzzzz", {"length"}, ""},
  };
  // Printing c.x tells which row failed, since all rows share this line.
  for (const auto& c : cases) EXPECT_EQ(Nearest(c.x, c.candidates), c.want) << c.x;
  std::vector<std::string_view> views = {"append", "extend"};
  EXPECT_EQ(Nearest("apend", views), "append");
}

}  // namespace
}  // namespace starlark::spell

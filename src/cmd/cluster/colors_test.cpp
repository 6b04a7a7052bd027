/*
 * Checks the exact escape sequences with colour forced on, and that text passes through unchanged
 * once it is forced off.
 */
#include "cmd/cluster/colors.h"

#include <gtest/gtest.h>

namespace cluster {
namespace {

TEST(ColorsTest, SequencesAndDecision) {
  // Forcing the decision keeps the result independent of the environment and the terminal.
  SetColorEnabledForTest(true);
  EXPECT_EQ(Gray().Sprint("x"), "\x1b[90mx\x1b[0m");
  EXPECT_EQ(Red().Sprint("x"), "\x1b[31mx\x1b[0m");
  EXPECT_EQ(Green().Sprint("x"), "\x1b[32mx\x1b[0m");
  EXPECT_EQ(Yellow().Sprint("x"), "\x1b[33mx\x1b[0m");
  EXPECT_EQ(White().Sprint("x"), "\x1b[37mx\x1b[0m");
  EXPECT_EQ(Cyan().Add(kBold).Sprint("x"), "\x1b[36;1mx\x1b[0;22m");
  SetColorEnabledForTest(false);
  EXPECT_EQ(Cyan().Sprint("x"), "x");
}

}  // namespace
}  // namespace cluster

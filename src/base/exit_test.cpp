/*
 * Checks the exit hook in process with one that throws, and in child processes where the program
 * really ends.
 */
#include "base/exit.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Exit, HookSeesStatusAndReason) {
  // The hook is shared by the whole process, so the old one is put back at the end; the
  // default-hook test depends on that.
  ExitHook old = SetExitHook(&ThrowingExitHook);
  struct {
    const char* name;
    void (*stop)();
    int status;
    std::string why;
  } cases[] = {
      {"exit", [] { Exit(1); }, 1, ""},
      {"exit 3 with reason", [] { Exit(3, "cannot lock"); }, 3, "cannot lock"},
      {"panic", [] { Panic("Lines are 1 based"); }, 2, "panic: Lines are 1 based"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.stop();
      ADD_FAILURE() << "returned";
    } catch (const ExitCalled& e) {
      EXPECT_EQ(e.status, c.status);
      EXPECT_EQ(e.why, c.why);
    }
  }
  EXPECT_EQ(SetExitHook(old), &ThrowingExitHook);
}

TEST(Exit, DefaultHookEndsProcess) {
  EXPECT_EXIT(Exit(4), testing::ExitedWithCode(4), "");
  EXPECT_EXIT(Exit(1, "no lock"), testing::ExitedWithCode(1), "^no lock\n$");
  EXPECT_EXIT(Panic("boom"), testing::ExitedWithCode(2), "panic: boom");
}

void Returns(int, std::string_view) {}

TEST(Exit, HookThatReturnsAborts) {
  // The hook is installed inside the death-test statement, so only the child process gets it.
  EXPECT_DEATH(
      {
        SetExitHook(&Returns);
        Exit(1);
      },
      "");
}

}  // namespace
}  // namespace base

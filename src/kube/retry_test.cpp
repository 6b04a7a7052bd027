/*
 * Runs the two retry functions with attempts that count their own calls and answer with canned
 * errors, so the number of runs and the final error can be checked. One test is a table of
 * outcomes for the conflict variant; the other passes its own condition.
 */
#include "kube/retry.h"

#include <gtest/gtest.h>

#include "kube/status.h"

namespace kube {
namespace {

// Wrapping puts another error around the StatusError, so the retry condition has to find the
// payload through the chain, not on the outermost error.
base::Error Conflict() {
  return base::Wrap(StatusErrorFrom(409, R"({"kind":"Status","status":"Failure","message":"modified","reason":"Conflict","code":409})"),
                    "unable to update");
}

TEST(Retry, OnConflict) {
  struct Case {
    const char* name;
    int conflicts;     // attempts that meet a Conflict before the first success
    bool other_error;  // the first attempt fails with another error
    int want_calls;
    int want_retries;
    bool want_error;
  };
  const Case cases[] = {
      {"success at once", 0, false, 1, 0, false},
      {"two conflicts, then success", 2, false, 3, 2, false},
      {"conflicts beyond the attempts", 9, false, 5, 4, true},
      {"another error is not retried", 0, true, 1, 0, true},
  };
  for (const auto& c : cases) {
    int calls = 0, retries = 0;
    base::Error err = RetryOnConflict(
        5,
        [&]() -> base::Error {
          ++calls;
          if (c.other_error) return base::Error("boom");
          // With 9 conflicts and a limit of 5, calls 1 to 5 all conflict: 5 calls, 4 repeats, and
          // the last conflict is returned.
          return calls <= c.conflicts ? Conflict() : base::Error();
        },
        [&] { ++retries; });
    EXPECT_EQ(calls, c.want_calls) << c.name;
    EXPECT_EQ(retries, c.want_retries) << c.name;
    EXPECT_EQ(static_cast<bool>(err), c.want_error) << c.name;
    if (c.conflicts > 5) {
      EXPECT_TRUE(IsConflict(err)) << c.name;
    }
  }
}

TEST(Retry, WhileTakesItsOwnCondition) {
  int calls = 0;
  base::Error err = RetryWhile(3, IsInvalid, [&]() -> base::Error {
    ++calls;
    return StatusErrorFrom(422, R"({"kind":"Status","status":"Failure","message":"bad","reason":"Invalid","code":422})");
  });
  EXPECT_EQ(calls, 3);
  EXPECT_TRUE(IsInvalid(err));
}

}  // namespace
}  // namespace kube

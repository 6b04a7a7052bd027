// Repeating work on the context's clock: retrying an operation that fails
// for a passing reason, and polling until something holds.
//
//   base::Error err = base::Retry(ctx, {.attempts = 10, .delay = base::Second, .retryable = IsBusy},
//                                 [&] { return StartProgram(); });
//
//   base::Error err = base::PollUntil(ctx, base::Second, base::Hour, [&]() -> base::Result<bool> {
//     BASE_ASSIGN_OR_RETURN(bool ended, ProgramEnded());
//     return ended;
//   });
//   if (err.Is(base::PollLimitReached())) ...  // an hour passed first
//
// Every wait goes through base::Wait, so a FakeClock makes it instantaneous
// and a cancelled context cuts it short.
#pragma once

#include <functional>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/result.h"

namespace base {

struct RetryOptions {
  // Attempts in all; zero or less: no limit.
  int attempts = 0;
  // The wait before each repeat; zero: none.
  Duration delay{};
  // Whether a failure is worth another attempt; unset: every failure is.
  std::function<bool(const Error&)> retryable = nullptr;
  // Runs before each repeat, ahead of the wait.
  std::function<void()> before_retry = nullptr;
};

// Runs `attempt` until it succeeds, fails for a reason `retryable` refuses,
// uses up the attempts, or the context is done. Returns the last attempt's
// error (empty on success), or the context's error when it ends during a wait.
Error Retry(const Context& ctx, const RetryOptions& o, const std::function<Error()>& attempt);

// The error PollUntil gives when its limit passes: "poll limit reached".
const Error& PollLimitReached();

// Calls `done` until it returns true or an error; between calls it waits
// `interval`. Gives up with PollLimitReached() when a call that did not hold
// ends once `limit` has passed since the first call began (kMaxDuration: no
// limit), and with the context's error when the context ends during a wait.
// Empty once `done` held.
Error PollUntil(const Context& ctx, Duration interval, Duration limit, const std::function<Result<bool>()>& done);

}  // namespace base

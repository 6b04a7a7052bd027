/*
 * Drives Retry and PollUntil with callbacks that count their calls and fail or succeed on a chosen
 * one. The table tests give each case a fresh FakeClock, so waits cost no real time and the
 * recorded sleeps can be compared exactly. Two tests use the real clock and a second thread
 * instead, because they check that a cancel wakes a wait already under way.
 */
#include "base/retry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/time.h"

namespace base {
namespace {

const Error& Busy() {
  static const Error e("host busy");
  return e;
}

bool IsBusy(const Error& e) { return e.Is(Busy()); }

// Cancels `ctx` from another thread a moment from now.
std::thread CancelSoon(const Context& ctx) {
  // The thread holds a copy of the context, and cancelling that copy ends the caller's wait too.
  // The caller must join the thread: destroying a joinable std::thread terminates the process.
  return std::thread([ctx] {
    // The pause lets the first attempt return and the wait begin. A cancel that came sooner would
    // make Retry give back the attempt's error, not the context's.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ctx.Cancel();
  });
}

TEST(Retry, AttemptsAndWaits) {
  // One hook call and one wait stand before each repeat, so both counts are one below the calls.
  // Two failures before a success give 3 calls, 2 hooks and 2 seconds slept; ten failing attempts
  // give 10 and 9, since nothing follows the last.
  struct Case {
    const char* name;
    int attempts;
    int fail_first;  // attempts that fail before one succeeds
    Error failure;
    int want_calls;
    int want_waits;
    bool want_error;
  } cases[] = {
      {"succeeds at once", 10, 0, Busy(), 1, 0, false},
      {"succeeds on the third", 10, 2, Busy(), 3, 2, false},
      {"busy every time", 10, 1000, Busy(), 10, 9, true},
      {"one attempt only", 1, 1000, Busy(), 1, 0, true},
      {"no limit", 0, 49, Busy(), 50, 49, false},
      {"not retryable", 10, 1000, Error("connection refused"), 1, 0, true},
      {"wrapped busy is retryable", 3, 1000, Wrap(Busy(), "start"), 3, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Context ctx = Context::WithClock(Context::Background(), clock);
    int calls = 0, hooks = 0;
    Error err = Retry(ctx, {.attempts = c.attempts, .delay = Second, .retryable = IsBusy, .before_retry = [&] { hooks++; }},
                      [&] { return ++calls <= c.fail_first ? c.failure : Error(); });
    EXPECT_EQ(err.Message(), c.want_error ? c.failure.Message() : "");
    EXPECT_EQ(calls, c.want_calls);
    EXPECT_EQ(hooks, c.want_waits);
    EXPECT_EQ(clock.SleepCount(), c.want_waits);
    EXPECT_EQ(clock.TotalSlept(), c.want_waits * Second);
  }
}

TEST(Retry, WithoutDelayOrPredicate) {
  FakeClock clock;
  Context ctx = Context::WithClock(Context::Background(), clock);
  int calls = 0;
  // With no predicate every failure is repeated, and the default delay of zero skips Wait
  // altogether, so the clock records no sleep.
  Error err = Retry(ctx, {.attempts = 4}, [&] {
    calls++;
    return Error("any failure");
  });
  EXPECT_EQ(err.Message(), "any failure");
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(clock.SleepCount(), 0);
}

TEST(Retry, StopsWithTheContext) {
  FakeClock clock;
  Context base_ctx = Context::WithClock(Context::Background(), clock);
  {
    // Cancelled by the attempt itself: its error comes back, no wait follows.
    Context ctx = Context::WithCancel(base_ctx);
    int calls = 0;
    Error err = Retry(ctx, {.delay = Second}, [&] {
      // The first failure leads to the one recorded sleep. The second call cancels before it
      // fails, so Retry returns Busy ahead of any further wait.
      if (++calls == 2) ctx.Cancel();
      return Busy();
    });
    EXPECT_TRUE(err.Is(Busy()));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(clock.SleepCount(), 1);
  }
  {
    // The deadline cuts the third wait short.
    Context ctx = Context::WithTimeout(base_ctx, 2500 * Millisecond);
    int calls = 0;
    // Attempts fall at 0, 1 and 2 seconds; the wait after the third would last until 3, past the
    // deadline at 2.5.
    Error err = Retry(ctx, {.delay = Second}, [&] {
      calls++;
      return Busy();
    });
    EXPECT_TRUE(err.Is(ContextDeadlineExceeded())) << err.Message();
    EXPECT_EQ(calls, 3);
  }
}

// On the real clock: a cancel from another thread ends an hour's wait.
TEST(Retry, CancelWakesTheWait) {
  Context ctx = Context::WithCancel(Context::Background());
  std::thread canceller = CancelSoon(ctx);
  auto began = std::chrono::steady_clock::now();
  int calls = 0;
  Error err = Retry(ctx, {.delay = Hour}, [&] {
    calls++;
    return Busy();
  });
  canceller.join();
  EXPECT_TRUE(err.Is(ContextCanceled())) << err.Message();
  EXPECT_EQ(calls, 1);
  // Wide enough for a slow machine, yet far below the hour that a missed wake-up would take.
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
}

TEST(PollUntil, EndsLimitsAndFails) {
  // Calls fall one second apart, starting at 0, so a limit of 30 seconds is first reached at call
  // 31, after 30 waits. A zero limit is already reached when call 1 ends.
  struct Case {
    const char* name;
    int done_on;  // the call that reports done; 0: never
    Error fail;   // returned by the call `done_on` instead, when set
    Duration limit;
    int want_calls;
    std::string want;  // the error's message; empty: none
  } cases[] = {
      {"done at once", 1, Error(), Hour, 1, ""},
      {"done on the fourth call", 4, Error(), Hour, 4, ""},
      {"no limit", 4, Error(), kMaxDuration, 4, ""},
      {"never done", 0, Error(), 30 * Second, 31, "poll limit reached"},
      {"zero limit", 0, Error(), Duration(), 1, "poll limit reached"},
      {"check fails", 3, Error("listing failed"), Hour, 3, "listing failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    Context ctx = Context::WithClock(Context::Background(), clock);
    int calls = 0;
    Error err = PollUntil(ctx, Second, c.limit, [&]() -> Result<bool> {
      // The count is 1 on the first call, so a done_on of 0 matches none and the poll can end only
      // by its limit.
      if (++calls == c.done_on && c.fail) return c.fail;
      return calls == c.done_on;
    });
    EXPECT_EQ(err.Message(), c.want);
    EXPECT_EQ(calls, c.want_calls);
    EXPECT_EQ(clock.TotalSlept(), (c.want_calls - 1) * Second);
  }
}

TEST(PollUntil, CancelWakesTheWait) {
  Context ctx = Context::WithCancel(Context::Background());
  std::thread canceller = CancelSoon(ctx);
  auto began = std::chrono::steady_clock::now();
  Error err = PollUntil(ctx, Hour, 2 * Hour, [] { return Result<bool>(false); });
  canceller.join();
  EXPECT_TRUE(err.Is(ContextCanceled())) << err.Message();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(30));
}

}  // namespace
}  // namespace base

#include "http/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace http {
namespace {

TEST(RateLimiter, BurstThenSteadyRate) {
  struct Case {
    double qps;
    int burst;
    int calls;
    base::Duration want_slept;  // by the fake clock, after all calls
  };
  const Case cases[] = {
      {10, 5, 5, base::Duration()},             // the burst is free
      {10, 5, 6, 100 * base::Millisecond},      // one beyond the burst waits 1/qps
      {10, 5, 15, 1000 * base::Millisecond},    // ten beyond: a second
      {2, 0, 3, 1000 * base::Millisecond},      // burst below 1 counts as 1
      {0, 1, 50, base::Duration()},             // no limit
  };
  for (const Case& c : cases) {
    base::FakeClock clock;
    RateLimiter rl(c.qps, c.burst, clock);
    base::Duration start = clock.Monotonic();
    for (int i = 0; i < c.calls; ++i) ASSERT_FALSE(rl.Wait(base::Context::WithClock(base::Context::Background(), clock)));
    EXPECT_EQ(clock.Monotonic() - start, c.want_slept) << "qps " << c.qps << " burst " << c.burst << " calls " << c.calls;
  }
}

TEST(RateLimiter, RefillsOverTimeUpToBurst) {
  base::FakeClock clock;
  RateLimiter rl(4, 2, clock);
  EXPECT_TRUE(rl.TryAccept());
  EXPECT_TRUE(rl.TryAccept());
  EXPECT_FALSE(rl.TryAccept());
  clock.Advance(250 * base::Millisecond);  // one token earned
  EXPECT_TRUE(rl.TryAccept());
  EXPECT_FALSE(rl.TryAccept());
  clock.Advance(10 * base::Second);  // capped at the burst
  EXPECT_TRUE(rl.TryAccept());
  EXPECT_TRUE(rl.TryAccept());
  EXPECT_FALSE(rl.TryAccept());
}

TEST(RateLimiter, CancelledWaitReturnsTheContextErrorAndItsToken) {
  base::FakeClock clock;
  RateLimiter rl(1, 1, clock);
  ASSERT_TRUE(rl.TryAccept());
  base::Context ctx = base::Context::WithCancel(base::Context::WithClock(base::Context::Background(), clock));
  ctx.Cancel();
  base::Error e = rl.Wait(ctx);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e.Is(base::ContextCanceled()));
  clock.Advance(base::Second);
  EXPECT_TRUE(rl.TryAccept());  // the cancelled caller's reservation was given back
}

TEST(RateLimiter, ConcurrentCallersShareTheRate) {
  // 8 threads x 5 calls at 100/s with a burst of 8: 32 calls beyond the burst
  // need at least 0.32 s in all, and every call gets through.
  RateLimiter rl(100, 8);
  std::atomic<int> passed{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        if (!rl.Wait(base::Context::Background())) ++passed;
      }
    });
  }
  for (auto& th : threads) th.join();
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(passed.load(), 40);
  EXPECT_GE(secs, 0.31);
  EXPECT_LT(secs, 3.0);
}

}  // namespace
}  // namespace http

/*
 * Builds small context trees and checks how cancellation, deadlines and values travel along them.
 * Where minutes have to pass, a test moves a FakeClock, by waiting on it or with Advance, so no
 * real time goes by. The tests that wait on the real clock ask for an hour and rely on a cancel
 * from a second thread, or on a 20 ms deadline, to end the wait early.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace base {
namespace {

TEST(Context, CancelPropagatesDown) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithCancel(parent);
  Context grandchild = Context::WithTimeout(child, Hour);
  EXPECT_FALSE(grandchild.Err());
  child.Cancel();
  EXPECT_FALSE(parent.Err());
  EXPECT_EQ(child.Err().Message(), "context canceled");
  EXPECT_TRUE(grandchild.Err().Is(ContextCanceled()));
  // A child made after the cancel starts out done, so creation has to look at the parent's state.
  Context late = Context::WithCancel(child);
  EXPECT_TRUE(late.Done());
  // Background is the root of other trees, so a cancel on it must leave no trace.
  Context::Background().Cancel();
  EXPECT_FALSE(Context::Background().Err());
}

TEST(Context, DeadlineOnFakeClock) {
  FakeClock clock;
  Context ctx = Context::WithTimeout(Context::Background(), clock, 30 * Minute);
  // Exact equality works because the fake clock stands still between the calls.
  EXPECT_EQ(*ctx.Remaining(), 30 * Minute);
  EXPECT_EQ(ctx.Deadline()->Sub(clock.Now()), 30 * Minute);
  int polls = 0;
  Error err;
  while (!(err = Wait(ctx, 10 * Second))) ++polls;
  // 30 minutes are 1800 s, or 180 waits of 10 s; the last one returns the error and is not
  // counted.
  EXPECT_EQ(polls, 179);  // the 180th wait ends at the deadline
  EXPECT_TRUE(err.Is(ContextDeadlineExceeded()));
  EXPECT_EQ(err.Message(), "context deadline exceeded");
  EXPECT_EQ(clock.TotalSlept(), 30 * Minute);
  // A child cannot outlive its parent's deadline.
  Context child = Context::WithTimeout(ctx, Hour);
  EXPECT_TRUE(child.Done());
}

TEST(Context, WithoutDeadlineKeepsOnlyTheCancel) {
  FakeClock clock;
  Context parent = Context::WithTimeout(Context::Background(), clock, Second);
  Context free = Context::WithoutDeadline(parent);
  EXPECT_FALSE(free.Remaining());
  clock.Advance(Minute);
  EXPECT_TRUE(parent.Done());
  EXPECT_FALSE(free.Done());
  EXPECT_TRUE(Context::WithTimeout(free, clock, Second).Remaining());  // a deadline of its own still holds
  Context owner = Context::WithCancel(Context::Background());
  // The timed context in the middle is a temporary, yet the cancel from owner must still reach
  // child through it.
  Context child = Context::WithoutDeadline(Context::WithTimeout(owner, Hour));
  owner.Cancel();
  EXPECT_TRUE(child.Err().Is(ContextCanceled()));
}

TEST(Context, WaitReturnsEarlyOnCancel) {
  Context ctx = Context::WithCancel(Context::Background());
  std::thread t([&] {
    // The pause makes it likely that Wait is already blocking when the cancel arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ctx.Cancel();
  });
  auto start = std::chrono::steady_clock::now();
  Error err = Wait(ctx, Hour);
  t.join();
  EXPECT_TRUE(err.Is(ContextCanceled()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(Wait(Context::Background(), Millisecond));
}

TEST(Context, RealDeadline) {
  Context ctx = Context::WithTimeout(Context::Background(), 20 * Millisecond);
  Error err = Wait(ctx, Hour);
  EXPECT_TRUE(err.Is(ContextDeadlineExceeded()));
  EXPECT_TRUE(ctx.Done());
}

TEST(Context, ValuesAreFoundUpTheChain) {
  // Both keys hold 0, so lookups can tell them apart only by address.
  static const int key_a = 0, key_b = 0;
  base::Context root = base::Context::Background();
  base::Context a = base::Context::WithValue(root, &key_a, std::make_shared<const std::string>("a"));
  base::Context b = base::Context::WithValue(base::Context::WithCancel(a), &key_b, std::make_shared<const int>(7));
  // The nearest value wins: a2 hides the "a" stored further up, while b still sees it.
  base::Context a2 = base::Context::WithValue(b, &key_a, std::make_shared<const std::string>("shadow"));
  EXPECT_EQ(root.Value(&key_a), nullptr);
  EXPECT_EQ(*a.Value<std::string>(&key_a), "a");
  EXPECT_EQ(*b.Value<std::string>(&key_a), "a");
  EXPECT_EQ(*b.Value<int>(&key_b), 7);
  EXPECT_EQ(*a2.Value<std::string>(&key_a), "shadow");
  EXPECT_EQ(a.Value(&key_b), nullptr);
  // A value child is cancelled with its parent like any other child.
  base::Context c = base::Context::WithCancel(root);
  base::Context v = base::Context::WithValue(c, &key_a, nullptr);
  c.Cancel();
  EXPECT_TRUE(v.Err().Is(base::ContextCanceled()));
}

}  // namespace
}  // namespace base

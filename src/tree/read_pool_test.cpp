#include "tree/read_pool.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tree {
namespace {

// Reads that wait at a gate, counting how many run at once.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int running = 0, most = 0, finished = 0;

  ReadPool::Read Read(int i) {
    return [this, i]() -> base::Result<json::Value> {
      std::unique_lock lock(mu);
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
      --running;
      ++finished;
      if (i % 7 == 3) return base::Errorf("read %d failed", i);
      return json::Value(i);
    };
  }
  void WaitRunning(int n) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return running == n; });
  }
  void Open() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(ReadPoolTest, ResultsByIndexWithABoundedNumberInFlight) {
  Gate gate;
  ReadPool pool(3);
  std::vector<size_t> ids;
  for (int i = 0; i < 20; i++) {
    ids.push_back(i == 5 ? pool.Done(base::Error("read alone")) : pool.Start(gate.Read(i)));
  }
  gate.WaitRunning(3);
  gate.Open();
  // Taken out of order: each index gives its own read's result.
  for (int i = 19; i >= 0; i--) {
    auto r = pool.Take(ids[static_cast<size_t>(i)]);
    if (i == 5) {
      EXPECT_EQ(r.error().Message(), "read alone");
    } else if (i % 7 == 3) {
      EXPECT_EQ(r.error().Message(), "read " + std::to_string(i) + " failed");
    } else {
      ASSERT_TRUE(r.ok()) << i;
      EXPECT_EQ(*r->ToInt64(), i);
    }
  }
  EXPECT_EQ(gate.most, 3);
  EXPECT_EQ(gate.finished, 19);
}

TEST(ReadPoolTest, DestroyedWithReadsLeftWaitsForThoseInFlight) {
  Gate gate;
  {
    ReadPool pool(2);
    for (int i = 0; i < 6; i++) pool.Start(gate.Read(i));
    gate.WaitRunning(2);
    gate.Open();
  }
  // The reads started have ended; those still queued may have been dropped.
  std::lock_guard lock(gate.mu);
  EXPECT_EQ(gate.running, 0);
  EXPECT_GE(gate.finished, 2);
  EXPECT_LE(gate.finished, 6);
}

}  // namespace
}  // namespace tree

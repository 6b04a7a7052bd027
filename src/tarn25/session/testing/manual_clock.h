// A clock for tests of background timers: time moves only by Advance, and a
// timer wait blocks (in real time) until the clock passes its deadline or
// the wait is told to stop. Unlike base::FakeClock, a timer task on it does
// not race ahead on its own.
//
//   ManualClock clock;
//   ... start a task that waits on the clock ...
//   clock.AwaitWaiter(1);             // the task is waiting
//   clock.Advance(10 * base::Minute);  // its timer fires
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "base/time.h"

namespace tarn25::session::testing {

class ManualClock : public base::Clock {
 public:
  base::Time Now() override { return base::Time::Unix(1700000000, 0).Add(Monotonic()); }
  base::Duration Monotonic() override { return base::Duration(mono_.load()); }
  void Sleep(base::Duration d) override { mono_ += d.Nanoseconds(); }
  bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, base::Duration d,
               const std::function<bool()>& stop) override {
    int64_t deadline = mono_.load() + d.Nanoseconds();
    ++entered_;
    ++waiting_;
    bool stopped = false;
    for (;;) {
      if ((stopped = stop())) break;
      if (mono_.load() >= deadline) break;
      cv.wait_for(lock, std::chrono::milliseconds(1));
    }
    --waiting_;
    return stopped;
  }
  void Advance(base::Duration d) { mono_ += d.Nanoseconds(); }

  // Waits (in real time, a few seconds at most) until the n-th timer wait
  // since the clock was made has begun and is blocked; false when it did not.
  bool AwaitWaiter(int n) {
    for (int i = 0; i < 5000; ++i) {
      if (entered_.load() >= n && waiting_.load() > 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  std::atomic<int64_t> mono_{0};
  std::atomic<int> entered_{0};
  std::atomic<int> waiting_{0};
};

}  // namespace tarn25::session::testing

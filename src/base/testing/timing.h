// For growth tests: the time of the fastest of a few runs, which a busy
// machine disturbs least.
//
//   double t1 = base::testing::BestSeconds(3, [&] { Work(n); });
//   double t4 = base::testing::BestSeconds(3, [&] { Work(4 * n); });
//   EXPECT_LT(t4 / t1, 8.0);  // linear work: about 4; quadratic: 16
#pragma once

#include <algorithm>
#include <chrono>

namespace base::testing {

// fn is called `runs` times; each call is timed on its own.
template <class F>
double BestSeconds(int runs, F&& fn) {
  double best = 1e300;
  for (int i = 0; i < runs; i++) {
    auto start = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

}  // namespace base::testing

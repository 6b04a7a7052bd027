// A client-side token bucket: `qps` tokens a second, at most `burst` saved.
//
//   auto limiter = std::make_shared<http::RateLimiter>(200, 200);
//   if (base::Error e = limiter->Wait(ctx)) return e;   // one token taken
//
// Wait takes one token, waiting on the limiter's clock when none is left; a
// cancelled context gives its error back and the token is returned. Tokens
// are handed out in the order callers asked for them. Thread-safe.
#pragma once

#include <mutex>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"

namespace http {

class RateLimiter {
 public:
  // qps <= 0 means no limit. burst < 1 counts as 1.
  RateLimiter(double qps, int burst, base::Clock& clock = base::RealClock());

  base::Error Wait(const base::Context& ctx);
  // Takes a token without waiting; false when none is available.
  bool TryAccept();

  double qps() const { return qps_; }
  int burst() const { return burst_; }

 private:
  // Brings the bucket up to `now`.
  void Refill(base::Duration now);

  const double qps_;
  const int burst_;
  base::Clock& clock_;
  std::mutex mu_;
  double tokens_;
  base::Duration last_{};
};

}  // namespace http

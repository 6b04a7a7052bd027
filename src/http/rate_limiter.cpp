#include "http/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace http {

namespace {
// Long waits are cut into slices so a cancelled context is seen promptly.
constexpr base::Duration kSlice = 20 * base::Millisecond;
}  // namespace

RateLimiter::RateLimiter(double qps, int burst, base::Clock& clock)
    : qps_(qps), burst_(std::max(burst, 1)), clock_(clock), tokens_(std::max(burst, 1)) {
  last_ = clock_.Monotonic();
}

void RateLimiter::Refill(base::Duration now) {
  if (now > last_) {
    tokens_ = std::min<double>(burst_, tokens_ + (now - last_).Seconds() * qps_);
    last_ = now;
  }
}

bool RateLimiter::TryAccept() {
  if (qps_ <= 0) return true;
  std::lock_guard lock(mu_);
  Refill(clock_.Monotonic());
  if (tokens_ < 1) return false;
  tokens_ -= 1;
  return true;
}

base::Error RateLimiter::Wait(const base::Context& ctx) {
  if (qps_ <= 0) return ctx.Err();
  base::Duration ready;
  {
    std::lock_guard lock(mu_);
    base::Duration now = clock_.Monotonic();
    Refill(now);
    // A reservation: the bucket may go below zero, and each caller waits until
    // its own token has been earned, which keeps callers in order.
    tokens_ -= 1;
    double missing = tokens_ < 0 ? -tokens_ : 0;
    ready = now + base::Duration(std::llround(missing / qps_ * 1e9));
  }
  for (;;) {
    if (base::Error e = ctx.Err()) {
      std::lock_guard lock(mu_);
      tokens_ += 1;
      return e;
    }
    base::Duration left = ready - clock_.Monotonic();
    if (left <= base::Duration()) return {};
    clock_.Sleep(std::min(left, kSlice));
  }
}

}  // namespace http

/*
 * Two loops that call first and wait afterwards, so the callback runs at least once, even on a
 * context already done or with a zero limit. Neither sleeps by itself: Wait does, and its error
 * ends the loop.
 */
#include "base/retry.h"

namespace base {

Error Retry(const Context& ctx, const RetryOptions& o, const std::function<Error()>& attempt) {
  for (int i = 1;; ++i) {
    Error err = attempt();
    // A context found done here ends the loop with the attempt's own error, as no wait has failed.
    if (!err || (o.retryable && !o.retryable(err)) || ctx.Done()) return err;
    if (o.attempts > 0 && i >= o.attempts) return err;
    if (o.before_retry) o.before_retry();
    if (o.delay > Duration()) {
      if (Error e = Wait(ctx, o.delay)) return e;
    }
  }
}

const Error& PollLimitReached() {
  static const Error e("poll limit reached");
  return e;
}

Error PollUntil(const Context& ctx, Duration interval, Duration limit, const std::function<Result<bool>()>& done) {
  const Duration start = ctx.clock().Monotonic();
  for (;;) {
    Result<bool> r = done();
    if (!r.ok()) return r.error();
    if (*r) return Error();
    if (ctx.clock().Monotonic() - start >= limit) return PollLimitReached();
    if (Error e = Wait(ctx, interval)) return e;
  }
}

}  // namespace base

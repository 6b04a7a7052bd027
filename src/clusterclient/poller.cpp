/*
 * Repeats an attempt until it succeeds, is refused for good or runs out of time, with time taken
 * from a clock the caller supplies. The getter variants wrap the getter in a condition and hand it
 * to the plain polls, which own the loop. A condition's error ends a poll at once, while a
 * getter's error is retried unless a webhook denied the request. Outcomes that must end the loop
 * early travel in captured variables beside the poll's own result.
 */
#include "base/retry.h"
#include "base/strings.h"
#include "clusterclient/client_internal.h"
#include "log/log.h"

namespace clusterclient {
namespace {

class PollerProxy : public Poller {
 public:
  explicit PollerProxy(base::Clock& clock) : clock_(clock) {}

  // With an interval of 5 s, a time-out of 10 s and instant attempts, the condition runs at 0 s
  // and 5 s. Then left equals the interval, so the poll sleeps the last 5 s and gives up without a
  // third attempt.
  base::Error PollImmediate(base::Duration interval, base::Duration timeout, const ConditionFunc& condition) override {
    base::Duration start = clock_.Monotonic();
    // A time-out of zero allows one attempt of any length.
    base::Context ctx = timeout > base::Duration() ? base::Context::WithTimeout(Background(), clock_, timeout)
                                                  : base::Context::WithClock(Background(), clock_);
    for (;;) {
      base::Result<bool> done = condition(ctx);
      if (!done.ok()) return done.error();
      if (*done) return {};
      base::Duration left = timeout - (clock_.Monotonic() - start);
      if (left <= base::Duration()) return base::Error(kWaitTimeoutMessage);
      // No attempt would start after the time-out, so the wait ends there.
      if (left <= interval) {
        clock_.Sleep(left);
        return base::Error(kWaitTimeoutMessage);
      }
      clock_.Sleep(interval);
    }
  }
  base::Error PollImmediateInfinite(base::Duration interval, const ConditionFunc& condition) override {
    base::Context ctx = base::Context::WithClock(Background(), clock_);
    return base::PollUntil(ctx, interval, base::kMaxDuration, [&] { return condition(ctx); });
  }

  base::Error PollImmediateInfiniteWithGetter(base::Duration interval, const GetterFunc& getter) override {
    base::Error result;
    base::Error err = PollImmediateInfinite(interval, [&](const base::Context& ctx) -> base::Result<bool> {
      std::any value;
      base::Error e = getter(ctx, value);
      // Null when the getter stored nothing or another type; only a bool of true asks to stop.
      const bool* stop = std::any_cast<bool>(&value);
      if (stop != nullptr && *stop) {
        logging::V(6)->Info(e ? e.Message() : std::string());
        // A stop is never a success: without an error of its own it is reported as "polling
        // stopped".
        result = e ? e : base::Error("polling stopped");
        return true;
      }
      if (!e) return true;
      if (IsDeniedRequestError(e)) {
        result = e;
        return true;
      }
      logging::V(6)->Info(e.Message() + ", retrying");
      return false;
    });
    return err ? err : result;
  }

  base::Result<std::any> PollImmediateWithGetter(base::Duration interval, base::Duration timeout,
                                                 const GetterFunc& getter) override {
    std::any last_value;
    base::Error last_err;
    bool denied = false;
    base::Error err = PollImmediate(interval, timeout, [&](const base::Context& ctx) -> base::Result<bool> {
      std::any value;
      last_err = getter(ctx, value);
      if (!last_err) {
        last_value = std::move(value);
        return true;
      }
      if (IsDeniedRequestError(last_err)) {
        denied = true;
        return true;
      }
      logging::V(6)->Info(last_err.Message() + ", retrying");
      return false;
    });
    // Checked first, because a denial ends the loop with true and leaves err empty.
    if (denied) return last_err;
    // The last attempt's error tells more than the time-out message.
    if (err) return last_err ? last_err : err;
    return last_value;
  }

 private:
  base::Clock& clock_;
};

}  // namespace

bool IsDeniedRequestError(const base::Error& err) {
  // Matches the wording of Kubernetes admission webhooks, in any letter case.
  if (!err) return false;
  return base::Contains(base::ToLowerASCII(err.Message()), "denied the request");
}

std::shared_ptr<Poller> NewPoller(base::Clock& clock) { return std::make_shared<PollerProxy>(clock); }

GetterFunc Reporting(base::ProgressLine& line, GetterFunc getter) {
  // Holds a reference to the line, which must outlive the returned getter. A success clears the
  // detail.
  return [&line, getter = std::move(getter)](const base::Context& ctx, std::any& value) {
    base::Error e = getter(ctx, value);
    line.SetDetail(e ? e.Message() : std::string());
    return e;
  };
}

std::unique_ptr<base::ProgressLine> ClientImpl::ShowWait(std::string what) const {
  base::ProgressOptions o = opts_.progress.value_or(base::ProgressOptions{});
  // An explicit clock in the progress options wins over the client's.
  if (o.clock == nullptr) o.clock = opts_.clock;
  return std::make_unique<base::ProgressLine>(std::move(what), o);
}

}  // namespace clusterclient

#include "tarn25/session/keepalive/keepalive.h"

#include "base/context.h"
#include "tarn25/methods/methods.h"
#include "tarn25/methods/service.h"

namespace tarn25::session::keepalive {

HandlerSOAP::HandlerSOAP(std::shared_ptr<soap::RoundTripper> rt, base::Duration idle, SendFunc send,
                         base::Clock* clock)
    : rt_(std::move(rt)), idle_(idle), send_(std::move(send)), clock_(clock ? clock : &base::RealClock()) {
  if (!send_) {
    send_ = [this] {
      base::Context ctx = base::Context::WithTimeout(base::Context::Background(), *clock_, kPingTimeout);
      auto now = methods::GetCurrentTime(ctx, *rt_);
      return now.ok() ? base::Error() : now.error();
    };
  }
}

HandlerSOAP::~HandlerSOAP() { Stop(); }

base::Error HandlerSOAP::RoundTrip(const base::Context& ctx, const soap::HasFault& req, soap::HasFault& res) {
  const soap::Method* m = &req.Describe();
  // A logout stops the pings before it is sent, whatever the server answers,
  // so it never races a ping or waits on one afterwards.
  if (m == &methods::kLogoutMethod) Stop();
  if (base::Error err = rt_->RoundTrip(ctx, req, res)) return err;
  if (m == &methods::kLoginMethod || m == &methods::kLoginByTokenMethod ||
      m == &methods::kLoginExtensionByCertificateMethod) {
    Start();
  }
  return base::Error();
}

void HandlerSOAP::Start() {
  std::lock_guard lock(mu_);
  if (running_ && !ended_) return;
  if (task_.joinable()) task_.join();  // a task that ended after a failed ping
  if (idle_ <= base::Duration()) idle_ = kDefaultIdle;
  {
    std::lock_guard wl(wait_mu_);
    stop_ = false;
  }
  ended_ = false;
  running_ = true;
  // The interval counts from now, not from when the task gets to run.
  base::Duration first = clock_->Monotonic() + idle_;
  task_ = std::thread([this, first] { Loop(first); });
}

void HandlerSOAP::Stop() {
  std::lock_guard lock(mu_);
  if (!running_) return;
  {
    std::lock_guard wl(wait_mu_);
    stop_ = true;
  }
  cv_.notify_all();
  task_.join();
  running_ = false;
}

bool HandlerSOAP::Running() const {
  std::lock_guard lock(mu_);
  return running_ && !ended_;
}

void HandlerSOAP::Loop(base::Duration due) {
  for (;;) {
    {
      std::unique_lock wl(wait_mu_);
      if (clock_->WaitFor(cv_, wl, due - clock_->Monotonic(), [this] { return stop_; })) return;
    }
    // A failed ping ends the task without taking mu_: a Stop waiting on the
    // task holds it. The next Start finds the task ended.
    if (send_()) {
      ended_ = true;
      return;
    }
    due = clock_->Monotonic() + idle_;
  }
}

}  // namespace tarn25::session::keepalive

// The keep-alive handler: a round tripper that, while a session is logged
// in through it, calls a cheap server method at a fixed interval so the
// server does not end the session as idle.
//
//   auto ka = std::make_shared<keepalive::HandlerSOAP>(api->RoundTripper, 10 * base::Minute, nullptr);
//   api->RoundTripper = ka;            // before logging in
//   ... Login through api starts the pings, Logout stops them first ...
//
// The interval runs from the end of the previous ping on the handler's
// clock; calls made meanwhile do not move it. A failed ping ends the
// pinging until the next successful login; it is not reported.
//
// Thread-safety: RoundTrip serves many tasks at once; Start and Stop may be
// called from any task. Stop waits for a ping in flight, which is bounded by
// the ping's own time limit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/error.h"
#include "base/time.h"
#include "tarn25/soap/soap.h"

namespace tarn25::session::keepalive {

// Sends one ping; its error ends the pinging.
using SendFunc = std::function<base::Error()>;

// The interval used when none (0) is given.
inline constexpr base::Duration kDefaultIdle = 10 * base::Minute;
// The longest a default ping may take, so a logout never hangs on it.
inline constexpr base::Duration kPingTimeout = base::Minute;

class HandlerSOAP : public soap::RoundTripper {
 public:
  // Without a send function the ping is CurrentTime through `rt`. `clock`
  // (the real clock when null) times the interval and the ping.
  HandlerSOAP(std::shared_ptr<soap::RoundTripper> rt, base::Duration idle, SendFunc send,
              base::Clock* clock = nullptr);
  ~HandlerSOAP() override;

  base::Error RoundTrip(const base::Context& ctx, const soap::HasFault& req, soap::HasFault& res) override;

  // Starts the ping task unless it runs.
  void Start();
  // Ends the ping task and waits for it; nothing when it does not run.
  void Stop();
  bool Running() const;

 private:
  void Loop(base::Duration due);

  std::shared_ptr<soap::RoundTripper> rt_;
  base::Duration idle_;
  SendFunc send_;
  base::Clock* clock_;

  mutable std::mutex mu_;      // starting and stopping
  std::mutex wait_mu_;         // the task's timer wait
  std::condition_variable cv_;
  bool stop_ = false;          // the stop signal, under wait_mu_
  std::thread task_;
  bool running_ = false;       // under mu_: the task was started and not yet stopped
  std::atomic<bool> ended_{false};  // the task has ended on its own (a failed ping)
};

}  // namespace tarn25::session::keepalive

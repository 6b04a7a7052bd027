/*
 * Carries progress reports from a transfer to its receiver and measures the transfer rate on the
 * way. A Reader counts bytes and sends reports into a Tee, whose thread forwards each one first to
 * the caller's channel and then to a rate task. That task writes the rate into an atomic shared
 * with the Reader and its reports. Done sends the last report and closes the Tee's channel; the
 * closing passes on to both receivers, and Done returns only after the rate task has ended.
 */
#include "tarn25/progress/progress.h"

#include <deque>
#include <thread>

#include "base/format.h"

namespace tarn25::progress {

namespace {

// How often a waiting sender looks at its context.
constexpr auto kPoll = std::chrono::milliseconds(10);

class ReaderReport : public Report {
 public:
  ReaderReport(int64_t pos, int64_t size, std::shared_ptr<std::atomic<uint64_t>> rate, base::Time at, base::Error err)
      : pos(pos), size(size), rate_(std::move(rate)), at(at), err_(std::move(err)) {}
  // The rate is loaded when the text is asked for, so a report kept for later shows the current
  // rate, not the one at its creation.
  std::string Detail() const override { return FormatRate(rate_->load()); }
  base::Error Error() const override { return err_; }
  float Percentage() const override {
    // Covers an unknown size and avoids dividing by zero. With a known size, 512 of 2048 bytes
    // gives 25.
    if (size <= 0) return 0;
    return 100.0f * static_cast<float>(pos) / static_cast<float>(size);
  }

  const int64_t pos, size;

 private:
  std::shared_ptr<std::atomic<uint64_t>> rate_;

 public:
  const base::Time at;

 private:
  base::Error err_;
};

// Keeps the reports of the last second and stores the bytes read within it.
void RateTask(std::shared_ptr<Channel> ch, std::shared_ptr<std::atomic<uint64_t>> rate, base::Clock* clock) {
  std::deque<std::shared_ptr<const ReaderReport>> held;
  for (;;) {
    Channel::Got got;
    ReportPtr r;
    // With nothing held there is nothing to age out, so the task waits without a time limit.
    // Otherwise it waits only until the oldest report is one second old.
    if (held.empty()) {
      auto next = ch->Receive();
      got = next ? Channel::Got::kReport : Channel::Got::kClosed;
      if (next) r = *next;
    } else {
      base::Duration left = base::Second - clock->Since(held.front()->at);
      got = ch->ReceiveFor(*clock, left, &r);
    }
    if (got == Channel::Got::kClosed) return;
    if (got == Channel::Got::kTimeout) {
      held.pop_front();
    } else if (auto rr = std::dynamic_pointer_cast<const ReaderReport>(r)) {
      held.push_back(rr);
    }
    // The rate is the distance between the oldest and newest held positions: reports at 1024 and
    // 3072 give 2048, and a single report gives 0.
    rate->store(held.empty() ? 0 : static_cast<uint64_t>(held.back()->pos - held.front()->pos));
  }
}

}  // namespace

bool Channel::Send(const base::Context& ctx, ReportPtr r) {
  std::unique_lock lock(mu_);
  while (slot_ && !closed_) {
    if (ctx.Done()) return false;
    // The end of a context does not signal cv_, so the wait is cut into short polls.
    cv_.wait_for(lock, kPoll);
  }
  if (closed_) return false;
  slot_ = std::move(r);
  // The number marks this report; the send is complete once taken_ reaches it, even if another
  // sender has filled the slot since.
  uint64_t mine = ++put_;
  cv_.notify_all();
  while (taken_ < mine) {
    if (ctx.Done() || closed_) {
      // Takes the report back, so that no later receiver gets one this call has declared dropped.
      if (taken_ < mine && slot_) slot_.reset();
      return false;
    }
    cv_.wait_for(lock, kPoll);
  }
  return true;
}

bool Channel::TrySend(ReportPtr r) {
  std::lock_guard lock(mu_);
  if (closed_ || slot_ || waiting_ == 0) return false;
  slot_ = std::move(r);
  ++put_;
  cv_.notify_all();
  return true;
}

std::optional<ReportPtr> Channel::Receive() {
  std::unique_lock lock(mu_);
  ++waiting_;
  cv_.wait(lock, [&] { return slot_.has_value() || closed_; });
  --waiting_;
  // Tests the slot and not closed_, so a report still in it when the channel closes is delivered
  // before nullopt.
  if (!slot_) return std::nullopt;
  ReportPtr r = std::move(*slot_);
  slot_.reset();
  ++taken_;
  cv_.notify_all();
  return r;
}

Channel::Got Channel::ReceiveFor(base::Clock& clock, base::Duration d, ReportPtr* out) {
  std::unique_lock lock(mu_);
  ++waiting_;
  bool got = clock.WaitFor(cv_, lock, d, [&] { return slot_.has_value() || closed_; });
  --waiting_;
  if (!got) return Got::kTimeout;
  if (!slot_) return Got::kClosed;
  *out = std::move(*slot_);
  slot_.reset();
  ++taken_;
  cv_.notify_all();
  return Got::kReport;
}

void Channel::Close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

std::shared_ptr<Channel> NewChannel() { return std::make_shared<Channel>(); }

std::shared_ptr<Sinker> Tee(std::shared_ptr<Sinker> a, std::shared_ptr<Sinker> b, const base::Context& ctx) {
  return std::make_shared<SinkFunc>([a, b, ctx] {
    std::shared_ptr<Channel> first = a->Sink();
    std::shared_ptr<Channel> second = b->Sink();
    auto ch = NewChannel();
    std::thread([ch, first, second, ctx] {
      // Results of the two sends are ignored: a receiver that is gone does not keep reports from
      // the other.
      while (auto r = ch->Receive()) {
        first->Send(ctx, *r);
        second->Send(ctx, *r);
      }
      second->Close();
      first->Close();
    }).detach();
    return ch;
  });
}

std::string FormatRate(uint64_t r) {
  constexpr uint64_t kKiB = 1024, kMiB = kKiB * 1024, kGiB = kMiB * 1024;
  if (r >= kGiB) return base::Sprintf("%.1fGiB/s", static_cast<float>(r) / static_cast<float>(kGiB));
  if (r >= kMiB) return base::Sprintf("%.1fMiB/s", static_cast<float>(r) / static_cast<float>(kMiB));
  // Below 1024 the count is printed whole; above, a value is rounded within its unit, so 1048575
  // gives "1024.0KiB/s".
  if (r < kKiB) return base::Sprintf("%dB/s", r);
  return base::Sprintf("%.1fKiB/s", static_cast<float>(r) / static_cast<float>(kKiB));
}

Reader::Reader(const base::Context& ctx, std::shared_ptr<Sinker> sinker, json::Reader* r, int64_t size)
    : ctx_(ctx), r_(r), size_(size), rate_(std::make_shared<std::atomic<uint64_t>>(0)) {
  auto rate = rate_;
  base::Clock* clock = &ctx.clock();
  auto ended = std::make_shared<std::promise<void>>();
  rate_done_ = ended->get_future().share();
  auto rate_sink = std::make_shared<SinkFunc>([rate, clock, ended] {
    auto ch = NewChannel();
    std::thread([ch, rate, clock, ended] {
      RateTask(ch, rate, clock);
      ended->set_value();
    }).detach();
    return ch;
  });
  // The forwarding gives up on a receiver once the transfer's context ends,
  // so Done, which waits for the rate task behind it, never waits for ever.
  ch_ = Tee(std::move(sinker), rate_sink, ctx)->Sink();
}

Reader::~Reader() {
  if (!done_) Done(base::Error());
}

void Reader::Send(const base::Error& err) {
  ch_->Send(ctx_, std::make_shared<ReaderReport>(pos_, size_, rate_, ctx_.clock().Now(), err));
}

size_t Reader::Read(char* buf, size_t n, base::Error* err) {
  size_t got = r_->Read(buf, n, err);
  pos_ += static_cast<int64_t>(got);
  // A real failure is not reported here but left to Done, which carries the error; the end of the
  // stream still reports the final position.
  if (*err && !err->Is(json::EndOfStream())) return got;
  Send(base::Error());
  return got;
}

void Reader::Count(int64_t n) {
  pos_ += n;
  Send(base::Error());
}

void Reader::Done(const base::Error& err) {
  if (done_) return;
  // Set before sending, so the destructor does not finish a second time.
  done_ = true;
  Send(err);
  ch_->Close();
  // The rate task reads the context's clock: it ends before the transfer's owner goes on.
  rate_done_.wait();
}

}  // namespace tarn25::progress

// Progress reports of long transfers and server tasks.
//
//   auto sink = progress::SinkFunc([&] { auto ch = progress::NewChannel(); StartPrinter(ch); return ch; });
//   progress::Reader r(ctx, &sink, &file, size);      // reports after every read
//   ... copy from r ...
//   r.Done(err);                                       // the final report; closes the channel
//
// A Channel is unbuffered: a send waits until the receiver takes the report,
// or until the sender's context ends (then the report is dropped). The one
// who sends closes the channel when done.
//
// Thread-safety: channels and sinkers may be used from any thread; a Reader
// belongs to the task that copies through it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "json/stream.h"

namespace tarn25::progress {

class Report {
 public:
  virtual ~Report() = default;
  // A text: for a transfer, its current rate.
  virtual std::string Detail() const = 0;
  // The error of a final report; empty otherwise.
  virtual base::Error Error() const = 0;
  // 0 to 100.
  virtual float Percentage() const = 0;
};
using ReportPtr = std::shared_ptr<const Report>;

class Channel {
 public:
  // Waits until a receiver takes the report; false when the context ended
  // first or the channel is closed (the report is dropped).
  bool Send(const base::Context& ctx, ReportPtr r);
  // Hands the report over only when a receiver is waiting at this moment;
  // false (the report dropped) otherwise. Never waits.
  bool TrySend(ReportPtr r);
  // The next report; nullopt once the channel is closed and empty.
  std::optional<ReportPtr> Receive();
  enum class Got { kReport, kTimeout, kClosed };
  // Receive, waiting at most `d` on `clock`.
  Got ReceiveFor(base::Clock& clock, base::Duration d, ReportPtr* out);
  void Close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::optional<ReportPtr> slot_;
  bool closed_ = false;
  int waiting_ = 0;  // receivers blocked for a report
  uint64_t put_ = 0, taken_ = 0;
};
std::shared_ptr<Channel> NewChannel();

class Sinker {
 public:
  virtual ~Sinker() = default;
  // The channel on which the receiver accepts reports.
  virtual std::shared_ptr<Channel> Sink() = 0;
};

// A function as a Sinker.
class SinkFunc : public Sinker {
 public:
  explicit SinkFunc(std::function<std::shared_ptr<Channel>()> f) : f_(std::move(f)) {}
  std::shared_ptr<Channel> Sink() override { return f_(); }

 private:
  std::function<std::shared_ptr<Channel>()> f_;
};

// A Sinker whose channel forwards every report to `a`'s channel and then
// to `b`'s; closing it closes `b`'s and then `a`'s. Each forwarding waits
// until taken, or until `ctx` ends (then that report is dropped).
std::shared_ptr<Sinker> Tee(std::shared_ptr<Sinker> a, std::shared_ptr<Sinker> b,
                            const base::Context& ctx = base::Context::Background());

// "%.1fGiB/s", "%.1fMiB/s", "%.1fKiB/s" or "%dB/s".
std::string FormatRate(uint64_t bytes_per_second);

// A reader that reports its position and rate after every read.
class Reader : public json::Reader {
 public:
  // `size` <= 0: unknown (every percentage is 0). Starts the forwarding and
  // rate tasks; Done ends them. Once `ctx` ends, no wait of the reader or its
  // tasks holds the transfer: reports are dropped.
  Reader(const base::Context& ctx, std::shared_ptr<Sinker> sinker, json::Reader* r, int64_t size);
  ~Reader() override;
  size_t Read(char* buf, size_t n, base::Error* err) override;
  // Counts `n` bytes that arrived by other means (a pushed download) and reports.
  void Count(int64_t n);
  // The final report, with the transfer's error; closes the channel. Call once.
  void Done(const base::Error& err);
  // Bytes read within the last second.
  uint64_t Rate() const { return rate_->load(); }

 private:
  void Send(const base::Error& err);
  base::Context ctx_;
  json::Reader* r_;
  int64_t pos_ = 0;
  int64_t size_;
  std::shared_ptr<std::atomic<uint64_t>> rate_;
  std::shared_ptr<Channel> ch_;
  std::shared_future<void> rate_done_;  // the rate task has ended
  bool done_ = false;
};

}  // namespace tarn25::progress

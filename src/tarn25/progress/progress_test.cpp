#include "tarn25/progress/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace tarn25::progress {
namespace {

// Collects every report of one transfer on its own task.
struct Collector {
  std::shared_ptr<Channel> ch = NewChannel();
  std::vector<ReportPtr> got;
  std::thread t{[this] {
    while (auto r = ch->Receive()) got.push_back(*r);
  }};
  std::shared_ptr<Sinker> sinker() {
    auto c = ch;
    return std::make_shared<SinkFunc>([c] { return c; });
  }
  void Wait() { t.join(); }
};

TEST(Progress, PercentagesAndFinalReport) {
  for (int64_t size : {int64_t{10}, int64_t{0}, int64_t{-1}}) {
    Collector c;
    json::StringReader data("0123456789", 4);
    Reader r(base::Context::Background(), c.sinker(), &data, size);
    char buf[16];
    for (;;) {
      base::Error err;
      r.Read(buf, sizeof buf, &err);
      if (err) break;
    }
    r.Done(base::Error("stopped"));
    c.Wait();  // the caller's channel is closed after the final report
    ASSERT_GE(c.got.size(), 4u);
    float last = c.got[c.got.size() - 2]->Percentage();
    EXPECT_EQ(last, size == 10 ? 100.0f : 0.0f) << size;
    EXPECT_EQ(c.got.back()->Error().Message(), "stopped");
    EXPECT_FALSE(c.got.front()->Error());
  }
}

// A receiver that takes `keep` reports and then none until released; then
// it takes the rest until its channel is closed.
struct StoppedReceiver {
  explicit StoppedReceiver(int keep) : keep(keep) {}
  ~StoppedReceiver() {
    Release();
    t.join();
  }
  void Release() {
    if (!released.exchange(true)) release.set_value();
  }
  std::shared_ptr<Sinker> sinker() {
    auto c = ch;
    return std::make_shared<SinkFunc>([c] { return c; });
  }
  int keep;
  std::shared_ptr<Channel> ch = NewChannel();
  std::promise<void> took, release;
  std::atomic<bool> released{false};
  std::thread t{[this, wait = release.get_future()] {
    for (int i = 0; i < keep; ++i) ch->Receive();
    took.set_value();
    wait.wait();
    while (ch->Receive()) {
    }
  }};
};

TEST(Progress, EndedContextReleasesEveryWait) {
  struct Case {
    const char* name;
    int keep;          // reports the receiver takes before it stops
    bool ended_first;  // the context ended before the transfer began
  } cases[] = {
      {"nobody receives, ended before", 0, true},
      {"one report taken, ended during the transfer", 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StoppedReceiver rx(c.keep);
    base::Context ctx = base::Context::WithCancel(base::Context::Background());
    if (c.ended_first) ctx.Cancel();
    const std::string bytes(64, 'x');
    json::StringReader data(bytes, 8);
    auto transfer = std::async(std::launch::async, [&] {
      Reader r(ctx, rx.sinker(), &data, static_cast<int64_t>(bytes.size()));
      char buf[16];
      size_t total = 0;
      for (base::Error err; !err;) total += r.Read(buf, sizeof buf, &err);
      r.Done(base::Error());
      return total;
    });
    if (!c.ended_first) {
      EXPECT_EQ(rx.took.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
      ctx.Cancel();
    }
    bool ended = transfer.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the transfer waits on a receiver after its context ended";
    rx.Release();  // lets a transfer that still waits end, so the case fails instead of hanging
    EXPECT_EQ(transfer.get(), bytes.size());  // the transfer goes on
  }
}

TEST(Progress, RateFormats) {
  struct Case {
    uint64_t rate;
    std::string want;
  } cases[] = {{0, "0B/s"}, {1023, "1023B/s"}, {1024, "1.0KiB/s"}, {1536, "1.5KiB/s"},
               {1 << 20, "1.0MiB/s"}, {uint64_t{3} << 30, "3.0GiB/s"}};
  for (const Case& c : cases) EXPECT_EQ(FormatRate(c.rate), c.want);
}

TEST(Progress, TeeFeedsBothInOrder) {
  Collector a, b;
  auto tee = Tee(a.sinker(), b.sinker());
  auto ch = tee->Sink();
  json::StringReader data("xy", 1);
  {
    Reader r(base::Context::Background(), std::make_shared<SinkFunc>([ch] { return ch; }), &data, 2);
    char buf[4];
    base::Error err;
    while (!err) r.Read(buf, sizeof buf, &err);
    r.Done(base::Error());
  }
  ch->Close();
  a.Wait();
  b.Wait();
  EXPECT_EQ(a.got.size(), b.got.size());
  EXPECT_GE(a.got.size(), 2u);
}

TEST(Progress, RateFallsBackToZero) {
  base::FakeClock clock;
  base::Context ctx = base::Context::WithClock(base::Context::Background(), clock);
  Collector c;
  std::string bytes(2048, 'x');
  json::StringReader data(bytes, 1024);
  Reader r(ctx, c.sinker(), &data, 2048);
  char buf[1024];
  base::Error err;
  r.Read(buf, sizeof buf, &err);
  r.Read(buf, sizeof buf, &err);
  // The fake clock lets the rate task's one-second timer pass at once, so
  // the held reports age out and the rate falls to 0.
  for (int i = 0; i < 200 && r.Rate() != 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(r.Rate(), 0u);
  r.Done(base::Error());
  c.Wait();
}

}  // namespace
}  // namespace tarn25::progress

#include "tarn25/progress/progress.h"

#include <gtest/gtest.h>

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

TEST(Progress, EndedContextDropsReports) {
  auto ch = NewChannel();  // nobody receives
  base::Context ctx = base::Context::WithCancel(base::Context::Background());
  ctx.Cancel();
  json::StringReader data("abc");
  Reader r(ctx, std::make_shared<SinkFunc>([ch] { return ch; }), &data, 3);
  char buf[8];
  base::Error err;
  EXPECT_EQ(r.Read(buf, sizeof buf, &err), 3u);  // the transfer goes on
  r.Done(base::Error());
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

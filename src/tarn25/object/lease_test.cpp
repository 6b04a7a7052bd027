#include "tarn25/object/lease.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "tarn25/methods/methods.h"
#include "tarn25/session/testing/manual_clock.h"
#include "tarn25/types/types/HttpNfcLeaseProgress.h"
#include "tarn25/types/types/HttpNfcLeaseProgressResponse.h"

namespace tarn25::nfc {
namespace {

// Answers progress reports; records each percentage.
class ProgressServer : public soap::RoundTripper {
 public:
  // Returns the error of a report (empty: accepted); may block.
  std::function<base::Error(const base::Context&)> answer = [](const base::Context&) { return base::Error(); };

  base::Error RoundTrip(const base::Context& ctx, const soap::HasFault& req, soap::HasFault& res) override {
    const auto* body = dynamic_cast<const methods::HttpNfcLeaseProgressBody*>(&req);
    if (body == nullptr) return base::Error("unexpected request");
    {
      std::lock_guard lock(mu_);
      percents_.push_back(static_cast<const types::HttpNfcLeaseProgress*>(body->Request())->Percent);
    }
    if (base::Error err = answer(ctx)) return err;
    res.Response();
    return {};
  }
  std::vector<int32_t> Percents() {
    std::lock_guard lock(mu_);
    return percents_;
  }
  // Waits (real time, a few seconds at most) for the n-th report.
  bool AwaitReports(size_t n) {
    for (int i = 0; i < 5000; ++i) {
      if (Percents().size() >= n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  std::mutex mu_;
  std::vector<int32_t> percents_;
};

base::Context Bg() { return base::Context::Background(); }

std::shared_ptr<client::Client> OfflineClient(std::shared_ptr<soap::RoundTripper> rt = nullptr) {
  auto c = std::make_shared<client::Client>();
  auto sc = soap::Client::New("https://moltrix.example.test:8443/sdk", false);
  EXPECT_TRUE(sc.ok());
  c->SoapClient = *sc;
  c->RoundTripper = rt ? rt : std::static_pointer_cast<soap::RoundTripper>(*sc);
  return c;
}

types::HttpNfcLeaseDeviceUrl Device(std::string key, std::string import_key, std::string url, std::string target,
                                    int64_t size, std::string thumbprint = "") {
  types::HttpNfcLeaseDeviceUrl d;
  d.Key = std::move(key);
  d.ImportKey = std::move(import_key);
  d.Url = std::move(url);
  d.TargetId = std::move(target);
  d.FileSize = size;
  d.SslThumbprint = std::move(thumbprint);
  return d;
}

types::OvfFileItem Item(std::string id, std::string path, int64_t size, bool create = false) {
  types::OvfFileItem i;
  i.DeviceId = std::move(id);
  i.Path = std::move(path);
  i.Size = size;
  i.Create = create;
  return i;
}

TEST(LeaseInfoTest, ItemsFromDeviceURLs) {
  auto c = OfflineClient();
  types::HttpNfcLeaseInfo info;
  info.TotalDiskCapacityInKB = 4;
  info.DeviceUrl.push_back(Device("/vm-1/disk0", "", "https://*/nfc/52ab/disk-0.vdisk", "vm-disk1.vdisk", 0));
  info.DeviceUrl.push_back(Device("/vm-1/nvram", "", "https://host-01.example.test/nfc/52ab/vm.nvram", "", 8684,
                                  "AA:BB:CC"));

  struct Case {
    const char* name;
    std::vector<types::OvfFileItem> items;
    std::vector<std::string> want;  // "device path size url thumbprint" per item
  } cases[] = {
      {"export",
       {},
       {"/vm-1/disk0 vm-disk1.vdisk 4096 https://moltrix.example.test:8443/nfc/52ab/disk-0.vdisk ",
        "/vm-1/nvram vm.nvram 8684 https://host-01.example.test/nfc/52ab/vm.nvram "}},
      {"import matched by import key", {}, {}},
      {"import with no match", {Item("/other/disk-0", "x.vdisk", 10)}, {}},
  };
  // The import URLs name their devices by import key.
  types::HttpNfcLeaseInfo import_info = info;
  import_info.DeviceUrl[0].ImportKey = "/vm-2/disk-0";
  import_info.DeviceUrl[1].ImportKey = "/vm-2/disk-1";
  cases[1].items = {Item("/vm-2/disk-1", "b.vdisk", 20, true), Item("/vm-2/disk-0", "a.vdisk", 10)};
  cases[1].want = {"/vm-2/disk-0 a.vdisk 10 https://moltrix.example.test:8443/nfc/52ab/disk-0.vdisk ",
                   "/vm-2/disk-1 b.vdisk 20 https://host-01.example.test/nfc/52ab/vm.nvram AA:BB:CC"};

  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = NewLeaseInfo(*c, tc.items.empty() ? info : import_info, tc.items);
    ASSERT_TRUE(got.ok()) << got.error().Message();
    std::vector<std::string> items;
    for (FileItem& f : got->Items) {
      items.push_back(f.Item.DeviceId + " " + f.Item.Path + " " + std::to_string(f.Item.Size) + " " +
                      f.URL.String() + " " + f.Thumbprint);
      EXPECT_TRUE(f.Sink());
    }
    EXPECT_EQ(items, tc.want);
    EXPECT_EQ(got->Info.DeviceUrl.size(), 2u);
  }
  // The thumbprint now pins the host that serves the file.
  EXPECT_EQ(c->SoapClient->Thumbprint("host-01.example.test"), "AA:BB:CC");
}

// An export item without a target identifier is named by the last element
// of its URL's path, whatever the query or fragment holds.
TEST(LeaseInfoTest, ItemPathWithoutTargetIsTheLastPathElement) {
  auto c = OfflineClient();
  struct Case {
    std::string url, target, want;
  } cases[] = {
      {"https://*/nfc/52ab/disk-3.vdisk?x=a/b", "", "disk-3.vdisk"},
      {"https://*/nfc/52ab/dir/", "", "dir"},
      {"https://*/nfc/52ab/dir//", "", "dir"},
      {"https://*/nfc/52ab/vm.nvram#part/2", "", "vm.nvram"},
      {"https://*/nfc/52ab/disk%203.vdisk", "", "disk 3.vdisk"},
      {"https://*/nfc/52ab/a%2Fb.vdisk", "", "b.vdisk"},
      {"https://*/disk-0.vdisk", "", "disk-0.vdisk"},
      {"https://*/", "", ""},
      {"https://*", "", ""},
      {"https://*/nfc/52ab/disk-3.vdisk?x=a/b", "vm-disk1.vdisk", "vm-disk1.vdisk"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.url);
    types::HttpNfcLeaseInfo info;
    info.DeviceUrl.push_back(Device("/vm-1/disk0", "", tc.url, tc.target, 1));
    auto got = NewLeaseInfo(*c, info, {});
    ASSERT_TRUE(got.ok()) << got.error().Message();
    ASSERT_EQ(got->Items.size(), 1u);
    EXPECT_EQ(got->Items[0].Item.Path, tc.want);
  }
}

TEST(LeaseInfoTest, DiskCapacityInBytesMustFit64Bits) {
  auto c = OfflineClient();
  struct Case {
    int64_t kb;
    std::string size;  // empty: the lease information fails
  } cases[] = {
      {9007199254740991, "9223372036854774784"},
      {-9007199254740992, "-9223372036854775808"},
      {9007199254740992, ""},
      {-9007199254740993, ""},
      {INT64_MAX, ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.kb);
    types::HttpNfcLeaseInfo info;
    info.TotalDiskCapacityInKB = tc.kb;
    info.DeviceUrl.push_back(Device("/vm-1/disk0", "", "https://*/nfc/52ab/disk-0.vdisk", "disk-0.vdisk", 0));
    auto got = NewLeaseInfo(*c, info, {});
    if (tc.size.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().Message(),
                "nfc lease: a total disk capacity of " + std::to_string(tc.kb) + " KB is out of range");
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    ASSERT_EQ(got->Items.size(), 1u);
    EXPECT_EQ(std::to_string(got->Items[0].Item.Size), tc.size);
  }
}

TEST(LeaseInfoTest, BadURLEndsWithItsError) {
  auto c = OfflineClient();
  types::HttpNfcLeaseInfo info;
  info.DeviceUrl.push_back(Device("a", "", "https://host-02.example.test/a", "", 1, "11:22"));
  info.DeviceUrl.push_back(Device("b", "", "https://[bad/b", "", 1));
  auto got = NewLeaseInfo(*c, info, {});
  EXPECT_FALSE(got.ok());
  EXPECT_EQ(c->SoapClient->Thumbprint("host-02.example.test"), "11:22");  // earlier ones stay recorded
}

TEST(LeaseInfoTest, TransfersNeedTheSoapConnection) {
  auto c = std::make_shared<client::Client>();
  c->RoundTripper = std::make_shared<ProgressServer>();
  Lease lease = NewLease(c, types::ManagedObjectReference());
  FileItem item = NewFileItem(base::URL(), Item("d", "p", 1));
  json::StringReader r("x");
  EXPECT_TRUE(lease.Upload(Bg(), item, &r, {}));
  EXPECT_TRUE(lease.DownloadFile(Bg(), "/nonexistent/x", item, {}));
  EXPECT_FALSE(NewLeaseInfo(*c, types::HttpNfcLeaseInfo(), {}).ok());
}

TEST(FileItemTest, FileEntry) {
  FileItem f = NewFileItem(base::URL(), Item("d", "p.vdisk", 7));
  types::OvfFile o = f.File();
  EXPECT_EQ(o.DeviceId, "d");
  EXPECT_EQ(o.Path, "p.vdisk");
  EXPECT_EQ(o.Size, 7);
  EXPECT_EQ(o.Capacity, 0);
}

class ProgressReport : public progress::Report {
 public:
  ProgressReport(float pct, base::Error err = {}) : pct_(pct), err_(std::move(err)) {}
  std::string Detail() const override { return ""; }
  base::Error Error() const override { return err_; }
  float Percentage() const override { return pct_; }

 private:
  float pct_;
  base::Error err_;
};

// Waits (real time, a few seconds at most) until the updater has counted `n` bytes.
bool AwaitPosition(const LeaseUpdater& u, int64_t n) {
  for (int i = 0; i < 5000; ++i) {
    if (u.Position() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

struct UpdaterFixture {
  std::shared_ptr<ProgressServer> server = std::make_shared<ProgressServer>();
  session::testing::ManualClock clock;
  base::Context ctx = base::Context::WithClock(base::Context::Background(), clock);
  Lease lease = NewLease(OfflineClient(server), types::ManagedObjectReference());
  int waits = 0;

  // Lets the updater's timer fire once and waits for the report it sends.
  void Tick() {
    ASSERT_TRUE(clock.AwaitWaiter(++waits));
    size_t before = server->Percents().size();
    clock.Advance(LeaseUpdater::kInterval);
    ASSERT_TRUE(server->AwaitReports(before + 1));
  }
};

TEST(LeaseUpdaterTest, ReportsTheItemsProgress) {
  UpdaterFixture f;
  LeaseInfo info;
  info.Items = {NewFileItem(base::URL(), Item("a", "a", 100)), NewFileItem(base::URL(), Item("b", "b", 300))};
  auto u = f.lease.StartUpdater(f.ctx, info);
  EXPECT_EQ(u->Total(), 400);
  f.Tick();
  ASSERT_TRUE(info.Items[0].Sink()->Send(f.ctx, std::make_shared<ProgressReport>(50)));
  ASSERT_TRUE(AwaitPosition(*u, 50));
  f.Tick();
  info.Items[0].Sink()->Close();  // the transfer ended: the whole item counts
  ASSERT_TRUE(AwaitPosition(*u, 100));
  f.Tick();
  // A failed transfer stops counting its item, so the lease never reads 100.
  ASSERT_TRUE(info.Items[1].Sink()->Send(f.ctx, std::make_shared<ProgressReport>(40)));
  ASSERT_TRUE(info.Items[1].Sink()->Send(f.ctx, std::make_shared<ProgressReport>(90, base::Error("broken pipe"))));
  info.Items[1].Sink()->Close();
  f.Tick();
  f.Tick();
  u->Done();
  u->Done();  // a second stop does nothing
  EXPECT_EQ(f.server->Percents(), (std::vector<int32_t>{0, 12, 25, 55, 55}));
}

TEST(LeaseUpdaterTest, SizesAndPercentagesBeyondTheRange) {
  // Two items of the largest size: the total, the position and the product
  // of the percentage stay at the largest count.
  {
    UpdaterFixture f;
    LeaseInfo info;
    info.Items = {NewFileItem(base::URL(), Item("a", "a", INT64_MAX)),
                  NewFileItem(base::URL(), Item("b", "b", INT64_MAX))};
    auto u = f.lease.StartUpdater(f.ctx, info);
    EXPECT_EQ(u->Total(), INT64_MAX);
    info.Items[0].Sink()->Close();
    ASSERT_TRUE(AwaitPosition(*u, INT64_MAX));
    f.Tick();
    info.Items[1].Sink()->Close();
    // The second item adds nothing past the largest count.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(u->Position(), INT64_MAX);
    f.Tick();
    u->Done();
    EXPECT_EQ(f.server->Percents(), (std::vector<int32_t>{100, 100}));
  }
  // A one-byte item whose transfer reports far more than it announced: the
  // percentage stays at the largest 32-bit one instead of turning negative.
  {
    UpdaterFixture f;
    LeaseInfo info;
    info.Items = {NewFileItem(base::URL(), Item("a", "a", 1))};
    auto u = f.lease.StartUpdater(f.ctx, info);
    ASSERT_TRUE(info.Items[0].Sink()->Send(f.ctx, std::make_shared<ProgressReport>(1e12f)));
    ASSERT_TRUE(AwaitPosition(*u, static_cast<int64_t>(1e12f / 100.0f)));
    f.Tick();
    ASSERT_TRUE(info.Items[0].Sink()->Send(f.ctx, std::make_shared<ProgressReport>(1e30f)));
    ASSERT_TRUE(AwaitPosition(*u, INT64_MAX));
    f.Tick();
    u->Done();
    EXPECT_EQ(f.server->Percents(), (std::vector<int32_t>{INT32_MAX, INT32_MAX}));
  }
}

TEST(LeaseUpdaterTest, NoItemsReportZeroUntilDone) {
  UpdaterFixture f;
  auto u = f.lease.StartUpdater(f.ctx, LeaseInfo());
  f.Tick();
  f.Tick();
  u->Done();
  EXPECT_EQ(f.server->Percents(), (std::vector<int32_t>{0, 0}));
}

TEST(LeaseUpdaterTest, RejectedReportIsLoggedOnceAndEndsReporting) {
  UpdaterFixture f;
  f.server->answer = [](const base::Context&) { return base::Error("InvalidState: lease done"); };
  ::testing::internal::CaptureStderr();
  auto u = f.lease.StartUpdater(f.ctx, LeaseInfo());
  f.Tick();
  f.clock.Advance(10 * LeaseUpdater::kInterval);
  u->Done();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.server->Percents().size(), 1u);
  ASSERT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find(" NFC lease progress: InvalidState: lease done\n"), std::string::npos) << err;
  // Stamped by the updater's clock, at the report or while the test moved it on.
  bool stamped = false;
  for (int ticks = 1; ticks <= 11; ++ticks) {
    base::Time at = base::Time::Unix(1700000000).Add(ticks * LeaseUpdater::kInterval);
    stamped = stamped || err.starts_with(base::FormatLocal(at, "%Y/%m/%d %H:%M:%S "));
  }
  EXPECT_TRUE(stamped) << err;
}

TEST(LeaseUpdaterTest, HungReportEndsAtItsDeadline) {
  UpdaterFixture f;
  // The server never answers: only the report's own deadline ends it.
  f.server->answer = [](const base::Context& ctx) {
    while (!ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return ctx.Err();
  };
  ::testing::internal::CaptureStderr();
  auto u = f.lease.StartUpdater(f.ctx, LeaseInfo());
  ASSERT_TRUE(f.clock.AwaitWaiter(1));
  f.clock.Advance(LeaseUpdater::kInterval);
  ASSERT_TRUE(f.server->AwaitReports(1));
  std::thread stop([&] { u->Done(); });
  f.clock.Advance(LeaseUpdater::kReportTimeout);
  stop.join();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("NFC lease progress: context deadline exceeded"), std::string::npos) << err;
}

}  // namespace
}  // namespace tarn25::nfc

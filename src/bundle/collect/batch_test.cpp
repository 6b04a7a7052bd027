#include "bundle/collect/batch.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>

#include "bundle/collect/testing/fake_node.h"
#include "bundle/collect/testing/tar_reader.h"
#include "bundle/log/runlog.h"
#include "base/file.h"

namespace bundle {
namespace {

// A collector that records when its node starts and ends, and writes one
// entry of its own through the archive lock.
class RecordingCollector : public Collector {
 public:
  RecordingCollector(std::string id, TarStream* tar, std::vector<std::string>* events,
                     std::mutex* mu)
      : id_(std::move(id)), tar_(tar), events_(events), mu_(mu) {}
  ExecResult CleanScript(const Context&) override { return {}; }
  ExecResult CleanSupportBundleFile(const Context&) override { return {}; }
  base::Error Close() override {
    Note("end " + id_);
    return base::Error();
  }
  void CollectLogs(const Context&) override {}
  base::Error DownloadSupportBundle(const Context&, const std::string&) override {
    std::string data(5000, id_.back());
    BASE_RETURN_IF_ERROR(tar_->WriteHeader({.name = id_ + ".tar.gz", .size = 5000}));
    for (size_t i = 0; i < data.size(); i += 100) {  // many small writes, to invite a mix-up
      BASE_RETURN_IF_ERROR(tar_->Write(std::string_view(data).substr(i, 100)));
      std::this_thread::yield();
    }
    return base::Error();
  }
  std::string GetSupportBundlePath(const Context&) override { return "p"; }
  ExecResult RemoveFile(const Context&, const std::vector<std::string>&) override { return {}; }
  base::Error UploadFileToNode(const Context& ctx) override {
    EXPECT_EQ(ctx.vm_id, id_);
    Note("start " + id_);
    return base::Error();
  }

 private:
  void Note(std::string e) {
    std::lock_guard<std::mutex> l(*mu_);
    events_->push_back(std::move(e));
  }
  std::string id_;
  TarStream* tar_;
  std::vector<std::string>* events_;
  std::mutex* mu_;
};

ClusterInfo Nodes(int n) {
  ClusterInfo info;
  for (int i = 0; i < n; ++i) {
    std::string id = "vm-" + std::to_string(i);
    info.VmIdList.push_back(id);
    info.VmHostNameMap[id] = "node-" + std::to_string(i);
    info.VmIPMap[id] = "10.0.0." + std::to_string(i);
  }
  info.ControlPlaneList = {"vm-0"};
  return info;
}

TEST(BatchTest, BatchesRunInTurnAndEntriesStayWhole) {
  testing::MemorySink sink;
  TarStream tar(&sink);
  std::vector<std::string> events;
  std::mutex mu;
  LogCollectorFactory factory = [&](TarStream* t, const AuthConfig&, int, const std::string& id,
                                    const std::string&, const std::string&, bool,
                                    const BundlerCfg&) -> base::Result<std::unique_ptr<Collector>> {
    return std::unique_ptr<Collector>(new RecordingCollector(id, t, &events, &mu));
  };
  BundlerCfg cfg;
  cfg.BatchSize = 5;
  auto r = SupportBundleCollectionFromEachNodes(Context{}, &tar, Nodes(7), AuthConfig{}, cfg, factory);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->collected.size(), 7u);
  EXPECT_TRUE(r->failed.empty());
  // Every node of the first batch has ended before the second batch starts.
  size_t last_end_first = 0, first_start_second = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    int n = events[i].back() - '0';
    if (n < 5 && base::HasPrefix(events[i], "end")) last_end_first = std::max(last_end_first, i);
    if (n >= 5 && base::HasPrefix(events[i], "start")) first_start_second = std::min(first_start_second, i);
  }
  EXPECT_LT(last_end_first, first_start_second);
  ASSERT_FALSE(tar.Close());
  auto entries = testing::ReadTar(sink.bytes);
  ASSERT_EQ(entries.size(), 7u);
  for (const auto& e : entries) EXPECT_EQ(e.data, std::string(5000, e.name[3])) << e.name;

  cfg.BatchSize = 0;
  auto refused = SupportBundleCollectionFromEachNodes(Context{}, &tar, Nodes(7), AuthConfig{}, cfg, factory);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(), "batch size must be at least 1, got 0");
}

TEST(BatchTest, ProgressLineOnATerminalOnly) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_NONBLOCK | O_CLOEXEC), 0);
  auto screen = [&] {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
    return out;
  };
  base::FakeClock clock;
  std::vector<std::string> events;
  std::mutex mu;
  LogCollectorFactory factory = [&](TarStream* t, const AuthConfig&, int, const std::string& id,
                                    const std::string&, const std::string&, bool,
                                    const BundlerCfg&) -> base::Result<std::unique_ptr<Collector>> {
    if (id == "vm-2") return base::Error("no collector");
    return std::unique_ptr<Collector>(new RecordingCollector(id, t, &events, &mu));
  };
  BundlerCfg cfg;
  cfg.BatchSize = 1;
  struct Case {
    bool terminal, counters;
    std::vector<std::string> want;  // in this order on the screen
  } cases[] = {
      {true, true,
       {"\rCollecting from 4 nodes: 0 of 4 collected, 0 B written (0s)\x1b[K",
        "\rCollecting from 4 nodes: 1 of 4 collected, 4.9 KiB written (0s)\x1b[K",
        "\rCollecting from 4 nodes: 3 of 4 collected, 14.6 KiB written (0s)\x1b[K", "\r\x1b[K"}},
      {true, false, {"\rCollecting from 4 nodes (0s)\x1b[K", "\r\x1b[K"}},
      {false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.terminal << c.counters);
    testing::MemorySink sink;
    TarStream tar(&sink);
    SetProgressOutputForTest(
        base::ProgressOptions{.fd = p[1], .terminal = c.terminal, .clock = &clock, .tick = base::Duration(), .columns = 200});
    SetProgressDisplay(c.counters);
    auto r = SupportBundleCollectionFromEachNodes(Context{}, &tar, Nodes(4), AuthConfig{}, cfg, factory);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->collected.size(), 3u);
    std::string s = screen();
    size_t at = 0;
    for (const std::string& w : c.want) {
      at = s.find(w, at);
      ASSERT_NE(at, std::string::npos) << w << " in " << s;
    }
    if (c.want.empty()) {
      EXPECT_EQ(s, "");
    }
    if (!c.counters) {
      EXPECT_EQ(s.find("collected"), std::string::npos) << s;
    }
  }
  SetProgressOutputForTest(std::nullopt);
  SetProgressDisplay(false);
  ::close(p[0]);
  ::close(p[1]);
  EXPECT_EQ(ByteCount(1023), "1023 B");
  EXPECT_EQ(ByteCount(int64_t{3} << 30), "3.0 GiB");
}

TEST(BatchTest, SSHFactoryChecksAddressHostAndCredentials) {
  testing::MemorySink sink;
  TarStream tar(&sink);
  std::vector<std::string> dialled;
  std::mutex mu;
  SSHCommunicatorFactory ssh = [&](NodeOS, const SSHTarget& t)
      -> base::Result<std::unique_ptr<NodeCommunicator>> {
    std::lock_guard<std::mutex> l(mu);
    dialled.push_back(t.host + " " + t.username + " " + t.password);
    if (t.host == "10.0.0.3") return base::Error("failed to establish SSH connection: host key mismatch");
    return std::unique_ptr<NodeCommunicator>(new testing::FakeNode(std::make_shared<testing::FakeNodeState>()));
  };
  ClusterInfo info = Nodes(5);
  info.VmIPMap["vm-1"] = "";
  info.VmHostNameMap["vm-2"] = "../evil";
  BundlerCfg cfg;
  cfg.Channel = "ssh";
  AuthConfig auth = NewSSHAuthConfig("halvex-system-user", "KEY", "pw");
  auto r = SupportBundleCollectionFromEachNodes(Context{}, &tar, info, auth, cfg, NewLogCollector(ssh));
  ASSERT_TRUE(r.ok());
  std::sort(dialled.begin(), dialled.end());
  EXPECT_EQ(dialled, (std::vector<std::string>{"10.0.0.0 halvex-system-user pw",
                                               "10.0.0.3 halvex-system-user pw",
                                               "10.0.0.4 halvex-system-user pw"}))
      << "no dial without an address or with a bad host name";
  EXPECT_EQ(r->failed["vm-1"], "VM IP is required for SSH protocol, but not found for VM vm-1");
  EXPECT_EQ(r->failed["vm-2"], "invalid host name \"../evil\" for VM vm-2");
  EXPECT_EQ(r->failed["vm-3"],
            "failed to create Linux SSH communicator: failed to establish SSH connection: host key mismatch");
  // vm-0 and vm-4 have no archive on their fake node: the download fails and is named.
  EXPECT_NE(r->failed["vm-0"].find("SCP download failed"), std::string::npos);

  cfg.Channel = "guestops";
  auto g = SupportBundleCollectionFromEachNodes(Context{}, &tar, Nodes(1), auth, cfg, NewLogCollector(ssh));
  ASSERT_TRUE(g.ok());
  EXPECT_EQ(g->failed["vm-0"], "GuestOps authentication is required for GuestOps protocol");
}

TEST(BatchTest, GuestOpsFactoryGetsTheNodeAndItsGuestLogin) {
  auto dir = base::MkdirTemp("", "batch-");
  ASSERT_TRUE(dir.ok());
  runlog::ResetForTest();
  ASSERT_FALSE(runlog::SetFilePath(*dir + "/run.log"));
  testing::MemorySink sink;
  TarStream tar(&sink);
  std::vector<std::string> made;
  std::mutex mu;
  GuestOpsCommunicatorFactory guest = [&](NodeOS os, const GuestTarget& t)
      -> base::Result<std::unique_ptr<NodeCommunicator>> {
    std::lock_guard<std::mutex> l(mu);
    made.push_back(base::Sprintf("%d %s %s %s %s", static_cast<int>(os), t.vm_id, t.vm_host_name, t.username,
                                 t.password));
    if (t.vm_id == "vm-1") return base::Error("no login");
    return std::unique_ptr<NodeCommunicator>(new testing::FakeNode(std::make_shared<testing::FakeNodeState>()));
  };
  ClusterInfo info = Nodes(3);
  info.VmIPMap.clear();  // guest operations need no address
  info.VmType["vm-1"] = kWindowsVM;
  info.VmType["vm-2"] = kWindowsVM;
  BundlerCfg cfg;
  cfg.Channel = "guestops";
  cfg.WindowsUserName = "Administrator";
  cfg.WindowsPassword = "win-pw";
  AuthConfig auth = NewGuestOpsAuthConfig(VMAuth{"halvex-system-user", "pw"});
  auto r = SupportBundleCollectionFromEachNodes(Context{}, &tar, info, auth, cfg, NewLogCollector(nullptr, guest));
  ASSERT_TRUE(r.ok());
  std::sort(made.begin(), made.end());
  // The Linux node logs in as the node user, each Windows node as the administrator of the settings.
  EXPECT_EQ(made, (std::vector<std::string>{"0 vm-0 node-0 halvex-system-user pw", "1 vm-1 node-1 Administrator win-pw",
                                            "1 vm-2 node-2 Administrator win-pw"}));
  EXPECT_EQ(r->failed["vm-1"], "failed to create GuestOps client: no login");

  // Without the run's guest credentials only the Windows node gets a client.
  made.clear();
  info = Nodes(2);
  info.VmType["vm-1"] = kWindowsVM;
  auto none = SupportBundleCollectionFromEachNodes(Context{}, &tar, info, AuthConfig{}, cfg, NewLogCollector(nullptr, guest));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(made, std::vector<std::string>{"1 vm-1 node-1 Administrator win-pw"});
  EXPECT_EQ(none->failed["vm-0"], "GuestOps authentication is required for GuestOps protocol");

  auto log = base::ReadFile(*dir + "/run.log");
  ASSERT_TRUE(log.ok());
  runlog::ResetForTest();
  (void)base::RemoveAll(*dir);
  size_t windows_lines = 0;
  for (std::string_view l : base::Split(*log, "\n")) {
    if (l.find("Using Windows credentials for Windows VM") == std::string_view::npos) continue;
    windows_lines++;
    EXPECT_TRUE(base::HasSuffix(l, "Using Windows credentials for Windows VM vm-1\"") ||
                base::HasSuffix(l, "Using Windows credentials for Windows VM vm-2\"")) << l;
  }
  EXPECT_EQ(windows_lines, 3u);
  EXPECT_NE(log->find("Creating GuestOps collector - VMID: vm-1, VMHostName: node-1"), std::string::npos);
}

}  // namespace
}  // namespace bundle

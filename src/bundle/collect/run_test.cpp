#include "bundle/collect/run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "base/file.h"
#include "base/format.h"
#include "base/process.h"
#include "bundle/collect/testing/fake_node.h"
#include "bundle/collect/testing/tar_reader.h"
#include "bundle/log/runlog.h"

namespace bundle {
namespace {

class FakeSupervisor : public KubectlClientInterface {
 public:
  base::Result<ClusterInfo> GetClusterInfo(const std::string&, const std::string&) override {
    return info;
  }
  base::Error IsConfigValid(const std::string& c, const std::string& ns) override {
    if (c != "wc-1") return base::Errorf("cluster %s not found in namespace %s", c, ns);
    return base::Error();
  }
  ClusterInfo info;
};

// The node work with the node collection replaced; the run never gets to
// the cluster-wide step in the tests that use it.
class FakeNodeWork : public NodeWork {
 public:
  using Collect = std::function<base::Result<CollectionReport>(const Context&, TarStream*)>;
  explicit FakeNodeWork(Collect c) : collect_(std::move(c)) {}
  base::Result<CollectionReport> CollectNodes(const Context& ctx, TarStream* tar, const ClusterInfo&,
                                              const AuthConfig&, const BundlerCfg&, const NodeChannels&) override {
    return collect_(ctx, tar);
  }
  base::Error CollectClusterInfo(const Context&, TarStream*, const ClusterInfoRequest&, const NodeChannels&) override {
    return base::Error("not expected");
  }

 private:
  Collect collect_;
};

class RunTest : public ::testing::Test {
 public:
  void SetUp() override {
    auto d = base::MkdirTemp("", "run");
    ASSERT_TRUE(d.ok());
    dir_ = *d;
    info_ = ClusterInfo{};
    cfg_ = BundlerCfg{};
    nodes_.clear();
    info_.ClusterSshPassword = "canary-node-pw";
    info_.ClusterSshPrivateKey = "-----BEGIN KEY-----\nS0VZ\n-----END KEY-----\n";
    for (int i = 0; i < 3; ++i) {
      std::string id = "vm-" + std::to_string(i);
      info_.VmIdList.push_back(id);
      info_.VmHostNameMap[id] = "node-" + std::to_string(i);
      info_.VmIPMap[id] = "10.0.0." + std::to_string(i);
      nodes_[info_.VmIPMap[id]] = std::make_shared<testing::FakeNodeState>();
      nodes_[info_.VmIPMap[id]]->on_exec = Scripts();
    }
    info_.ControlPlaneList = {"vm-0"};
    cfg_.ClusterName = "wc-1";
    cfg_.ClusterNamespace = "team-a";
    cfg_.OutputDir = dir_;
    cfg_.Channel = "ssh";
    cfg_.BundleFileName = "bundle.tar.gz";
  }
  void TearDown() override { (void)base::RemoveAll(dir_); }

  // What the real scripts leave behind, by name.
  std::function<int(testing::FakeNodeState&, const std::string&, const std::vector<std::string>&)>
  Scripts() {
    return [](testing::FakeNodeState& s, const std::string& cmd, const std::vector<std::string>& a) {
      if (cmd != "/usr/bin/bash") return 0;
      const std::string home = "/home/halvex-system-user/";
      if (base::Contains(a[0], "jov-os-cmds")) s.files["/tmp/free.out"] = "Mem:";
      if (base::Contains(a[0], "jov-get-cluster-logs")) s.files[home + "support-bundle.tar.gz"] = "logs";
      if (base::Contains(a[0], "jov-cp-k8s")) s.files[home + "kubectl-objects.tar.gz"] = "objects";
      if (base::Contains(a[0], "jov-cp-tools")) s.files[home + "tool-logs.tar.gz"] = "etcd";
      return 0;
    };
  }
  BundleDeps Deps() {
    SSHCommunicatorFactory ssh = [this](NodeOS, const SSHTarget& t)
        -> base::Result<std::unique_ptr<NodeCommunicator>> {
      auto it = nodes_.find(t.host);
      if (it == nodes_.end() || !it->second) return base::Error("failed to establish SSH connection: refused");
      return std::unique_ptr<NodeCommunicator>(new testing::FakeNode(it->second));
    };
    BundleDeps d = NewBundleDepsWith(ssh);
    d.supervisor = std::make_shared<Supervisors>(this);
    return d;
  }
  // Hands out a supervisor client over the fixture's inventory.
  class Supervisors : public Supervisor {
   public:
    explicit Supervisors(RunTest* t) : t_(t) {}
    base::Result<std::unique_ptr<KubectlClientInterface>> Connect(const SupervisorLogin&) override {
      auto s = std::make_unique<FakeSupervisor>();
      s->info = t_->info_;
      return std::unique_ptr<KubectlClientInterface>(std::move(s));
    }

   private:
    RunTest* t_;
  };
  std::vector<std::string> Entries() { return testing::ArchiveEntries(dir_ + "/bundle.tar.gz"); }

  std::string dir_;
  ClusterInfo info_;
  BundlerCfg cfg_;
  std::map<std::string, std::shared_ptr<testing::FakeNodeState>> nodes_;
};

TEST_F(RunTest, CollectsEveryNodeAndTheClusterWideArchives) {
  ASSERT_FALSE(CreateSupportBundle(Deps(), cfg_));
  EXPECT_EQ(Entries(), (std::vector<std::string>{"kubectl-output.tar.gz", "node-0.tar.gz",
                                                 "node-1.tar.gz", "node-2.tar.gz",
                                                 "tools-output.tar.gz"}));
  EXPECT_EQ(base::Stat(dir_ + "/bundle.tar.gz")->mode, 0600u);
  EXPECT_EQ(*base::ReadDir(dir_), std::vector<std::string>{"bundle.tar.gz"});
  // Nothing of the run stays on the nodes but the memory mark.
  for (const auto& [ip, node] : nodes_) {
    for (const auto& [path, _] : node->files) EXPECT_EQ(path, "/tmp/free.out") << ip;
    EXPECT_TRUE(node->dirs.empty()) << ip;
  }
}

TEST_F(RunTest, ArchiveIsNamedByTheRunsClock) {
  cfg_.BundleFileName.clear();
  base::FakeClock clock(base::Time::Unix(1700000000));
  BundleDeps d = Deps();
  d.clock = &clock;
  ASSERT_FALSE(CreateSupportBundle(d, cfg_));
  EXPECT_EQ(*base::ReadDir(dir_), std::vector<std::string>{"wc-1-team-a-1700000000-support-bundle.tar.gz"});
}

TEST_F(RunTest, FailuresEndTheRunWithTheirReason) {
  struct Case {
    std::string name;
    std::function<void(RunTest&)> setup;
    std::string want;
    bool archive_kept;
  } cases[] = {
      {"no key", [](RunTest& t) { t.info_.ClusterSshPrivateKey.clear(); },
       "authentication validation failed: cluster private key is required for SSH protocol", false},
      {"unknown cluster", [](RunTest& t) { t.cfg_.ClusterName = "nope"; },
       "error using Supervisor cluster kubeconfig: cluster nope not found in namespace team-a", false},
      {"guestops", [](RunTest& t) { t.cfg_.Channel = "guestops"; },
       "the guestops channel is not available in this build", false},
      // Nothing collected: no archive is kept, empty or not.
      {"no node collected",
       [](RunTest& t) {
         for (auto& [ip, n] : t.nodes_) n = nullptr;
       },
       "no support bundle was written: no node archive was collected (3 nodes failed); the cluster-wide "
       "information could not be collected from any control plane node (1 node failed); each failure is in the "
       "lines above",
       false},
      {"no node to collect from", [](RunTest& t) { t.info_ = ClusterInfo{.ClusterSshPrivateKey = "k"}; },
       "no support bundle was written: no node archive was collected (no node to collect from)", false},
      {"control plane step failed", [](RunTest& t) { t.info_.VmIPMap["vm-0"] = ""; },
       "is incomplete: the cluster-wide information could not be collected from any control plane node (1 "
       "node failed); each failure is in the lines above",
       true},
      {"batch size", [](RunTest& t) { t.cfg_.BatchSize = 0; }, "batch size must be at least 1, got 0",
       false},
  };
  TearDown();
  for (auto& c : cases) {
    SetUp();
    c.setup(*this);
    base::Error e = CreateSupportBundle(Deps(), cfg_);
    ASSERT_TRUE(e) << c.name;
    EXPECT_NE(e.Message().find(c.want), std::string::npos) << c.name << ": " << e.Message();
    // Never a truncated archive: either none, or a whole one.
    auto files = *base::ReadDir(dir_);
    if (c.archive_kept) {
      EXPECT_EQ(files, std::vector<std::string>{"bundle.tar.gz"}) << c.name;
      auto t = base::Run({.program = "tar", .args = {"-tzf", dir_ + "/bundle.tar.gz"}});
      EXPECT_EQ(t->exit_code, 0) << c.name;
    } else {
      EXPECT_TRUE(files.empty()) << c.name;
    }
    TearDown();
  }
  SetUp();  // for the fixture's own TearDown
}

// A run in which every node fails: each node is one line of the run log
// with its reason, the console has only the summary, and the error is one
// short line that says where the reasons are. No archive stays.
TEST_F(RunTest, EveryNodeFailingIsOneRunLogLineEach) {
  for (auto& [ip, n] : nodes_) n = nullptr;
  const std::string log = dir_ + "/run.log";
  int console[2];
  ASSERT_EQ(pipe2(console, O_NONBLOCK), 0);
  runlog::SetConsoleForTest(console[1], false);
  ASSERT_FALSE(runlog::SetFilePath(log));
  base::Error e = CreateSupportBundle(Deps(), cfg_);
  runlog::SetConsoleForTest(-1, false);
  runlog::ResetForTest();
  std::string shown;
  char buf[4096];
  for (ssize_t n; (n = read(console[0], buf, sizeof buf)) > 0;) shown.append(buf, n);
  close(console[0]);
  close(console[1]);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "no support bundle was written: no node archive was collected (3 nodes failed); the "
                         "cluster-wide information could not be collected from any control plane node (1 node "
                         "failed); each failure is in the run log " + log);
  auto text = base::ReadFile(log);
  ASSERT_TRUE(text.ok());
  for (int i = 0; i < 3; ++i) {
    const std::string line = base::Sprintf(
        "level=error msg=\"Node vm-%d (node-%d) was not collected: failed to create Linux SSH communicator: failed "
        "to establish SSH connection: refused\"\n", i, i);
    EXPECT_EQ(base::Split(*text, line).size(), 2u) << line << *text;
    EXPECT_EQ(shown.find(base::Sprintf("Node vm-%d (node-%d) was not collected", i, i)), std::string::npos) << shown;
  }
  EXPECT_EQ(*base::ReadDir(dir_), std::vector<std::string>{"run.log"});
}

TEST_F(RunTest, NextControlPlaneServesWhenTheFirstCannot) {
  info_.ControlPlaneList = {"vm-0", "vm-1"};
  info_.VmIPMap["vm-0"] = "10.9.9.9";  // no node answers there
  nodes_["10.9.9.9"] = nullptr;
  base::Error e = CreateSupportBundle(Deps(), cfg_);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"kubectl-output.tar.gz", "node-1.tar.gz",
                                                 "node-2.tar.gz", "tools-output.tar.gz"}));
}

// A control plane whose scripts ran but whose results cannot be fetched has
// done the step: the run asks no other, and succeeds with the node archives.
TEST_F(RunTest, ControlPlaneWhoseResultsCannotBeFetchedEndsTheStep) {
  info_.ControlPlaneList = {"vm-0", "vm-1"};
  nodes_["10.0.0.0"]->on_exec = [inner = Scripts()](testing::FakeNodeState& s, const std::string& cmd,
                                                    const std::vector<std::string>& a) {
    int rc = inner(s, cmd, a);
    if (base::Contains(a.empty() ? "" : a[0], "jov-cp")) {
      s.files.erase("/home/halvex-system-user/kubectl-objects.tar.gz");
      s.files.erase("/home/halvex-system-user/tool-logs.tar.gz");
    }
    return rc;
  };
  base::Error e = CreateSupportBundle(Deps(), cfg_);
  ASSERT_FALSE(e) << e.Message();
  EXPECT_EQ(Entries(), (std::vector<std::string>{"node-0.tar.gz", "node-1.tar.gz", "node-2.tar.gz"}));
  // The second control plane ran no control-plane script.
  for (const std::string& call : nodes_["10.0.0.1"]->calls) {
    EXPECT_FALSE(base::HasPrefix(call, "exec /usr/bin/bash") && base::Contains(call, "jov-cp-")) << call;
  }
}

TEST_F(RunTest, ArchiveThatCannotBeClosedIsAFailureAndLeavesNothing) {
  // The output folder goes away while the nodes are collected.
  nodes_["10.0.0.2"]->on_exec = [this, inner = Scripts()](testing::FakeNodeState& s,
                                                          const std::string& cmd,
                                                          const std::vector<std::string>& a) {
    (void)base::RemoveAll(dir_);
    return inner(s, cmd, a);
  };
  base::Error e = CreateSupportBundle(Deps(), cfg_);
  ASSERT_TRUE(e);
  EXPECT_NE(e.Message().find("the support bundle archive could not be written"), std::string::npos)
      << e.Message();
  EXPECT_FALSE(base::Exists(dir_));
}

// A signal while a node archive is being appended: the archives finished
// before it stay, under a name that says the bundle is incomplete; the one
// being written is left out, and no temporary file remains.
TEST_F(RunTest, TerminationSignalKeepsTheFinishedNodeArchives) {
  EXPECT_EXIT(
      {
        BundleDeps d = Deps();
        d.nodes = std::make_shared<FakeNodeWork>([](const Context& ctx, TarStream* tar) -> base::Result<CollectionReport> {
          for (const char* name : {"node-0.tar.gz", "node-1.tar.gz"}) {
            if (tar->WriteHeader({.name = name, .size = 4}) || tar->Write("logs") || tar->Checkpoint()) {
              std::_Exit(3);
            }
          }
          (void)tar->WriteHeader({.name = "node-2.tar.gz", .size = 100});
          (void)tar->Write("half");
          kill(getpid(), SIGTERM);
          // The signal cancels the node work; the run goes no further.
          (void)base::Wait(ctx.cancel, base::Hour);
          return CollectionReport{};
        });
        (void)CreateSupportBundle(d, cfg_);
      },
      ::testing::ExitedWithCode(1),
      "What was collected before the interrupt is kept in " + dir_ + "/bundle.incomplete.tar.gz");
  EXPECT_EQ(*base::ReadDir(dir_), std::vector<std::string>{"bundle.incomplete.tar.gz"});
  EXPECT_EQ(testing::ArchiveEntries(dir_ + "/bundle.incomplete.tar.gz"),
            (std::vector<std::string>{"node-0.tar.gz", "node-1.tar.gz"}));
}

TEST(IncompleteArchiveNameTest, KeepsTheStartOfTheName) {
  const std::pair<std::string, std::string> cases[] = {
      {"wc-1-team-a-1700000000-support-bundle.tar.gz", "wc-1-team-a-1700000000-support-bundle.incomplete.tar.gz"},
      {"bundle.tgz", "bundle.tgz.incomplete"},
      {".tar.gz", ".tar.gz.incomplete"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(IncompleteArchiveName(name), want) << name;
}

// A signal while the nodes run their scripts: every node the run reached
// loses what the run put there (scripts, their folder, the scripts' files)
// before the process ends, and a node that cannot be cleaned is named.
TEST_F(RunTest, TerminationSignalRemovesTheRunsFilesFromTheNodes) {
  const std::string report = dir_ + "/report";
  auto run = [&] {
    auto signalled = std::make_shared<std::atomic<bool>>(false);
    for (auto& [ip, node] : nodes_) {
      const std::string host = "node-" + ip.substr(ip.size() - 1);
      node->on_exec = [signalled, host, inner = Scripts()](testing::FakeNodeState& s, const std::string& cmd,
                                                           const std::vector<std::string>& a) {
        int rc = inner(s, cmd, a);
        if (cmd == "/usr/bin/bash" && base::Contains(a[0], "jov-os-cmds")) {
          s.files["/home/halvex-system-user/" + host + "/df-h.out"] = "Filesystem";
          if (!signalled->exchange(true)) kill(getpid(), SIGINT);
          usleep(300 * 1000);  // the signal is taken meanwhile
        }
        return rc;
      };
    }
    nodes_["10.0.0.2"]->rm_error = "connection reset";
    BundleDeps d = Deps();
    d.Exit = [this, report](int status) {
      // What stays on the nodes when the process ends.
      std::string left;
      for (const auto& [ip, node] : nodes_) {
        std::lock_guard<std::mutex> l(node->mu);
        for (const auto& [path, _] : node->files) {
          if (path != "/tmp/free.out" && ip != "10.0.0.2") left += ip + " " + path + "\n";
        }
        for (const std::string& dir : node->dirs) {
          if (ip != "10.0.0.2") left += ip + " " + dir + "/\n";
        }
      }
      (void)base::WriteFile(report, left, 0600);
      std::_Exit(status);
    };
    (void)CreateSupportBundle(d, cfg_);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(1),
              "Removing the files of this run from the nodes.*Could not remove the files of this run from node vm-2 "
              "\\(node-2\\): connection reset.*Nothing was collected before the interrupt; no archive is kept");
  auto left = base::ReadFile(report);
  ASSERT_TRUE(left.ok()) << "the process ended before the nodes were cleaned";
  EXPECT_EQ(*left, "");
  // No node archive was finished: no archive is kept, and no temporary file is left.
  EXPECT_EQ(*base::ReadDir(dir_), (std::vector<std::string>{"report"}));
}

// The guest-operations road with the management server replaced: what the
// run asks of it and in which order.
class GuestOpsRunTest : public RunTest {
 public:
  void SetUp() override {
    RunTest::SetUp();
    cfg_.Channel = "guestops";
    cfg_.User = "admin@dom.test";
    cfg_.Password = "canary-operator-pw";
    cfg_.DomainName = "dom.test";
    cfg_.VqIP = "vq.test";
    calls_.clear();
    create_ = nullptr;
    remove_ = nullptr;
  }
  // The management server, recording what the run asks of it; its login
  // hands out guest communicators over the fixture's nodes.
  class FakeServer : public ManagementServer {
   public:
    explicit FakeServer(GuestOpsRunTest* t) : t_(t) {}
    base::Result<int32_t> CreateUser(const Context& ctx, const UserAccountOptions& opts, const TempUser& u) override {
      t_->opts_ = opts;
      t_->password_ = u.password;
      t_->Record("create " + u.name + " " + u.role);
      if (t_->create_) return t_->create_(ctx);
      if (t_->create_error_) return base::Error(t_->create_error_);
      return 107;
    }
    base::Error RemoveUser(const Context&, const UserAccountOptions& opts, const std::string& user,
                           int32_t id) override {
      t_->remove_opts_ = opts;
      if (t_->remove_) return t_->remove_(user, id);
      t_->Record(base::Sprintf("remove %s %d archive:%v", user, id, base::Exists(t_->dir_ + "/bundle.tar.gz")));
      return base::Error();
    }
    base::Result<GuestOpsCommunicatorFactory> Login(const Context&, const ServerLogin& l) override {
      const std::string& pw = l.password;
      t_->Record("login " + l.address + " " + l.user +
                 (pw == t_->password_ ? " temp-pw" : pw == t_->cfg_.Password ? " operator-pw" : " ?"));
      if (t_->login_error_) return base::Error(t_->login_error_);
      return GuestOpsCommunicatorFactory([t = t_](NodeOS, const GuestTarget& g)
                                             -> base::Result<std::unique_ptr<NodeCommunicator>> {
        t->Record("node " + g.vm_id + " " + g.username + " " + g.password);
        auto it = t->nodes_.find(t->info_.VmIPMap[g.vm_id]);
        if (it == t->nodes_.end() || !it->second) return base::Error("the guest does not answer");
        return std::unique_ptr<NodeCommunicator>(new testing::FakeNode(it->second));
      });
    }

   private:
    GuestOpsRunTest* t_;
  };
  BundleDeps GuestDeps() {
    BundleDeps d = Deps();
    d.management = std::make_shared<FakeServer>(this);
    return d;
  }
  void Record(std::string s) {
    std::lock_guard<std::mutex> l(mu_);
    calls_.push_back(std::move(s));
  }
  std::vector<std::string> Calls(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& c : calls_) {
      if (base::HasPrefix(c, prefix)) out.push_back(c);
    }
    return out;
  }

  std::mutex mu_;
  std::vector<std::string> calls_;
  std::string password_;
  UserAccountOptions opts_, remove_opts_;  // what the user's set-up and removal were given
  const char* create_error_ = nullptr;
  const char* login_error_ = nullptr;
  // Replace the fake server's answers when set.
  std::function<base::Result<int32_t>(const Context&)> create_;
  std::function<base::Error(const std::string& user, int32_t id)> remove_;
};

TEST_F(GuestOpsRunTest, TemporaryUserIsMadeUsedAndRemoved) {
  base::Error e = CreateSupportBundle(GuestDeps(), cfg_);
  ASSERT_FALSE(e) << e.Message();
  const std::string suffix = "-wc-1-team-a";
  EXPECT_EQ(Calls("create"), std::vector<std::string>{"create jov-support-bundler-user" + suffix +
                                                      " jov-support-bundler-guestops-role" + suffix});
  EXPECT_EQ(Calls("login"), std::vector<std::string>{"login vq.test jov-support-bundler-user" + suffix +
                                                     "@dom.test temp-pw"});
  // A fresh random password, not the operator's; the nodes log in as the node user.
  EXPECT_EQ(password_.size(), 20u);
  EXPECT_NE(password_, cfg_.Password);
  EXPECT_EQ(Calls("node vm-0"), std::vector<std::string>(2, "node vm-0 halvex-system-user canary-node-pw"));
  // Removed once, after the archive was closed.
  EXPECT_EQ(Calls("remove"), std::vector<std::string>{"remove jov-support-bundler-user" + suffix + " 107 archive:true"});
  EXPECT_EQ(Entries(), (std::vector<std::string>{"kubectl-output.tar.gz", "node-0.tar.gz", "node-1.tar.gz",
                                                 "node-2.tar.gz", "tools-output.tar.gz"}));
}

// The user's set-up and removal are given the operator's login and the
// domain, and nothing else of the settings.
TEST_F(GuestOpsRunTest, TheUsersSetUpAndRemovalGetTheOperatorsLogin) {
  cfg_.InsecureFlag = true;
  cfg_.CAFilePath = "/etc/ssl/vq-ca.pem";
  cfg_.WindowsPassword = "canary-windows-pw";
  ASSERT_FALSE(CreateSupportBundle(GuestDeps(), cfg_));
  for (const UserAccountOptions& o : {opts_, remove_opts_}) {
    EXPECT_EQ(o.admin.address, "vq.test");
    EXPECT_EQ(o.admin.user, "admin@dom.test");
    EXPECT_EQ(o.admin.password, "canary-operator-pw");
    EXPECT_TRUE(o.admin.insecure);
    EXPECT_EQ(o.admin.ca_files, "/etc/ssl/vq-ca.pem");
    EXPECT_EQ(o.domain, "dom.test");
  }
}

TEST_F(GuestOpsRunTest, FailuresAfterTheUserExistsRemoveIt) {
  login_error_ = "InvalidLogin";
  base::Error e = CreateSupportBundle(GuestDeps(), cfg_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "newVmClient Failed to obtain client data. err :InvalidLogin");
  EXPECT_EQ(Calls("remove").size(), 1u);
  EXPECT_TRUE(Calls("node").empty());

  TearDown();
  SetUp();
  create_error_ = "error creating user account 'x' with role 'y': denied";
  e = CreateSupportBundle(GuestDeps(), cfg_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "could not get create support bundler user account wc-1: error creating user account "
                         "'x' with role 'y': denied");
  EXPECT_TRUE(Calls("remove").empty());
  EXPECT_TRUE(Calls("login").empty());
}

TEST_F(GuestOpsRunTest, SkipCreateUserLogsInAsTheOperator) {
  cfg_.SkipCreateUser = true;
  ASSERT_FALSE(CreateSupportBundle(GuestDeps(), cfg_));
  EXPECT_TRUE(Calls("create").empty());
  EXPECT_TRUE(Calls("remove").empty());
  EXPECT_EQ(Calls("login"), std::vector<std::string>{"login vq.test admin@dom.test operator-pw"});
}

TEST_F(GuestOpsRunTest, EachTerminationSignalRemovesTheUserAndEndsWithStatusOne) {
  for (int sig : {SIGINT, SIGTERM, SIGTSTP, SIGHUP, SIGQUIT}) {
    const std::string marker = dir_ + "/removed-" + std::to_string(sig);
    EXPECT_EXIT(
        {
          remove_ = [marker](const std::string& user, int32_t id) {
            return base::WriteFile(marker, base::Sprintf("%s %d", user, id), 0600);
          };
          BundleDeps d = GuestDeps();
          d.nodes = std::make_shared<FakeNodeWork>([sig](const Context& ctx, TarStream*) -> base::Result<CollectionReport> {
            kill(getpid(), sig);
            (void)base::Wait(ctx.cancel, base::Hour);
            return CollectionReport{};
          });
          (void)CreateSupportBundle(d, cfg_);
        },
        ::testing::ExitedWithCode(1), "")
        << sig;
    auto got = base::ReadFile(marker);
    ASSERT_TRUE(got.ok()) << "signal " << sig << " did not remove the user";
    EXPECT_EQ(*got, "jov-support-bundler-user-wc-1-team-a 107");
  }
}

// A signal in the middle of the user's creation: the creation is cancelled
// and the run waits for it. When it completes the user is removed; when it
// fails it made nothing to take back. Either way the run says only that it
// stops the set-up, and that nothing was collected.
TEST_F(GuestOpsRunTest, SignalWhileTheUserIsMadeCancelsAndStillRemovesIt) {
  for (bool made : {true, false}) {
    // Each case starts from a fresh fixture; the fixture's own TearDown ends the last.
    TearDown();
    SetUp();
    const std::string marker = dir_ + "/removed", log = dir_ + "/run.log";
    EXPECT_EXIT(
        {
          create_ = [made](const Context& ctx) -> base::Result<int32_t> {
            kill(getpid(), SIGINT);
            for (int i = 0; i < 200 && !ctx.cancel.Done(); ++i) usleep(10000);
            if (!made) return base::Error("the creation was interrupted");
            return ctx.cancel.Done() ? 108 : -1;
          };
          remove_ = [marker](const std::string&, int32_t id) { return base::WriteFile(marker, std::to_string(id), 0600); };
          if (runlog::SetFilePath(log)) std::_Exit(3);
          (void)CreateSupportBundle(GuestDeps(), cfg_);
        },
        ::testing::ExitedWithCode(1), "");
    if (made) {
      EXPECT_EQ(*base::ReadFile(marker), "108");
    } else {
      EXPECT_FALSE(base::Exists(marker));
    }
    auto text = base::ReadFile(log);
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("Interrupted: stopping the temporary user's set-up before exiting..."), std::string::npos)
        << *text;
    EXPECT_NE(text->find("Nothing was collected before the interrupt; no archive is kept"), std::string::npos)
        << *text;
    EXPECT_EQ(text->find("taking back"), std::string::npos) << *text;
  }
}

// A signal while the user is removed at the end of a whole run: the
// archive stays as it was closed, and the console says where it is and
// whether it is whole, as the run's own last lines would have.
TEST_F(GuestOpsRunTest, SignalAfterTheArchiveIsClosedKeepsAndNamesIt) {
  struct Case {
    const char* name;
    std::function<void(GuestOpsRunTest&)> setup;
    bool whole;
  } cases[] = {
      {"whole", [](GuestOpsRunTest&) {}, true},
      // The control plane does not answer: its node is missing, and so is the cluster-wide information.
      {"incomplete", [](GuestOpsRunTest& t) { t.nodes_["10.0.0.0"] = nullptr; }, false},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh fixture; the fixture's own TearDown ends the last.
    TearDown();
    SetUp();
    c.setup(*this);
    const std::string bundle = dir_ + "/bundle.tar.gz";
    const std::string said =
        c.whole ? "The collection had finished before the interrupt; the support bundle is kept in " + bundle
                : "The collection had ended before the interrupt: support bundle " + bundle +
                      " is incomplete: the cluster-wide information could not be collected";
    const std::string log = dir_ + "/run.log";
    EXPECT_EXIT(
        {
          remove_ = [](const std::string&, int32_t) {
            kill(getpid(), SIGINT);
            usleep(300 * 1000);  // the signal is taken meanwhile
            return base::Error();
          };
          if (runlog::SetFilePath(log)) std::_Exit(3);
          (void)CreateSupportBundle(GuestDeps(), cfg_);
          std::_Exit(4);  // the signal ends the process first
        },
        ::testing::ExitedWithCode(1), "terminated by an interrupt signal.*" + said)
        << c.name;
    EXPECT_EQ(*base::ReadDir(dir_), (std::vector<std::string>{"bundle.tar.gz", "run.log"})) << c.name;
    EXPECT_FALSE(Entries().empty()) << c.name;
    auto text = base::ReadFile(log);
    ASSERT_TRUE(text.ok());
    EXPECT_EQ(text->find("Nothing was collected"), std::string::npos) << c.name << *text;
    EXPECT_EQ(text->find("What was collected before the interrupt"), std::string::npos) << c.name << *text;
  }
}

TEST(TemporaryPasswordTest, RandomWithEveryClassAndNoTriples) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto pw = NewTemporaryPassword();
    ASSERT_TRUE(pw.ok());
    ASSERT_EQ(pw->size(), 20u);
    bool upper = false, lower = false, digit = false, sign = false;
    for (size_t k = 0; k < pw->size(); ++k) {
      char c = (*pw)[k];
      upper |= c >= 'A' && c <= 'Z';
      lower |= c >= 'a' && c <= 'z';
      digit |= c >= '0' && c <= '9';
      sign |= std::string_view("!#%+-.=?@_").find(c) != std::string_view::npos;
      if (k >= 2) {
        EXPECT_FALSE(c == (*pw)[k - 1] && c == (*pw)[k - 2]) << *pw;
      }
    }
    EXPECT_TRUE(upper && lower && digit && sign) << *pw;
    seen.insert(*pw);
  }
  EXPECT_EQ(seen.size(), 200u);
}

volatile sig_atomic_t continued = 0;

TEST_F(RunTest, StopSignalWithoutATemporaryUserStopsTheProcess) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A group of its own under this process is never orphaned, so the kernel
    // honours a stop signal even when the test runs detached from a terminal.
    setpgid(0, 0);
    signal(SIGCONT, [](int) { continued = 1; });
    BundleDeps d = Deps();
    d.nodes = std::make_shared<FakeNodeWork>([](const Context&, TarStream*) -> base::Result<CollectionReport> {
      kill(getpid(), SIGTSTP);
      // The watcher stops the process; the parent then continues it.
      for (int i = 0; i < 1000 && !continued; i++) usleep(10000);
      return base::Error(continued ? "continued" : "never stopped");
    });
    base::Error e = CreateSupportBundle(d, cfg_);
    _exit(e && e.Message() == "continued" ? 3 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(status)) << status;
  kill(pid, SIGCONT);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
}  // namespace bundle

namespace bundle {
namespace {

TEST(VerboseTest, MakesAPrivateTraceFolderOrReportsWhyNot) {
  auto d = base::MkdirTemp("", "verbose");
  ASSERT_TRUE(d.ok());
  Environment env{.CollectorHome = *d + "/home"};
  EXPECT_FALSE(InitializeDebugIfNeeded(false, env));
  EXPECT_TRUE(base::ReadDir(*d)->empty());
  ASSERT_FALSE(InitializeDebugIfNeeded(true, env));
  auto made = base::ReadDir(*d + "/home");
  ASSERT_TRUE(made.ok());
  ASSERT_EQ(made->size(), 1u);
  EXPECT_EQ((*made)[0].substr(10, 1), "T");  // 2024-05-01T10-20-30.5
  EXPECT_EQ(base::Stat(*d + "/home/" + (*made)[0])->mode, 0700u);
  ASSERT_FALSE(base::WriteFile(*d + "/file", "x", 0600));
  env.CollectorHome = *d + "/file";
  EXPECT_TRUE(InitializeDebugIfNeeded(true, env));
  // Without a home folder the traces have no place: never one relative to
  // where the command runs.
  ASSERT_FALSE(base::RemoveAll(*d + "/file"));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(d->c_str()), 0);
  for (const Environment& none : {Environment{}, Environment{.Home = "", .CollectorHome = ""}}) {
    base::Error e = InitializeDebugIfNeeded(true, none);
    EXPECT_EQ(e.Message(), "no collector home folder: $HOME is not defined (SUPPORT_BUNDLER_HOME names one)");
  }
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_EQ(*base::ReadDir(*d), std::vector<std::string>{"home"});
  runlog::ResetForTest();
  (void)base::RemoveAll(*d);
}

}  // namespace
}  // namespace bundle

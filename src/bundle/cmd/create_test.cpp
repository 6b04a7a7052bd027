/*
 * These tests drive `RunCreate` and `FillBundlerCfg` end to end over a temporary directory, with
 * the environment, the configuration file, the clock and the supervisor all supplied by the test.
 * Flag values, a map of variables and YAML text go into a settings store; the outcome is read back
 * from the settings record, the returned error's text, the files left in the directory or the exit
 * of a child process. Most runs are meant to fail: a stub supervisor answers with a fixed error,
 * and seeing that text proves that the checks and prompts before it were passed. The flag set, its
 * variables and the directory are shared through the fixture, so a store has to be built after the
 * flags it should see are set.
 */
#include "bundle/cmd/create.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "bundle/log/runlog.h"

namespace bundle {
namespace {

// Each test gets a fresh fixture, but tests that loop over cases have to replace `flags_`
// themselves, since values set in one round would otherwise carry into the next.
class CreateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddCreateFlags(flags_, &vars_, {});
    auto d = base::MkdirTemp("", "create");
    ASSERT_TRUE(d.ok());
    dir_ = *d;
    ASSERT_FALSE(base::WriteFile(dir_ + "/kubeconfig", "apiVersion: v1\n", 0600));
    runlog::ResetForTest();
  }
  void TearDown() override {
    (void)runlog::SetFilePath("");
    (void)base::RemoveAll(dir_);
  }
  // Sets a flag as the command line would, marking it as changed by hand because no parser runs
  // here. An ASSERT that fails in this helper returns from the helper only, so the calling test
  // still goes on.
  void Flag(const std::string& name, const std::string& value) {
    cli::Flag* f = flags_.Lookup(name);
    ASSERT_NE(f, nullptr) << name;
    ASSERT_FALSE(f->Set(value));
    f->changed = true;
  }
  // Builds the store from the flags as they stand plus the given variables and file text. The
  // lookup sees only the map, keyed by the full variable name such as SUPPORT_BUNDLER_BATCH-SIZE,
  // so the real process environment cannot change a result. It captures the map by value because
  // the store outlives this call. The checks inside are EXPECT, as ASSERT cannot be used in a
  // function that returns a value.
  SettingsStore Store(std::map<std::string, std::string> env = {}, std::string config = "") {
    SettingsStore s("SUPPORT_BUNDLER", [env](const std::string& k) -> std::optional<std::string> {
      auto it = env.find(k);
      if (it == env.end()) return std::nullopt;
      return it->second;
    });
    // The store is handed pointers to the flags held by `flags_`, so it must not be used after
    // `flags_` has been replaced.
    for (cli::Flag* f : flags_.Sorted()) s.BindFlag(f->name, f);
    if (!config.empty()) {
      EXPECT_FALSE(base::WriteFile(dir_ + "/cfg.yaml", config, 0600));
      EXPECT_FALSE(s.ReadConfigFile(dir_ + "/cfg.yaml"));
    }
    return s;
  }
  // Deps whose supervisor hands out a `Client`.
  template <class Client>
  static BundleDeps Over() {
    struct Clients : Supervisor {
      base::Result<std::unique_ptr<KubectlClientInterface>> Connect(const SupervisorLogin&) override {
        return std::unique_ptr<KubectlClientInterface>(new Client);
      }
    };
    // Starts from the ordinary bindings and swaps only the supervisor. Each login gets a new
    // `Client`, whatever credentials it carries, so no test depends on a valid login.
    BundleDeps d = NewBundleDepsWith(nullptr);
    d.supervisor = std::make_shared<Clients>();
    return d;
  }
  // A supervisor that refuses the cluster: the run stops at its first step.
  struct Refuse : KubectlClientInterface {
    base::Result<ClusterInfo> GetClusterInfo(const std::string&, const std::string&) override {
      return base::Error("unreachable");
    }
    // This is the text the tests wait for. The two methods fail with different words, so a run
    // that asked for the cluster info first would show "unreachable" and the comparisons would
    // catch the change of order.
    base::Error IsConfigValid(const std::string&, const std::string&) override { return base::Error("stop here"); }
  };
  // A supervisor that knows the cluster with no node of its own.
  struct NoNode : KubectlClientInterface {
    base::Result<ClusterInfo> GetClusterInfo(const std::string&, const std::string&) override {
      ClusterInfo info;
      info.ClusterSshPrivateKey = "KEY";
      return info;
    }
    base::Error IsConfigValid(const std::string&, const std::string&) override { return base::Error(); }
  };
  // The unused parameter lets this serve directly as a `DepsFactory`; its default lets the lambdas
  // below call it with no argument.
  static BundleDeps Stopping(const Environment& = {}) { return Over<Refuse>(); }
  // Sets the four required values, with an output folder and a kubeconfig that exist, because a
  // path that cannot be examined ends the process rather than returning an error. The channel
  // stays at its default, so tests that want no guestops settings set it to ssh. A later `Flag`
  // call on the same name replaces the value.
  void Required() {
    Flag("cluster", "wc-1");
    Flag("namespace", "team-a");
    Flag("output", dir_);
    Flag("kubeconfig", dir_ + "/kubeconfig");
  }

  CreateFlags vars_;
  cli::FlagSet flags_;
  std::string dir_;
  // The descriptors are invalid on purpose: prompts and output lines go nowhere, and a prompt
  // reached by mistake fails to read instead of waiting for someone to type.
  CreateIO io_{.in_fd = -1, .prompt_fd = -1, .out_fd = -1};
};

TEST_F(CreateTest, FlagOverEnvironmentOverFileOverDefault) {
  std::string config =
      "cluster: from-file\nnamespace: ns-file\nbatch-size: 7\npassword: 'no'\nin-cluster: true\n"
      "skipcollectwindowsevent: yes\nlog-ns: a,b\n";
  {
    // With no flag set and no variable, the file decides: batch-size is 7 although the flag's
    // default is 5. The channel and the event hours are not in the file and fall back to their
    // defaults.
    auto cfg = FillBundlerCfg(Store({}, config));
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->ClusterName, "from-file");
    EXPECT_EQ(cfg->BatchSize, 7);
    EXPECT_EQ(cfg->Password, "no");  // a text stays a text
    EXPECT_TRUE(cfg->InCluster);
    EXPECT_TRUE(cfg->SkipCollectWindowsEvent);  // the field's name in any case
    EXPECT_EQ(cfg->AdditionalNsList, "a,b");
    EXPECT_EQ(cfg->Channel, "guestops");  // the flag's default
    EXPECT_EQ(cfg->WindowsEventHoursAgo, "12");
  }
  {
    // The key matches in capitals too, but the message names the field in its own spelling, not as
    // the file wrote it.
    auto cfg = FillBundlerCfg(Store({}, "SKIPCOLLECTWINDOWSEVENT: maybe\n"));
    ASSERT_FALSE(cfg.ok());
    EXPECT_EQ(cfg.error().Message(), "invalid value \"maybe\" for SkipCollectWindowsEvent: want true or false");
  }
  std::map<std::string, std::string> env = {{"SUPPORT_BUNDLER_CLUSTER", "from-env"},
                                            {"SUPPORT_BUNDLER_BATCH-SIZE", "3"},
                                            {"SUPPORT_BUNDLER_PASSWORD", "ignored"},
                                            {"SUPPORT_BUNDLER_NODE-STATS", "true"}};
  {
    // The same file is now under four variables: batch-size goes from 7 to 3 and the cluster
    // changes, while the namespace, which has no variable, keeps the file's value.
    auto cfg = FillBundlerCfg(Store(env, config));
    ASSERT_TRUE(cfg.ok());
    EXPECT_EQ(cfg->ClusterName, "from-env");
    EXPECT_EQ(cfg->ClusterNamespace, "ns-file");
    EXPECT_EQ(cfg->BatchSize, 3);
    EXPECT_EQ(cfg->Password, "no");  // keys without a flag come from the file only
    EXPECT_TRUE(cfg->CollectNodeStats);
  }
  // All three sources now name a cluster, so this shows the flag beating both the variable and the
  // file.
  Flag("cluster", "from-flag");
  auto cfg = FillBundlerCfg(Store(env, config));
  ASSERT_TRUE(cfg.ok());
  EXPECT_EQ(cfg->ClusterName, "from-flag");

  // An empty variable is unset: the file's value, else the flag's default, holds.
  std::map<std::string, std::string> empty = {{"SUPPORT_BUNDLER_BATCH-SIZE", ""},
                                              {"SUPPORT_BUNDLER_CHANNEL", ""}};
  EXPECT_EQ(FillBundlerCfg(Store(empty))->BatchSize, 5);
  EXPECT_EQ(FillBundlerCfg(Store(empty))->Channel, "guestops");
  EXPECT_EQ(FillBundlerCfg(Store(empty, config))->BatchSize, 7);

  auto bad = FillBundlerCfg(Store({{"SUPPORT_BUNDLER_BATCH-SIZE", "many"}}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Message(),
            "invalid value \"many\" for batch-size (from SUPPORT_BUNDLER_BATCH-SIZE): want a whole number");
  SettingsStore s = Store();
  base::Error unreadable = s.ReadConfigFile(dir_ + "/missing.yaml");
  // `rfind` from position 0 equal to 0 means "starts with"; the reason after the path is left
  // open.
  EXPECT_EQ(unreadable.Message().rfind("read config file error " + dir_ + "/missing.yaml: ", 0), 0u);
}

TEST_F(CreateTest, ChecksFailWithOneLine) {
  const std::string bad_ns = "invalid namespace \"../../../outside\" in log-ns: ";
  const std::string ns_rule =
      "use at most 63 lower-case letters, digits and '-', starting and ending with a letter or digit";
  const std::string cluster_rule =
      "use at most 253 lower-case letters, digits, '-' and '.', starting and ending with a letter or digit, "
      "without '..'";
  const std::string bad_type = "invalid resource type ";
  const std::string bad_file = "invalid bundle-file-name ";
  // `env` comes last and has a default, so rows that need no variable can leave it out. `want` is
  // only the start of the expected message.
  struct Case {
    std::vector<std::pair<std::string, std::string>> flags;
    std::string config;
    std::string want;
    std::map<std::string, std::string> env = {};
  } cases[] = {
      {{}, "", "cluster name is required (provide via --cluster flag, SUPPORT_BUNDLER_CLUSTER env var, or config file)"},
      {{{"cluster", "c"}}, "", "namespace is required (provide via --namespace flag, SUPPORT_BUNDLER_NAMESPACE env var, or config file)"},
      {{{"cluster", "c"}, {"namespace", "n"}}, "", "output directory is required (provide via --output flag, SUPPORT_BUNDLER_OUTPUT env var, or config file)"},
      // A cluster name is a Kubernetes object name, from every source, shown escaped.
      {{{"cluster", "../c"}, {"namespace", "n"}, {"output", "/o"}}, "", "invalid cluster name \"../c\": " + cluster_rule},
      {{{"cluster", "x\x1b[31mRED"}, {"namespace", "n"}, {"output", "/o"}}, "", "invalid cluster name \"x\\x1b[31mRED\": " + cluster_rule},
      {{{"cluster", "wc\a"}, {"namespace", "n"}, {"output", "/o"}}, "", "invalid cluster name \"wc\\a\": " + cluster_rule},
      {{{"cluster", "wc\r"}, {"namespace", "n"}, {"output", "/o"}}, "", "invalid cluster name \"wc\\r\": " + cluster_rule},
      {{{"cluster", "wc\u202e1"}, {"namespace", "n"}, {"output", "/o"}}, "", "invalid cluster name \"wc\\u202e1\": " + cluster_rule},
      {{{"cluster", "wc\u0085"}, {"namespace", "n"}, {"output", "/o"}}, "", "invalid cluster name \"wc\\u0085\": " + cluster_rule},
      {{{"cluster", "wc\xff"}, {"namespace", "n"}, {"output", "/o"}}, "", "invalid cluster name \"wc\\xff\": " + cluster_rule},
      {{{"cluster", "WC"}, {"namespace", "n"}, {"output", "/o"}}, "", "invalid cluster name \"WC\": " + cluster_rule},
      {{{"cluster", "wc 1"}, {"namespace", "n"}, {"output", "/o"}}, "", "invalid cluster name \"wc 1\": " + cluster_rule},
      {{{"cluster", "wc..1"}, {"namespace", "n"}, {"output", "/o"}}, "", "invalid cluster name \"wc..1\": " + cluster_rule},
      {{{"cluster", ".."}, {"namespace", "n"}, {"output", "/o"}}, "", "invalid cluster name \"..\": " + cluster_rule},
      {{{"cluster", std::string(254, 'c')}, {"namespace", "n"}, {"output", "/o"}}, "", "invalid cluster name \"ccc"},
      {{}, "", "invalid cluster name \"-wc\": " + cluster_rule,
       {{"SUPPORT_BUNDLER_CLUSTER", "-wc"}, {"SUPPORT_BUNDLER_NAMESPACE", "n"}, {"SUPPORT_BUNDLER_OUTPUT", "/o"}}},
      {{}, "cluster: \"wc\\e\"\nnamespace: n\noutput: /o\n", "invalid cluster name \"wc\\x1b\": " + cluster_rule},
      // A namespace is a namespace name, from every source, before anything is asked or written.
      {{{"cluster", "c"}, {"namespace", "n/x"}, {"output", "/o"}}, "", "invalid namespace \"n/x\": " + ns_rule},
      {{{"cluster", "c"}, {"namespace", ".."}, {"output", "/o"}}, "", "invalid namespace \"..\": " + ns_rule},
      {{{"cluster", "c"}, {"namespace", "Team-A"}, {"output", "/o"}}, "", "invalid namespace \"Team-A\": " + ns_rule},
      {{{"cluster", "c"}, {"output", "/o"}}, "namespace: team-a-\n", "invalid namespace \"team-a-\": " + ns_rule},
      {{{"cluster", "c"}, {"output", "/o"}}, "", "invalid namespace \"" + std::string(64, 'n') + "\": " + ns_rule,
       {{"SUPPORT_BUNDLER_NAMESPACE", std::string(64, 'n')}}},
      {{{"cluster", "c"}, {"namespace", "n"}, {"output", "/o"}, {"batch-size", "0"}}, "", "batch size must be at least 1, got 0"},
      {{{"cluster", "c"}, {"namespace", "n"}, {"output", "/o"}, {"kubeconfig", ""}}, "", "kubeconfig is required (provide via --kubeconfig flag, SUPPORT_BUNDLER_KUBECONFIG env var, config file, or use --in-cluster)"},
      {{{"channel", "SSH"}}, "", "invalid channel value: SSH. Must be 'guestops' or 'ssh'"},
      {{{"channel", "ssh"}, {"user", "u@d"}}, "", "--user (-u) parameter is not allowed when --channel is 'ssh'. This parameter is only needed for 'guestops' channel"},
      {{{"channel", "ssh"}, {"user", "u@d"}, {"insecure", "true"}}, "", "--insecure (-i) parameter is not allowed when --channel is 'ssh'. This parameter is only needed for 'guestops' channel"},
      {{{"channel", "ssh"}, {"vq", "vq.example"}}, "", "--vq (-v) parameter is not allowed when --channel is 'ssh'. This parameter is only needed for 'guestops' channel"},
      // Refused whatever their source, the configuration file included.
      {{{"channel", "ssh"}}, "vq: vq.example\nuser: u@d\ninsecure: true\n", "--insecure (-i) parameter is not allowed when --channel is 'ssh'. This parameter is only needed for 'guestops' channel"},
      {{{"channel", "ssh"}}, "user: u@d\n", "--user (-u) parameter is not allowed when --channel is 'ssh'. This parameter is only needed for 'guestops' channel"},
      {{{"channel", "ssh"}}, "", "--vq (-v) parameter is not allowed when --channel is 'ssh'. This parameter is only needed for 'guestops' channel", {{"SUPPORT_BUNDLER_VQ", "vq.example"}}},
      {{{"user", "admin"}}, "password: pw\n", "failed to verify VQ admin domain name for user admin: invalid username format: missing '@' character"},
      // Log namespaces become file names on the node: each is checked, from every source.
      {{{"channel", "ssh"}, {"log-ns", "team-a,../../../outside"}}, "", bad_ns},
      {{{"channel", "ssh"}}, "log-ns: ../../../outside\n", bad_ns},
      {{{"channel", "ssh"}}, "", bad_ns, {{"SUPPORT_BUNDLER_LOG-NS", ",../../../outside,"}}},
      {{{"channel", "ssh"}, {"log-ns", "a b"}}, "", "invalid namespace \"a b\" in log-ns: "},
      // Resource types reach kubectl on the node: none may read as an option.
      {{{"channel", "ssh"}, {"resource-types", "pvc,--kubeconfig=/tmp/k"}}, "", bad_type + "\"--kubeconfig=/tmp/k\" in resource-types: "},
      {{{"channel", "ssh"}, {"resource-types", "pv,-o"}}, "", bad_type + "\"-o\" in resource-types: "},
      {{{"channel", "ssh"}, {"resource-types", "pods/x"}}, "", bad_type + "\"pods/x\" in resource-types: "},
      {{{"channel", "ssh"}}, "resource-types: \"pv\\npvc\"\n", bad_type + "\"pv\\npvc\" in resource-types: "},
      // The archive's own name from the configuration file stays in the output folder and shows as it is.
      {{{"channel", "ssh"}}, "bundle-file-name: ../b.tar.gz\n", bad_file + "\"../b.tar.gz\": "},
      {{{"channel", "ssh"}}, "bundle-file-name: ..\n", bad_file + "\"..\": "},
      {{{"channel", "ssh"}}, "bundle-file-name: \"b\\e[31m.tar.gz\"\n", bad_file + "\"b\\x1b[31m.tar.gz\": "},
      {{{"channel", "ssh"}}, "bundle-file-name: \"b\\u202egz.tar\"\n", bad_file + "\"b\\u202egz.tar\": "},
      {{{"channel", "ssh"}}, "bundle-file-name: \"b\\x85.tar.gz\"\n", bad_file + "\"b\\u0085.tar.gz\": "},
  };
  for (const auto& c : cases) {
    flags_ = cli::FlagSet();
    vars_ = CreateFlags();
    AddCreateFlags(flags_, &vars_, {});
    // The first flag of a row decides its setup. A row with no flags, or one that begins with
    // "cluster", starts bare and must supply what it needs itself; any other row gets the required
    // values first. Reordering a row's flags can therefore change what it tests.
    bool needs_required = !c.flags.empty() && c.flags[0].first != "cluster";
    if (needs_required) Required();
    // Applied after `Required`, so a row can override one of its values.
    for (const auto& [k, v] : c.flags) Flag(k, v);
    // Several rows name an output folder of /o that need not exist. They depend on the value
    // checks running before any path is examined, since a missing path would end the whole test
    // process here.
    base::Error e = RunCreate(Store(c.env, c.config), Stopping, io_);
    ASSERT_TRUE(e) << c.want;
    // Comparing only the length of `want` lets a row stop early: the name of 254 letters, one over
    // the limit of 253, is matched by its first three.
    EXPECT_EQ(e.Message().substr(0, c.want.size()), c.want);
    EXPECT_EQ(e.Message().find('\n'), std::string::npos);
  }
  // Every Kubernetes name passes, and so do resource types and file names of every documented form.
  for (const std::string& name : {std::string("wc-1.prod"), std::string("9"), std::string(200, 'w')}) {
    // The three names cover a dot with a hyphen, a single digit, and 200 letters, which is too
    // long for a namespace (63) but allowed for a cluster (253). The empty entry between two
    // commas in the resource types must pass as well.
    flags_ = cli::FlagSet();
    AddCreateFlags(flags_, &vars_, {});
    Required();
    Flag("channel", "ssh");
    Flag("cluster", name);
    Flag("resource-types", "pvc,pv,,deployments.v1.apps,PersistentVolume");
    EXPECT_EQ(RunCreate(Store({}, "bundle-file-name: \"bündel (1).tar.gz\"\n"), Stopping, io_).Message(),
              "error using Supervisor cluster kubeconfig: stop here")
        << name;
  }
  // Past the checks the run starts and its first failure comes back.
  flags_ = cli::FlagSet();
  AddCreateFlags(flags_, &vars_, {});
  Required();
  Flag("channel", "ssh");
  Flag("log-ns", "team-a,,kube-public,");  // empty entries are skipped
  EXPECT_EQ(RunCreate(Store(), Stopping, io_).Message(),
            "error using Supervisor cluster kubeconfig: stop here");
  auto logs = base::ReadDir(dir_);
  ASSERT_TRUE(logs.ok());
  bool found = false;
  for (const auto& n : *logs) {
    // The runs in the loop above used other cluster names, so this prefix can only match the log
    // of the last run.
    if (base::HasPrefix(n, "wc-1-team-a-") && base::HasSuffix(n, "-support-bundle.log")) {
      found = true;
      EXPECT_EQ(base::Stat(dir_ + "/" + n)->mode, 0600u);
      // One fatal line, its text ended by the line's own end (no escaped break in it).
      EXPECT_NE(base::ReadFile(dir_ + "/" + n)
                    ->find(" level=fatal msg=\"Unable to collect the support bundle: error using Supervisor cluster "
                           "kubeconfig: stop here\"\n"),
                std::string::npos)
          << *base::ReadFile(dir_ + "/" + n);
    }
  }
  // Without this the test would pass when no log had been written, as the checks in the loop would
  // never run.
  EXPECT_TRUE(found);
}

// A cluster or namespace that cannot be a name stops the command at once:
// no supervisor is asked, no run log is written, whatever the channel.
TEST_F(CreateTest, InvalidNameStopsBeforeAnythingIsContactedOrWritten) {
  const std::pair<std::string, std::string> names[] = {
      {"namespace", ".."},
      {"cluster", "x\x1b[31mRED"},
      {"cluster", "wc\u202e"},
      {"cluster", "wc\x9b"},
  };
  for (const auto& [flag, value] : names) {
    for (const char* channel : {"ssh", "guestops"}) {
      flags_ = cli::FlagSet();
      AddCreateFlags(flags_, &vars_, {});
      Required();
      ASSERT_FALSE(base::WriteFile(dir_ + "/kubeconfig", "", 0600));
      Flag(flag, value);
      Flag("channel", channel);
      bool reached = false;
      // The factory is called to make the bindings, so `reached` staying false shows that the run
      // stopped before it had anything to contact a supervisor with.
      auto deps = [&](const Environment&) {
        reached = true;
        return Stopping();
      };
      base::Error e = RunCreate(Store(), deps, io_);
      ASSERT_TRUE(e) << channel;
      EXPECT_EQ(e.Message().rfind("invalid " + std::string(flag == "cluster" ? "cluster name " : "namespace ") +
                                      base::Quote(value) + ": ",
                                  0),
                0u)
          << e.Message();
      EXPECT_FALSE(reached) << channel;
      // The listing must hold the kubeconfig alone; a run log, even an empty one, would show up
      // here.
      EXPECT_EQ(*base::ReadDir(dir_), std::vector<std::string>{"kubeconfig"}) << channel;
    }
  }
}

TEST_F(CreateTest, RunLogNameTakenByALinkStopsTheRun) {
  Required();
  Flag("channel", "ssh");
  // Every name the run could pick in the next seconds is a link to elsewhere.
  std::string outside = dir_ + "/outside.log";
  // This run uses the real clock, so its second cannot be known beforehand. Links are laid for 30
  // seconds ahead: from 1700000000 they would cover names up to 1700000029.
  int64_t now = static_cast<int64_t>(time(nullptr));
  for (int64_t t = now; t < now + 30; ++t) {
    std::string name = dir_ + "/wc-1-team-a-" + std::to_string(t) + "-support-bundle.log";
    // The target does not exist, so opening the log through the link would create it; the last
    // check of the test looks for exactly that.
    ASSERT_EQ(symlink(outside.c_str(), name.c_str()), 0);
  }
  bool reached = false;
  auto deps = [&](const Environment&) {
    reached = true;
    return Stopping();
  };
  base::Error e = RunCreate(Store(), deps, io_);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message().rfind("error opening log file: " + dir_ + "/wc-1-team-a-", 0), 0u) << e.Message();
  EXPECT_NE(e.Message().find("-support-bundle.log is a symbolic link, which is not followed"),
            std::string::npos)
      << e.Message();
  EXPECT_FALSE(reached);  // nothing was contacted
  EXPECT_FALSE(base::Exists(outside));
}

TEST_F(CreateTest, RunLogIsNamedByTheClock) {
  Required();
  Flag("channel", "ssh");
  base::FakeClock clock(base::Time::Unix(1700000000));
  // Works on a copy, leaving the fixture's own settings on the real clock.
  CreateIO io = io_;
  io.clock = &clock;
  EXPECT_EQ(RunCreate(Store(), Stopping, io).Message(), "error using Supervisor cluster kubeconfig: stop here");
  EXPECT_TRUE(base::Exists(dir_ + "/wc-1-team-a-1700000000-support-bundle.log"));
}

// Each reading is a second after the one before.
class TickingClock : public base::FakeClock {
 public:
  using base::FakeClock::FakeClock;
  base::Time Now() override {
    // Advancing before reading makes the first answer 1700000001 for a start of 1700000000, the
    // next 1700000002. If the log and the archive each read the clock for their names, the names
    // would differ.
    Advance(base::Second);
    return base::FakeClock::Now();
  }
};

// The run log and the archive carry one TIME, however many seconds pass
// before the archive is opened.
TEST_F(CreateTest, RunLogAndArchiveCarryOneTime) {
  Required();
  Flag("channel", "ssh");
  TickingClock clock(base::Time::Unix(1700000000));
  CreateIO io = io_;
  io.clock = &clock;
  // The node work writes one node's archive.
  struct OneNode : NodeWork {
    base::Result<CollectionReport> CollectNodes(const Context&, TarStream* tar, const ClusterInfo&,
                                                const AuthConfig&, const BundlerCfg&, const NodeChannels&) override {
      // The size in a tar header must equal the bytes that follow, here the four of "logs".
      if (base::Error e = tar->WriteHeader({.name = "node-0.tar.gz", .size = 4})) return e;
      if (base::Error e = tar->Write("logs")) return e;
      return CollectionReport{.collected = {"vm-0"}};
    }
    base::Error CollectClusterInfo(const Context&, TarStream*, const ClusterInfoRequest&,
                                   const NodeChannels&) override {
      // This failure must not fail the run: one node was collected, and the test expects
      // `RunCreate` to return no error.
      return base::Error("no control plane");
    }
  };
  auto deps = [&](const Environment&) {
    BundleDeps d = Over<NoNode>();
    d.nodes = std::make_shared<OneNode>();
    // The bindings share the ticking clock with `io`, so a time taken on either side moves both.
    d.clock = &clock;
    return d;
  };
  base::Error e = RunCreate(Store(), deps, io);
  ASSERT_FALSE(e) << e.Message();
  std::vector<std::string> names = *base::ReadDir(dir_);
  auto log = std::find_if(names.begin(), names.end(), [](const std::string& n) { return base::HasSuffix(n, ".log"); });
  ASSERT_NE(log, names.end());
  const std::string base_name = log->substr(0, log->size() - 4);
  // Dropping the four characters of ".log" gives the shared stem. Comparing the full listing also
  // rules out leftover files.
  EXPECT_EQ(names, (std::vector<std::string>{"kubeconfig", base_name + ".log", base_name + ".tar.gz"}));
}

TEST_F(CreateTest, MissingPathsEndTheProcessWithADatedLine) {
  Required();
  Flag("channel", "ssh");
  Flag("kubeconfig", dir_ + "/nope");
  // EXPECT_EXIT runs the call in a child process, so its exit leaves the test alive, and matches
  // the pattern against the child's standard error.
  EXPECT_EXIT((void)RunCreate(Store(), Stopping, io_), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} error accessing path .*/nope: .*no such file");
  // Restored so that the output folder is the only missing path in the second run.
  Flag("kubeconfig", dir_ + "/kubeconfig");
  Flag("output", dir_ + "/out-missing");
  EXPECT_EXIT((void)RunCreate(Store(), Stopping, io_), ::testing::ExitedWithCode(1),
              "error accessing path .*/out-missing");
}

TEST_F(CreateTest, PasswordPrompts) {
  Required();
  // The name needs its "@" part to pass the domain check, and no password is configured, so both
  // users lead to a prompt.
  Flag("user", "admin@wendrel.local");
  Flag("windows-admin-username", "Administrator");
  // A closed standard input: the prompt fails and the process ends.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // With the write end closed, the first read reports end of input at once.
  close(p[1]);
  CreateIO closed{.in_fd = p[0], .prompt_fd = -1, .out_fd = -1};
  EXPECT_EXIT((void)RunCreate(Store(), Stopping, closed), ::testing::ExitedWithCode(1),
              "Unable to get VQ password");
  close(p[0]);

  // Empty answers are answers: the run goes on to the supervisor.
  ASSERT_EQ(pipe(p), 0);
  // One newline answers each of the two prompts.
  ASSERT_EQ(write(p[1], "\n\n", 2), 2);
  close(p[1]);
  CreateIO empty{.in_fd = p[0], .prompt_fd = -1, .out_fd = -1};
  EXPECT_EQ(RunCreate(Store(), Stopping, empty).Message(), "error using Supervisor cluster kubeconfig: stop here");
  close(p[0]);

  // Through a terminal: both prompts, typed characters shown as '*'.
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  std::string screen;
  // `RunCreate` blocks while reading the terminal, so a second thread plays the user. It waits for
  // each prompt before typing, which keeps the answers with their questions, and ends a line with
  // a carriage return as the Enter key does.
  std::thread typist([&] {
    auto wait_for = [&](std::string_view text) {
      char buf[256];
      while (screen.find(text) == std::string::npos) {
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) return;
        screen.append(buf, n);
      }
    };
    wait_for("VQPassword: ");
    (void)!write(master, "canary-Pa55\r", 12);
    wait_for("WindowsAdminPassword: ");
    (void)!write(master, "win-secret\r", 11);
    wait_for("\n");
  });
  CreateIO tty{.in_fd = slave, .prompt_fd = slave, .out_fd = -1};
  base::Error e = RunCreate(Store(), Stopping, tty);
  // The typist appends to `screen` without a lock, so the main thread may read it only after this
  // join.
  typist.join();
  close(master);
  close(slave);
  EXPECT_EQ(e.Message(), "error using Supervisor cluster kubeconfig: stop here");
  // Eleven stars for the eleven characters of the password; the carriage return adds none.
  EXPECT_NE(screen.find("VQPassword: ***********"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("canary-Pa55"), std::string::npos);
  auto names = base::ReadDir(dir_);
  ASSERT_TRUE(names.ok());
  // The password must not reach the run log or any other file in the output folder either.
  for (const auto& n : *names) {
    auto text = base::ReadFile(dir_ + "/" + n);
    EXPECT_EQ(text->find("canary-Pa55"), std::string::npos) << n;
  }
}

}  // namespace
}  // namespace bundle

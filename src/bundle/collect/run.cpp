#include "bundle/collect/run.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/random.h"
#include "base/strings.h"
#include "base/tempfile.h"
#include "bundle/collect/clusterinfo.h"
#include "bundle/collect/interrupt.h"
#include "bundle/log/runlog.h"
#include "tarn25/debug/debug.h"

namespace bundle {
namespace {

constexpr std::string_view kNothingCollected = "Nothing was collected before the interrupt; no archive is kept";

// Blocks INT, TERM, TSTP, HUP and QUIT for the run (threads started later
// inherit the mask) and takes them on a thread of its own with sigtimedwait,
// so nothing runs in signal context; base's removal-on-signal handlers never
// see them, so the files base guards are removed from here, after the run's
// keep step ran. Without a temporary user INT, TERM and HUP keep the node
// archives finished so far (IncompleteArchiveName; no archive when none
// was) and end the process with status 1, and TSTP and QUIT keep their
// default effect. While the user is being made a signal cancels that work
// and is acted on once it has returned (it undoes what it made, and names
// it); once the user exists every one of the five removes the
// user, its role and its permission first. Node work under work() is
// cancelled first, and the signal waits (bounded) until the node tasks have
// removed what the run put on their nodes. From the signal's note on only
// the clean-up is heard (runlog::Interrupted).
//
// SIGPIPE is ignored from the guard on, for the rest of the process: a
// console whose reader has gone (`| tee` ends on Ctrl-C too) fails its
// writes, which the logger drops, and never ends the process while the
// run has things to remove; the run log keeps every line, the last ones
// after the run included.
class SignalGuard {
 public:
  SignalGuard(std::function<void(int)> exit_fn, const base::Context& parent)
      : exit_(std::move(exit_fn)),
        cleanups_(std::make_shared<NodeCleanups>()),
        work_(base::Context::WithCancel(parent)),
        work_values_(WithNodeCleanups(work_, cleanups_)) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
    sigemptyset(&set_);
    for (int sig : {SIGINT, SIGTERM, SIGTSTP, SIGHUP, SIGQUIT}) sigaddset(&set_, sig);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    watcher_ = std::thread([this] { Watch(); });
  }
  ~SignalGuard() {
    stop_ = true;
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  // The context of the node work, which a termination signal cancels.
  const base::Context& work() const { return work_values_; }

  // The run works on the nodes between these two; after a signal the run
  // goes no further than the next of them (the signal task ends the process).
  void BeginNodeWork() {
    std::unique_lock<std::mutex> l(mu_);
    if (terminating_) Park(l);
    node_work_ = true;
  }
  void EndNodeWork() {
    std::unique_lock<std::mutex> l(mu_);
    node_work_ = false;
    node_cv_.notify_all();
    if (terminating_) Park(l);
  }

  // What a signal keeps of the run's work, on the signal task once the node
  // work has stopped; null: nothing. Replacing it waits while it runs. A
  // signal before the first is set says that nothing was collected.
  void KeepOnTerminate(std::function<void()> keep) {
    std::lock_guard<std::mutex> l(keep_mu_);
    archive_made_ = archive_made_ || keep != nullptr;
    keep_ = std::move(keep);
  }

  // The user is being made under `ctx`, which a signal cancels.
  void BeginUserCreation(base::Context ctx) {
    std::lock_guard<std::mutex> l(mu_);
    creating_ctx_ = std::move(ctx);
    state_ = kCreating;
  }
  // The user exists (`cleanup` removes it) or, without `cleanup`, was not
  // made. A signal that came meanwhile is acted on now.
  void EndUserCreation(std::function<base::Error()> cleanup) {
    int deferred;
    {
      std::lock_guard<std::mutex> l(mu_);
      cleanup_ = std::move(cleanup);
      state_ = cleanup_ ? kArmed : kNone;
      deferred = deferred_;
    }
    if (deferred != 0) Terminate();
  }
  // Removes the user once, whichever thread comes first; the other waits.
  base::Error RunUserCleanup() {
    runlog::CleanupLines heard;
    std::lock_guard<std::mutex> l(cleanup_mu_);
    std::function<base::Error()> f;
    {
      std::lock_guard<std::mutex> l2(mu_);
      f = std::move(cleanup_);
      cleanup_ = nullptr;
      state_ = kNone;
    }
    return f ? f() : base::Error();
  }

 private:
  enum State { kNone, kCreating, kArmed };

  void Watch() {
    struct timespec tick = {0, 50 * 1000 * 1000};
    while (!stop_) {
      int sig = sigtimedwait(&set_, nullptr, &tick);
      if (sig <= 0) continue;
      State st;
      {
        std::lock_guard<std::mutex> l(mu_);
        st = state_;
        if (st == kCreating && deferred_ == 0) {
          deferred_ = sig;
          creating_ctx_.Cancel();
        }
      }
      if (st == kCreating) {
        // What was made is not known yet: the set-up names what it takes back.
        runlog::GenerateLogs("Interrupted: stopping the temporary user's set-up before exiting...");
        continue;
      }
      if (st == kNone && (sig == SIGTSTP || sig == SIGQUIT)) {
        DefaultAction(sig);
        continue;
      }
      Terminate();
      return;
    }
  }
  // The signal's own effect (stop, or end with a core), on this thread.
  static void DefaultAction(int sig) {
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigaction(sig, &sa, nullptr);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    pthread_kill(pthread_self(), sig);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    pthread_sigmask(SIG_BLOCK, &one, nullptr);
  }
  // Waits for the main thread to be stopped for good (the process ends first).
  void Park(std::unique_lock<std::mutex>& l) {
    node_cv_.wait(l, [] { return false; });
  }
  void Terminate() {
    runlog::CleanupLines heard;
    runlog::Interrupted(
        "Kubernetes cluster Support Bundle collection was terminated by an interrupt signal. "
        "Exiting...");
    {
      std::unique_lock<std::mutex> l(mu_);
      terminating_ = true;
      work_.Cancel();
      if (node_work_) {
        runlog::GenerateLogs("Removing the files of this run from the nodes...");
        // The node tasks see the cancellation at once and then take at most
        // kNodeCleanupLimit each; the batch in progress works in parallel.
        node_cv_.wait_for(l, std::chrono::nanoseconds((kNodeCleanupLimit + 3 * base::Second).Nanoseconds()),
                          [this] { return !node_work_; });
      }
    }
    for (const std::string& n : cleanups_->NotCleaned()) {
      runlog::Errorf("Could not remove the files of this run from node %s", n);
    }
    {
      std::lock_guard<std::mutex> l(keep_mu_);
      if (keep_) {
        keep_();
      } else if (!archive_made_) {
        runlog::Infof("%s", kNothingCollected);
      }
    }
    base::RemoveGuardedFiles();
    if (base::Error e = RunUserCleanup()) runlog::Debug("Failed to invoke clean up. Error: %v", e);
    exit_(1);
  }

  sigset_t set_, old_;
  std::function<void(int)> exit_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;  // state_, deferred_, creating_ctx_, cleanup_, terminating_, node_work_
  std::condition_variable node_cv_;
  bool terminating_ = false;
  bool node_work_ = false;
  std::shared_ptr<NodeCleanups> cleanups_;
  base::Context work_, work_values_;
  State state_ = kNone;
  int deferred_ = 0;
  base::Context creating_ctx_ = base::Context::Background();
  std::function<base::Error()> cleanup_;
  std::mutex cleanup_mu_;  // held while the user is removed
  std::mutex keep_mu_;     // keep_ and archive_made_, held while keep_ runs
  std::function<void()> keep_;
  bool archive_made_ = false;  // a keep step was set once: the archive exists or existed
  std::thread watcher_;
};

std::string NodeLabel(const ClusterInfo& info, const std::string& id) {
  auto it = info.VmHostNameMap.find(id);
  return it == info.VmHostNameMap.end() || it->second.empty() ? id : id + " (" + it->second + ")";
}

std::string FailedNodes(const ClusterInfo& info, const CollectionReport& r) {
  std::vector<std::string> parts;
  for (const auto& [id, why] : r.failed) parts.push_back(NodeLabel(info, id) + ": " + why);
  return base::Join(parts, "; ");
}

}  // namespace

std::string RunBaseName(const BundlerCfg& cfg, int64_t unix_seconds) {
  return base::Sprintf("%s-%s-%d-support-bundle", cfg.ClusterName, cfg.ClusterNamespace, unix_seconds);
}

std::string BundleArchiveName(const BundlerCfg& cfg, int64_t unix_seconds) {
  if (!cfg.BundleFileName.empty()) return cfg.BundleFileName;
  return RunBaseName(cfg, unix_seconds) + ".tar.gz";
}

std::string IncompleteArchiveName(std::string_view name) {
  constexpr std::string_view kExt = ".tar.gz";
  if (name.size() > kExt.size() && base::HasSuffix(name, kExt)) {
    return std::string(name.substr(0, name.size() - kExt.size())) + ".incomplete" + std::string(kExt);
  }
  return std::string(name) + ".incomplete";
}

base::Result<std::string> NewTemporaryPassword() {
  static constexpr std::string_view kClasses[] = {
      "ABCDEFGHJKLMNPQRSTUVWXYZ", "abcdefghijkmnopqrstuvwxyz", "23456789", "!#%+-.=?@_"};
  constexpr size_t kLength = 20;
  std::string all;
  for (std::string_view c : kClasses) all += c;
  auto failed = [](const base::Error& e) { return base::Wrap(e, "the random generator failed"); };
  for (;;) {
    std::string pw;
    // One of each class, the rest from all of them, then shuffled.
    for (size_t i = 0; i < kLength; ++i) {
      std::string_view set = i < std::size(kClasses) ? kClasses[i] : std::string_view(all);
      base::Result<uint64_t> k = base::RandomBelow(set.size());
      if (!k.ok()) return failed(k.error());
      pw += set[*k];
    }
    for (size_t i = pw.size() - 1; i > 0; --i) {
      base::Result<uint64_t> j = base::RandomBelow(i + 1);
      if (!j.ok()) return failed(j.error());
      std::swap(pw[i], pw[*j]);
    }
    bool triple = false;
    for (size_t i = 2; i < pw.size(); ++i) triple |= pw[i] == pw[i - 1] && pw[i] == pw[i - 2];
    if (!triple) return pw;
  }
}

namespace {

// The batched collectors and the cluster-wide step over the run's channels.
class PackageNodeWork : public NodeWork {
 public:
  base::Result<CollectionReport> CollectNodes(const Context& ctx, TarStream* tar, const ClusterInfo& info,
                                              const AuthConfig& auth, const BundlerCfg& cfg,
                                              const NodeChannels& channels) override {
    return SupportBundleCollectionFromEachNodes(ctx, tar, info, auth, cfg,
                                                NewLogCollector(channels.ssh, channels.guest));
  }
  base::Error CollectClusterInfo(const Context& ctx, TarStream* tar, const ClusterInfoRequest& req,
                                 const NodeChannels& channels) override {
    return CollectK8sClusterInfo(ctx, tar, req, channels);
  }
};

}  // namespace

std::shared_ptr<NodeWork> NewNodeWork() { return std::make_shared<PackageNodeWork>(); }

BundleDeps NewBundleDepsWith(SSHCommunicatorFactory ssh) {
  BundleDeps d;
  d.ssh = std::move(ssh);
  d.Exit = [](int status) {
    fflush(nullptr);
    std::_Exit(status);
  };
  return d;
}

base::Result<std::string> CollectorHome(const Environment& env) {
  if (Environment::Given(env.CollectorHome)) return *env.CollectorHome;
  if (!Environment::Given(env.Home)) {
    return base::Error("no collector home folder: $HOME is not defined (SUPPORT_BUNDLER_HOME names one)");
  }
  return base::JoinPath(*env.Home, ".jsb");
}

base::Error InitializeDebugIfNeeded(bool verbose, const Environment& env, base::Clock& clock) {
  if (!verbose) return base::Error();
  runlog::SetLevel(runlog::Level::kTrace);
  const base::Time now = clock.Now();
  std::string name = base::FormatLocal(now, "%Y-%m-%dT%H-%M-%S");
  if (now.Nanosecond() != 0) {
    std::string frac = base::Sprintf("%09d", now.Nanosecond());
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    name += "." + frac;
  }
  const base::Result<std::string> home = CollectorHome(env);
  if (!home.ok()) {
    // The folder it would have been, by the rule.
    runlog::Errorf("Unable to set tessoly debug folder: %v, path: %v", home.error(),
                   base::JoinPath("$HOME/.jsb", name));
    return home.error();
  }
  std::string folder = base::JoinPath(*home, name);
  if (base::Error e = base::MkdirAll(folder, 0700)) {
    runlog::Errorf("Unable to set tessoly debug folder: %v, path: %v", e, folder);
    return e;
  }
  // Every management-API request of the run is traced there, its secrets masked.
  tarn25::debug::SetProvider(std::make_shared<tarn25::debug::FileProvider>(folder));
  runlog::Infof("Verbose logging enabled. The debug logs of tessoly will be stored in folder: %s",
                folder);
  return base::Error();
}

namespace {

// What the node step found: the nodes' report and whether a control-plane
// node gave the cluster-wide information (how many failed to).
struct NodesOutcome {
  CollectionReport report;
  bool cluster_info = false;
  size_t cp_failed = 0;
};

// One run, step by step. Its members go bottom-up: the archive (aborted
// unless closed), then the login, then the temporary user, then the signal
// guard.
class BundleRun {
 public:
  BundleRun(const BundleDeps& deps, BundlerCfg cfg)
      : deps_(deps),
        cfg_(std::move(cfg)),
        channel_(ChannelOf(cfg_)),
        ctx_{base::Context::WithClock(base::Context::Background(), *deps.clock), std::nullopt},
        guard_(deps.Exit, ctx_.cancel),
        user_cleanup_{&guard_},
        channels_{deps.ssh, nullptr} {}
  // A signal task still keeping the archive is waited for before it goes;
  // one during the user's removal after the run still names a closed archive.
  ~BundleRun() { guard_.KeepOnTerminate(closed_); }

  base::Error Execute() {
    runlog::Infof("Start: cluster=%s, namespace=%s, skipCreateUser=%v", cfg_.ClusterName, cfg_.ClusterNamespace,
                  cfg_.SkipCreateUser);
    BASE_ASSIGN_OR_RETURN(std::unique_ptr<KubectlClientInterface> kc, ConnectSupervisor());
    std::string archive_name = BundleArchiveName(cfg_, cfg_.Started.value_or(clock().Now()).Unix());
    runlog::Infof("Validating and fetching cluster info...");
    BASE_RETURN_IF_ERROR(ValidateCluster(*kc));
    BASE_RETURN_IF_ERROR(FetchClusterInfo(*kc));
    runlog::GenerateLogs("bundle request time: " + base::FormatLocal(clock().Now(), "%m-%d-%Y %H:%M:%S"));
    runlog::GenerateLogs("Creating service account...");
    BASE_RETURN_IF_ERROR(CheckAuthentication());
    if (channel_ == kChannelSSH) {
      auth_ = NewSSHAuthConfig(std::string(kNodeUser), info_.ClusterSshPrivateKey, info_.ClusterSshPassword);
    } else {
      BASE_RETURN_IF_ERROR(PrepareGuestOps());
    }
    BASE_RETURN_IF_ERROR(OpenArchive(archive_name));
    BASE_ASSIGN_OR_RETURN(NodesOutcome nodes, CollectFromNodes());
    return Finish(nodes);
  }

 private:
  // Removes the temporary user on every way out of the run once it exists
  // (after the archive is closed); a signal task may have done it already.
  struct UserCleanup {
    SignalGuard* guard;
    bool armed = false;
    ~UserCleanup() {
      if (!armed) return;
      runlog::Debug("Performing clean up...");
      if (base::Error e = guard->RunUserCleanup()) runlog::Errorf("Failed to clean up user: %v", e);
    }
  };

  base::Clock& clock() const { return ctx_.cancel.clock(); }

  base::Result<std::unique_ptr<KubectlClientInterface>> ConnectSupervisor() {
    if (cfg_.InCluster) {
      runlog::Infof("Creating Kubernetes client using in-cluster ServiceAccount");
      if (!deps_.supervisor) return base::Error("no in-cluster Kubernetes client in this build");
      auto c = deps_.supervisor->Connect({.in_cluster = true, .kubeconfig = ""});
      if (!c.ok()) return base::Errorf("Failed to create in-cluster Kubernetes client: %v", c.error());
      return c;
    }
    runlog::Infof("Creating Kubernetes client using kubeconfig: %s", cfg_.KubeConfig);
    if (!deps_.supervisor) return base::Error("no Kubernetes client in this build");
    return deps_.supervisor->Connect({.in_cluster = false, .kubeconfig = cfg_.KubeConfig});
  }

  base::Error ValidateCluster(KubectlClientInterface& kc) {
    runlog::GenerateLogs("validating input kubeconfig...");
    if (base::Error e = kc.IsConfigValid(cfg_.ClusterName, cfg_.ClusterNamespace)) {
      base::Error w = base::Wrap(e, "error using Supervisor cluster kubeconfig");
      runlog::Errorf("Failed to fetch cluster info: %v", w);
      return w;
    }
    runlog::GenerateLogs("verified access to cluster " + cfg_.ClusterName);
    return base::Error();
  }

  base::Error FetchClusterInfo(KubectlClientInterface& kc) {
    runlog::GenerateLogs("fetching configuration for " + cfg_.ClusterName + "...");
    auto got = kc.GetClusterInfo(cfg_.ClusterName, cfg_.ClusterNamespace);
    if (!got.ok()) {
      base::Error w = base::Wrapf(got.error(), "could not get information for cluster %s", cfg_.ClusterName);
      runlog::Errorf("Failed to fetch cluster info: %v", w);
      return w;
    }
    info_ = std::move(*got);
    runlog::AddSecret(info_.ClusterSshPassword);
    runlog::AddSecret(info_.ClusterSshPrivateKey);
    return base::Error();
  }

  // The channel has the node credentials it logs in with.
  base::Error CheckAuthentication() {
    base::Error e;
    if (channel_ == kChannelSSH) {
      if (info_.ClusterSshPrivateKey.empty()) e = base::Error("cluster private key is required for SSH protocol");
    } else if (channel_ == kChannelGuestOps) {
      if (info_.ClusterSshPassword.empty()) e = base::Error("cluster ssh password is required for GuestOps protocol");
    } else {
      e = base::Errorf("unsupported channel: %s", channel_);
    }
    if (e) return base::Errorf("authentication validation failed: %v", e);
    return base::Error();
  }

  // The temporary user (unless SkipCreateUser), the login as it, and the
  // guest communicators over that login.
  base::Error PrepareGuestOps() {
    if (!deps_.management) {
      return base::Error("the guestops channel is not available in this build; use --channel ssh");
    }
    std::string user_name(kTempUserName);
    std::string password = cfg_.Password;
    if (!cfg_.SkipCreateUser) {
      const std::string suffix = "-" + cfg_.ClusterName + "-" + cfg_.ClusterNamespace;
      user_name += suffix;
      BASE_ASSIGN_OR_RETURN(password, CreateTemporaryUser(user_name, std::string(kTempRoleName) + suffix));
    }
    runlog::Debug("Creating TarnClient..");
    auto guest = LogIn(user_name, password);
    if (!guest.ok()) {
      runlog::Errorf("Failed to create TarnClient: %v", guest.error());
      return guest.error();
    }
    channels_.guest = std::move(*guest);
    auth_ = NewGuestOpsAuthConfig(VMAuth{std::string(kNodeUser), info_.ClusterSshPassword});
    return base::Error();
  }

  // Makes the user with a fresh password (which it returns) and arms its
  // removal; a signal meanwhile cancels the creation.
  base::Result<std::string> CreateTemporaryUser(const std::string& user_name, const std::string& role_name) {
    runlog::Debug("Creating temporary user for support bundle collection");
    // The temporary user never shares the operator's password: a fresh
    // random one, held in memory only and masked in every log line.
    auto pw = NewTemporaryPassword();
    if (!pw.ok()) {
      runlog::Errorf("Failed to create and handle user: %v", pw.error());
      return base::Wrapf(pw.error(), "could not get create support bundler user account %s", cfg_.ClusterName);
    }
    runlog::AddSecret(*pw);
    Context create_ctx = ctx_;
    create_ctx.cancel = base::Context::WithCancel(ctx_.cancel);
    guard_.BeginUserCreation(create_ctx.cancel);
    const UserAccountOptions opts = UserAccountOptionsOf(cfg_);
    auto role = deps_.management->CreateUser(create_ctx, opts, TempUser{user_name, role_name, *pw});
    if (!role.ok()) {
      guard_.EndUserCreation(nullptr);
      runlog::Errorf("Failed to create and handle user: %v", role.error());
      return base::Wrapf(role.error(), "could not get create support bundler user account %s", cfg_.ClusterName);
    }
    runlog::GenerateLogs("Successfully obtained user account " + user_name + " with root privileges to run GuestOps");
    int32_t role_id = *role;
    user_cleanup_.armed = true;
    // Copies: the signal task may run it while the run unwinds.
    guard_.EndUserCreation([&deps = deps_, ctx = ctx_, opts, user_name, role_id] {
      return deps.management->RemoveUser(ctx, opts, user_name, role_id);
    });
    return *pw;
  }

  base::Result<GuestOpsCommunicatorFactory> LogIn(const std::string& temp_user, const std::string& password) {
    std::string login = cfg_.User;
    if (cfg_.SkipCreateUser) {
      runlog::Infof("Skip creating user, will use existing user: %s", cfg_.User);
      runlog::Warnf("The provided user must have GuestOps privileges; otherwise, support bundle collection will fail.");
    } else {
      login = temp_user + "@" + cfg_.DomainName;
    }
    runlog::Debug("Attempting to create Tarn client for user '%s' with domain '%s' at %s", login, cfg_.DomainName,
                  cfg_.VqIP);
    auto guest = deps_.management->Login(ctx_, ServerLogin{cfg_.VqIP, login, password, cfg_.InsecureFlag,
                                                           cfg_.CAFilePath});
    if (!guest.ok()) {
      runlog::Errorf("Failed to create Tarn client for user '%s' with domain '%s'. Error: %v", login,
                     cfg_.DomainName, guest.error());
      return base::Errorf("newVmClient Failed to obtain client data. err :%v", guest.error());
    }
    runlog::Debug("Successfully created Tarn client for user '%s' with domain '%s'", login, cfg_.DomainName);
    return guest;
  }

  base::Error OpenArchive(const std::string& name) {
    runlog::Debug("Creating tar writer: outputDir=%s, bundleFileName=%s", cfg_.OutputDir, name);
    auto opened = GetTarWriter(cfg_.OutputDir, name);
    if (!opened.ok()) {
      runlog::Errorf("Failed to obtain tar writer. Error: %v", opened.error());
      return opened.error();
    }
    archive_ = std::move(*opened);
    guard_.KeepOnTerminate([this, name] { KeepInterruptedArchive(name); });
    return base::Error();
  }

  // After a signal: the node archives finished so far stay, in an archive
  // whose name says it is incomplete.
  void KeepInterruptedArchive(const std::string& name) {
    auto kept = archive_->KeepCheckpointed(IncompleteArchiveName(name));
    if (!kept.ok()) {
      runlog::Errorf("Could not keep what was collected before the interrupt: %v", kept.error());
      return;
    }
    if (kept->empty()) {
      runlog::Infof("%s", kNothingCollected);
      return;
    }
    runlog::Infof("What was collected before the interrupt is kept in %s", *kept);
  }

  // Every node's archive, then the cluster-wide information from the first
  // control-plane node that gives it; the node work runs under the guard's
  // context, which a signal cancels.
  base::Result<NodesOutcome> CollectFromNodes() {
    Context work = ctx_;
    work.cancel = guard_.work();
    NodesOutcome out;
    runlog::Infof("Invoking %s to collect logs on each node...", channel_);
    guard_.BeginNodeWork();
    auto report = deps_.nodes->CollectNodes(work, &archive_->TarWriter(), info_, auth_, cfg_, channels_);
    if (work.cancel.Done()) guard_.EndNodeWork();  // a signal: the run goes no further
    if (!report.ok()) {
      guard_.EndNodeWork();
      runlog::Errorf("Failed to collect support bundle on each nodes. Error: %v", report.error());
      DropArchive();
      return report.error();
    }
    out.report = std::move(*report);
    runlog::Infof("Collecting kubernetes related cluster info from the control plane...");
    for (const std::string& vm : info_.ControlPlaneList) {
      if (work.cancel.Done()) break;  // a signal: no further node
      runlog::Debug("Collecting k8s info from control plane: %s", vm);
      base::Error e = deps_.nodes->CollectClusterInfo(work, &archive_->TarWriter(), ClusterInfoRequestFor(vm),
                                                      channels_);
      if (!e) {
        out.cluster_info = true;
        break;
      }
      runlog::Errorf("Failed to collect k8s related cluster info from %s. Error: %v", vm, e);
      ++out.cp_failed;
    }
    guard_.EndNodeWork();
    return out;
  }

  ClusterInfoRequest ClusterInfoRequestFor(const std::string& vm) const {
    auto host = info_.VmHostNameMap.find(vm);
    auto ip = info_.VmIPMap.find(vm);
    return ClusterInfoRequest{.vm_id = vm,
                              .host_name = host == info_.VmHostNameMap.end() ? "" : host->second,
                              .ip = ip == info_.VmIPMap.end() ? "" : ip->second,
                              .auth = auth_,
                              .output_dir = cfg_.OutputDir,
                              .kubectl_commands = cfg_.KubectlCommands,
                              .ns_list = cfg_.AdditionalNsList};
  }

  // The archive goes unfinished; a signal from here on keeps nothing.
  void DropArchive() {
    archive_->Abort();
    guard_.KeepOnTerminate([] { runlog::Infof("%s", kNothingCollected); });
  }

  base::Error CloseArchive() {
    if (base::Error e = archive_->Close()) {
      runlog::Errorf("Failed to close compressed tar writer: %v", e);
      return base::Wrap(e, "the support bundle archive could not be written");
    }
    return base::Error();
  }

  // The run's verdict: incomplete without a node archive or without the
  // cluster-wide information. An archive that holds nothing is not kept.
  // The error stays one short line: each failure is a line of the run log.
  base::Error Finish(const NodesOutcome& nodes) {
    const CollectionReport& report = nodes.report;
    std::vector<std::string> problems;
    bool failures = false;
    if (report.collected.empty()) {
      if (report.failed.empty()) {
        problems.push_back("no node archive was collected (no node to collect from)");
      } else {
        for (const auto& [id, why] : report.failed) {
          runlog::LogToFile(runlog::Level::kError, "Node " + NodeLabel(info_, id) + " was not collected: " + why);
        }
        problems.push_back("no node archive was collected (" + Nodes(report.failed.size()) + " failed)");
        failures = true;
      }
    } else if (!report.failed.empty()) {
      runlog::Warnf("Nodes not collected: %s", FailedNodes(info_, report));
    }
    if (!info_.ControlPlaneList.empty() && !nodes.cluster_info) {
      problems.push_back("the cluster-wide information could not be collected from any control plane node (" +
                         Nodes(nodes.cp_failed) + " failed)");
      failures = true;
    }
    std::string where;
    if (failures) {
      const std::string log = runlog::FilePath();
      where = log.empty() ? "; each failure is in the lines above" : "; each failure is in the run log " + log;
    }
    if (report.collected.empty() && archive_->TarWriter().Entries() == 0) {
      DropArchive();
      return base::Errorf("no support bundle was written: %s%s", base::Join(problems, "; "), where);
    }
    BASE_RETURN_IF_ERROR(CloseArchive());
    base::Error verdict;
    if (!problems.empty()) {
      verdict = base::Errorf("support bundle %s is incomplete: %s%s", archive_->Path(), base::Join(problems, "; "),
                             where);
    }
    SayOnTerminate(archive_->Path(), verdict);
    if (verdict) return verdict;
    runlog::Infof("Finished successfully for cluster=%s", cfg_.ClusterName);
    return base::Error();
  }

  // The archive is closed: a signal from here on (the temporary user is
  // removed last) says where it is, since the run's own last line never
  // comes. It holds copies only, as it may run after the run is gone.
  void SayOnTerminate(const std::string& path, const base::Error& verdict) {
    if (verdict) {
      closed_ = [text = verdict.Message()] { runlog::Errorf("The collection had ended before the interrupt: %s", text); };
    } else {
      closed_ = [path] {
        runlog::Infof("The collection had finished before the interrupt; the support bundle is kept in %s", path);
      };
    }
    guard_.KeepOnTerminate(closed_);
  }

  static std::string Nodes(size_t n) { return base::Sprintf("%d %s", n, n == 1 ? "node" : "nodes"); }

  const BundleDeps& deps_;
  const BundlerCfg cfg_;
  const std::string channel_;
  const Context ctx_;
  SignalGuard guard_;
  UserCleanup user_cleanup_;
  ClusterInfo info_;
  AuthConfig auth_;
  NodeChannels channels_;  // the guest channel holds the run's login
  std::unique_ptr<CompressedTarWriter> archive_;
  std::function<void()> closed_;  // what a signal says once the archive is closed
};

}  // namespace

base::Error CreateSupportBundle(const BundleDeps& deps, BundlerCfg cfg) {
  BundleRun run(deps, std::move(cfg));
  return run.Execute();
}

}  // namespace bundle

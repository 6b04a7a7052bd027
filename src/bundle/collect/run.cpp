#include "bundle/collect/run.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <openssl/rand.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/tempfile.h"
#include "bundle/collect/clusterinfo.h"
#include "bundle/collect/interrupt.h"
#include "bundle/log/runlog.h"
#include "tarn25/debug/debug.h"

namespace bundle {
namespace {

// Blocks INT, TERM, TSTP, HUP and QUIT for the run (threads started later
// inherit the mask) and takes them on a thread of its own with sigtimedwait,
// so nothing runs in signal context; base's removal-on-signal handlers never
// see them, so the files base guards (the unfinished archive among them) are
// removed from here. Without a temporary user INT, TERM and HUP
// remove the unfinished archive and end the process with status 1, and
// TSTP and QUIT keep their default effect. While the user is being made a
// signal cancels that work and is acted on once it has returned (it undoes
// what it made); once the user exists every one of the five removes the
// user, its role and its permission first. Node work under work() is
// cancelled first, and the signal waits (bounded) until the node tasks have
// removed what the run put on their nodes.
class SignalGuard {
 public:
  SignalGuard(std::function<void(int)> exit_fn, const base::Context& parent)
      : exit_(std::move(exit_fn)),
        cleanups_(std::make_shared<NodeCleanups>()),
        work_(base::Context::WithCancel(parent)),
        work_values_(WithNodeCleanups(work_, cleanups_)) {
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
        runlog::GenerateLogs("Interrupted: taking back the temporary user's set-up before exiting...");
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
    runlog::GenerateLogs(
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

std::string BundleArchiveName(const BundlerCfg& cfg, int64_t unix_seconds) {
  if (!cfg.BundleFileName.empty()) return cfg.BundleFileName;
  return base::Sprintf("%s-%s-%d-support-bundle.tar.gz", cfg.ClusterName, cfg.ClusterNamespace,
                       unix_seconds);
}

namespace {
std::mutex g_tarn_mu;
std::shared_ptr<TarnClient> g_tarn;
}  // namespace

std::shared_ptr<TarnClient> ActiveTarnClient() {
  std::lock_guard<std::mutex> l(g_tarn_mu);
  return g_tarn;
}

void SetActiveTarnClient(std::shared_ptr<TarnClient> c) {
  std::lock_guard<std::mutex> l(g_tarn_mu);
  g_tarn = std::move(c);
}

namespace {

// A uniform random number below n from OpenSSL's generator (rejection
// sampling, so no value is likelier than another).
std::optional<uint32_t> RandomBelow(uint32_t n) {
  const uint32_t limit = UINT32_MAX - UINT32_MAX % n;
  for (;;) {
    uint32_t v;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v) != 1) return std::nullopt;
    if (v < limit) return v % n;
  }
}

}  // namespace

base::Result<std::string> NewTemporaryPassword() {
  static constexpr std::string_view kClasses[] = {
      "ABCDEFGHJKLMNPQRSTUVWXYZ", "abcdefghijkmnopqrstuvwxyz", "23456789", "!#%+-.=?@_"};
  constexpr size_t kLength = 20;
  std::string all;
  for (std::string_view c : kClasses) all += c;
  const base::Error failed("the random generator failed");
  for (;;) {
    std::string pw;
    // One of each class, the rest from all of them, then shuffled.
    for (size_t i = 0; i < kLength; ++i) {
      std::string_view set = i < std::size(kClasses) ? kClasses[i] : std::string_view(all);
      auto k = RandomBelow(static_cast<uint32_t>(set.size()));
      if (!k) return failed;
      pw += set[*k];
    }
    for (size_t i = pw.size() - 1; i > 0; --i) {
      auto j = RandomBelow(static_cast<uint32_t>(i + 1));
      if (!j) return failed;
      std::swap(pw[i], pw[*j]);
    }
    bool triple = false;
    for (size_t i = 2; i < pw.size(); ++i) triple |= pw[i] == pw[i - 1] && pw[i] == pw[i - 2];
    if (!triple) return pw;
  }
}

base::Error CleanUpUserIfNeeded(const BundleDeps& deps, const Context& ctx, const BundlerCfg& cfg,
                                const std::string& user, int32_t role_id) {
  if (cfg.SkipCreateUser) return base::Error();
  if (!deps.removeUserAccountFunc) return base::Error("no user removal in this build");
  return deps.removeUserAccountFunc(ctx, cfg, user, role_id);
}

BundleDeps NewBundleDepsWith(SSHCommunicatorFactory ssh, GuestOpsCommunicatorFactory guest) {
  BundleDeps d;
  d.GetTarWriter = getTarWriter;
  d.CollectK8sClusterInfo = [ssh, guest](const Context& ctx, TarStream* tar, const std::string& host,
                                         const std::string& vm, const std::string& ip,
                                         const AuthConfig& auth, const std::string& out,
                                         const std::string& kinds, const std::string& ns) {
    return collectK8sClusterInfo(ctx, tar, host, vm, ip, auth, out, kinds, ns, ssh, guest);
  };
  d.SupportBundleCollectionFromEachNodes = supportBundleCollectionFromEachNodes;
  d.NewLogCollector = NewLogCollector(ssh, guest);
  d.GetVMAuth = [](const std::string& user, const std::string& password) {
    return VMAuth{user, password};
  };
  d.NewUserPassword = NewTemporaryPassword;
  d.Exit = [](int status) {
    fflush(nullptr);
    std::_Exit(status);
  };
  return d;
}

base::Error InitializeDebugIfNeeded(bool verbose, base::Clock& clock) {
  if (!verbose) return base::Error();
  runlog::SetLevel(runlog::Level::kTrace);
  std::string home;
  if (const char* h = std::getenv("SUPPORT_BUNDLER_HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else {
    auto hd = base::HomeDir();
    home = base::JoinPath(hd.ok() ? *hd : "", ".jsb");
  }
  const base::Time now = clock.Now();
  std::string name = base::FormatLocal(now, "%Y-%m-%dT%H-%M-%S");
  if (now.Nanosecond() != 0) {
    std::string frac = base::Sprintf("%09d", now.Nanosecond());
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    name += "." + frac;
  }
  std::string folder = base::JoinPath(home, name);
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

std::string getUserwithDomain(const std::string& user, const std::string& domain) {
  return user + "@" + domain;
}

base::Result<std::shared_ptr<TarnClient>> createTarnClient(const Context& ctx, const std::string& temp_user,
                                                           const std::string& password, const BundleDeps& deps,
                                                           const BundlerCfg& cfg) {
  std::string login = cfg.User;
  if (cfg.SkipCreateUser) {
    runlog::Infof("Skip creating user, will use existing user: %s", cfg.User);
    runlog::Warnf("The provided user must have GuestOps privileges; otherwise, support bundle collection will fail.");
  } else {
    login = getUserwithDomain(temp_user, cfg.DomainName);
  }
  runlog::Debug("Attempting to create Tarn client for user '%s' with domain '%s' at %s", login, cfg.DomainName,
                cfg.VqIP);
  if (!deps.NewTarnClient) return base::Error("newVmClient Failed to obtain client data. err :no management-server client in this build");
  auto c = deps.NewTarnClient(ctx, cfg.VqIP, login, password, cfg.InsecureFlag, cfg.CAFilePath);
  if (!c.ok()) {
    runlog::Errorf("Failed to create Tarn client for user '%s' with domain '%s'. Error: %v", login, cfg.DomainName,
                   c.error());
    return base::Errorf("newVmClient Failed to obtain client data. err :%v", c.error());
  }
  runlog::Debug("Successfully created Tarn client for user '%s' with domain '%s'", login, cfg.DomainName);
  return std::move(*c);
}

}  // namespace

base::Error CreateSupportBundle(const BundleDeps& deps, BundlerCfg cfg) {
  Context ctx;
  ctx.cancel = base::Context::WithClock(base::Context::Background(), *deps.clock);
  std::string channel = ChannelOf(cfg);
  SignalGuard guard(deps.Exit, ctx.cancel);
  runlog::Infof("Start: cluster=%s, namespace=%s, skipCreateUser=%v", cfg.ClusterName,
                cfg.ClusterNamespace, cfg.SkipCreateUser);

  std::unique_ptr<KubectlClientInterface> kc;
  if (cfg.InCluster) {
    runlog::Infof("Creating Kubernetes client using in-cluster ServiceAccount");
    if (!deps.InClusterClientNew) return base::Error("no in-cluster Kubernetes client in this build");
    auto c = deps.InClusterClientNew();
    if (!c.ok()) return base::Errorf("Failed to create in-cluster Kubernetes client: %v", c.error());
    kc = std::move(*c);
  } else {
    runlog::Infof("Creating Kubernetes client using kubeconfig: %s", cfg.KubeConfig);
    if (!deps.KubeClientNew) return base::Error("no Kubernetes client in this build");
    kc = deps.KubeClientNew(cfg.KubeConfig);
  }
  std::string archive_name = BundleArchiveName(cfg, ctx.cancel.clock().Now().Unix());

  runlog::Infof("Validating and fetching cluster info...");
  runlog::GenerateLogs("validating input kubeconfig...");
  ClusterInfo info;
  if (base::Error e = kc->IsConfigValid(cfg.ClusterName, cfg.ClusterNamespace)) {
    base::Error w = base::Wrap(e, "error using Supervisor cluster kubeconfig");
    runlog::Errorf("Failed to fetch cluster info: %v", w);
    return w;
  }
  runlog::GenerateLogs("verified access to cluster " + cfg.ClusterName);
  runlog::GenerateLogs("fetching configuration for " + cfg.ClusterName + "...");
  auto got = kc->GetClusterInfo(cfg.ClusterName, cfg.ClusterNamespace);
  if (!got.ok()) {
    base::Error w = base::Wrapf(got.error(), "could not get information for cluster %s",
                                cfg.ClusterName);
    runlog::Errorf("Failed to fetch cluster info: %v", w);
    return w;
  }
  info = std::move(*got);
  runlog::AddSecret(info.ClusterSshPassword);
  runlog::AddSecret(info.ClusterSshPrivateKey);

  runlog::GenerateLogs("bundle request time: " + base::FormatLocal(ctx.cancel.clock().Now(), "%m-%d-%Y %H:%M:%S"));
  runlog::GenerateLogs("Creating service account...");

  base::Error auth_err;
  if (channel == kChannelSSH) {
    if (info.ClusterSshPrivateKey.empty()) {
      auth_err = base::Error("cluster private key is required for SSH protocol");
    }
  } else if (channel == kChannelGuestOps) {
    if (info.ClusterSshPassword.empty()) {
      auth_err = base::Error("cluster ssh password is required for GuestOps protocol");
    }
  } else {
    auth_err = base::Errorf("unsupported channel: %s", channel);
  }
  if (auth_err) return base::Errorf("authentication validation failed: %v", auth_err);

  AuthConfig auth;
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
  } user_cleanup{&guard};
  // The run's client goes with the run.
  struct ClientSlot {
    ~ClientSlot() { SetActiveTarnClient(nullptr); }
  } client_slot;
  if (channel == kChannelSSH) {
    auth = NewSSHAuthConfig(std::string(kNodeUser), info.ClusterSshPrivateKey,
                            info.ClusterSshPassword);
  } else {
    if (!deps.CreateUserAccount || !deps.NewTarnClient || !deps.GetVMAuth) {
      return base::Error("the guestops channel is not available in this build; use --channel ssh");
    }
    std::string user_name = std::string(kTempUserName);
    std::string login_password = cfg.Password;
    if (!cfg.SkipCreateUser) {
      runlog::Debug("Creating temporary user for support bundle collection");
      std::string suffix = "-" + cfg.ClusterName + "-" + cfg.ClusterNamespace;
      user_name += suffix;
      std::string role_name = std::string(kTempRoleName) + suffix;
      // The temporary user never shares the operator's password: a fresh
      // random one, held in memory only and masked in every log line.
      auto pw = deps.NewUserPassword ? deps.NewUserPassword() : NewTemporaryPassword();
      if (!pw.ok()) {
        runlog::Errorf("Failed to create and handle user: %v", pw.error());
        return base::Wrapf(pw.error(), "could not get create support bundler user account %s",
                           cfg.ClusterName);
      }
      login_password = *pw;
      runlog::AddSecret(login_password);
      Context create_ctx = ctx;
      create_ctx.cancel = base::Context::WithCancel(ctx.cancel);
      guard.BeginUserCreation(create_ctx.cancel);
      auto role = deps.CreateUserAccount(create_ctx, cfg, user_name, role_name, login_password);
      if (!role.ok()) {
        guard.EndUserCreation(nullptr);
        runlog::Errorf("Failed to create and handle user: %v", role.error());
        return base::Wrapf(role.error(), "could not get create support bundler user account %s",
                           cfg.ClusterName);
      }
      runlog::GenerateLogs("Successfully obtained user account " + user_name +
                           " with root privileges to run GuestOps");
      int32_t role_id = *role;
      user_cleanup.armed = true;
      guard.EndUserCreation([&deps, ctx, cfg, user_name, role_id] {
        return deps.CleanUpUserIfNeeded ? deps.CleanUpUserIfNeeded(ctx, cfg, user_name, role_id)
                                        : CleanUpUserIfNeeded(deps, ctx, cfg, user_name, role_id);
      });
    }
    runlog::Debug("Creating TarnClient..");
    auto client = createTarnClient(ctx, user_name, login_password, deps, cfg);
    if (!client.ok()) {
      runlog::Errorf("Failed to create TarnClient: %v", client.error());
      return client.error();
    }
    SetActiveTarnClient(std::move(*client));
    auth = NewGuestOpsAuthConfig(deps.GetVMAuth(std::string(kNodeUser), info.ClusterSshPassword));
  }

  runlog::Debug("Creating tar writer: outputDir=%s, bundleFileName=%s", cfg.OutputDir, archive_name);
  auto opened = deps.GetTarWriter(cfg.OutputDir, archive_name);
  if (!opened.ok()) {
    runlog::Errorf("Failed to obtain tar writer. Error: %v", opened.error());
    return opened.error();
  }
  std::unique_ptr<CompressedTarWriter> archive = std::move(*opened);

  // The node work runs under the guard's context, which a signal cancels.
  Context work = ctx;
  work.cancel = guard.work();
  runlog::Infof("Invoking %s to collect logs on each node...", channel);
  guard.BeginNodeWork();
  auto report = deps.SupportBundleCollectionFromEachNodes(work, &archive->TarWriter(), info, auth,
                                                          cfg, deps.NewLogCollector);
  if (!report.ok()) {
    guard.EndNodeWork();
    runlog::Errorf("Failed to collect support bundle on each nodes. Error: %v", report.error());
    archive->Abort();
    return report.error();
  }

  runlog::Infof("Collecting kubernetes related cluster info from the control plane...");
  bool cluster_info = false;
  std::vector<std::string> cp_failures;
  for (const std::string& vm : info.ControlPlaneList) {
    if (work.cancel.Done()) break;  // a signal: no further node
    runlog::Debug("Collecting k8s info from control plane: %s", vm);
    auto host = info.VmHostNameMap.find(vm);
    auto ip = info.VmIPMap.find(vm);
    base::Error e = deps.CollectK8sClusterInfo(
        work, &archive->TarWriter(), host == info.VmHostNameMap.end() ? "" : host->second, vm,
        ip == info.VmIPMap.end() ? "" : ip->second, auth, cfg.OutputDir, cfg.KubectlCommands,
        cfg.AdditionalNsList);
    if (!e) {
      cluster_info = true;
      break;
    }
    runlog::Errorf("Failed to collect k8s related cluster info from %s. Error: %v", vm, e);
    cp_failures.push_back(NodeLabel(info, vm) + ": " + e.Message());
  }
  guard.EndNodeWork();

  if (base::Error e = archive->Close()) {
    runlog::Errorf("Failed to close compressed tar writer: %v", e);
    return base::Wrap(e, "the support bundle archive could not be written");
  }

  std::vector<std::string> problems;
  if (report->collected.empty()) {
    problems.push_back(report->failed.empty()
                           ? std::string("no node archive was collected (no node to collect from)")
                           : "no node archive was collected (failed nodes: " +
                                 FailedNodes(info, *report) + ")");
  } else if (!report->failed.empty()) {
    runlog::Warnf("Nodes not collected: %s", FailedNodes(info, *report));
  }
  if (!info.ControlPlaneList.empty() && !cluster_info) {
    problems.push_back("the cluster-wide information could not be collected from any control plane "
                       "node (" + base::Join(cp_failures, "; ") + ")");
  }
  if (!problems.empty()) {
    return base::Errorf("support bundle %s is incomplete: %s", archive->Path(),
                        base::Join(problems, "; "));
  }
  runlog::Infof("Finished successfully for cluster=%s", cfg.ClusterName);
  return base::Error();
}

}  // namespace bundle

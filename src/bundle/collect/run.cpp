#include "bundle/collect/run.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "bundle/collect/clusterinfo.h"
#include "bundle/log/runlog.h"

namespace bundle {
namespace {

std::string LocalTimeText(const char* fmt) {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[64];
  strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

// Blocks INT, TERM and HUP for the run (threads started later inherit the
// mask) and waits for them on a thread of its own: the first one removes
// the unfinished archive and ends the process with status 1.
class SignalGuard {
 public:
  explicit SignalGuard(std::function<void(int)> exit_fn) : exit_(std::move(exit_fn)) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    watcher_ = std::thread([this] { Watch(); });
  }
  ~SignalGuard() {
    stop_ = true;
    watcher_.join();
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  void SetArchive(CompressedTarWriter* w) { archive_ = w; }

 private:
  void Watch() {
    struct timespec tick = {0, 50 * 1000 * 1000};
    while (!stop_) {
      int sig = sigtimedwait(&set_, nullptr, &tick);
      if (sig <= 0) continue;
      runlog::GenerateLogs(
          "Kubernetes cluster Support Bundle collection was terminated by an interrupt signal. "
          "Exiting...");
      if (CompressedTarWriter* w = archive_.load()) (void)base::Remove(w->TempPath());
      exit_(1);
      return;
    }
  }
  sigset_t set_, old_;
  std::function<void(int)> exit_;
  std::atomic<bool> stop_{false};
  std::atomic<CompressedTarWriter*> archive_{nullptr};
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

BundleDeps NewBundleDepsWith(SSHCommunicatorFactory ssh) {
  BundleDeps d;
  d.GetTarWriter = getTarWriter;
  d.CollectK8sClusterInfo = [ssh](const Context& ctx, TarStream* tar, const std::string& host,
                                  const std::string& vm, const std::string& ip,
                                  const AuthConfig& auth, const std::string& out,
                                  const std::string& kinds, const std::string& ns) {
    return collectK8sClusterInfo(ctx, tar, host, vm, ip, auth, out, kinds, ns, ssh);
  };
  d.SupportBundleCollectionFromEachNodes = supportBundleCollectionFromEachNodes;
  d.NewLogCollector = NewLogCollector(ssh);
  d.Exit = [](int status) {
    fflush(nullptr);
    std::_Exit(status);
  };
  return d;
}

base::Error InitializeDebugIfNeeded(bool verbose) {
  if (!verbose) return base::Error();
  runlog::SetLevel(runlog::Level::kTrace);
  std::string home;
  if (const char* h = std::getenv("SUPPORT_BUNDLER_HOME"); h != nullptr && *h != '\0') {
    home = h;
  } else {
    auto hd = base::HomeDir();
    home = base::JoinPath(hd.ok() ? *hd : "", ".jsb");
  }
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm;
  localtime_r(&ts.tv_sec, &tm);
  char stamp[64];
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &tm);
  std::string name = stamp;
  if (ts.tv_nsec != 0) {
    std::string frac = base::Sprintf("%09d", ts.tv_nsec);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    name += "." + frac;
  }
  std::string folder = base::JoinPath(home, name);
  if (base::Error e = base::MkdirAll(folder, 0700)) {
    runlog::Errorf("Unable to set tessoly debug folder: %v, path: %v", e, folder);
    return e;
  }
  runlog::Infof("Verbose logging enabled. The debug logs of tessoly will be stored in folder: %s",
                folder);
  return base::Error();
}

base::Error CreateSupportBundle(const BundleDeps& deps, BundlerCfg cfg) {
  Context ctx;
  std::string channel = ChannelOf(cfg);
  SignalGuard guard(deps.Exit);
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
  std::string archive_name = BundleArchiveName(cfg, time(nullptr));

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

  runlog::GenerateLogs("bundle request time: " + LocalTimeText("%m-%d-%Y %H:%M:%S"));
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
  if (channel == kChannelSSH) {
    auth = NewSSHAuthConfig(std::string(kNodeUser), info.ClusterSshPrivateKey,
                            info.ClusterSshPassword);
  } else {
    if (!deps.PrepareGuestOps) {
      return base::Error(
          "the guestops channel is not available in this build (it needs the management server's "
          "guest operations); use --channel ssh");
    }
    BASE_ASSIGN_OR_RETURN(auth, deps.PrepareGuestOps(ctx, cfg, info));
  }

  runlog::Debug("Creating tar writer: outputDir=%s, bundleFileName=%s", cfg.OutputDir, archive_name);
  auto opened = deps.GetTarWriter(cfg.OutputDir, archive_name);
  if (!opened.ok()) {
    runlog::Errorf("Failed to obtain tar writer. Error: %v", opened.error());
    return opened.error();
  }
  std::unique_ptr<CompressedTarWriter> archive = std::move(*opened);
  guard.SetArchive(archive.get());

  runlog::Infof("Invoking %s to collect logs on each node...", channel);
  auto report = deps.SupportBundleCollectionFromEachNodes(ctx, &archive->TarWriter(), info, auth,
                                                          cfg, deps.NewLogCollector);
  if (!report.ok()) {
    runlog::Errorf("Failed to collect support bundle on each nodes. Error: %v", report.error());
    guard.SetArchive(nullptr);
    archive->Abort();
    return report.error();
  }

  runlog::Infof("Collecting kubernetes related cluster info from the control plane...");
  bool cluster_info = false;
  std::vector<std::string> cp_failures;
  for (const std::string& vm : info.ControlPlaneList) {
    runlog::Debug("Collecting k8s info from control plane: %s", vm);
    auto host = info.VmHostNameMap.find(vm);
    auto ip = info.VmIPMap.find(vm);
    base::Error e = deps.CollectK8sClusterInfo(
        ctx, &archive->TarWriter(), host == info.VmHostNameMap.end() ? "" : host->second, vm,
        ip == info.VmIPMap.end() ? "" : ip->second, auth, cfg.OutputDir, cfg.KubectlCommands,
        cfg.AdditionalNsList);
    if (!e) {
      cluster_info = true;
      break;
    }
    runlog::Errorf("Failed to collect k8s related cluster info from %s. Error: %v", vm, e);
    cp_failures.push_back(NodeLabel(info, vm) + ": " + e.Message());
  }

  guard.SetArchive(nullptr);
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

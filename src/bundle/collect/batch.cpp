#include "bundle/collect/batch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/strings.h"
#include "bundle/collect/interrupt.h"
#include "bundle/collect/names.h"
#include "bundle/log/runlog.h"

namespace bundle {
namespace {

constexpr std::string_view kStages[] = {
    "Init Stage",
    "UPLOAD FILES STARTED FOR ",
    "UPLOAD FILES COMPLETED FOR ",
    "RUN LOG COLLECTION STARTED ",
    "RUN LOG COLLECTION COMPLETED ",
    "DOWNLOAD TAR INTO BYTES STARTED FOR ",
    "DOWNLOAD TAR INTO BYTES COMPLETED FOR ",
    "EXTRACT TAR ON LOCAL STARTED FOR ",
    "EXTRACT TAR ON LOCAL COMPLETED FOR ",
};

template <class M>
typename M::mapped_type Lookup(const M& m, const std::string& k) {
  auto it = m.find(k);
  return it == m.end() ? typename M::mapped_type{} : it->second;
}

struct Shared {
  std::mutex archive_lock;
  std::mutex report_mu;
  CollectionReport report;
};

// True when the node's archive was collected.
bool CollectNode(const Context& run_ctx, TarStream* tar, const ClusterInfo& info,
                 const AuthConfig& auth, const BundlerCfg& cfg, const LogCollectorFactory& factory,
                 const std::string& vm_id, Shared& shared) {
  bool collected = false;
  auto fail = [&](std::string why) {
    std::lock_guard<std::mutex> lock(shared.report_mu);
    shared.report.failed[vm_id] = std::move(why);
  };
  bool is_cp = std::find(info.ControlPlaneList.begin(), info.ControlPlaneList.end(), vm_id) !=
               info.ControlPlaneList.end();
  std::string ip = Lookup(info.VmIPMap, vm_id);
  int type = Lookup(info.VmType, vm_id);
  std::string host = Lookup(info.VmHostNameMap, vm_id);

  auto made = factory(tar, auth, type, vm_id, host, ip, is_cp, cfg);
  if (!made.ok()) {
    runlog::Errorf("Failed to create collector for VM %s: %v", vm_id, made.error());
    fail(made.error().Message());
    return false;
  }
  std::unique_ptr<Collector> c = std::move(*made);
  Context ctx = run_ctx.WithVMID(vm_id);
  const std::string node = host.empty() ? vm_id : vm_id + " (" + host + ")";
  // A run cut short by a signal removes what it put on the node and stops.
  auto cut_short = [&] {
    if (!ctx.cancel.Done()) return false;
    CleanUpCutShortNode(ctx, node, [&](const Context& bounded) { return c->RemoveRunFiles(bounded); });
    fail("the run was interrupted");
    (void)c->Close();
    return true;
  };

  UpdateNodeCollectionStatus(vm_id, 2);
  NodeReached(ctx, node);
  base::Error up = c->UploadFileToNode(ctx);
  if (cut_short()) return collected;
  if (up) {
    runlog::Infof("Failed to upload file to node. %v", up);
    fail(up.Message());
  } else {
    UpdateNodeCollectionStatus(vm_id, 3);
    UpdateNodeCollectionStatus(vm_id, 4);
    c->CollectLogs(ctx);
    if (cut_short()) return collected;
    UpdateNodeCollectionStatus(vm_id, 5);
    UpdateNodeCollectionStatus(vm_id, 6);
    ExecResult cs = c->CleanScript(ctx);
    if (cut_short()) return collected;
    if (cs.err) runlog::Errorln("Failed to clean script" + cs.err.Message());
    UpdateNodeCollectionStatus(vm_id, 7);
    UpdateNodeCollectionStatus(vm_id, 8);
    base::Error dl;
    {
      std::lock_guard<std::mutex> lock(shared.archive_lock);
      dl = c->DownloadSupportBundle(ctx, c->GetSupportBundlePath(ctx));
    }
    if (cut_short()) return collected;
    if (dl) {
      runlog::Errorf("Failed to download support bundle from VM %s: %v (continuing with best effort)",
                     vm_id, dl);
      fail(dl.Message());
    } else {
      std::lock_guard<std::mutex> lock(shared.report_mu);
      shared.report.collected.push_back(vm_id);
      collected = true;
    }
    UpdateNodeCollectionStatus(vm_id, 9);
    ExecResult cb = c->CleanSupportBundleFile(ctx);
    if (cut_short()) return collected;
    if (cb.err) runlog::Errorln("Failed to clean support bundle file" + cb.err.Message());
  }
  NodeDone(ctx, node);
  if (base::Error e = c->Close()) runlog::Errorf("Failed to close collector for VM %s: %v", vm_id, e);
  return collected;
}

struct Display {
  std::mutex mu;
  bool counters = false;
  std::optional<base::ProgressOptions> where;
};

Display& TheDisplay() {
  static Display* d = new Display;
  return *d;
}

}  // namespace

void SetProgressDisplay(bool counters) {
  Display& d = TheDisplay();
  std::lock_guard<std::mutex> lock(d.mu);
  d.counters = counters;
}

void SetProgressOutputForTest(std::optional<base::ProgressOptions> where) {
  Display& d = TheDisplay();
  std::lock_guard<std::mutex> lock(d.mu);
  d.where = std::move(where);
}

std::unique_ptr<base::ProgressLine> ShowProgress(std::string text, std::function<std::string()> counters) {
  Display& d = TheDisplay();
  std::lock_guard<std::mutex> lock(d.mu);
  base::ProgressOptions o = d.where.value_or(base::ProgressOptions{});
  if (!d.counters) return std::make_unique<base::ProgressLine>(std::move(text), o);
  return std::make_unique<base::ProgressLine>(
      [text = std::move(text), counters = std::move(counters)] { return text + ": " + counters(); }, o);
}

std::string ByteCount(int64_t n) {
  if (n < 1024) return base::Sprintf("%d B", n);
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(n) / 1024;
  size_t u = 0;
  while (v >= 1024 && u + 1 < std::size(units)) {
    v /= 1024;
    ++u;
  }
  return base::Sprintf("%.1f %s", v, units[u]);
}

std::string_view StageName(int stage) {
  if (stage < 1 || stage > 9) return "";
  return kStages[stage - 1];
}

void UpdateNodeCollectionStatus(const std::string& vm_id, int stage) {
  runlog::GenerateLogs(std::string(StageName(stage)) + vm_id);
}

LogCollectorFactory NewLogCollector(SSHCommunicatorFactory ssh, GuestOpsCommunicatorFactory guest) {
  return [ssh, guest](TarStream* tar, const AuthConfig& auth, int type, const std::string& vm_id,
               const std::string& host, const std::string& ip, bool is_cp,
               const BundlerCfg& cfg) -> base::Result<std::unique_ptr<Collector>> {
    std::string channel = ChannelOf(cfg);
    if (!IsValidNodeName(host)) {
      return base::Errorf("invalid host name %q for VM %s", host, vm_id);
    }
    bool windows = type == kWindowsVM;
    std::unique_ptr<NodeCommunicator> comm;
    if (channel == kChannelSSH) {
      const SSHAuth* a = auth.GetSSHAuth();
      if (a == nullptr) return base::Error("SSH authentication is required for SSH protocol");
      if (ip.empty()) {
        return base::Errorf("VM IP is required for SSH protocol, but not found for VM %s", vm_id);
      }
      runlog::Infof("Creating SSH collector - VMID: %s, VMIP: %s, VMHostName: %s", vm_id, ip, host);
      if (!ssh) return base::Error("the ssh channel is not available in this build");
      SSHTarget t{ip, host, a->Port, a->Username, a->PrivateKey, a->Password, vm_id};
      auto made = ssh(windows ? NodeOS::kWindows : NodeOS::kLinux, t);
      if (!made.ok()) {
        return base::Errorf(windows ? "failed to create Windows SSH communicator: %v"
                                    : "failed to create Linux SSH communicator: %v",
                            made.error());
      }
      comm = std::move(*made);
    } else if (channel == kChannelGuestOps) {
      // A Windows guest logs in as its administrator, a Linux guest as the node user.
      VMAuth creds;
      if (windows) {
        runlog::Infof("Using Windows credentials for Windows VM %s", vm_id);
        creds = VMAuth{cfg.WindowsUserName, cfg.WindowsPassword};
      } else {
        const VMAuth* a = auth.GetGuestOpsAuth();
        if (a == nullptr) return base::Error("GuestOps authentication is required for GuestOps protocol");
        creds = *a;
      }
      runlog::Infof("Creating GuestOps collector - VMID: %s, VMHostName: %s", vm_id, host);
      if (!guest) return base::Error("the guestops channel is not available in this build");
      auto made = guest(windows ? NodeOS::kWindows : NodeOS::kLinux,
                        GuestTarget{vm_id, host, creds.Username, creds.Password});
      if (!made.ok()) return base::Errorf("failed to create GuestOps client: %v", made.error());
      comm = std::move(*made);
    } else {
      return base::Errorf("unsupported protocol: %s", channel);
    }
    if (windows) return NewWindowsCollector(std::move(comm), vm_id, tar, host, cfg);
    return NewLinuxCollector(std::move(comm), vm_id, is_cp, host, tar, cfg);
  };
}

base::Result<CollectionReport> SupportBundleCollectionFromEachNodes(
    const Context& ctx, TarStream* tar, const ClusterInfo& info, const AuthConfig& auth,
    const BundlerCfg& cfg, const LogCollectorFactory& factory) {
  if (cfg.BatchSize < 1) return base::Errorf("batch size must be at least 1, got %d", cfg.BatchSize);
  const std::vector<std::string>* nodes = &info.VmIdList;
  if (cfg.ControlPlaneNodeOnly) {
    nodes = &info.ControlPlaneList;
    runlog::GenerateLogs(
        "ControlPlaneNodeOnly is true, collecting logs only from control plane nodes: " +
        std::to_string(nodes->size()));
  } else {
    runlog::GenerateLogs("Number of Kubernetes cluster Nodes: " + std::to_string(nodes->size()));
  }
  Shared shared;
  size_t n = nodes->size();
  size_t b = static_cast<size_t>(cfg.BatchSize);
  std::atomic<size_t> collected{0};
  auto line = ShowProgress(base::Sprintf("Collecting from %d nodes", n), [&collected, n, tar] {
    return base::Sprintf("%d of %d collected, %s written", collected.load(), n,
                         ByteCount(tar != nullptr ? tar->BytesWritten() : 0));
  });
  // A cancelled run starts no further batch.
  for (size_t start = 0; start < n && !ctx.cancel.Done(); start += b) {
    size_t end = std::min(n, start + b);
    std::vector<std::thread> tasks;
    for (size_t i = start; i < end; ++i) {
      tasks.emplace_back([&, i] {
        if (CollectNode(ctx, tar, info, auth, cfg, factory, (*nodes)[i], shared)) {
          ++collected;
          line->Redraw();
        }
      });
    }
    for (auto& t : tasks) t.join();
  }
  // The collected list in node-list order, whatever order the tasks ended in.
  std::vector<std::string> ordered;
  for (const std::string& id : *nodes) {
    if (std::find(shared.report.collected.begin(), shared.report.collected.end(), id) !=
        shared.report.collected.end()) {
      ordered.push_back(id);
    }
  }
  shared.report.collected = std::move(ordered);
  return std::move(shared.report);
}

}  // namespace bundle

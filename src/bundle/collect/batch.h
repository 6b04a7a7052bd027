// Batched node collection: one task per node, up to the batch size at a
// time, each driving its node's collector through upload, run, download and
// clean-up. Downloads into the archive take the archive lock, so entries of
// different nodes never interleave.
//
//   bundle::CollectionReport r = bundle::SupportBundleCollectionFromEachNodes(
//       ctx, &archive->TarWriter(), info, auth, cfg, factory);
//   for (const auto& [vm, why] : r.failed) ...
//
// Thread-safety: the inventory, the credentials and the settings are shared
// read-only by the tasks; the report is filled under a lock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/terminal.h"
#include "bundle/collect/collector.h"
#include "bundle/inventory.h"

namespace bundle {

// The progress line of a run on standard error, shown on a terminal only:
// what the run is waiting for and for how long; with `counters` (the
// "progress-bar" setting) also the nodes collected of the total and the
// bytes written to the archive.
void SetProgressDisplay(bool counters);
// Where the line goes instead of standard error; nothing: back to it.
void SetProgressOutputForTest(std::optional<base::ProgressOptions> where);
// The line for one phase of the run; `text` is asked for at every redraw,
// `counters` is added to it when they are on.
std::unique_ptr<base::ProgressLine> ShowProgress(std::string text, std::function<std::string()> counters);
// "512 B", "1.5 KiB", "12.3 MiB", "2.0 GiB".
std::string ByteCount(int64_t n);

// Stage names of a node's progress; each but the first is followed by the VM id.
std::string_view StageName(int stage);
// Notes the stage's name followed by the VM id.
void UpdateNodeCollectionStatus(const std::string& vm_id, int stage);

// Makes one node's collector: tar writer, credentials, node type (kWindowsVM
// or kLinuxVM), VM id, host name, address, control-plane switch, settings.
using LogCollectorFactory = std::function<base::Result<std::unique_ptr<Collector>>(
    TarStream*, const AuthConfig&, int, const std::string&, const std::string&,
    const std::string&, bool, const BundlerCfg&)>;

// The collector factory of a run: SSH communicators come from `ssh`,
// guest-operations communicators from `guest`. On the guest-operations
// channel a Windows node logs in as WindowsUserName with WindowsPassword of
// the settings, a Linux node with the run's guest credentials.
LogCollectorFactory NewLogCollector(SSHCommunicatorFactory ssh, GuestOpsCommunicatorFactory guest = nullptr);

// Which nodes gave an archive, and why the others did not.
struct CollectionReport {
  std::vector<std::string> collected;        // VM ids, in node-list order
  std::map<std::string, std::string> failed;  // VM id -> reason
};

// Collects from every node (the control-plane nodes only with
// ControlPlaneNodeOnly), BatchSize at a time. A batch size below 1 is refused
// before any node is touched ("batch size must be at least 1, got %d").
base::Result<CollectionReport> SupportBundleCollectionFromEachNodes(
    const Context& ctx, TarStream* tar, const ClusterInfo& info, const AuthConfig& auth,
    const BundlerCfg& cfg, const LogCollectorFactory& factory);

}  // namespace bundle

// The cluster waits: status snapshots, change detection and the creation,
// readiness and version-update waits.
#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "capi/conditions.h"
#include "capi/controlplane_v1beta2.h"
#include "capi/core_v1beta2.h"
#include "capi/schemes.h"
#include "clusterclient/client_internal.h"
#include "log/log.h"

namespace clusterclient {
namespace {

namespace cond = capi::conditions;
using capi::core::v1beta2::Cluster;
using capi::core::v1beta2::Machine;
using capi::core::v1beta2::MachineDeployment;

// Besides pacing the polls, this is the time each poll is charged in the limits below. Those
// limits count polls, not clock time, so slow fetches or the pause before the first poll do not
// use them up.
constexpr base::Duration kWaitInterval = 15 * base::Second;
// Non-transient failures that NotInitialized tolerates before it gives up.
constexpr int kFailureLimit = 20;

int32_t Count(const std::optional<int32_t>& v, int32_t absent) { return v.has_value() ? *v : absent; }

// The transition time of a condition, or nullopt when absent.
std::optional<std::string> TransitionTime(const Cluster& c, std::string_view type) {
  const cond::Condition* x = cond::Get(c, type);
  if (x == nullptr) return std::nullopt;
  return x->LastTransitionTime.value;
}

// A snapshot with a retrieval error never counts as a change. The null tests cover the first poll,
// which has no earlier snapshot to compare with and so counts as unchanged.
bool ChangedBy(const ClusterStatusInfo& prev, const ClusterStatusInfo& cur, std::string_view type) {
  if (cur.RetrievalError || prev.ClusterObject == nullptr || cur.ClusterObject == nullptr) return false;
  // The optionals are compared whole, so a condition that appears or disappears is a change too,
  // not only one whose time moved.
  return TransitionTime(*prev.ClusterObject, type) != TransitionTime(*cur.ClusterObject, type);
}

bool IsClusterStateChanged(const ClusterStatusInfo& prev, const ClusterStatusInfo& cur) {
  return ChangedBy(prev, cur, "Available");
}

bool IsClusterStateChangedForKCP(const ClusterStatusInfo& prev, const ClusterStatusInfo& cur) {
  return ChangedBy(prev, cur, "ControlPlaneAvailable");
}

// Worker progress shows in a deployment's replica counts, in the number of worker machines or in a
// machine key not seen before. Deployments are paired by name; one found in a single snapshot is
// not compared.
bool IsClusterStateChangedForMD(const ClusterStatusInfo& prev, const ClusterStatusInfo& cur) {
  if (cur.RetrievalError || prev.MDObjects == nullptr || cur.MDObjects == nullptr) return false;
  // Both snapshots must hold workers, so the arrival of the first worker is not itself a change;
  // later differences are.
  if (prev.WorkerMachineObjects.empty() || cur.WorkerMachineObjects.empty()) return false;
  for (const MachineDeployment& p : *prev.MDObjects) {
    for (const MachineDeployment& c : *cur.MDObjects) {
      if (p.ObjectMeta.Name != c.ObjectMeta.Name) continue;
      if (Count(p.Status.Replicas, 0) != Count(c.Status.Replicas, 0) ||
          Count(p.Status.ReadyReplicas, 0) != Count(c.Status.ReadyReplicas, 0) ||
          Count(p.Status.UpToDateReplicas, 0) != Count(c.Status.UpToDateReplicas, 0) ||
          prev.WorkerMachineObjects.size() != cur.WorkerMachineObjects.size()) {
        return true;
      }
    }
  }
  // Keys join machine name and phase, so a machine that moves from one phase to another shows up
  // as a new key even when all the counts stay the same.
  for (const auto& [key, m] : cur.WorkerMachineObjects) {
    if (!prev.WorkerMachineObjects.contains(key)) return true;
  }
  return false;
}

bool ContainsAny(std::string_view s, std::initializer_list<std::string_view> subs) {
  for (std::string_view sub : subs) {
    if (base::Contains(s, sub)) return true;
  }
  return false;
}

std::string Bracketed(const std::vector<std::string>& names) { return "[" + base::Join(names, " ") + "]"; }

// Done when "ControlPlaneAvailable" is true and the version matches. The retrieval error is
// returned first, so the cluster object is judged only when the whole snapshot was fetched.
base::Error VerifyUpdateForCPNodes(const ClusterStatusInfo& info, std::string_view version) {
  if (info.RetrievalError) return info.RetrievalError;
  const Cluster& c = *info.ClusterObject;
  if (cond::IsTrue(c, "ControlPlaneAvailable")) {
    // The version is compared only when both sides are known: an update without a version passes
    // an empty one, and a snapshot taken without a workload client has none. The match is exact,
    // unlike the one for worker machines.
    if (!version.empty() && !info.KubernetesVersion.empty() && info.KubernetesVersion != version) {
      return base::Errorf("waiting for kubernetes version update, current kubernetes version %s but expecting %s",
                          info.KubernetesVersion, version);
    }
    return {};
  }
  return base::Errorf("control-plane is still being updated, reason:'%s', message:'%s' ",
                      cond::GetReason(c, "ControlPlaneAvailable"), cond::GetMessage(c, "ControlPlaneAvailable"));
}

// Replica counts are settled before versions are looked at, so stale machines are named only once
// every deployment has its full count.
base::Error VerifyUpdateForWorkerNodes(const ClusterStatusInfo& info, std::string_view version) {
  if (info.RetrievalError) return info.RetrievalError;
  // A cluster without worker machines has nothing to update, so the wait ends at once.
  if (info.WorkerMachineObjects.empty()) return {};
  std::vector<base::Error> errs;
  if (info.MDObjects != nullptr) {
    for (const MachineDeployment& md : *info.MDObjects) {
      int32_t desired = Count(md.Spec.Replicas, 1), replicas = Count(md.Status.Replicas, 0);
      int32_t ready = Count(md.Status.ReadyReplicas, 0), uptodate = Count(md.Status.UpToDateReplicas, 0);
      // Stricter than readiness: all three counts must equal the desired one. Desired 3, replicas
      // 4, ready 3 and up to date 3 means a surplus machine is still there, and the wait goes on.
      if (desired != replicas || desired != ready || desired != uptodate) {
        errs.push_back(base::Errorf(
            "worker nodes are still being updated for MachineDeployment '%s', DesiredReplicas=%v Replicas=%v "
            "ReadyReplicas=%v UpToDateReplicas=%v",
            md.ObjectMeta.Name, desired, replicas, ready, uptodate));
      }
    }
  }
  if (!errs.empty()) return base::Error::Aggregate(std::move(errs));
  if (!version.empty()) {
    std::vector<std::string> stale;
    for (const auto& [key, m] : info.WorkerMachineObjects) {
      if (!MachineOnRelease(m.Spec.Version, version)) stale.push_back(m.ObjectMeta.Name);
    }
    if (!stale.empty()) {
      // Sorted by name so that the message does not depend on the order of the map.
      std::sort(stale.begin(), stale.end());
      return base::Errorf("worker machines %s are still not upgraded", Bracketed(stale));
    }
  }
  return {};
}


// The counters a creation or update wait keeps across its polls.
struct WaitState {
  ClusterStatusInfo prev;
  // polls grows by one on each poll that does not finish the wait, failures only on non-transient
  // initialization errors, and unchanged restarts at 0 whenever the cluster moves.
  int64_t polls = 0, failures = 0, unchanged = 0;
};

// The two formats each take the reason and then the message. The initializer_list does not own its
// elements, so a value of this type should be used within the expression that builds it.
struct InitializedMessages {
  const char* timed_out;
  const char* failed;
  std::initializer_list<std::string_view> transient;
};

// A poll that sees "ControlPlaneInitialized" False: its error (stop set when
// a limit is reached); nullopt when the condition is not False.
std::optional<base::Error> NotInitialized(const Cluster& c, WaitState& st, base::Duration op,
                                          const InitializedMessages& msgs, std::any& stop) {
  if (!cond::IsFalse(c, "ControlPlaneInitialized")) return std::nullopt;
  std::string reason = cond::GetReason(c, "ControlPlaneInitialized");
  std::string message = cond::GetMessage(c, "ControlPlaneInitialized");
  ++st.polls;
  // The current poll is already counted here. With a 30 minute operation time-out the bound is
  // 5400 s, so poll 360 passes and poll 361 (5415 s) stops the wait.
  if (3 * op < kWaitInterval * st.polls) {
    stop = true;
    return base::Errorf(msgs.timed_out, reason, message);
  }
  // A message containing a transient text is reported but not counted, so it can repeat until the
  // poll limit. Once 20 others have been counted, the next poll that gets here stops the wait
  // whatever its message says.
  if (st.failures < kFailureLimit) {
    if (!ContainsAny(message, msgs.transient)) ++st.failures;
    return base::Errorf("cluster not ready, reason:'%s', message:'%s'", reason, message);
  }
  stop = true;
  return base::Errorf(msgs.failed, reason, message);
}

// Whether the wait may go on after this poll: the unchanged count stays
// within the operation time-out and the polls within three times it.
bool WithinLimits(const WaitState& st, base::Duration op) {
  // With a 30 minute time-out, 120 unchanged polls in a row still pass (1800 s) and the 121st
  // stops the wait. A cluster that keeps changing is held only by the second test, up to 360
  // polls.
  return op >= kWaitInterval * st.unchanged && 3 * op >= kWaitInterval * st.polls;
}

}  // namespace

// Whether a machine's version belongs to a release that may carry a build suffix. Machine
// "v1.30.1" is on release "v1.30.1+build.1", but machine "v1.30.1+build.1" is not on release
// "v1.30.1".
bool MachineOnRelease(std::string_view machine, std::string_view release) {
  machine = base::TrimPrefix(machine, "v");
  release = base::TrimPrefix(release, "v");
  // An empty string is a prefix of everything, so a machine with no version is ruled out before
  // the prefix test.
  if (machine.empty()) return false;
  if (release == machine) return true;
  // Equal strings have returned already, so a matching prefix means release is longer and the
  // index is in range. Requiring "+" there keeps "1.30.1" from matching "1.30.10".
  return base::HasPrefix(release, machine) && release[machine.size()] == '+';
}

base::Result<capi::controlplane::v1beta2::KubeadmControlPlane> ClientImpl::GetKCPObjectForCluster(
    std::string_view name, std::string_view ns) {
  capi::controlplane::v1beta2::KubeadmControlPlaneList list;
  BASE_RETURN_IF_ERROR(GetResourceList(list, name, ns, nullptr, std::nullopt));
  // Exactly one object is required, so the callers never have to choose; none and several are the
  // same error, told apart by the count in it.
  if (list.Items.size() != 1) {
    return base::Errorf("zero or multiple KCP objects found for the given cluster, %v %v %v", list.Items.size(), name, ns);
  }
  return list.Items[0];
}

base::Result<std::vector<MachineDeployment>> ClientImpl::GetMDObjectForCluster(std::string_view name,
                                                                                std::string_view ns) {
  capi::core::v1beta2::MachineDeploymentList list;
  BASE_RETURN_IF_ERROR(GetResourceList(list, name, ns, nullptr, std::nullopt));
  // An empty list is an error here, which is why GetClusterStatusInfo skips this call for a
  // cluster that has a single control plane machine and no workers.
  if (list.Items.empty()) return base::Error("no MachineDeployment objects found for the given cluster");
  return std::vector<MachineDeployment>(list.Items.begin(), list.Items.end());
}

base::Result<MachineObjects> ClientImpl::GetMachineObjectsForCluster(std::string_view name, std::string_view ns) {
  capi::core::v1beta2::MachineList list;
  BASE_RETURN_IF_ERROR(GetResourceList(list, name, ns, nullptr, std::nullopt));
  MachineObjects out;
  for (const Machine& m : list.Items) {
    // The phase is part of the key so that a phase change looks like a new entry to
    // IsClusterStateChangedForMD: "md-0-abc" in phase "Running" becomes "md-0-abc-Running".
    std::string key = m.ObjectMeta.Name + "-" + m.Status.Phase;
    bool cp = m.ObjectMeta.Labels.contains(capi::kControlPlaneLabel);
    (cp ? out.ControlPlane : out.Workers).emplace(std::move(key), m);
  }
  return out;
}

// Takes one snapshot for a poll. A failed fetch does not stop the others; the errors are gathered
// into RetrievalError, and the fields that could not be filled stay empty or null.
ClusterStatusInfo ClientImpl::GetClusterStatusInfo(std::string_view name, std::string_view ns, Client* workload) {
  ClusterStatusInfo info;
  // Allocated before any fetch, so the pointer is set even when the fetch fails;
  // WaitOnClusterStatus dereferences it without a null test.
  info.ClusterObject = std::make_shared<Cluster>();
  std::vector<base::Error> errs;
  if (workload != nullptr) {
    base::Result<std::string> v = workload->GetKubernetesVersion();
    if (v.ok()) {
      info.KubernetesVersion = std::move(*v);
    } else {
      errs.push_back(v.error());
    }
  }
  if (base::Error e = GetResource(*info.ClusterObject, name, ns, nullptr, std::nullopt)) errs.push_back(e);
  base::Result<capi::controlplane::v1beta2::KubeadmControlPlane> kcp = GetKCPObjectForCluster(name, ns);
  if (kcp.ok()) {
    info.KCPObject = std::make_shared<capi::controlplane::v1beta2::KubeadmControlPlane>(std::move(*kcp));
  } else {
    errs.push_back(kcp.error());
  }
  base::Result<MachineObjects> machines = GetMachineObjectsForCluster(name, ns);
  if (machines.ok()) {
    info.CPMachineObjects = std::move(machines->ControlPlane);
    info.WorkerMachineObjects = std::move(machines->Workers);
  } else {
    errs.push_back(machines.error());
  }
  // Evaluated after the machine fetch because it depends on both maps. If that fetch failed, both
  // are empty and the deployments are still asked for.
  if (!(info.CPMachineObjects.size() == 1 && info.WorkerMachineObjects.empty())) {
    base::Result<std::vector<MachineDeployment>> mds = GetMDObjectForCluster(name, ns);
    if (mds.ok()) {
      info.MDObjects = std::make_shared<std::vector<MachineDeployment>>(std::move(*mds));
    } else {
      errs.push_back(mds.error());
    }
  }
  info.RetrievalError = base::Error::Aggregate(std::move(errs));
  return info;
}

void ClientImpl::PatchObservedTimestamp(std::string_view name, std::string_view ns) {
  json::Value patch = json::Value::Object();
  patch["metadata"]["annotations"][kOperationLastObservedTimestampAnnotation] = clock().Now().UTC().String();
  // Best effort: a failed patch is only logged, so it cannot end or fail the wait that is
  // observing the cluster.
  if (base::Error err = PatchClusterObject(name, ns, patch.ToString())) {
    logging::V(6)->Infof("unable to patch cluster object with operation status, %s", err.Message());
  }
}

// The annotation is written only when something changed, so it records the last observed progress
// and not the last poll.
void ClientImpl::ObserveChange(bool changed, int64_t& unchanged, std::string_view name, std::string_view ns) {
  if (changed) {
    unchanged = 0;
    PatchObservedTimestamp(name, ns);
  } else {
    ++unchanged;
    logging::V(7)->Infof("cluster state is unchanged %v", unchanged);
  }
}

// One wait on the cluster's status snapshots, every 15 s: a poll that sees
// the control plane not initialized counts towards failure, any other asks
// `verify`; the unchanged and poll counts bound the wait.
struct ClusterStatusWait {
  std::string what;      // the wait's line
  base::Duration pause;  // before the first poll, with the line shown
  Client* workload;      // asked for its version in each snapshot, or null
  InitializedMessages initialized;
  // Whether a snapshot with a retrieval error is still read for the control
  // plane's initialization and verified.
  bool partial;
  // Empty when the wait is done, else why it goes on.
  std::function<base::Error(const ClusterStatusInfo&)> verify;
  // Compares the previous snapshot with the current one. A true result restarts the unchanged
  // count, so it decides what counts as progress for this wait.
  bool (*changed)(const ClusterStatusInfo& prev, const ClusterStatusInfo& cur);
  bool log_new_errors;  // each new reason to go on logged at the default level
  // The error when a limit is reached, from the poll's own.
  std::function<base::Error(const base::Error&)> timeout;
};

// Shared loop of the creation and update waits. Each poll takes a snapshot, checks initialization,
// then verifies; an empty error ends the wait, and any other goes through change detection and the
// limits.
base::Error ClientImpl::WaitOnClusterStatus(std::string_view name, std::string_view ns, const ClusterStatusWait& w) {
  const base::Duration op = opts_.OperationTimeout;
  WaitState st;
  std::string last_logged;
  auto line = ShowWait(w.what);
  if (w.pause != base::Duration()) clock().Sleep(w.pause);
  // The callback holds references to st, last_logged and w, so it must not outlive this call. The
  // state persists across polls only because it lives outside the callback.
  return poller().PollImmediateInfiniteWithGetter(kWaitInterval, Reporting(*line, [&](const base::Context&, std::any& stop) -> base::Error {
    stop = false;
    ClusterStatusInfo cur = GetClusterStatusInfo(name, ns, w.workload);
    base::Error last_err = cur.RetrievalError;
    if (!cur.RetrievalError || w.partial) {
      // Returns before change detection, so such a poll leaves prev and the unchanged count as
      // they were. NotInitialized has already counted it in polls.
      if (auto e = NotInitialized(*cur.ClusterObject, st, op, w.initialized, stop)) return *e;
      // Getting past the initialization check clears the failures, so the limit applies to those
      // since the last poll that did.
      st.failures = 0;
      last_err = w.verify(cur);
      if (!last_err) return {};
    }
    // last_err is set from here on, since a poll without an error has returned. Change detection
    // needs the old prev, so it runs before cur is moved into it, and before the limits so that
    // they include this poll.
    ObserveChange(w.changed(st.prev, cur), st.unchanged, name, ns);
    ++st.polls;
    // Only a repeat of the last logged message is held back; reasons that alternate are logged
    // each time.
    if (w.log_new_errors && last_err.Message() != last_logged) {
      logging::Info(last_err.Message());
      last_logged = last_err.Message();
    }
    st.prev = std::move(cur);
    if (WithinLimits(st, op)) return last_err;
    stop = true;
    return w.timeout(last_err);
  }));
}

base::Error ClientImpl::WaitForClusterInitialized(std::string_view name, std::string_view ns) {
  return WaitOnClusterStatus(
      name, ns,
      ClusterStatusWait{
          .what = base::Sprintf("Waiting for cluster %s to be created", name),
          .pause = base::Duration(),
          .workload = nullptr,
          .initialized = {"timed out waiting for cluster creation, reason:'%s', message:'%s'",
                          "cluster creation failed, reason:'%s', message:'%s'",
                          {"context deadline exceeded", "context canceled", "not yet initialized"}},
          .partial = false,
          .verify = [](const ClusterStatusInfo& cur) { return VerifyClusterInitialized(*cur.ClusterObject); },
          .changed =
              [](const ClusterStatusInfo& prev, const ClusterStatusInfo& cur) {
                // Creation counts progress on either side, so workers still coming up keep the
                // unchanged count low while "Available" stands still.
                return IsClusterStateChanged(prev, cur) || IsClusterStateChangedForMD(prev, cur);
              },
          .log_new_errors = true,
          .timeout = [](const base::Error& last) { return base::Wrap(last, "timed out waiting for cluster creation to complete"); },
      });
}

// The checks run one after another, each polling with the full operation time-out, so the whole
// wait can last several times that long. The first error ends it.
base::Error ClientImpl::WaitForClusterReady(std::string_view name, std::string_view ns, bool check_replicas) {
  PollOptions poll{10 * base::Second, opts_.OperationTimeout};
  auto line = ShowWait(base::Sprintf("Waiting for cluster %s to be ready", name));
  Cluster cluster;
  BASE_RETURN_IF_ERROR(GetResource(cluster, name, ns, VerifyClusterReady, poll));
  if (check_replicas) {
    capi::controlplane::v1beta2::KubeadmControlPlaneList kcps;
    BASE_RETURN_IF_ERROR(GetResourceList(kcps, name, ns, VerifyKubeadmControlPlaneReplicas, poll));
    capi::core::v1beta2::MachineDeploymentList mds;
    BASE_RETURN_IF_ERROR(GetResourceList(mds, name, ns, VerifyMachineDeploymentsReplicas, poll));
  }
  // Machines come last and are checked even when check_replicas is false.
  capi::core::v1beta2::MachineList machines;
  return GetResourceList(machines, name, ns, VerifyMachinesReady, poll);
}

base::Error ClientImpl::WaitClusterUpdateGeneric(std::string_view name, std::string_view ns, std::string_view version,
                                                 Client* workload, bool control_plane) {
  if (!version.empty()) logging::Infof("waiting for kubernetes version %s update", version);
  std::function<base::Error(const ClusterStatusInfo&, std::string_view)> verify;
  // A supplied function replaces the built-in check for control plane and workers alike; it gets
  // the snapshot and version but not which of the two is waited for.
  if (opts_.verificationClientFactory && opts_.verificationClientFactory->VerifyKubernetesUpgradeFunc) {
    verify = opts_.verificationClientFactory->VerifyKubernetesUpgradeFunc;
  } else {
    verify = control_plane ? VerifyUpdateForCPNodes : VerifyUpdateForWorkerNodes;
  }
  const char* nodes = control_plane ? "control plane" : "worker";
  // The verify lambda below refers to the local verify and version, which is sound because the
  // wait finishes before this function returns.
  return WaitOnClusterStatus(
      name, ns,
      ClusterStatusWait{
          .what = version.empty() ? base::Sprintf("Waiting for the %s nodes to be updated", nodes)
                                  : base::Sprintf("Waiting for kubernetes version %s on the %s nodes", version, nodes),
          .pause = 60 * base::Second,
          .workload = workload,
          .initialized = {"timed out waiting for cluster update, reason:'%s', message:'%s'",
                          "cluster update failed, reason:'%s', message:'%s'",
                          {"Failed to refresh the Token for request to", "context deadline exceeded", "context canceled"}},
          .partial = true,
          .verify = [&](const ClusterStatusInfo& cur) { return verify(cur, version); },
          .changed = control_plane ? IsClusterStateChangedForKCP : IsClusterStateChangedForMD,
          .log_new_errors = false,
          .timeout = [](const base::Error&) { return base::Error("timed out waiting for update to complete"); },
      });
}

base::Error ClientImpl::WaitK8sVersionUpdateForCPNodes(std::string_view name, std::string_view ns,
                                                       std::string_view version, Client* workload) {
  return WaitClusterUpdateGeneric(name, ns, version, workload, true);
}

base::Error ClientImpl::WaitK8sVersionUpdateForWorkerNodes(std::string_view name, std::string_view ns,
                                                           std::string_view version, Client* workload) {
  return WaitClusterUpdateGeneric(name, ns, version, workload, false);
}

}  // namespace clusterclient

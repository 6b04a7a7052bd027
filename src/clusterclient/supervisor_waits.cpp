// Waits on the supervisor's own cluster kind, for deletions and for package
// installs.
#include <functional>
#include <string>

#include "apis/run_v1alpha2.h"
#include "base/format.h"
#include "base/strings.h"
#include "capi/core_v1beta2.h"
#include "capi/schemes.h"
#include "clusterclient/client_internal.h"
#include "kube/conditions.h"
#include "kube/status.h"
#include "log/log.h"

namespace clusterclient {
namespace {

namespace cond = kube::conditions;

// Blocks the caller until a cluster is ready, an upgrade is through, a resource is gone or a
// package install has reconciled. The two cluster waits describe themselves in a CoralloReadyWait
// and run through WaitOnCoralloReady, which fetches the cluster with FetchTolerating on each poll
// and judges its Ready condition. Inside a poll an empty error means done, any other error means
// poll again, and setting stop makes that error the final one. The deletion wait polls OneRead
// under the caller's own interval and timeout, and the package wait hands its polling to
// GetResource.
constexpr base::Duration kFetchFailureAllowance = 120 * base::Second;

// Fetches the OrrinKubernetesCluster. Failed fetches in a row are tolerated
// while their count so far times the interval stays within the allowance;
// then the fetch error stops the wait.
base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> FetchTolerating(Client& c, std::string_view name,
                                                                         std::string_view ns, base::Duration interval,
                                                                         int64_t& failed, std::any& stop) {
  base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> okc = c.GetCoralloClusterObject(name, ns);
  if (okc.ok()) {
    failed = 0;
    return okc;
  }
  // The count is compared before it is raised, and the comparison is strict. At a 10 s interval
  // the 13th failure in a row still passes (10 * 12 = 120) and the 14th stops the wait; at 15 s
  // the 10th does (15 * 9 = 135).
  if (interval * failed > kFetchFailureAllowance) {
    stop = true;
  } else {
    ++failed;
  }
  return okc;
}

}  // namespace

// One wait on the Ready condition of the supervisor's cluster kind.
struct CoralloReadyWait {
  std::string what;  // the wait's line
  base::Duration interval;
  std::string_view failed;  // Ready false with severity Error: "%s" its reason, "%s" its message
  // Ready true: empty when the wait is done, else why it goes on.
  std::function<base::Error()> ready;
  // Ready not yet true: why the wait goes on.
  std::function<base::Error(const apis::run::v1alpha2::OrrinKubernetesCluster&)> pending;
  // Asked after each poll that is not done: whether the wait's time is up.
  std::function<bool()> timed_out;
  std::string_view timeout;  // the error then
};

base::Error ClientImpl::WaitOnCoralloReady(std::string_view name, std::string_view ns, const CoralloReadyWait& w) {
  // Lives outside the poll callback so that the count of failed fetches carries over from one poll
  // to the next; a successful fetch sets it back to zero.
  int64_t failed = 0;
  auto line = ShowWait(w.what);
  // The poller gets an interval but no timeout, so a wait that never succeeds ends only through
  // stop: too many failed fetches, a Ready condition in error, or timed_out.
  return poller().PollImmediateInfiniteWithGetter(w.interval, Reporting(*line, [&](const base::Context&, std::any& stop) -> base::Error {
    stop = false;
    base::Result<apis::run::v1alpha2::OrrinKubernetesCluster> okc = FetchTolerating(*this, name, ns, w.interval, failed, stop);
    // A failed fetch returns here, before timed_out is asked, so during an outage the fetch
    // allowance alone decides when to give up.
    if (!okc.ok()) return okc.error();
    // Ready being false is normal while work is in progress; only severity Error is final. A
    // missing severity reads as an empty string and so keeps the wait going.
    if (cond::IsFalse(*okc, "Ready") && cond::GetSeverity(*okc, "Ready").value_or("") == "Error") {
      stop = true;
      return base::Errorf(w.failed, cond::GetReason(*okc, "Ready"), cond::GetMessage(*okc, "Ready"));
    }
    base::Error not_done;
    if (cond::IsTrue(*okc, "Ready")) {
      not_done = w.ready();
      if (!not_done) return {};
    } else {
      not_done = w.pending(*okc);
    }
    // Asked after the success check, so a poll that finds the work done succeeds even if the time
    // has run out meanwhile.
    if (w.timed_out()) {
      stop = true;
      return base::Error(std::string(w.timeout));
    }
    return not_done;
  }));
}

// Done as soon as Ready is true, since its ready callback returns an empty error. The time limit
// is measured on the clock from entry, so slow fetches count towards OperationTimeout.
base::Error ClientImpl::WaitForCoralloCluster(std::string_view name, std::string_view ns) {
  base::Time start = clock().Now();
  return WaitOnCoralloReady(
      name, ns,
      CoralloReadyWait{
          .what = base::Sprintf("Waiting for cluster %s to be ready", name),
          .interval = 10 * base::Second,
          .failed = "cluster is in failed state, reason:'%s', message:'%s'",
          .ready = [] { return base::Error(); },
          .pending =
              [](const apis::run::v1alpha2::OrrinKubernetesCluster& okc) {
                return base::Errorf("cluster is still not provisioned, reason:'%s', message: '%s' ",
                                    cond::GetReason(okc, "Ready"), cond::GetMessage(okc, "Ready"));
              },
          .timed_out = [&] { return clock().Now().Sub(start) > opts_.OperationTimeout; },
          .timeout = "time out waiting for the cluster to be ready",
      });
}

// Ready alone does not finish this wait: the worker machines must also be on the new version,
// which is read again on each poll that finds Ready true. The callbacks capture locals by
// reference, which holds because WaitOnCoralloReady returns only after the polling is over.
base::Error ClientImpl::WaitForCoralloClusterK8sVersionUpdate(std::string_view name, std::string_view ns,
                                                              std::string_view version) {
  constexpr base::Duration interval = 15 * base::Second;
  // Time is counted in polls rather than read from the clock, and polls whose fetch failed are not
  // counted. With an OperationTimeout of 60 s the fourth counted poll goes on (60 < 60 is false)
  // and the fifth gives up (60 < 75).
  int64_t polls = 0;
  return WaitOnCoralloReady(
      name, ns,
      CoralloReadyWait{
          .what = base::Sprintf("Waiting for kubernetes version %s on cluster %s", version, name),
          .interval = interval,
          .failed = "cluster kubernetes version update failed, reason:'%s', message:'%s'",
          .ready = [&] { return VerifyCoralloK8sVersionUpdate(name, ns, version); },
          .pending =
              [](const apis::run::v1alpha2::OrrinKubernetesCluster&) {
                return base::Error("cluster kubernetes version is still being upgraded");
              },
          .timed_out = [&] { return opts_.OperationTimeout < interval * ++polls; },
          .timeout = "timed out waiting for upgrade to complete. Upgrade is still in progress, you can check the "
                     "status using `orrin cluster get` command",
      });
}

base::Result<std::vector<capi::core::v1beta2::Machine>> ClientImpl::WorkerMachinesForCorallo(std::string_view name,
                                                                                             std::string_view ns) {
  capi::core::v1beta2::MachineList list;
  BASE_RETURN_IF_ERROR(GetResourceList(list, name, ns, nullptr, std::nullopt));
  std::vector<capi::core::v1beta2::Machine> out;
  for (const auto& m : list.Items) {
    // The presence of the label key marks a control plane machine; its value is not looked at.
    if (!m.ObjectMeta.Labels.contains(capi::kControlPlaneLabel)) out.push_back(m);
  }
  return out;
}

// Returns an empty error once no worker is stale, which includes a cluster without worker
// machines. A failed listing is an error too, so the wait above polls again.
base::Error ClientImpl::VerifyCoralloK8sVersionUpdate(std::string_view name, std::string_view ns,
                                                      std::string_view version) {
  base::Result<std::vector<capi::core::v1beta2::Machine>> workers = WorkerMachinesForCorallo(name, ns);
  if (!workers.ok()) {
    return base::Wrap(workers.error(), "failed to get worker machine objects to verify k8s version update");
  }
  std::vector<std::string> stale;
  std::string_view want = base::TrimPrefix(version, "v");
  for (const auto& m : *workers) {
    if (MachineOnRelease(m.Spec.Version, version)) continue;
    logging::V(9)->Infof("worker machine '%s' is still not upgraded, current kubernetes version:'%s' but expecting :'%s'",
                         m.ObjectMeta.Name, base::TrimPrefix(m.Spec.Version, "v"), want);
    stale.push_back(m.ObjectMeta.Name);
  }
  if (stale.empty()) return {};
  return base::Errorf("worker machines %s are still not upgraded", "[" + base::Join(stale, " ") + "]");
}

// The poll options are required although their type is optional. Each error from a read, apart
// from not found, counts as not yet deleted, so a passing failure only costs another interval
// until the timeout.
base::Error ClientImpl::WaitForResourceDeletion(Object obj, std::string_view name, std::string_view ns,
                                                PostVerifyrFunc verify, std::optional<PollOptions> poll) {
  if (!poll) return base::Error("missing pollOptions");
  std::string namespace_(ns);
  if (namespace_.empty()) {
    BASE_ASSIGN_OR_RETURN(namespace_, GetCurrentNamespace());
  }
  // Checked before polling starts, so that an object whose kind cannot be told fails at once
  // instead of using up the timeout.
  if (obj.type() == nullptr || obj.ptr() == nullptr || !KindOf(SharedScheme(), obj).ok()) {
    return base::Error("invalid object type");
  }
  logging::V(4)->Infof("waiting for %s resource of type %s to be deleted", name, obj.TypeName());
  auto line = ShowWait(base::Sprintf("Waiting for %s to be deleted", name));
  base::Result<std::any> r = poller().PollImmediateWithGetter(poll->Interval, poll->Timeout, Reporting(*line, [&](const base::Context&, std::any&) {
    base::Error err = OneRead(obj, name, namespace_, verify);
    if (err && kube::IsNotFound(err)) return base::Error();
    if (err) return err;
    return base::Error("resource is still present");
  }));
  return r.ok() ? base::Error() : r.error();
}

base::Error ClientImpl::WaitForPackageInstall(std::string_view name, std::string_view ns, base::Duration timeout) {
  // A zero duration stands for the default of 1500 s, which is 25 minutes, or about 150 polls at
  // the 10 s interval.
  if (timeout == base::Duration()) timeout = 1500 * base::Second;
  // A JSON object with just apiVersion and kind is enough, since KindOf reads the kind of an
  // unstructured object from these two members.
  json::Value pkgi = json::Value::Object();
  pkgi.Set("apiVersion", "packaging.brisko.dev/v1alpha1");
  pkgi.Set("kind", "PackageInstall");
  return GetResource(pkgi, name, ns, VerifyPackageInstallReconciledSuccessfully, PollOptions{10 * base::Second, timeout});
}

}  // namespace clusterclient

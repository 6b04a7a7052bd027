// Readiness verifiers of fetched objects and lists.
#include "base/format.h"
#include "capi/conditions.h"
#include "capi/controlplane_v1beta2.h"
#include "capi/core_v1beta2.h"
#include "clusterclient/client_internal.h"
#include "kube/conditions.h"

namespace clusterclient {
namespace {

// An explicit 0 stays 0; only an unset field takes the fallback.
int32_t Count(const std::optional<int32_t>& v, int32_t absent) { return v.has_value() ? *v : absent; }

// Desired (spec, absent: 1) against ready; `prefix` starts the message.
template <class Obj>
void CheckReplicas(const Obj& o, const std::string& prefix, std::vector<base::Error>& errs) {
  // With nothing set, desired is 1 and ready is 0, so an object without status still counts as in
  // progress. An explicit desired 0 with no status passes.
  int32_t desired = Count(o.Spec.Replicas, 1), replicas = Count(o.Status.Replicas, 0);
  int32_t ready = Count(o.Status.ReadyReplicas, 0), uptodate = Count(o.Status.UpToDateReplicas, 0);
  // Only ready is compared; the other two counts just appear in the message. Desired 3, ready 3
  // and up to date 1 adds no error.
  if (desired == ready) return;
  errs.push_back(base::Errorf("%sDesiredReplicas=%v Replicas=%v ReadyReplicas=%v UpToDateReplicas=%v", prefix, desired,
                              replicas, ready, uptodate));
}

}  // namespace

// Each unmet condition adds its own message, so the aggregated error can name both. Success relies
// on an empty list aggregating to no error, as it does in the list verifiers below.
base::Error VerifyClusterInitialized(Object obj) {
  const auto* cluster = obj.As<capi::core::v1beta2::Cluster>();
  if (cluster == nullptr) return base::Errorf("invalid type: %s during VerifyClusterInitialized", obj.TypeName());
  namespace cond = capi::conditions;
  std::vector<base::Error> errs;
  if (!cond::IsTrue(*cluster, "ControlPlaneAvailable")) {
    errs.push_back(base::Errorf("cluster control plane is still being initialized: %s", cond::GetReason(*cluster, "Available")));
  }
  if (!cond::IsTrue(*cluster, "InfrastructureReady")) {
    errs.push_back(base::Errorf("cluster infrastructure is still being provisioned: %s", cond::GetReason(*cluster, "Available")));
  }
  return base::Error::Aggregate(std::move(errs));
}

// Ready asks for the same two conditions as initialized, so a wrong type is reported under the
// name VerifyClusterInitialized.
base::Error VerifyClusterReady(Object obj) { return VerifyClusterInitialized(obj); }

base::Error VerifyMachinesReady(Object list) {
  const auto* machines = list.As<capi::core::v1beta2::MachineList>();
  if (machines == nullptr) return base::Errorf("invalid type: %s during VerifyMachinesReady", list.TypeName());
  std::vector<base::Error> errs;
  for (const auto& m : machines->Items) {
    // A machine counts as provisioned once its status names a node. An empty list adds no error
    // and passes.
    if (m.Status.NodeRef.Name.empty()) errs.push_back(base::Errorf("machine %s is still being provisioned", m.ObjectMeta.Name));
  }
  return base::Error::Aggregate(std::move(errs));
}

base::Error VerifyKubeadmControlPlaneReplicas(Object list) {
  const auto* kcps = list.As<capi::controlplane::v1beta2::KubeadmControlPlaneList>();
  if (kcps == nullptr) return base::Errorf("invalid type: %s during VerifyKubeadmControlPlaneReplicas", list.TypeName());
  std::vector<base::Error> errs;
  for (const auto& k : kcps->Items) CheckReplicas(k, "control-plane is still creating replicas, ", errs);
  return base::Error::Aggregate(std::move(errs));
}

base::Error VerifyMachineDeploymentsReplicas(Object list) {
  const auto* mds = list.As<capi::core::v1beta2::MachineDeploymentList>();
  if (mds == nullptr) return base::Errorf("invalid type: %s during VerifyMachineDeploymentsReplicas", list.TypeName());
  std::vector<base::Error> errs;
  for (const auto& md : mds->Items) {
    // The prefix carries the deployment's name so that several lagging deployments can be told
    // apart in one aggregated error.
    CheckReplicas(md, base::Sprintf("worker nodes are still being created for MachineDeployment '%s', ", md.ObjectMeta.Name),
                  errs);
  }
  return base::Error::Aggregate(std::move(errs));
}

base::Error VerifyPackageInstallReconciledSuccessfully(Object obj) {
  const auto* doc = obj.As<json::Value>();
  // The null test comes first because the kind is read through doc. A JSON document of another
  // kind is treated as a wrong type.
  if (doc == nullptr || doc->GetString({"kind"}).value_or("") != "PackageInstall") {
    return base::Errorf("invalid type: %s during VerifyPackageInstallReconcilledSuccessfully", obj.TypeName());
  }
  std::string name(doc->GetString({"metadata", "name"}).value_or(""));
  if (const json::Value* conds = kube::conditions::ListAt(*doc, {"status", "conditions"})) {
    // Conditions are read in list order and the first of the two types below decides; others are
    // skipped. A list with neither, or no list at all, ends in the waiting error.
    for (const json::Value& c : conds->items()) {
      std::string_view type = c.GetString({"type"}).value_or("");
      if (type == "ReconcileFailed") {
        return base::Errorf("package reconciliation failed. package: %s, reason: %s", name,
                            doc->GetString({"status", "usefulErrorMessage"}).value_or(""));
      }
      if (type == "ReconcileSucceeded") return {};
    }
  }
  return base::Errorf("waiting for '%s' Package to be installed", name);
}

}  // namespace clusterclient

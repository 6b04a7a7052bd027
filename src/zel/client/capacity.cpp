/*
 * Counts the non-Windows workers of a Cluster document by VM class, turns the counts into total
 * vCPU and memory, and warns when a total is below the minimum. The checks that plan a change
 * fetch the stored Cluster, express the change as a map from class to replica delta, and hand both
 * to ValidateClusterResourcesWithClient, which reads the VM classes, applies the deltas to the
 * stored counts and judges the sums. The checks only read from the cluster, so the verdict
 * describes the state the change would lead to. Bad input comes back as an error, a shortfall as a
 * verdict with warn set.
 */
#include "zel/client/capacity.h"

#include <algorithm>
#include <cstdint>

#include "base/format.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "capi/core_v1beta2_fwd.h"
#include "kelvoro/platform.h"
#include "kelvoro/quantity.h"
#include "log/log.h"
#include "zel/client/client.h"

namespace client {
namespace {

// Passed as a single path element, so the dots and the slash in the key do not split it into
// further levels.
constexpr const char kResolveOSImageAnnotation[] = "run.orrin.halvex.com/resolve-os-image";

// A null document, a missing path and a member that is not an array all give an empty span, so
// callers can loop without checks. The span points into the document, which must outlive it.
std::span<const json::Value> ItemsAt(const json::Value* v, std::initializer_list<std::string_view> path) {
  if (v == nullptr) return {};
  const json::Value* list = v->Find(path);
  if (list == nullptr || !list->is_array()) return {};
  return list->items();
}

std::span<const json::Value> MachineDeployments(const json::Value& cluster) {
  return ItemsAt(&cluster, {"spec", "topology", "workers", "machineDeployments"});
}

// Searches inside the annotation's text, so the setting may stand among others. A pool without the
// annotation counts as non-Windows.
bool IsWindowsPool(const json::Value& md) {
  std::string_view os = md.GetString({"metadata", "annotations", kResolveOSImageAnnotation}).value_or("");
  return base::Contains(os, "os-type=windows") || base::Contains(os, "os-name=windows");
}

// A pool's replicas, 1 when absent; the field is a 32-bit integer, so any
// other value is the Cluster's error, never a wrapped count.
base::Result<int32_t> PoolReplicas(const json::Value& md) {
  const json::Value* r = md.Find("replicas");
  if (r == nullptr || r->is_null()) return 1;
  // A fractional number such as 1.5 yields no integer here and one such as 2147483648 fails the
  // cast below; both end in the same error, which quotes the number as the document spells it.
  std::optional<int64_t> n = r->is_number() ? md.GetInt64({"replicas"}) : std::nullopt;
  std::optional<int32_t> narrow = n ? base::CheckedCast<int32_t>(*n) : std::nullopt;
  if (!narrow) {
    std::string name(md.GetString({"name"}).value_or(""));
    if (!r->is_number()) return base::Errorf("machineDeployment %q: replicas is not a number", name);
    return base::Errorf("machineDeployment %q: replicas %s is not a 32-bit integer", name, r->number_text());
  }
  return *narrow;
}

// The first entry with the name wins, and an entry without a name never matches. The result points
// into vars, null when nothing matches.
const json::Value* getClusterVariableByName(std::string_view name, std::span<const json::Value> vars) {
  for (const json::Value& v : vars) {
    if (v.GetString({"name"}) == name) return &v;
  }
  return nullptr;
}

// No variable: no class. A value that is not a JSON string, or an empty
// one, is an error.
base::Result<std::optional<std::string>> decodeVMClass(const json::Value* variable) {
  if (variable == nullptr) return std::optional<std::string>();
  const json::Value* value = variable->Find("value");
  if (value == nullptr || !value->is_string()) {
    return base::Error("invalid vmClass value: the value is not a JSON string");
  }
  if (value->string_value().empty()) return base::Error("vmClass must not be empty");
  return std::optional<std::string>(std::string(value->string_value()));
}

// Returns an empty optional when the cluster sets no vmClass variable, which is legal as long as
// the counted pools bring their own.
base::Result<std::optional<std::string>> ClusterLevelVMClass(const json::Value& cluster) {
  return decodeVMClass(getClusterVariableByName("vmClass", ItemsAt(&cluster, {"spec", "topology", "variables"})));
}

// The pool's own class, else the cluster-level one.
base::Result<std::string> PoolVMClass(const json::Value& md, const std::optional<std::string>& clusterLevel) {
  std::string name(md.GetString({"name"}).value_or(""));
  const json::Value* override_ = getClusterVariableByName("vmClass", ItemsAt(&md, {"variables", "overrides"}));
  // An override that is present but malformed is an error; it does not fall back to the
  // cluster-level class. Only a missing override does.
  auto own = decodeVMClass(override_);
  if (!own.ok()) return base::Errorf("machineDeployment %q: %w", name, own.error());
  if (*own) return **own;
  if (clusterLevel) return *clusterLevel;
  return base::Errorf("machineDeployment %q has no vmClass override and no cluster-level vmClass", name);
}

// Memory may be written as a JSON string such as "2Gi" or as a bare number; both are passed on as
// text to the same quantity parser. A missing or otherwise typed member leaves q as constructed.
base::Result<int64_t> MemoryBytes(const json::Value& cls) {
  const json::Value* mem = cls.Find({"spec", "hardware", "memory"});
  kelvoro::platform::Quantity q;
  if (mem != nullptr && mem->is_string()) q.value = std::string(mem->string_value());
  if (mem != nullptr && mem->is_number()) q.value = mem->number_text();
  return kelvoro::platform::Bytes(q);
}

std::string qelmWarning(const std::string& text) {
  return "Warning: For clusters attached to QEL Automation, VMClass replicas may be insufficient. " + text;
}

// The result is the same non-warning verdict that sufficient capacity gives, so only the log tells
// a skipped check from a passed one.
CapacityVerdict Skip() {
  logging::V(3)->Infof("Skipping cluster resource validation for OKC clusters.");
  return {};
}

}  // namespace

// Pools sharing a class add up under one key. The sum is 64-bit, so several pools near the 32-bit
// limit still fit. The first bad pool ends the count with its error, and no partial map is
// returned.
base::Result<std::map<std::string, int64_t>> ExtractWorkerVMClassReplicas(const json::Value* cluster) {
  if (cluster == nullptr) return base::Error("cluster is nil");
  // Decoded before the pools are looked at, so a malformed cluster-level value fails the count
  // even if the pools all have overrides.
  BASE_ASSIGN_OR_RETURN(std::optional<std::string> clusterLevel, ClusterLevelVMClass(*cluster));
  std::map<std::string, int64_t> out;
  for (const json::Value& md : MachineDeployments(*cluster)) {
    // Must come before the class lookup: a Windows pool without a class, or with unreadable
    // replicas, is then ignored and causes no error.
    if (IsWindowsPool(md)) continue;
    BASE_ASSIGN_OR_RETURN(std::string cls, PoolVMClass(md, clusterLevel));
    BASE_ASSIGN_OR_RETURN(int32_t replicas, PoolReplicas(md));
    out[cls] += replicas;
  }
  return out;
}

// Callers must look at Exists and IsWindows before using the rest: a Windows pool reports an empty
// class and 0 replicas whatever the document says, and an absent pool carries the cluster-level
// class as the default for a new one.
base::Result<NodePoolVMClass> GetVMClassForNodePool(const json::Value* cluster, const std::string& pool) {
  if (cluster == nullptr) return base::Error("cluster is nil");
  auto clusterLevel = ClusterLevelVMClass(*cluster);
  if (!clusterLevel.ok()) return base::Wrap(clusterLevel.error(), "failed to decode cluster-level vmClass");
  for (const json::Value& md : MachineDeployments(*cluster)) {
    if (md.GetString({"name"}) != pool) continue;
    if (IsWindowsPool(md)) return NodePoolVMClass{"", 0, true, true};
    BASE_ASSIGN_OR_RETURN(std::string cls, PoolVMClass(md, *clusterLevel));
    BASE_ASSIGN_OR_RETURN(int32_t replicas, PoolReplicas(md));
    return NodePoolVMClass{cls, replicas, false, true};
  }
  return NodePoolVMClass{clusterLevel->value_or(""), 0, false, false};
}

base::Result<std::pair<int64_t, int64_t>> ComputeTotalVMClassResources(
    const std::vector<json::Value>& classes, const std::map<std::string, int64_t>& replicas) {
  // The keys are views into the documents of `classes`, which outlive this map. If two documents
  // share a name, the later one replaces the earlier.
  std::map<std::string_view, const json::Value*> byName;
  for (const json::Value& c : classes) byName[c.GetString({"metadata", "name"}).value_or("")] = &c;
  int64_t vcpu = 0, memory = 0;
  for (const auto& [name, count] : replicas) {
    // Skipping before the lookup means that a class whose count has dropped to 0 need not exist
    // any more, and that a negative count takes nothing away from the totals.
    if (count <= 0) continue;
    auto it = byName.find(name);
    if (it == byName.end()) return base::Errorf("vmClass %s not found", name);
    int64_t cpus = it->second->GetInt64({"spec", "hardware", "cpus"}).value_or(0);
    // Both steps saturate, since a wrapped product or sum could turn a huge capacity negative and
    // raise a false warning. In range, 3 workers of 1 vCPU and 1 of 4 vCPU give 3 + 4 = 7.
    vcpu = base::SaturatedAdd(vcpu, base::SaturatedMul(count, cpus));
    BASE_ASSIGN_OR_RETURN(int64_t bytes, MemoryBytes(*it->second));
    memory = base::SaturatedAdd(memory, base::SaturatedMul(count, bytes));
  }
  return std::make_pair(vcpu, memory);
}

// Divides by 1024 while nothing is lost, so the text is exact and never rounded. 1610612736
// becomes 1572864, then 1536, which 1024 does not divide, giving "1536Mi".
std::string FormatBinaryQuantity(int64_t bytes) {
  static constexpr const char* kSuffixes[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
  int i = 0;
  int64_t v = bytes;
  // Without the test for 0 the loop would run to the last suffix, as 0 divides evenly each time;
  // the bound on i keeps the index inside kSuffixes.
  while (v != 0 && v % 1024 == 0 && i < 6) {
    v /= 1024;
    ++i;
  }
  return base::Sprintf("%d%s", v, kSuffixes[i]);
}

CapacityVerdict ValidateTotalVMClassResources(int64_t vcpu, int64_t memoryBytes) {
  // The subtraction saturates because a total may sit at INT64_MIN, where 4 minus the total would
  // overflow. A surplus becomes 0, so it cannot offset a shortfall of the other resource.
  int64_t missingCPU = std::max<int64_t>(0, base::SaturatedSub(kMinWorkerVCPU, vcpu));
  int64_t missingMem = std::max<int64_t>(0, base::SaturatedSub(kMinWorkerMemoryBytes, memoryBytes));
  if (missingCPU == 0 && missingMem == 0) return {};
  std::vector<std::string> parts;
  if (missingCPU > 0) parts.push_back(base::Sprintf("add %d more vCPU", missingCPU));
  if (missingMem > 0) parts.push_back(base::Sprintf("add %s memory", FormatBinaryQuantity(missingMem)));
  // The 4 and 8 are literals and have to agree with kMinWorkerVCPU and kMinWorkerMemoryBytes,
  // which decide whether this text appears.
  std::string sentence = base::Sprintf(
      "In aggregate this equates to at least %d vCPU and %d GB of RAM allocated to your JOV cluster.", 4, 8);
  return {true, qelmWarning(sentence + " " + base::Join(parts, " AND "))};
}

base::Result<std::vector<int32_t>> DistributeWorkerReplicas(int32_t total, int32_t pools) {
  if (pools <= 0) return base::Error("number of machine deployments must be greater than zero");
  // Guarantees at least one worker for each pool, since the quotient below is then 1 or more.
  if (total < pools) {
    return base::Errorf(
        "new worker count must be greater than or equal to the number of machine deployments. worker count: %d, "
        "machine deployment count: %d",
        total, pools);
  }
  // 10 over 4 gives base 2 and remainder 2, so the pools get 3, 3, 2, 2. The shares add up to
  // total again.
  int32_t base = total / pools, remainder = total % pools;
  std::vector<int32_t> out;
  for (int32_t i = 0; i < pools; ++i) out.push_back(i < remainder ? base + 1 : base);
  return out;
}

// --- the checks of the operations client ---

base::Result<CapacityVerdict> ZelClient::ValidateClusterResourcesWithClient(
    clusterclient::Client& cc, const json::Value& cluster, const std::map<std::string, int64_t>* deltas) {
  // The classes of the cluster's own namespace: a Cluster without one lives
  // in the context's current namespace.
  std::string ns(cluster.GetString({"metadata", "namespace"}).value_or(""));
  if (ns.empty()) {
    auto current = cc.GetCurrentNamespace();
    if (!current.ok()) return base::Wrap(current.error(), "failed to get current namespace");
    ns = *current;
  }
  BASE_ASSIGN_OR_RETURN(std::vector<json::Value> classes, cc.GetVirtualMachineClasses(ns));
  BASE_ASSIGN_OR_RETURN(auto replicas, ExtractWorkerVMClassReplicas(&cluster));
  if (deltas != nullptr) {
    for (const auto& [cls, delta] : *deltas) {
      // A class that no stored pool uses starts from 0 here, which is how a new pool's class
      // enters the count. Stored {small: 3, large: 1} with the delta {large: -1} leaves large at
      // 0, and the totals then pass over it.
      int64_t next = replicas[cls] + delta;
      if (next < 0) return base::Errorf("replica count for vmClass %s would become negative (%d)", cls, next);
      replicas[cls] = next;
    }
  }
  BASE_ASSIGN_OR_RETURN(auto totals, ComputeTotalVMClassResources(classes, replicas));
  return ValidateTotalVMClassResources(totals.first, totals.second);
}

// An empty ns stands for the context's current namespace, which is asked for only in that case.
// The error text names the namespace actually used.
base::Result<json::Value> ZelClient::GetClusterByNameWithClient(clusterclient::Client* cc, const std::string& name,
                                                                const std::string& ns) {
  if (cc == nullptr) return base::Error("cluster client is nil");
  std::string namespace_ = ns;
  if (namespace_.empty()) {
    auto current = cc->GetCurrentNamespace();
    if (!current.ok()) return base::Wrap(current.error(), "failed to get current namespace");
    namespace_ = *current;
  }
  json::Value cluster = json::Value::Object();
  // The document sent in holds only the type of the wanted object; GetResource fills in the rest.
  cluster.Set("apiVersion", capi::core::v1beta2::kGroupVersion);
  cluster.Set("kind", "Cluster");
  base::Error err = cc->GetResource(cluster, name, namespace_, nullptr, std::nullopt);
  if (err) return base::Wrap(err, base::Sprintf("failed to get cluster %q in namespace %q", name, namespace_));
  return cluster;
}

base::Result<CapacityVerdict> ZelClient::ValidateExistedClusterResourcesWithClient(clusterclient::Client& cc,
                                                                                   const std::string& name,
                                                                                   const std::string& ns) {
  BASE_ASSIGN_OR_RETURN(json::Value cluster, GetClusterByNameWithClient(&cc, name, ns));
  if (!CheckClusterClassBased(cluster)) return Skip();
  return ValidateClusterResourcesWithClient(cc, cluster, nullptr);
}

// Turns a create or update of one pool into a single delta. The class of an existing pool comes
// from the stored Cluster and the requested VMClass is not consulted; a new pool takes the
// requested class, else the cluster-level one.
base::Result<CapacityVerdict> ZelClient::ValidateClusterResourcesForNPSetWithClient(
    clusterclient::Client& cc, const SetMachineDeploymentOptions& o) {
  BASE_ASSIGN_OR_RETURN(json::Value cluster, GetClusterByNameWithClient(&cc, o.ClusterName, o.Namespace));
  if (!CheckClusterClassBased(cluster)) return Skip();
  BASE_ASSIGN_OR_RETURN(NodePoolVMClass pool, GetVMClassForNodePool(&cluster, o.NodePool.Name));
  std::string cls;
  int32_t old = 0;
  if (pool.Exists) {
    if (!o.NodePool.BaseMachineDeployment.empty()) {
      return base::Error("cannot specify a base machine deployment when updating a node pool");
    }
    cls = pool.VMClass;
    old = pool.Replicas;
  } else if (!o.NodePool.VMClass.empty()) {
    cls = o.NodePool.VMClass;
  } else if (!pool.VMClass.empty()) {
    cls = pool.VMClass;
  } else {
    return base::Error("must specify VMClass when creating a node pool because the cluster has no default vmClass");
  }
  // The stored counts leave Windows pools out, so a delta for one would change workers that were
  // never counted.
  if (pool.IsWindows) return ValidateClusterResourcesWithClient(cc, cluster, nullptr);
  // Unset Replicas means no change, while a set 0 means shrink to nothing. Widening first matters:
  // going from -2147483648 to 2147483647 is a difference of 4294967295, beyond 32 bits.
  int64_t delta = o.NodePool.Replicas ? int64_t{*o.NodePool.Replicas} - old : 0;
  std::map<std::string, int64_t> deltas;
  // With no difference the class stays out of the map, so a new pool without a replica count does
  // not need its class to exist.
  if (delta != 0) deltas[cls] = delta;
  return ValidateClusterResourcesWithClient(cc, cluster, &deltas);
}

base::Result<CapacityVerdict> ZelClient::ValidateClusterResourcesForNPDeleteWithClient(
    clusterclient::Client& cc, const DeleteMachineDeploymentOptions& o) {
  BASE_ASSIGN_OR_RETURN(json::Value cluster, GetClusterByNameWithClient(&cc, o.ClusterName, o.Namespace));
  if (!CheckClusterClassBased(cluster)) return Skip();
  BASE_ASSIGN_OR_RETURN(NodePoolVMClass pool, GetVMClassForNodePool(&cluster, o.Name));
  if (!pool.Exists) return base::Errorf("could not find node pool %s to delete", o.Name);
  if (pool.IsWindows) return ValidateClusterResourcesWithClient(cc, cluster, nullptr);
  // Widened before negating, because the negative of the lowest 32-bit value does not fit in 32
  // bits.
  std::map<std::string, int64_t> deltas{{pool.VMClass, -int64_t{pool.Replicas}}};
  return ValidateClusterResourcesWithClient(cc, cluster, &deltas);
}

base::Result<CapacityVerdict> ZelClient::ValidateClusterResourcesForScaleWithClient(clusterclient::Client& cc,
                                                                                    const ScaleClusterOptions& o) {
  BASE_ASSIGN_OR_RETURN(json::Value cluster, GetClusterByNameWithClient(&cc, o.ClusterName, o.Namespace));
  if (!CheckClusterClassBased(cluster)) return Skip();
  // Comes before the pool lookup, so with a count of 0 or less even an unknown pool name is not
  // reported and the cluster is judged as stored.
  if (o.WorkerCount <= 0) return ValidateClusterResourcesWithClient(cc, cluster, nullptr);
  std::map<std::string, int64_t> deltas;
  if (!o.NodePoolName.empty()) {
    BASE_ASSIGN_OR_RETURN(NodePoolVMClass pool, GetVMClassForNodePool(&cluster, o.NodePoolName));
    if (!pool.Exists) return base::Errorf("could not find node pool with name %s", o.NodePoolName);
    if (!pool.IsWindows && pool.Replicas != o.WorkerCount) deltas[pool.VMClass] += int64_t{o.WorkerCount} - pool.Replicas;
  } else {
    std::span<const json::Value> mds = MachineDeployments(cluster);
    // Windows pools take their share of the total too, although the loop below leaves them out of
    // the deltas. A topology without pools ends here with the error for zero deployments.
    BASE_ASSIGN_OR_RETURN(std::vector<int32_t> shares,
                          DistributeWorkerReplicas(o.WorkerCount, static_cast<int32_t>(mds.size())));
    for (size_t i = 0; i < mds.size(); ++i) {
      std::string name(mds[i].GetString({"name"}).value_or(""));
      BASE_ASSIGN_OR_RETURN(NodePoolVMClass pool, GetVMClassForNodePool(&cluster, name));
      // Pools of one class accumulate: one growing by 2 and another shrinking by 1 leave a delta
      // of +1.
      if (!pool.IsWindows && pool.Replicas != shares[i]) deltas[pool.VMClass] += int64_t{shares[i]} - pool.Replicas;
    }
  }
  return ValidateClusterResourcesWithClient(cc, cluster, &deltas);
}

// Judges the document as given, without fetching it or testing whether it is ClusterClass-based,
// so it also works for a Cluster that is yet to be created.
base::Result<CapacityVerdict> ZelClient::ValidateClusterVmClassResources(const json::Value& cluster) {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client for VMClass validation");
  return ValidateClusterResourcesWithClient(**cc, cluster, nullptr);
}

// Like the wrappers below, this one only obtains the client and adds context to a failure to get
// it. The logic stays in the WithClient variant, which can be run against a substitute client.
base::Result<CapacityVerdict> ZelClient::ValidateExistedClusterResources(const std::string& clusterName,
                                                                         const std::string& ns) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(), base::Sprintf("unable to get cluster client while getting cluster %s under "
                                                "namespace %s",
                                                clusterName, ns));
  }
  return ValidateExistedClusterResourcesWithClient(**cc, clusterName, ns);
}

base::Result<CapacityVerdict> ZelClient::ValidateClusterResourcesForNodePool(const SetMachineDeploymentOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(),
                      base::Sprintf("unable to get cluster client while setting nodepool for cluster %s", o.ClusterName));
  }
  return ValidateClusterResourcesForNPSetWithClient(**cc, o);
}

base::Result<CapacityVerdict> ZelClient::ValidateClusterResourcesForNodePoolDelete(
    const DeleteMachineDeploymentOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(), base::Sprintf("unable to get cluster client while deleting nodepool for cluster %s",
                                                o.ClusterName));
  }
  return ValidateClusterResourcesForNPDeleteWithClient(**cc, o);
}

base::Result<CapacityVerdict> ZelClient::ValidateClusterResourcesForScale(const ScaleClusterOptions& o) {
  auto cc = getClusterClient();
  if (!cc.ok()) {
    return base::Wrap(cc.error(), base::Sprintf("unable to get cluster client while scaling cluster %s", o.ClusterName));
  }
  return ValidateClusterResourcesForScaleWithClient(**cc, o);
}

}  // namespace client

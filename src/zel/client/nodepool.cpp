// Node pools of a workload cluster: entries of a ClusterClass-based Cluster's
// topology, or of an OrrinKubernetesCluster's node-pool list. Every write is
// guarded against other writers: a whole-object update carries the
// resourceVersion it was read at (a Conflict re-reads and applies the change
// again, a bounded number of times), and a removal by index first tests the
// item's name.
#include <set>

#include "base/dns_name.h"
#include "base/format.h"
#include "capi/core_v1beta2_fwd.h"
#include "clusterclient/client.h"
#include "kube/retry.h"
#include "kube/status.h"
#include "log/log.h"
#include "zel/client/client.h"
#include "zel/client/topology.h"

namespace client {
namespace {

// CheckNodePoolName spells these limits out in its message, so the two have to change together.
constexpr base::DNSNameRule kNodePoolName{.max_length = 63, .dots = true};

// ApplySetCC writes this on a topology entry from KrResolver.
constexpr const char kResolveOSImageAnnotation[] = "run.orrin.halvex.com/resolve-os-image";
// Ties a MachineDeployment to its topology entry; DoGetMachineDeploymentsCC joins the two lists on
// it.
constexpr const char kDeploymentNameLabel[] = "topology.cluster.x-k8s.io/deployment-name";

// A bare document with nothing but its type, which tells the client what to fetch. The flows below
// hand it to GetResource and then read the object from the same value.
json::Value Doc(std::string_view apiVersion, std::string_view kind) {
  json::Value v = json::Value::Object();
  v.Set("apiVersion", json::Value(std::string(apiVersion)));
  v.Set("kind", json::Value(std::string(kind)));
  return v;
}

json::Value ClusterDoc() { return Doc(capi::core::v1beta2::kGroupVersion, "Cluster"); }
json::Value OKCDoc() { return Doc("run.orrin.halvex.com/v1alpha2", "OrrinKubernetesCluster"); }

// Repeats `attempt` (one read, change and write) while its write meets a
// newer version of the object.
base::Error RetryOnConflict(const std::string& what, const std::function<base::Error()>& attempt) {
  // The attempt has to start from a new document each time, since sending the old resourceVersion
  // again would meet the same conflict. It must also return an error in which the Conflict can
  // still be recognised, or the loop stops at the first one.
  return kube::RetryOnConflict(kMaxConflictAttempts, attempt, [&] {
    logging::V(3)->Infof("%s changed meanwhile, applying the change again", what);
  });
}

// Takes a null or non-array list as empty, so the result of a Find can be passed straight in. With
// duplicate names the first one wins, and an item without a name matches nothing, not even an
// empty name.
std::optional<size_t> FindEntry(const json::Value* list, std::string_view name) {
  if (list == nullptr || !list->is_array()) return std::nullopt;
  for (size_t i = 0; i < list->size(); ++i) {
    if ((*list)[i].GetString({"name"}) == name) return i;
  }
  return std::nullopt;
}

// The override X of the entry, made from the cluster-level variable X (or
// with no value) when the entry has none.
json::Value& EnsureOverride(json::Value& cluster, json::Value& entry, std::string_view name) {
  // Whatever stands here that is not an array gives way to an empty one. The reference returned
  // below points into this list, so finish with it before asking for another override of the same
  // entry, which may append.
  json::Value& list = entry["variables"]["overrides"];
  if (!list.is_array()) list = json::Value::Array();
  if (std::optional<size_t> i = FindEntry(&list, name)) return list[*i];
  const json::Value* vars = cluster.Find({"spec", "topology", "variables"});
  // The variable is copied, so later changes to the override touch this pool and leave the
  // cluster-level value as it is.
  if (std::optional<size_t> i = FindEntry(vars, name)) return list.push_back((*vars)[*i]);
  // With neither an override nor a variable, the new item has a name and no value. That is enough
  // for callers that set a plain value, but OverrideObject refuses it.
  json::Value v = json::Value::Object();
  v.Set("name", json::Value(std::string(name)));
  return list.push_back(std::move(v));
}

// The override's value as an object to change in place; the caller writes
// it back.
base::Result<json::Value> OverrideObject(json::Value& ov, std::string_view what) {
  // Fails when there is no object to start from. If the cluster has no worker variable,
  // EnsureOverride adds {"name":"worker"} and this returns "unable to unmarshal worker", so a pool
  // is not built from a handful of fields with the rest missing.
  const json::Value* v = ov.Find("value");
  if (v == nullptr || !v->is_object()) return base::Errorf("unable to unmarshal %s", what);
  return *v;
}

// Zero and negative numbers mean "not given" and leave the inherited value in place.
void SetIfPositive(json::Value& obj, std::string_view key, int64_t v) {
  if (v > 0) obj.Set(key, json::Value(static_cast<long long>(v)));
}

void SetIfNotEmpty(json::Value& obj, std::string_view key, const std::string& v) {
  if (!v.empty()) obj.Set(key, json::Value(v));
}

base::Error SetPelloraWorkerOptions(const SetMachineDeploymentOptions& o, json::Value& entry, json::Value& cluster) {
  const PelloraNodePool& p = o.NodePool.Pellora;
  // Leaving early matters: going on would add a worker override to each new pool and would fail on
  // clusters that have no such variable.
  if (p.NumCPUs <= 0 && p.NumCoresPerSocket <= 0 && p.DiskGiB <= 0 && p.MemoryMiB <= 0 && p.Nameservers.empty()) {
    return {};
  }
  json::Value& ov = EnsureOverride(cluster, entry, "worker");
  BASE_ASSIGN_OR_RETURN(json::Value worker, OverrideObject(ov, "worker"));
  // The sizes go into an existing machine object; none is created for them. The same holds for
  // network below.
  if (json::Value* machine = worker.Find("machine"); machine != nullptr && machine->is_object()) {
    SetIfPositive(*machine, "numCPUs", p.NumCPUs);
    SetIfPositive(*machine, "numCoresPerSocket", p.NumCoresPerSocket);
    SetIfPositive(*machine, "diskGiB", p.DiskGiB);
    SetIfPositive(*machine, "memoryMiB", p.MemoryMiB);
  }
  if (json::Value* network = worker.Find("network");
      network != nullptr && network->is_object() && !p.Nameservers.empty()) {
    // Given name servers replace the inherited list and are not added to it.
    json::Value list = json::Value::Array();
    for (const std::string& s : p.Nameservers) list.push_back(json::Value(s));
    network->Set("nameservers", std::move(list));
  }
  // The changes so far were made on a copy, so without this line they would be lost.
  ov.Set("value", std::move(worker));
  return {};
}

base::Error SetPelloraMoltrixOptions(const SetMachineDeploymentOptions& o, json::Value& entry, json::Value& cluster) {
  const PelloraNodePool& p = o.NodePool.Pellora;
  // As with the worker options, nothing given means no override, and clusters without this
  // variable can still get new pools.
  if (p.CloneMode.empty() && p.Datacenter.empty() && p.Datastore.empty() && p.Folder.empty() && p.Network.empty() &&
      p.ResourcePool.empty() && p.StoragePolicyName.empty() && p.VqIP.empty()) {
    return {};
  }
  json::Value& ov = EnsureOverride(cluster, entry, "moltrix");
  BASE_ASSIGN_OR_RETURN(json::Value m, OverrideObject(ov, "moltrix"));
  SetIfNotEmpty(m, "cloneMode", p.CloneMode);
  SetIfNotEmpty(m, "datacenter", p.Datacenter);
  SetIfNotEmpty(m, "datastore", p.Datastore);
  SetIfNotEmpty(m, "folder", p.Folder);
  SetIfNotEmpty(m, "network", p.Network);
  SetIfNotEmpty(m, "resourcePool", p.ResourcePool);
  SetIfNotEmpty(m, "storagePolicyName", p.StoragePolicyName);
  // The one setting here whose key differs from its field name.
  SetIfNotEmpty(m, "server", p.VqIP);
  ov.Set("value", std::move(m));
  return {};
}

// The settings of a new pool that an update leaves alone.
base::Error ApplyNewPoolSettings(const SetMachineDeploymentOptions& o, json::Value& entry, json::Value& cluster) {
  // Runs for pools that are being created, including those copied from a base pool, whose
  // overrides are then found and changed instead of being made from the cluster's variables.
  const NodePool& np = o.NodePool;
  if (!np.NodeMachineType.empty()) {
    json::Value& ov = EnsureOverride(cluster, entry, "worker");
    BASE_ASSIGN_OR_RETURN(json::Value worker, OverrideObject(ov, "worker"));
    // The key already in the worker value decides where the machine type goes: instanceType if it
    // is there, else vmSize. With neither, the value is written back unchanged.
    if (worker.Contains("instanceType")) {
      worker.Set("instanceType", json::Value(np.NodeMachineType));
    } else if (worker.Contains("vmSize")) {
      worker.Set("vmSize", json::Value(np.NodeMachineType));
    }
    ov.Set("value", std::move(worker));
  }
  if (!np.AZ.empty()) entry.Set("failureDomain", json::Value(np.AZ));
  // The value is replaced whole, so unlike worker this needs no cluster-level variable to start
  // from.
  if (!np.VMClass.empty()) EnsureOverride(cluster, entry, "vmClass").Set("value", json::Value(np.VMClass));
  if (!np.StorageClass.empty()) {
    EnsureOverride(cluster, entry, "storageClass").Set("value", json::Value(np.StorageClass));
  }
  if (np.Volumes) {
    json::Value list = json::Value::Array();
    // Each volume is rebuilt from name, mountPath and capacity.storage; other fields are not
    // carried over. A missing storage size becomes "0" and the other two become empty strings.
    for (const json::Value& v : np.Volumes->items()) {
      json::Value out = json::Value::Object();
      out.Set("name", json::Value(std::string(v.GetString({"name"}).value_or(""))));
      out.Set("mountPath", json::Value(std::string(v.GetString({"mountPath"}).value_or(""))));
      json::Value cap = json::Value::Object();
      cap.Set("storage", json::Value(std::string(v.GetString({"capacity", "storage"}).value_or("0"))));
      out.Set("capacity", std::move(cap));
      list.push_back(std::move(out));
    }
    // An empty list is stored as null.
    EnsureOverride(cluster, entry, "nodePoolVolumes").Set("value", list.empty() ? json::Value() : std::move(list));
  }
  // This works on the same worker override as the machine type above. It finds the override by
  // name and reads the value just written, so both changes survive.
  BASE_RETURN_IF_ERROR(SetPelloraWorkerOptions(o, entry, cluster));
  return SetPelloraMoltrixOptions(o, entry, cluster);
}

// The change of a set applied to a Cluster document in memory.
base::Error ApplySetCC(json::Value& cluster, const SetMachineDeploymentOptions& o) {
  // Works on the document alone and sends nothing. An error can leave the document partly changed,
  // so the caller must drop it, as the retry loop does by reading anew.
  const NodePool& np = o.NodePool;
  json::Value* mds = topology::MachineDeployments(cluster);
  std::optional<size_t> found = FindEntry(mds, np.Name);
  bool create = !found;
  size_t index = 0;
  if (found) {
    // An existing pool already has its settings, so a base is refused instead of being ignored.
    if (!np.BaseMachineDeployment.empty()) {
      return base::Error("can not specify a base machine deployment when updating a node pool");
    }
    index = *found;
  } else {
    json::Value entry;
    if (!np.BaseMachineDeployment.empty()) {
      std::optional<size_t> base = FindEntry(mds, np.BaseMachineDeployment);
      if (!base) return base::Error("can not find the base machine deployment");
      // Copies the base whole, with its class, replicas, annotations and overrides. The fields
      // given in the options are then written over the copy.
      entry = (*mds)[*base];
    } else {
      // A pool without a base has nowhere to take these two from, so both are demanded before the
      // document is touched.
      if (np.WorkerClass.empty() || np.KrResolver.empty()) {
        return base::Error("workerClass and okrResolver are required for new node pools without a baseMachineDeployment");
      }
      entry = json::Value::Object();
      entry["metadata"].Set("annotations", json::Value::Object());
      // One replica is the start value; a given count, zero included, overwrites it below.
      entry.Set("replicas", json::Value(1));
    }
    index = mds->size();
    mds->push_back(std::move(entry));
  }
  // Taken after the push_back, which may move the items. It is not used past the annotations,
  // because the variable calls below change the cluster.
  json::Value& entry = (*mds)[index];
  // Has no effect on an update, but a copied entry still bears the name of its base.
  entry.Set("name", json::Value(np.Name));
  if (np.Replicas) entry.Set("replicas", json::Value(*np.Replicas));
  if (!np.WorkerClass.empty()) entry.Set("class", json::Value(np.WorkerClass));
  if (!np.KrResolver.empty()) {
    json::Value& ann = entry["metadata"]["annotations"];
    // An existing entry may have no annotations or a null there; other annotations that are
    // present stay.
    if (!ann.is_object()) ann = json::Value::Object();
    ann.Set(kResolveOSImageAnnotation, json::Value(np.KrResolver));
  }
  if (np.Labels) {
    // Labels extend the value read here: if it holds a=1 and b=2 is given, both are in the result.
    // Taints below replace theirs instead.
    json::Value labels = topology::GetMDVariable(cluster, index, "nodePoolLabels");
    if (labels.is_null()) labels = json::Value::Array();
    if (!labels.is_array()) return base::Error("unable to find or marshal variable with name nodePoolLabels");
    for (const auto& [k, v] : *np.Labels) {
      json::Value l = json::Value::Object();
      l.Set("key", json::Value(k));
      l.Set("value", json::Value(v));
      labels.push_back(std::move(l));
    }
    // The true branch is the failure, since an error converts to true. Its cause gives way to a
    // fixed text naming the variable.
    if (topology::SetMDVariable(cluster, index, "nodePoolLabels", labels, topology::DefaultKind::kList)) {
      return base::Error("unable to set variable with name nodePoolLabels");
    }
  }
  if (np.Taints) {
    if (topology::SetMDVariable(cluster, index, "nodePoolTaints", *np.Taints, topology::DefaultKind::kAbsent)) {
      return base::Error("unable to set variable with name nodePoolTaints");
    }
  }
  // The cluster variables may have grown, so the entry is looked up again.
  if (create) return ApplyNewPoolSettings(o, (*topology::MachineDeployments(cluster))[index], cluster);
  return {};
}

// The pool entry of an OrrinKubernetesCluster after a set.
void SetOKCNodePool(const SetMachineDeploymentOptions& o, json::Value& pool) {
  // Fills a new pool or changes a copy of an existing one, and a field that was not given stays as
  // it was. Unlike ApplySetCC, it applies storage class, VM class and volumes to existing pools
  // too.
  const NodePool& np = o.NodePool;
  pool.Set("name", json::Value(np.Name));
  if (np.Labels) {
    // Labels are a map here, not a list of pairs, and the given set replaces the former one.
    json::Value labels = json::Value::Object();
    for (const auto& [k, v] : *np.Labels) labels.Set(k, json::Value(v));
    pool.Set("labels", std::move(labels));
  }
  if (np.Taints) pool.Set("taints", *np.Taints);
  if (np.Replicas) pool.Set("replicas", json::Value(*np.Replicas));
  if (!np.StorageClass.empty()) pool.Set("storageClass", json::Value(np.StorageClass));
  if (!np.VMClass.empty()) pool.Set("vmClass", json::Value(np.VMClass));
  // The okr object is taken over when its reference has a name; an empty one must not wipe out the
  // reference the pool already has.
  if (const json::Value* ref = np.OKR.Find("reference");
      ref != nullptr && !ref->GetString({"name"}).value_or("").empty()) {
    pool.Set("okr", np.OKR);
  }
  if (np.Volumes) pool.Set("volumes", *np.Volumes);
  if (np.NodeDrainTimeout) pool.Set("nodeDrainTimeout", *np.NodeDrainTimeout);
}

base::Error SkipMDCreation(const json::Value& cluster) {
  if (topology::IsSingleNodeCluster(cluster)) return base::Error("Operation not supported for single node clusters");
  if (topology::HasWorkerNodes(cluster)) {
    return base::Error("cluster topology workers are not set. please repair your cluster before trying again");
  }
  return {};
}

}  // namespace

std::string getNodePoolNameFromMDName(const std::string& clusterName, const std::string& mdName) {
  // Strips the cluster's prefix, then everything from the last dash on. For cluster c1,
  // "c1-np-1-abc" gives "np-1": the search runs from the end because a pool name may hold dashes
  // itself. A name without the prefix just loses its last part, and one with no dash left, such as
  // "c1-np1", gives an empty string.
  std::string_view s = mdName;
  std::string prefix = clusterName + "-";
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  size_t dash = s.rfind('-');
  return dash == std::string_view::npos ? std::string() : std::string(s.substr(0, dash));
}

base::Error CheckNodePoolName(std::string_view name) {
  // An empty name gets its own message, as the rules quoted below would not tell the user that the
  // name is missing. "np.1" passes and "Np1" does not.
  if (name.empty()) return base::Error("invalid node pool name \"\": the node pool needs a name");
  if (base::IsDNSName(name, kNodePoolName)) return {};
  return base::Errorf(
      "invalid node pool name %q: use at most 63 lower-case letters, digits, '-' and '.', starting and ending "
      "with a letter or digit",
      name);
}

base::Error ZelClient::SetMachineDeployment(const SetMachineDeploymentOptions& options) {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "Unable to create clusterclient");
  // SetNamespace and the flow share this copy, so whatever namespace the call leaves in it is the
  // one the flow works with.
  SetMachineDeploymentOptions o = options;
  BASE_RETURN_IF_ERROR((*cc)->SetNamespace(o.Namespace));
  return SetMachineDeploymentWithClusterClient(**cc, o);
}

// The kind of cluster is settled once, ahead of the retries, and picks the object to change: the
// Cluster's topology here, or the OrrinKubernetesCluster in SetNodePoolsForCoralloCluster.
base::Error ZelClient::SetMachineDeploymentWithClusterClient(clusterclient::Client& cc,
                                                             const SetMachineDeploymentOptions& o) {
  auto classy = cc.IsClusterClassBased(o.ClusterName, o.Namespace);
  if (!classy.ok()) return base::Wrap(classy.error(), "unable to determine if cluster is clusterclass based");
  if (!*classy) return SetNodePoolsForCoralloCluster(cc, o);
  return RetryOnConflict("cluster " + o.ClusterName, [&]() -> base::Error {
    // Declared inside the attempt, so a repeat applies the change to what the other writer left
    // and not on top of its own earlier edit.
    json::Value cluster = ClusterDoc();
    base::Error err = cc.GetResource(cluster, o.ClusterName, o.Namespace, nullptr, std::nullopt);
    if (err) return base::Wrap(err, "Unable to retrieve cluster resource");
    BASE_RETURN_IF_ERROR(SkipMDCreation(cluster));
    BASE_RETURN_IF_ERROR(ApplySetCC(cluster, o));
    // Sends the document as read, resourceVersion included, which is how the server notices a
    // writer in between. The error goes back as it is, so the loop can see a Conflict.
    return cc.UpdateResource(cluster, o.ClusterName, o.Namespace);
  });
}

base::Error ZelClient::SetNodePoolsForCoralloCluster(clusterclient::Client& cc, const SetMachineDeploymentOptions& o) {
  return RetryOnConflict("cluster " + o.ClusterName, [&]() -> base::Error {
    json::Value okc = OKCDoc();
    if (base::Error err = cc.GetResource(okc, o.ClusterName, o.Namespace, nullptr, std::nullopt)) {
      return base::Wrap(err, base::Sprintf("unable to get OKC object %q in namespace %q", o.ClusterName, o.Namespace));
    }
    // Missing levels are created on the way, so the first pool can be added to a cluster that has
    // no list yet.
    json::Value& pools = okc["spec"]["topology"]["nodePools"];
    if (!pools.is_array()) pools = json::Value::Array();
    std::optional<size_t> i = FindEntry(&pools, o.NodePool.Name);
    // Starting from a copy of the stored pool keeps the fields that the options do not mention.
    json::Value pool = i ? pools[*i] : json::Value::Object();
    SetOKCNodePool(o, pool);
    if (i) {
      pools[*i] = std::move(pool);
    } else {
      pools.push_back(std::move(pool));
    }
    // The wrapped error keeps its cause, so a Conflict is still seen as one.
    return base::Wrap(cc.UpdateResource(okc, o.ClusterName, o.Namespace),
                      base::Sprintf(i ? "failed to update the nodepool %q of OKC %q in namespace %q"
                                      : "failed to add the nodepool %q of OKC %q in namespace %q",
                                    o.NodePool.Name, o.ClusterName, o.Namespace));
  });
}

base::Error ZelClient::DeleteMachineDeployment(const DeleteMachineDeploymentOptions& options) {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "Unable to create clusterclient");
  DeleteMachineDeploymentOptions o = options;
  BASE_RETURN_IF_ERROR((*cc)->SetNamespace(o.Namespace));
  return DeleteMachineDeploymentWithClusterClient(**cc, o);
}

base::Error ZelClient::DeleteMachineDeploymentWithClusterClient(clusterclient::Client& client,
                                                                const DeleteMachineDeploymentOptions& o) {
  clusterclient::Client* cc = &client;
  auto classy = cc->IsClusterClassBased(o.ClusterName, o.Namespace);
  if (!classy.ok()) return base::Wrap(classy.error(), "unable to determine if cluster is clusterclass based");
  if (!*classy) return DeleteNodePoolForCoralloCluster(*cc, o.ClusterName, o.Name, o.Namespace);
  // Lives outside the attempt because the loop needs the raw Conflict to go on, while the user
  // should get the plain message; the rewording therefore waits until the loop has ended.
  bool conflicted = false;
  base::Error err = RetryOnConflict("cluster " + o.ClusterName, [&]() -> base::Error {
    json::Value cluster = ClusterDoc();
    base::Error err = cc->GetResource(cluster, o.ClusterName, o.Namespace, nullptr, std::nullopt);
    if (err) return base::Wrap(err, "Unable to retrieve cluster resource");
    if (topology::IsSingleNodeCluster(cluster)) {
      return base::Error("Operation not supported for single node clusters");
    }
    json::Value* mds = topology::MachineDeployments(cluster);
    json::Value kept = json::Value::Array();
    size_t total = mds != nullptr ? mds->size() : 0;
    for (size_t i = 0; i < total; ++i) {
      // Drops each entry of that name, so duplicates go together.
      if ((*mds)[i].GetString({"name"}) != o.Name) kept.push_back((*mds)[i]);
    }
    // For a list of np1 alone, deleting np1 leaves nothing and is refused here, while deleting np9
    // keeps one of one and is reported as not found. A cluster without pools also ends here. Past
    // both checks the list had entries, so mds is not null when it is assigned.
    if (kept.empty()) return base::Error("unable to delete last node pool");
    if (kept.size() == total) return base::Errorf("could not find node pool %s to delete", o.Name);
    *mds = std::move(kept);
    err = cc->UpdateResource(cluster, o.ClusterName, o.Namespace);
    conflicted = err && kube::IsConflict(err);
    // Failures other than a Conflict are final and can take their last wording at once.
    if (err && !conflicted) return base::Errorf("unable to delete node pools on cluster %s", o.ClusterName);
    return err;
  });
  // A Conflict that outlasts the attempts reads the same as other failed updates.
  if (err && conflicted) return base::Errorf("unable to delete node pools on cluster %s", o.ClusterName);
  return err;
}

base::Error ZelClient::DeleteNodePoolForCoralloCluster(clusterclient::Client& cc, const std::string& clusterName,
                                                       const std::string& poolName, const std::string& ns) {
  // The test of the name at the index fails when another writer moved the
  // pools in between; the removal is then worked out again.
  bool moved = false;
  auto attempt = [&]() -> base::Error {
    json::Value okc = OKCDoc();
    if (base::Error err = cc.GetResource(okc, clusterName, ns, nullptr, std::nullopt)) {
      return base::Wrap(err, base::Sprintf("unable to get OKC object %q in namespace %q", clusterName, ns));
    }
    const json::Value* pools = okc.Find({"spec", "topology", "nodePools"});
    // A missing or malformed list counts as empty, so the loop does not touch a null pointer.
    size_t n = pools != nullptr && pools->is_array() ? pools->size() : 0;
    std::optional<size_t> index;
    for (size_t i = 0; i < n; ++i) {
      // The loop runs to the end, so of several pools with this name the last one is removed.
      if ((*pools)[i].GetString({"name"}) == poolName) index = i;
    }
    // The name is checked ahead of the count: with np1 alone, deleting np9 says "could not find"
    // and deleting np1 says "cannot delete last".
    if (!index) return base::Errorf("could not find node pool %q to delete", poolName);
    if (n < 2) return base::Error("cannot delete last worker node pool in cluster");
    // Index 2 gives /spec/topology/nodePools/2, and the test reads
    // /spec/topology/nodePools/2/name. JSON Patch runs its operations in order and applies all or
    // none, so the test must come first and its failure keeps the wrong pool from being removed.
    std::string path = base::Sprintf("/spec/topology/nodePools/%d", *index);
    json::Value ops = json::Value::Array();
    json::Value test = json::Value::Object();
    test.Set("op", "test");
    test.Set("path", json::Value(path + "/name"));
    test.Set("value", json::Value(poolName));
    ops.push_back(std::move(test));
    json::Value remove = json::Value::Object();
    remove.Set("op", "remove");
    remove.Set("path", json::Value(path));
    // JSON Patch gives a value no meaning in a remove.
    remove.Set("value", "");
    ops.push_back(std::move(remove));
    std::string patch = ops.ToString();
    logging::V(3)->Infof("Applying OrrinKubernetesCluster node pool delete patch: %s", patch);
    json::Value target = OKCDoc();
    base::Error err = cc.PatchResource(target, clusterName, ns, patch, kube::PatchType::kJSON, std::nullopt);
    // The API server answers a failed test with Invalid. It uses that for other rejected changes
    // too, so those are also tried again until the attempts run out.
    moved = err && kube::IsInvalid(err);
    if (!err) return {};
    return base::Wrap(err, "unable to apply node pool delete patch for okc object");
  };
  return kube::RetryWhile(kMaxConflictAttempts, [&](const base::Error&) { return moved; }, attempt);
}

base::Result<std::vector<json::Value>> ZelClient::GetMachineDeployments(const GetMachineDeploymentOptions& options) {
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "Unable to create clusterclient");
  GetMachineDeploymentOptions o = options;
  if (base::Error err = (*cc)->SetNamespace(o.Namespace)) return base::Wrap(err, "Unable to set namespace");
  // Asked first, so a mistyped cluster name gets a clear message instead of a failure from the
  // later reads.
  auto exists = (*cc)->IsClusterExist(o.ClusterName, o.Namespace);
  if (!exists.ok()) return base::Wrap(exists.error(), "unable to determine if cluster exists");
  if (!*exists) return base::Error("cluster doesn't exist");
  auto classy = (*cc)->IsClusterClassBased(o.ClusterName, o.Namespace);
  if (!classy.ok()) return base::Wrap(classy.error(), "unable to determine if cluster is clusterclass based");
  if (!*classy) return GetCoralloMachineDeployments(o);
  json::Value cluster = ClusterDoc();
  if (base::Error err = (*cc)->GetResource(cluster, o.ClusterName, o.Namespace, nullptr, std::nullopt)) {
    return base::Wrap(err, "Unable to retrieve cluster resources");
  }
  if (topology::IsSingleNodeCluster(cluster)) return base::Error("Operation not supported for single node clusters");
  return DoGetMachineDeploymentsCC(**cc, cluster, o);
}

namespace {
base::Result<std::vector<json::Value>> ListMachineDeployments(clusterclient::Client& cc, const std::string& cluster,
                                                              const std::string& ns) {
  json::Value list = Doc(capi::core::v1beta2::kGroupVersion, "MachineDeploymentList");
  // The error is passed on bare and an empty list is no error here; the two callers word these
  // cases differently.
  BASE_RETURN_IF_ERROR(cc.GetResourceList(list, cluster, ns, nullptr, std::nullopt));
  std::vector<json::Value> out;
  if (const json::Value* items = list.Find("items")) {
    for (const json::Value& md : items->items()) out.push_back(md);
  }
  return out;
}
}  // namespace

// Joins the MachineDeployments found with the entries of the topology by the deployment-name
// label. The copies returned bear the pool's name in place of the object's own, so a deployment
// labelled np1 comes back as np1. Deployments that carry no label, or one that matches no entry,
// are left out.
base::Result<std::vector<json::Value>> ZelClient::DoGetMachineDeploymentsCC(clusterclient::Client& cc,
                                                                            const json::Value& cluster,
                                                                            const GetMachineDeploymentOptions& o) {
  auto mds = ListMachineDeployments(cc, o.ClusterName, o.Namespace);
  // A failed listing and an empty one end in the same message.
  if (!mds.ok() || mds->empty()) return base::Error("error retrieving node pools");
  const json::Value* entries = topology::MachineDeployments(cluster);
  std::vector<json::Value> out;
  for (const json::Value& md : *mds) {
    // The topology controller labels the template and the deployment alike.
    std::optional<std::string_view> label =
        md.GetString({"spec", "template", "metadata", "labels", kDeploymentNameLabel});
    if (!label) label = md.GetString({"metadata", "labels", kDeploymentNameLabel});
    if (!label) continue;
    for (size_t i = 0; entries != nullptr && i < entries->size(); ++i) {
      std::optional<std::string_view> name = (*entries)[i].GetString({"name"});
      // Both sides are optional, but label is set by now, so an entry without a name does not
      // match and name can be dereferenced below.
      if (name != label) continue;
      json::Value copy = md;
      copy["metadata"].Set("name", json::Value(std::string(*name)));
      out.push_back(std::move(copy));
    }
  }
  if (o.Name.empty()) return out;
  for (json::Value& md : out) {
    // Compares with the pool name set above, not with the name of the object in the cluster, and
    // returns the first match alone.
    if (md.GetString({"metadata", "name"}) == o.Name) return std::vector<json::Value>{std::move(md)};
  }
  return base::Errorf("node pool named %s not found", o.Name);
}

base::Result<std::vector<json::Value>> ZelClient::GetCoralloMachineDeployments(
    const GetMachineDeploymentOptions& options) {
  // Gets its client itself, since the caller passes just the options; their Namespace has already
  // been through SetNamespace by then.
  auto cc = getClusterClient();
  if (!cc.ok()) return base::Wrap(cc.error(), "Unable to create clusterclient");
  auto mds = ListMachineDeployments(**cc, options.ClusterName, options.Namespace);
  if (!mds.ok()) return base::Wrap(mds.error(), "unable to get machine deployment for the given cluster");
  if (mds->empty()) return base::Error("no machine deployment objects found for the given cluster");
  std::vector<json::Value> out;
  for (const json::Value& md : *mds) {
    // Builds a small new document for each deployment instead of copying it, so spec, labels and
    // the rest of the metadata do not reach the caller.
    json::Value v = Doc(capi::core::v1beta2::kGroupVersion, "MachineDeployment");
    json::Value& meta = v["metadata"];
    // The pool name is worked out from the object's name, without a look at labels: c1-np1-abc in
    // cluster c1 is shown as np1.
    meta.Set("name", json::Value(getNodePoolNameFromMDName(options.ClusterName,
                                                           std::string(md.GetString({"metadata", "name"}).value_or("")))));
    meta.Set("namespace", json::Value(std::string(md.GetString({"metadata", "namespace"}).value_or(""))));
    if (const json::Value* st = md.Find("status")) {
      json::Value& status = v["status"];
      for (const char* key : {"replicas", "readyReplicas", "availableReplicas", "upToDateReplicas", "phase"}) {
        // A field missing from the source stays missing, so an unknown count is not shown as 0.
        if (const json::Value* x = st->Find(key)) status.Set(key, *x);
      }
    }
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace client

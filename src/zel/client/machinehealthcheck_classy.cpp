// Health checks of ClusterClass-based clusters: the sections of the
// Cluster's topology (control plane, one per node pool), with the
// ClusterClass's sections as defaults.
#include "base/format.h"
#include "capi/core_v1beta2_fwd.h"
#include "kube/retry.h"
#include "kube/status.h"
#include "log/log.h"
#include "zel/client/console.h"
#include "zel/client/machinehealthcheck.h"

namespace client {
namespace {

// Returns the node-pool array of a whole Cluster document, or null when it is missing or not an
// array, so callers need only the null check before indexing.
const json::Value* Pools(const json::Value& cluster) {
  const json::Value* pools = cluster.Find({"spec", "topology", "workers", "machineDeployments"});
  return pools != nullptr && pools->is_array() ? pools : nullptr;
}

// A missing path reads as the empty string, so callers test with empty() and cannot tell an absent
// field from a blank one.
std::string Str(const json::Value& v, std::initializer_list<std::string_view> path) {
  return std::string(v.GetString(path).value_or(""));
}

// The section of the control plane, or of the node pool at `index`, in a
// Cluster spec.
json::Value* Section(json::Value& spec, std::optional<size_t> index) {
  // The paths here start inside spec, while SectionPath starts at the document root. The two and
  // PutSection must keep naming the same place. Null means there is no section, no pool array or
  // an index past its end.
  if (!index) return spec.Find({"topology", "controlPlane", "healthCheck"});
  json::Value* pools = spec.Find({"topology", "workers", "machineDeployments"});
  if (pools == nullptr || !pools->is_array() || *index >= pools->size()) return nullptr;
  return (*pools)[*index].Find("healthCheck");
}

// Writes the section back to the place Section reads from. A pool entry is never created here: an
// index outside the array is an error, because a new entry would lack its name and class.
base::Error PutSection(json::Value& spec, std::optional<size_t> index, json::Value section) {
  if (!index) return spec.SetPath({"topology", "controlPlane", "healthCheck"}, std::move(section));
  json::Value* pools = spec.Find({"topology", "workers", "machineDeployments"});
  if (pools == nullptr || !pools->is_array() || *index >= pools->size()) {
    return base::Errorf("no MachineDeployment at index %d", *index);
  }
  (*pools)[*index].Set("healthCheck", std::move(section));
  return {};
}

// JSON Pointer form of the section's location for the delete patch. Index 2 gives
// /spec/topology/workers/machineDeployments/2/healthCheck.
std::string SectionPath(std::optional<size_t> index) {
  if (!index) return "/spec/topology/controlPlane/healthCheck";
  return base::Sprintf("/spec/topology/workers/machineDeployments/%d/healthCheck", *index);
}

// The remediation limit re-read from its text form.
json::Value Reparsed(const json::Value& limit) {
  // Class defaults may hold the limit as a number or as a string, so both are brought to text and
  // go through the same parser as a user's option. A limit that does not parse is carried over as
  // its text instead of failing the upsert.
  std::string text = limit.is_string() ? std::string(limit.string_value()) : limit.number_text();
  auto v = ParseMaxUnhealthy(text);
  return v.ok() ? *v : json::Value(text);
}

// Returns the object member under the key, putting an empty object there if the member is missing
// or is some other type. It changes the parent, so call it only when something is about to be
// written, or an empty object is left behind.
json::Value& Obj(json::Value& parent, std::string_view key) {
  json::Value* v = parent.Find(key);
  if (v == nullptr || !v->is_object()) return parent.Set(key, json::Value::Object());
  return *v;
}

// An empty condition list counts as none.
bool HasConditions(const json::Value& section) {
  const json::Value* list = section.Find({"checks", "unhealthyNodeConditions"});
  return list != nullptr && list->is_array() && list->size() > 0;
}

// Builds a document with only the kind and identity of the Cluster. It serves as the target of a
// patch and as the document that a re-read fills in.
json::Value ClusterRef(const json::Value& cluster) {
  json::Value ref = json::Value::Object();
  ref.Set("apiVersion", capi::core::v1beta2::kGroupVersion);
  ref.Set("kind", "Cluster");
  json::Value& meta = ref.Set("metadata", json::Value::Object());
  meta.Set("name", Str(cluster, {"metadata", "name"}));
  meta.Set("namespace", Str(cluster, {"metadata", "namespace"}));
  return ref;
}

}  // namespace

std::vector<std::string> GetAllMachineDeploymentName(const json::Value& cluster) {
  std::vector<std::string> names;
  if (const json::Value* pools = Pools(cluster)) {
    // A pool without a name still adds an empty entry. This keeps each position in the result
    // equal to the pool's index in the topology array, which GetMachineDeploymentIndexByName
    // relies on.
    for (const json::Value& p : pools->items()) names.push_back(Str(p, {"name"}));
  }
  return names;
}

// Turns a pool name into its index in the Cluster document passed in. The index holds for that
// copy only, since pools may be added, removed or reordered on the server. With duplicate names
// the first one wins.
base::Result<size_t> GetMachineDeploymentIndexByName(const json::Value& cluster, const std::string& name) {
  std::string clusterName = Str(cluster, {"metadata", "name"});
  std::vector<std::string> names = GetAllMachineDeploymentName(cluster);
  if (names.empty()) return base::Errorf("No MachineDeployment for cluster %s", clusterName);
  if (!name.empty()) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i] != name) continue;
      logging::V(9)->Infof("MachineDeployment %s of the cluster %s in the namespace %s exists", name, clusterName,
                           Str(cluster, {"metadata", "namespace"}));
      return i;
    }
    return base::Errorf("MachineDeployments %s for cluster %s not found", name, clusterName);
  }
  // An empty name is accepted only when there is nothing to choose between; with several pools the
  // caller has to name one.
  if (names.size() == 1) return size_t{0};
  return base::Errorf("Multiple MachineDeployments exist for cluster %s. Please specify one", clusterName);
}

// Decides which section an upsert works on. A label key other than the deployment-name one selects
// the control plane, shown by an empty name. For a pool, the explicit option comes first, then the
// label's value, then the sole pool of the Cluster. A name from the options or label is not
// checked against the topology here; UpsertOnce does that when it looks up the index.
base::Result<std::pair<std::string, std::string>> VerifySetMachineHealthCheckOptions(
    const json::Value& cluster, const SetMachineHealthCheckOptions& o) {
  auto [key, value] = ParseMatchLabels(o.MatchLables, true);
  if (key != kDeploymentNameLabel) return std::make_pair(key, std::string());
  if (!o.MachineDeploymentName.empty()) return std::make_pair(key, o.MachineDeploymentName);
  if (!value.empty()) return std::make_pair(key, value);
  std::string clusterName = Str(cluster, {"metadata", "name"});
  std::vector<std::string> names = GetAllMachineDeploymentName(cluster);
  if (names.size() == 1) {
    logging::V(9)->Infof("Only one MachineDeployment %s for cluster %s. Use it directly", names[0], clusterName);
    return std::make_pair(key, names[0]);
  }
  return base::Errorf("There are multiple MachineDeployments found for classy cluster %s. Please specify one",
                      clusterName);
}

// The enabled flag does not count. A section of just {enabled: false}, as the delete function
// writes, is therefore not present, and both upsert and delete then turn to the class defaults.
bool HealthCheckPresent(const json::Value* section) {
  return section != nullptr && (HoldsValue(section->Find("checks")) || HoldsValue(section->Find("remediation")));
}

base::Result<json::Value> GetClusterClassMhcSettings(clusterclient::Resources& cc, const json::Value& cluster,
                                                     std::optional<size_t> index) {
  std::string className = Str(cluster, {"spec", "topology", "classRef", "name"});
  std::string ns = Str(cluster, {"spec", "topology", "classRef", "namespace"});
  // A class reference without a namespace means the Cluster's own namespace.
  if (ns.empty()) ns = Str(cluster, {"metadata", "namespace"});
  json::Value cls = json::Value::Object();
  cls.Set("apiVersion", capi::core::v1beta2::kGroupVersion);
  cls.Set("kind", "ClusterClass");
  json::Value& meta = cls.Set("metadata", json::Value::Object());
  meta.Set("name", className);
  meta.Set("namespace", ns);
  if (cc.GetResource(cls, className, ns, nullptr, std::nullopt)) {
    return base::Errorf("cannot get ClusterClass %s in namespace %s", className, ns);
  }
  if (!index) {
    const json::Value* hc = cls.Find({"spec", "controlPlane", "healthCheck"});
    if (HealthCheckPresent(hc)) return *hc;
    logging::V(9)->Infof("No MachineHealthCheck settings for ControlPlane in ClusterClass %s", className);
    return json::Value();
  }
  const json::Value* pools = Pools(cluster);
  // Pools are matched to the class by their class field, not by name or position, so several pools
  // can share one set of defaults. The index refers to the Cluster's array and must not be used on
  // the ClusterClass's.
  std::string poolClass = pools != nullptr && *index < pools->size() ? Str((*pools)[*index], {"class"}) : "";
  json::Value out;
  const json::Value* classes = cls.Find({"spec", "workers", "machineDeployments"});
  if (classes == nullptr || !classes->is_array()) return out;
  for (const json::Value& c : classes->items()) {
    // The loop does not stop at a match, so if a class name occurred twice the last entry would
    // decide, including resetting the result to null when it has no health check.
    if (Str(c, {"class"}) != poolClass) continue;
    const json::Value* hc = c.Find("healthCheck");
    if (HealthCheckPresent(hc)) {
      out = *hc;
    } else {
      out = json::Value();
      logging::V(9)->Infof("No MachineHealthCheck settings for MachineDeployment %s in ClusterClass %s", poolClass,
                           className);
    }
  }
  return out;
}

// Values already in the section win over the defaults. Conditions are taken as a whole list, not
// merged entry by entry: a section with one condition keeps just that one even if the class has
// three, while an empty list is replaced by the class's.
base::Error FillFromClassDefaults(json::Value& section, const json::Value& defaults) {
  if (defaults.is_null()) return {};
  if (!HasConditions(section)) {
    if (const json::Value* list = defaults.Find({"checks", "unhealthyNodeConditions"})) {
      Obj(section, "checks").Set("unhealthyNodeConditions", *list);
    }
  }
  if (section.Find({"checks", "nodeStartupTimeoutSeconds"}) == nullptr) {
    if (const json::Value* t = defaults.Find({"checks", "nodeStartupTimeoutSeconds"})) {
      Obj(section, "checks").Set("nodeStartupTimeoutSeconds", *t);
    }
  }
  if (section.Find({"remediation", "triggerIf", "unhealthyLessThanOrEqualTo"}) == nullptr) {
    if (const json::Value* l = defaults.Find({"remediation", "triggerIf", "unhealthyLessThanOrEqualTo"})) {
      Obj(Obj(section, "remediation"), "triggerIf").Set("unhealthyLessThanOrEqualTo", Reparsed(*l));
    }
  }
  return {};
}

// Options left empty change nothing, so what the caller put in `next` stays. `old` has to be a
// separate copy, because conditions are matched against it while `next` is being rewritten.
base::Error UpdateClassyClusterMachineHealthCheckClass(const SetMachineHealthCheckOptions& o, json::Value& next,
                                                       const json::Value* old) {
  if (!o.MaxUnhealthy.empty()) BASE_RETURN_IF_ERROR(SetMaxUnhealthy(next, o.MaxUnhealthy));
  if (!o.UnhealthyConditions.empty()) {
    // With old conditions [A, B] and a text matching B, the entry at position 1 of `next` gets the
    // new time-out. That works only if `next` began as a copy of `old`; with a null `old` the
    // texts are appended.
    const json::Value* oldChecks = old != nullptr ? old->Find("checks") : nullptr;
    BASE_RETURN_IF_ERROR(ApplyConditions(o.UnhealthyConditions, Obj(next, "checks"), oldChecks));
  }
  if (!o.NodeStartupTimeout.empty()) BASE_RETURN_IF_ERROR(setNodeStartupTimeout(next, o.NodeStartupTimeout));
  return {};
}

namespace {

// One attempt of the upsert on the Cluster as read.
base::Error UpsertOnce(clusterclient::Resources& cc, const json::Value& cluster, const SetMachineHealthCheckOptions& o,
                       const std::string& pool) {
  std::string clusterName = Str(cluster, {"metadata", "name"});
  const json::Value* found = cluster.Find("spec");
  json::Value spec = found != nullptr ? *found : json::Value::Object();
  std::optional<size_t> index;
  if (!pool.empty()) {
    // The index is looked up on every attempt, because a re-read Cluster may list its pools in a
    // different order.
    BASE_ASSIGN_OR_RETURN(index, GetMachineDeploymentIndexByName(cluster, pool));
    logging::V(9)->Infof("Setting MachineHealthCheck for MachineDeployment %s with index %d for cluster %s", pool,
                         *index, clusterName);
  } else {
    logging::V(9)->Infof("Setting control-plane MachineHealthCheck for cluster %s", clusterName);
  }
  // Points into `spec`, so the section must be copied out before PutSection changes that document.
  const json::Value* section = Section(spec, index);
  json::Value old = json::Value::Object();
  json::Value next = json::Value::Object();
  bool hasOld = true;
  // Keeps the class defaults for this attempt, so the ClusterClass is read once even though two
  // steps below ask for them. The optional separates "not read yet" from a null value, which means
  // the class has no defaults.
  std::optional<json::Value> defaults;
  auto classDefaults = [&]() -> base::Result<json::Value> {
    if (!defaults) {
      BASE_ASSIGN_OR_RETURN(json::Value d, GetClusterClassMhcSettings(cc, cluster, index));
      defaults = std::move(d);
    }
    return *defaults;
  };
  // A disabled section that still holds checks is not built upon: `next` starts empty, and its old
  // conditions neither match the options nor carry over. Whatever the options leave out comes from
  // the class defaults further down.
  if (HealthCheckPresent(section) && section->GetBool({"enabled"}) == false) {
    hasOld = false;
  } else if (HealthCheckPresent(section)) {
    if (index) {
      ConsoleInfo(base::Sprintf("Updating MachineHealthCheck for MachineDeployment %s with index %d for cluster %s",
                                pool, *index, clusterName));
    } else {
      ConsoleInfo(base::Sprintf("Updating MachineHealthCheck for control-plane for cluster %s", clusterName));
    }
    old = *section;
    next = old;
  } else {
    // Without a usable section the class defaults become the starting point before the options
    // apply. An option that matches a class condition then changes its time-out in place and the
    // class's other conditions stay. Filling in only afterwards would drop them, since a non-empty
    // list is left alone.
    BASE_ASSIGN_OR_RETURN(json::Value d, classDefaults());
    BASE_RETURN_IF_ERROR(FillFromClassDefaults(old, d));
    next = old;
  }
  BASE_RETURN_IF_ERROR(UpdateClassyClusterMachineHealthCheckClass(o, next, hasOld ? &old : nullptr));
  BASE_ASSIGN_OR_RETURN(json::Value d, classDefaults());
  // This second fill serves the two branches above that skipped the defaults. It must follow the
  // options, so that it supplies only what neither they nor the existing section set.
  BASE_RETURN_IF_ERROR(FillFromClassDefaults(next, d));
  // Checked after the last fill, so the error means that options, existing section and class
  // together gave no condition. Nothing has been sent at this point.
  if (!HasConditions(next)) {
    if (index) {
      return base::Errorf(
          "cannot set worker machine deployment %s MachineHealthCheck for unhealthyConditions must have at least one "
          "entry",
          pool);
    }
    return base::Error(
        "cannot set controlPlane MachineHealthCheck for unhealthyConditions must have at least one entry");
  }
  // Set explicitly so that an upsert turns a previously disabled health check back on.
  next.Set("enabled", true);
  BASE_RETURN_IF_ERROR(PutSection(spec, index, std::move(next)));
  // The whole topology is sent, so it goes only over the version it was
  // read at.
  json::Value patch = json::Value::Object();
  patch.Set("metadata", json::Value::Object())
      .Set("resourceVersion", Str(cluster, {"metadata", "resourceVersion"}));
  // A JSON merge patch replaces arrays whole, so changing one pool's section means sending every
  // pool. This is why the spec was copied complete and not cut down to the section.
  patch.Set("spec", std::move(spec));
  json::Value target = ClusterRef(cluster);
  return cc.PatchResource(target, clusterName, Str(cluster, {"metadata", "namespace"}), patch.ToString(),
                          kube::PatchType::kMerge, std::nullopt);
}

}  // namespace

base::Error UpsertClassyClusterMachineHealthCheck(clusterclient::Resources& cc, const json::Value& cluster,
                                                  SetMachineHealthCheckOptions o) {
  if (!o.MachineHealthCheckName.empty()) {
    ConsoleInfo("--mhc-name is ignored when setting MachineHealthCheck for classy clusters");
    o.MachineHealthCheckName.clear();
  }
  // The pool name is settled once, from the Cluster as passed in, and stays the same over all
  // retries. Only its index is worked out again.
  BASE_ASSIGN_OR_RETURN(auto target, VerifySetMachineHealthCheckOptions(cluster, o));
  json::Value current = cluster;
  bool reread = false;
  auto attempt = [&]() -> base::Error {
    // The first attempt uses the caller's copy and saves a read. If that copy is out of date, its
    // resourceVersion causes a Conflict and the next attempt starts from a fresh document, redoing
    // the whole merge on it.
    if (reread) {
      current = ClusterRef(cluster);
      BASE_RETURN_IF_ERROR(cc.GetResource(current, Str(cluster, {"metadata", "name"}),
                                          Str(cluster, {"metadata", "namespace"}), nullptr, std::nullopt));
    }
    reread = true;
    return UpsertOnce(cc, current, o, target.second);
  };
  return kube::RetryOnConflict(kMaxConflictAttempts, attempt, [&] {
    logging::V(3)->Infof("Cluster %s changed while its MachineHealthCheck was set; reading it again",
                         Str(cluster, {"metadata", "name"}));
  });
}

// Switches the health check off instead of just dropping the section, because without one the
// ClusterClass's defaults would apply. The patch touches only this section, so unlike the upsert
// it carries no resourceVersion and does not retry; for a pool, a test operation guards the index
// instead.
base::Error DeleteClassyClusterMachineHealthCheckWithClusterClient(clusterclient::Resources& cc,
                                                                   const json::Value& cluster,
                                                                   MachineHealthCheckOptions o) {
  std::string clusterName = Str(cluster, {"metadata", "name"});
  std::string ns = Str(cluster, {"metadata", "namespace"});
  // The node-pool label is another spelling for a worker pool. Any other label, an empty one
  // included, selects the control plane.
  if (o.MatchLabel == kNodePoolLabel) o.MatchLabel = kDeploymentNameLabel;
  bool pool = o.MatchLabel == kDeploymentNameLabel;
  std::optional<size_t> index;
  json::Value ops = json::Value::Array();
  // Appends one JSON Patch operation. The server applies them in the order added and applies none
  // if one fails, so the name test has to be queued before the operations that use the index.
  auto op = [&ops](std::string_view name, const std::string& path, std::optional<json::Value> value) {
    json::Value v = json::Value::Object();
    v.Set("op", name);
    v.Set("path", path);
    if (value) v.Set("value", std::move(*value));
    ops.push_back(std::move(v));
  };
  if (pool) {
    if (!o.MachineHealthCheckName.empty()) {
      ConsoleInfo("For classy clusters, the input --mhc-name is ignored for node delete.");
      o.MachineHealthCheckName.clear();
    }
    if (o.MachineDeploymentName.empty()) {
      std::vector<std::string> names = GetAllMachineDeploymentName(cluster);
      if (names.size() != 1) {
        return base::Errorf(
            "multiple or no MachineHealthCheck found for cluster %s in namespace %s. Please specify the right "
            "--machine-deployment",
            clusterName, ns);
      }
      o.MachineDeploymentName = names[0];
    }
    logging::V(9)->Infof("Get the index for MachineDeployment %s", o.MachineDeploymentName);
    BASE_ASSIGN_OR_RETURN(index, GetMachineDeploymentIndexByName(cluster, o.MachineDeploymentName));
    // The index must still name this pool when the patch lands.
    op("test", base::Sprintf("/spec/topology/workers/machineDeployments/%d/name", *index),
       json::Value(o.MachineDeploymentName));
  } else {
    ConsoleInfo("For classy clusters, the input --mhc-name is ignored for control-plane delete.");
  }
  auto notFound = [&]() {
    if (pool) {
      return base::Errorf("MachineHealthCheck for the MachineDeployment %s of cluster %s not found",
                          o.MachineDeploymentName, clusterName);
    }
    return base::Errorf("MachineHealthCheck for the control-plane of cluster %s not found", clusterName);
  };
  // Section takes a mutable document, hence the copy. It is only read here; the change itself goes
  // out as patch operations.
  json::Value spec = cluster.Find("spec") != nullptr ? *cluster.Find("spec") : json::Value::Object();
  const json::Value* section = Section(spec, index);
  std::string path = SectionPath(index);
  if (HealthCheckPresent(section)) {
    // Already disabled while still holding its old checks, so there is nothing to delete and the
    // section is left untouched.
    if (section->GetBool({"enabled"}) == false) return notFound();
    if (pool) {
      logging::V(9)->Infof("Removing MachineDeployment %s machineHealthCheck section for cluster %s",
                           o.MachineDeploymentName, clusterName);
    } else {
      logging::V(9)->Infof("Removing controlPlane machineHealthCheck section for cluster %s", clusterName);
    }
    op("remove", path, std::nullopt);
  } else {
    // The Cluster has no checks of its own, but the class may still supply some. Then only the
    // disabled section is added, to override them; with no class defaults either, there is no
    // health check to delete.
    BASE_ASSIGN_OR_RETURN(json::Value defaults, GetClusterClassMhcSettings(cc, cluster, index));
    if (defaults.is_null()) return notFound();
  }
  if (pool) {
    logging::V(9)->Infof("Updating MachineDeployment %s with index %d machineHealthCheck enable to false for cluster %s",
                         o.MachineDeploymentName, *index, clusterName);
  } else {
    logging::V(9)->Infof("Updating controlPlane machineHealthCheck enable to false for cluster %s", clusterName);
  }
  json::Value disabled = json::Value::Object();
  disabled.Set("enabled", false);
  // Queued after the removal, so the final section holds nothing but enabled: false and none of
  // the former checks or remediation.
  op("add", path, std::move(disabled));
  // Removal and the disabled section go in one patch, so a failure leaves
  // the section as it was.
  json::Value target = ClusterRef(cluster);
  return cc.PatchResource(target, clusterName, ns, ops.ToString(), kube::PatchType::kJSON, std::nullopt);
}

}  // namespace client

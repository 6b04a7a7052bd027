// Machine health checks on the supervisor: entry steps, the MachineHealthCheck
// objects of classic clusters and the option parsers.
#include "zel/client/machinehealthcheck.h"

#include <optional>
#include <set>

#include "base/duration.h"
#include "base/format.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "capi/core_v1beta2_fwd.h"
#include "kube/retry.h"
#include "kube/status.h"
#include "log/log.h"
#include "zel/client/client.h"
#include "zel/client/console.h"

namespace client {
namespace {

// List requests, created objects and kept candidates all carry this one version, so the field
// paths written below, such as checks and remediation.triggerIf, have to fit its schema.
constexpr std::string_view kCapiVersion = capi::core::v1beta2::kGroupVersion;

// The std::less<> comparator lets contains() take the string_view parts of a split text without
// building a string for each lookup.
const std::set<std::string, std::less<>>& ConditionTypes() {
  static const std::set<std::string, std::less<>> types = {"Ready", "MemoryPressure", "DiskPressure", "PIDPressure",
                                                           "NetworkUnavailable"};
  return types;
}

const std::set<std::string, std::less<>>& ConditionStatuses() {
  static const std::set<std::string, std::less<>> statuses = {"True", "False", "Unknown"};
  return statuses;
}

// Only apiVersion and kind are set: they tell ListResources what to list, and the callers then
// read "items" from the same value.
json::Value EmptyList(std::string_view kind) {
  json::Value l = json::Value::Object();
  l.Set("apiVersion", kCapiVersion);
  l.Set("kind", kind);
  return l;
}

// The division is between integers, so a fraction of a second is dropped; "5m" gives 300.
base::Result<int64_t> DurationSeconds(const std::string& text) {
  auto d = base::ParseDuration(text);
  if (!d.ok()) return base::Wrap(d.error(), "cannot parse the timeout value");
  return d->Nanoseconds() / base::Second.Nanoseconds();
}

// The returned reference points into obj, so nested calls build a path and writes through it
// change the whole tree. A member that is missing or is not an object is replaced by an empty
// object; an existing object keeps its other members.
json::Value& Member(json::Value& obj, std::string_view key) {
  json::Value* v = obj.Find(key);
  if (v == nullptr || !v->is_object()) return obj.Set(key, json::Value::Object());
  return *v;
}

json::Value ConditionValue(const UnhealthyCondition& c) {
  json::Value v = json::Value::Object();
  v.Set("type", c.Type);
  v.Set("status", c.Status);
  v.Set("timeoutSeconds", c.TimeoutSeconds);
  return v;
}

}  // namespace

// The text must split into exactly three parts: "Ready:False:5m" gives type Ready, status False
// and 300 seconds. Type and status are matched with their case against the fixed sets, before the
// timeout is parsed.
base::Result<UnhealthyCondition> getUnhealthConditions(const std::string& text) {
  std::vector<std::string_view> parts = base::Split(text, ":");
  if (parts.size() != 3) {
    return base::Error(
        "please specify the unhealthConditions using the following format:  NodeConditionType:ConditionStatus:Timeout");
  }
  if (!ConditionTypes().contains(parts[0])) return base::Errorf("NodeConditionType %s is not supported", parts[0]);
  if (!ConditionStatuses().contains(parts[1])) return base::Errorf("ConditionStatus %s is not supported", parts[1]);
  BASE_ASSIGN_OR_RETURN(int64_t seconds, DurationSeconds(std::string(parts[2])));
  return UnhealthyCondition{std::string(parts[0]), std::string(parts[1]), seconds};
}

// Takes percentages only, from 0% to 100%: "40%" passes and "101%" is refused. Plain numbers are
// dealt with by ParseMaxUnhealthy before it calls here.
base::Error ValidateMaxUnhealthy(const std::string& text) {
  if (!base::HasSuffix(text, "%")) {
    return base::Errorf("MaxUnhealthy %s is not supported. It could be either an absolute number or a percentage",
                        text);
  }
  std::optional<int64_t> v = base::ParseIntIn(base::ReplaceAll(text, "%", ""));
  if (!v || *v < 0 || *v > 100) return base::Errorf("Invalid percentage for MaxUnhealthy %s", text);
  return {};
}

// The integer is tried first because ValidateMaxUnhealthy refuses text without a percent sign. The
// JSON type follows the form: "3" becomes the number 3, while "40%" stays a string with its sign.
base::Result<json::Value> ParseMaxUnhealthy(const std::string& text) {
  if (std::optional<int64_t> v = base::ParseIntIn(text)) return json::Value(*v);
  BASE_RETURN_IF_ERROR(ValidateMaxUnhealthy(text));
  return json::Value(text);
}

// Picks the label key, and perhaps its value, by which an existing health check is searched for.
// The first entry that matches decides. An empty value in the result means that the label must be
// there with whatever value, which is how getMachineHealthCheckCandidates reads it.
std::pair<std::string, std::string> ParseMatchLabels(const std::vector<std::string>& labels, bool clusterClass) {
  for (const std::string& entry : labels) {
    std::vector<std::string_view> parts = base::Split(entry, ":");
    std::string_view key = base::TrimSpace(parts[0]);
    if (key == kControlPlaneLabel) return {kControlPlaneLabel, ""};
    // A deployment name label counts only with its value; a bare key is passed over and the search
    // goes on with the next entry.
    if (key == kDeploymentNameLabel && parts.size() == 2) {
      return {kDeploymentNameLabel, std::string(base::TrimSpace(parts[1]))};
    }
  }
  // Without a deciding entry the key depends on the kind of cluster: the labels {"foo:bar"} of a
  // classic cluster give the node pool label with no value.
  return {clusterClass ? kDeploymentNameLabel : kNodePoolLabel, ""};
}

// Adds to the matchLabels already in spec: a key given again gets the new value and the others
// stay. On a malformed entry the earlier ones are already written, so a caller has to drop spec on
// error, as both callers here do.
base::Error setMatchLabels(json::Value& spec, const std::vector<std::string>& labels) {
  json::Value& matchLabels = Member(Member(spec, "selector"), "matchLabels");
  for (const std::string& entry : labels) {
    std::vector<std::string_view> parts = base::Split(entry, ":");
    if (parts.size() != 2) {
      return base::Error("please specify the matchLabels using the following format: label-key:label-value");
    }
    matchLabels.Set(base::TrimSpace(parts[0]), base::TrimSpace(parts[1]));
  }
  return {};
}

base::Error setNodeStartupTimeout(json::Value& spec, const std::string& text) {
  // The text is parsed before Member touches spec, so a bad timeout leaves spec as it was.
  BASE_ASSIGN_OR_RETURN(int64_t seconds, DurationSeconds(text));
  Member(spec, "checks").Set("nodeStartupTimeoutSeconds", seconds);
  return {};
}

// Parses first and writes afterwards, so a refused limit changes nothing in spec. Other members of
// remediation and triggerIf are kept.
base::Error SetMaxUnhealthy(json::Value& spec, const std::string& text) {
  BASE_ASSIGN_OR_RETURN(json::Value limit, ParseMaxUnhealthy(text));
  Member(Member(spec, "remediation"), "triggerIf").Set("unhealthyLessThanOrEqualTo", std::move(limit));
  return {};
}

// Fills only the options left empty, and only on the way to creating an object.
// UpdateMachineHealthCheck does not call it, since there an empty option means that the present
// value stays.
void setDefaultSetMachineHealthCheckOptions(SetMachineHealthCheckOptions& o) {
  if (o.MachineHealthCheckName.empty()) o.MachineHealthCheckName = o.ClusterName;
  if (o.MatchLables.empty()) {
    // The defaults are written in the text form that the option parsers read: for a cluster c1 the
    // label's value is c1-worker-pool.
    o.MatchLables = {base::Sprintf("%s:%s-%s", kNodePoolLabel, o.ClusterName, "worker-pool")};
  }
  if (o.NodeStartupTimeout.empty()) o.NodeStartupTimeout = "20m";
  if (o.MaxUnhealthy.empty()) o.MaxUnhealthy = "100%";
  if (o.UnhealthyConditions.empty()) {
    o.UnhealthyConditions = {base::Sprintf("%s:%s:%s", "Ready", "False", "5m"),
                             base::Sprintf("%s:%s:%s", "Ready", "Unknown", "5m")};
  }
}

// Lists the clusters and compares names here, so that two of the same name, as can happen across
// namespaces, are reported instead of one being picked.
base::Result<json::Value> findCluster(clusterclient::Resources& cc, const std::string& name, const std::string& ns) {
  json::Value list = EmptyList("ClusterList");
  clusterclient::ListOptions lo;
  lo.Namespace = ns;
  BASE_RETURN_IF_ERROR(cc.ListResources(list, lo));
  std::optional<json::Value> found;
  int count = 0;
  if (const json::Value* items = list.Find("items")) {
    for (const json::Value& c : items->items()) {
      if (c.GetString({"metadata", "name"}) != name) continue;
      ++count;
      found = c;
    }
  }
  if (count > 1) return base::Errorf("found multiple clusters with name %s, please specify a namespace", name);
  if (count == 0) return base::Errorf("cluster %s not found", name);
  // Past both checks count is 1, so found holds a value. Items of a Kubernetes list often leave
  // out apiVersion and kind, so they are set for the object to stand on its own.
  found->Set("apiVersion", kCapiVersion);
  found->Set("kind", "Cluster");
  return *found;
}

// The cluster name must match in each case; the namespace, name, label key and label value filter
// only when they are not empty. With a key and no value, an object needs to have the label but its
// value does not matter. No match gives an empty vector, not an error.
base::Result<std::vector<json::Value>> getMachineHealthCheckCandidates(clusterclient::Resources& cc,
                                                                       const std::string& clusterName,
                                                                       const std::string& ns,
                                                                       const std::string& mhcName,
                                                                       const std::string& labelKey,
                                                                       const std::string& labelValue) {
  json::Value list = EmptyList("MachineHealthCheckList");
  clusterclient::ListOptions lo;
  lo.Namespace = ns;
  BASE_RETURN_IF_ERROR(cc.ListResources(list, lo));
  std::vector<json::Value> out;
  const json::Value* items = list.Find("items");
  if (items == nullptr) return out;
  for (const json::Value& m : items->items()) {
    if (m.GetString({"spec", "clusterName"}).value_or("") != clusterName) continue;
    // The list request already carries ns; testing it again makes the result independent of how
    // the client applied it.
    if (!ns.empty() && m.GetString({"metadata", "namespace"}).value_or("") != ns) continue;
    if (!mhcName.empty() && m.GetString({"metadata", "name"}).value_or("") != mhcName) continue;
    const json::Value* labels = m.Find({"spec", "selector", "matchLabels"});
    // An object without matchLabels leaves value null, so it is dropped as soon as a key or a
    // value is asked for.
    const json::Value* value = labels != nullptr ? labels->Find(labelKey) : nullptr;
    if (!labelKey.empty() && value == nullptr) continue;
    if (!labelValue.empty() && (value == nullptr || value->string_value() != labelValue)) continue;
    // Items belong to the local list, which ends with this function, so each match is copied
    // before its version and kind are set.
    json::Value kept = m;
    kept.Set("apiVersion", kCapiVersion);
    kept.Set("kind", "MachineHealthCheck");
    out.push_back(std::move(kept));
  }
  return out;
}

// The label is passed as a key only, so its value does not narrow the result. Having no match
// gives no rows, and a missing spec or status shows as an empty object.
base::Result<std::vector<MachineHealthCheck>> GetMachineHealthChecksWithClusterClient(
    clusterclient::Resources& cc, const MachineHealthCheckOptions& o) {
  auto candidates =
      getMachineHealthCheckCandidates(cc, o.ClusterName, o.Namespace, o.MachineHealthCheckName, o.MatchLabel, "");
  if (!candidates.ok()) return base::Wrap(candidates.error(), "unable to get the MachineHealthCheck object");
  std::vector<MachineHealthCheck> rows;
  for (const json::Value& m : *candidates) {
    const json::Value* spec = m.Find("spec");
    const json::Value* status = m.Find("status");
    rows.push_back({std::string(m.GetString({"metadata", "name"}).value_or("")),
                    std::string(m.GetString({"metadata", "namespace"}).value_or("")),
                    spec != nullptr ? *spec : json::Value::Object(),
                    status != nullptr ? *status : json::Value::Object()});
  }
  return rows;
}

// Takes the options by value because the defaults are written into them; the caller's stay as
// given. Each option is parsed before the create request, so a bad one returns an error with
// nothing created.
base::Error CreateMachineHealthCheck(clusterclient::Resources& cc, SetMachineHealthCheckOptions o) {
  setDefaultSetMachineHealthCheckOptions(o);
  json::Value obj = json::Value::Object();
  obj.Set("apiVersion", kCapiVersion);
  obj.Set("kind", "MachineHealthCheck");
  json::Value& meta = obj.Set("metadata", json::Value::Object());
  meta.Set("name", o.MachineHealthCheckName);
  meta.Set("namespace", o.Namespace);
  json::Value& spec = obj.Set("spec", json::Value::Object());
  spec.Set("clusterName", o.ClusterName);
  BASE_RETURN_IF_ERROR(setNodeStartupTimeout(spec, o.NodeStartupTimeout));
  BASE_RETURN_IF_ERROR(SetMaxUnhealthy(spec, o.MaxUnhealthy));
  // Member finds the checks object that setNodeStartupTimeout has just made, so the timeout and
  // the conditions end up side by side. The reference is used up before setMatchLabels adds to
  // spec.
  json::Value& conditions = Member(spec, "checks").Set("unhealthyNodeConditions", json::Value::Array());
  for (const std::string& text : o.UnhealthyConditions) {
    BASE_ASSIGN_OR_RETURN(UnhealthyCondition c, getUnhealthConditions(text));
    conditions.push_back(ConditionValue(c));
  }
  BASE_RETURN_IF_ERROR(setMatchLabels(spec, o.MatchLables));
  return cc.CreateResource(obj, o.MachineHealthCheckName, o.Namespace);
}

// Tells whether there is a value other than null somewhere below v, looking through nested
// objects. {"a":{"b":null}} and {} hold none; {"a":{"b":0}} does, and so do an empty string and an
// empty array, since only objects are looked into.
bool HoldsValue(const json::Value* v) {
  if (v == nullptr || v->is_null()) return false;
  if (!v->is_object()) return true;
  for (const auto& m : v->members()) {
    if (HoldsValue(&m.value)) return true;
  }
  return false;
}

// Changes the timeout of conditions already there and appends the others. With Ready/False at 300
// seconds present, "Ready:False:10m" sets that entry to 600, while "Ready:Unknown:5m" becomes a
// second entry. On a bad text the earlier ones are already applied, so the caller must not send
// checks.
base::Error ApplyConditions(const std::vector<std::string>& texts, json::Value& checks, const json::Value* oldChecks) {
  for (const std::string& text : texts) {
    BASE_ASSIGN_OR_RETURN(UnhealthyCondition c, getUnhealthConditions(text));
    bool matched = false;
    // Matching goes by the conditions as they were read, writing by the same index into the copy.
    // The indexes agree because checks starts as a copy of oldChecks and new entries go only to
    // the end.
    const json::Value* old = oldChecks != nullptr ? oldChecks->Find("unhealthyNodeConditions") : nullptr;
    json::Value* list = checks.Find("unhealthyNodeConditions");
    if (old != nullptr && old->is_array() && list != nullptr && list->is_array()) {
      // There is no break after a match: each old entry with this type and status gets the new
      // timeout.
      for (size_t i = 0; i < old->size() && i < list->size(); ++i) {
        if ((*old)[i].GetString({"type"}) == c.Type && (*old)[i].GetString({"status"}) == c.Status) {
          (*list)[i].Set("timeoutSeconds", c.TimeoutSeconds);
          matched = true;
        }
      }
    }
    if (!matched) {
      // A missing or mistyped list is replaced by an empty array, and the pointer is set anew
      // before the entry is added.
      if (list == nullptr || !list->is_array()) list = &checks.Set("unhealthyNodeConditions", json::Value::Array());
      list->push_back(ConditionValue(c));
    }
  }
  return {};
}

// Changes only what the options name and keeps the rest of the spec as read. All texts are parsed
// before the patch is sent, so a bad one leaves the object on the server untouched.
base::Error UpdateMachineHealthCheck(clusterclient::Resources& cc, const SetMachineHealthCheckOptions& o,
                                     const json::Value& existing) {
  const json::Value* found = existing.Find("spec");
  // The spec is a copy while found still points into existing, so oldChecks keeps the conditions
  // as read while the copy is edited.
  json::Value spec = found != nullptr && found->is_object() ? *found : json::Value::Object();
  BASE_RETURN_IF_ERROR(setMatchLabels(spec, o.MatchLables));
  const json::Value* oldChecks = found != nullptr ? found->Find("checks") : nullptr;
  if (!o.UnhealthyConditions.empty()) {
    BASE_RETURN_IF_ERROR(ApplyConditions(o.UnhealthyConditions, Member(spec, "checks"), oldChecks));
  }
  if (!o.NodeStartupTimeout.empty()) BASE_RETURN_IF_ERROR(setNodeStartupTimeout(spec, o.NodeStartupTimeout));
  if (!o.MaxUnhealthy.empty()) BASE_RETURN_IF_ERROR(SetMaxUnhealthy(spec, o.MaxUnhealthy));
  // The spec is sent whole, so it goes only over the version it was read at.
  json::Value patch = json::Value::Object();
  json::Value& meta = patch.Set("metadata", json::Value::Object());
  // With the version in the patch, the API server answers with a conflict if the object has
  // changed since it was read, and SetClassicMachineHealthCheck then starts over from a new read.
  meta.Set("resourceVersion", existing.GetString({"metadata", "resourceVersion"}).value_or(""));
  patch.Set("spec", std::move(spec));
  std::string name(existing.GetString({"metadata", "name"}).value_or(""));
  std::string ns(existing.GetString({"metadata", "namespace"}).value_or(""));
  // PatchResource gets a copy of its own because existing is const here.
  json::Value target = existing;
  // A merge patch joins objects member by member but replaces arrays whole, so the conditions list
  // has to hold the old entries along with the new ones.
  return cc.PatchResource(target, name, ns, patch.ToString(), kube::PatchType::kMerge, std::nullopt);
}

// Creates the health check if none matches, updates it if one does, and refuses to choose among
// several. The label pair depends on the options alone, so it is worked out once, outside the
// repeated part.
base::Error SetClassicMachineHealthCheck(clusterclient::Resources& cc, const SetMachineHealthCheckOptions& o) {
  const auto label = ParseMatchLabels(o.MatchLables, false);
  // The candidates are read inside the attempt, so a repeat after a conflict works on the new
  // version. It also decides afresh between create and update, should the object have gone in the
  // meantime.
  auto attempt = [&]() -> base::Error {
    BASE_ASSIGN_OR_RETURN(std::vector<json::Value> candidates,
                          getMachineHealthCheckCandidates(cc, o.ClusterName, o.Namespace, o.MachineHealthCheckName,
                                                          label.first, label.second));
    if (candidates.empty()) return CreateMachineHealthCheck(cc, o);
    if (candidates.size() > 1) {
      return base::Errorf("multiple MachineHealthCheck found for cluster %s in namespace %s", o.ClusterName,
                          o.Namespace);
    }
    return UpdateMachineHealthCheck(cc, o, candidates[0]);
  };
  return kube::RetryOnConflict(kMaxConflictAttempts, attempt, [&] {
    logging::V(3)->Infof("MachineHealthCheck of cluster %s changed while it was updated; reading it again",
                         o.ClusterName);
  });
}

// Deletes only when exactly one object matches; none or several is an error. A name or label key
// in the options narrows the choice.
base::Error DeleteMachineHealthCheckWithClusterClient(clusterclient::Resources& cc, const MachineHealthCheckOptions& o) {
  auto candidates =
      getMachineHealthCheckCandidates(cc, o.ClusterName, o.Namespace, o.MachineHealthCheckName, o.MatchLabel, "");
  if (!candidates.ok()) return base::Wrap(candidates.error(), "unable to get the MachineHealthCheck object");
  if (candidates->empty()) {
    return base::Errorf("MachineHealthCheck not found for cluster %s in namespace %s", o.ClusterName, o.Namespace);
  }
  if (candidates->size() > 1) {
    return base::Errorf("multiple MachineHealthCheck found for cluster %s in namespace %s", o.ClusterName,
                        o.Namespace);
  }
  return cc.DeleteResource((*candidates)[0]);
}

// Entry steps.

base::Result<std::vector<MachineHealthCheck>> ZelClient::GetMachineHealthChecks(const MachineHealthCheckOptions& o) {
  auto rc = GetCurrentRegionContext();
  if (!rc.ok()) return base::Wrap(rc.error(), "cannot get current supervisor cluster context");
  auto cc = newSupervisorClient(*rc);
  if (!cc.ok()) return base::Wrap(cc.error(), "unable to get cluster client while getting machine health checks");
  // The cluster itself is not used further; the lookup makes an unknown or ambiguous name an
  // error, where the search below would just give no rows for an unknown one.
  auto cluster = findCluster(**cc, o.ClusterName, o.Namespace);
  if (!cluster.ok()) return cluster.error();
  return GetMachineHealthChecksWithClusterClient(**cc, o);
}

// Opens the client and finds the cluster, with ns going both in and out: if empty, it is filled
// from the cluster found, so the caller's next requests stay in that one namespace. The shared
// pointer in the result keeps the client alive for those requests.
base::Result<std::pair<std::shared_ptr<clusterclient::Client>, json::Value>> ZelClient::mhcTarget(
    const std::string& clusterName, std::string& ns) {
  auto cc = getClusterClient();
  if (!cc.ok()) return cc.error();
  BASE_ASSIGN_OR_RETURN(json::Value cluster, findCluster(**cc, clusterName, ns));
  if (ns.empty()) {
    ns = std::string(cluster.GetString({"metadata", "namespace"}).value_or(""));
    ConsoleInfo(base::Sprintf("use %s as default namespace", ns));
  }
  return std::make_pair(*cc, std::move(cluster));
}

base::Error ZelClient::SetMachineHealthCheck(const SetMachineHealthCheckOptions& options) {
  // Works on a copy because mhcTarget may write the namespace into it.
  SetMachineHealthCheckOptions o = options;
  BASE_ASSIGN_OR_RETURN(auto target, mhcTarget(o.ClusterName, o.Namespace));
  // A topology that holds a value sends the cluster to the classy path. One that is missing, null
  // or made of empty objects counts as classic.
  if (HoldsValue(target.second.Find({"spec", "topology"}))) {
    return UpsertClassyClusterMachineHealthCheck(*target.first, target.second, std::move(o));
  }
  return SetClassicMachineHealthCheck(*target.first, o);
}

base::Error ZelClient::DeleteMachineHealthCheck(const MachineHealthCheckOptions& options) {
  MachineHealthCheckOptions o = options;
  BASE_ASSIGN_OR_RETURN(auto target, mhcTarget(o.ClusterName, o.Namespace));
  // The same test as in SetMachineHealthCheck, so that a check is deleted by the path that set it;
  // the two conditions have to change together.
  if (HoldsValue(target.second.Find({"spec", "topology"}))) {
    return DeleteClassyClusterMachineHealthCheckWithClusterClient(*target.first, target.second, std::move(o));
  }
  return DeleteMachineHealthCheckWithClusterClient(*target.first, o);
}

}  // namespace client

#include "zel/client/cluster_status.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/format.h"
#include "base/strings.h"
#include "log/log.h"

namespace client {
namespace {

constexpr std::string_view kClusterNameLabel = "cluster.x-k8s.io/cluster-name";

struct clusterObjects {
  const json::Value* cluster = nullptr;
  const json::Value* kcp = nullptr;  // none found: every field reads as absent
  std::vector<const json::Value*> mds;
  std::vector<const json::Value*> machines;
};

// (namespace, name): two clusters never share a key.
using Key = std::pair<std::string_view, std::string_view>;
struct KeyHash {
  size_t operator()(const Key& k) const {
    size_t a = std::hash<std::string_view>()(k.first);
    return a ^ (std::hash<std::string_view>()(k.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
using JoinTable = std::unordered_map<Key, clusterObjects, KeyHash>;

std::string_view Str(const json::Value* o, std::initializer_list<std::string_view> path) {
  if (o == nullptr) return {};
  return o->GetString(path).value_or(std::string_view());
}
std::optional<int64_t> Int(const json::Value* o, std::initializer_list<std::string_view> path) {
  if (o == nullptr) return std::nullopt;
  return o->GetInt64(path);
}
std::optional<bool> Bool(const json::Value* o, std::initializer_list<std::string_view> path) {
  if (o == nullptr) return std::nullopt;
  return o->GetBool(path);
}

std::span<const json::Value> Items(const json::Value& list) {
  const json::Value* items = list.Find("items");
  if (items != nullptr && items->is_array()) return items->items();
  if (list.is_array()) return list.items();
  return {};
}

// Attaches every labelled object of `list` to its Cluster through `add`.
template <class Add>
void JoinOwned(JoinTable& table, const json::Value& list, std::string_view kind, const Add& add) {
  for (const json::Value& o : Items(list)) {
    std::optional<std::string_view> cluster = o.GetString({"metadata", "labels", kClusterNameLabel});
    if (!cluster) continue;
    auto it = table.find(Key(Str(&o, {"metadata", "namespace"}), *cluster));
    if (it == table.end()) {
      logging::V(3)->Infof("unable to find cluster object '%s' for %s object '%s'", *cluster, kind,
                           Str(&o, {"metadata", "name"}));
      continue;
    }
    add(it->second, &o);
  }
}

JoinTable getClusterObjectsMap(const json::Value& clusters, const json::Value& kcps, const json::Value& mds,
                               const json::Value& machines) {
  JoinTable table;
  auto all = Items(clusters);
  table.reserve(all.size());
  for (const json::Value& c : all) {
    clusterObjects& rec = table[Key(Str(&c, {"metadata", "namespace"}), Str(&c, {"metadata", "name"}))];
    rec = clusterObjects{};
    rec.cluster = &c;
  }
  JoinOwned(table, kcps, "KubeadmControlPlane", [](clusterObjects& r, const json::Value* o) { r.kcp = o; });
  JoinOwned(table, mds, "MachineDeployment", [](clusterObjects& r, const json::Value* o) { r.mds.push_back(o); });
  JoinOwned(table, machines, "Machine", [](clusterObjects& r, const json::Value* o) { r.machines.push_back(o); });
  return table;
}

struct Replicas {
  int64_t desired = 0, current = 0, ready = 0, upToDate = 0;
};

Replicas getClusterReplicas(const std::vector<const json::Value*>& mds) {
  Replicas r;
  for (const json::Value* md : mds) {
    r.desired += Int(md, {"spec", "replicas"}).value_or(0);
    r.current += Int(md, {"status", "replicas"}).value_or(0);
    r.ready += Int(md, {"status", "readyReplicas"}).value_or(0);
    r.upToDate += Int(md, {"status", "upToDateReplicas"}).value_or(0);
  }
  return r;
}

std::string getClusterControlPlaneCount(const clusterObjects& rec) {
  auto spec = Int(rec.kcp, {"spec", "replicas"});
  auto ready = Int(rec.kcp, {"status", "readyReplicas"});
  if (!spec || !ready) return "";
  return base::Sprintf("%v/%v", *ready, *spec);
}

std::string getClusterWorkerCount(const clusterObjects& rec) {
  Replicas r = getClusterReplicas(rec.mds);
  if (r.desired == 0) return "0/0";
  return base::Sprintf("%v/%v", r.ready, r.desired);
}

std::string getClusterKR(const json::Value* cluster) {
  if (auto v = cluster->GetString({"metadata", "labels", "run.orrin.halvex.com/okr"})) return std::string(*v);
  if (auto v = cluster->GetString({"metadata", "labels", "orrinKubernetesRelease"})) return std::string(*v);
  return "";
}

bool isUpgradeInProgress(const clusterObjects& rec) {
  std::string_view want = Str(rec.kcp, {"spec", "version"});
  for (const json::Value* m : rec.machines) {
    if (Str(m, {"spec", "version"}) != want) return true;
  }
  return false;
}

bool isOperationStalled(std::string_view operation, const clusterObjects& rec, const base::Time& now) {
  auto info = rec.cluster->GetString({"metadata", "annotations", "ZELOperationInfo"});
  auto seen = rec.cluster->GetString({"metadata", "annotations", "ZELOperationLastObservedTimestamp"});
  if (!info || !seen) return false;
  auto status = json::Parse(base::ReplaceAll(*info, "\\\"", "\""));
  if (!status.ok()) return false;
  if (status->GetString({"Operation"}) != operation) return false;
  std::optional<int64_t> timeout = status->GetInt64({"OperationTimeout"});
  if (!timeout) return false;
  auto at = ParseObservedTimestamp(*seen);
  if (!at.ok()) return false;
  return now.Sub(*at).Seconds() > static_cast<double>(*timeout);
}

std::string getClusterStatus(const clusterObjects& rec, const base::Time& now) {
  if (base::EqualFoldASCII(Str(rec.cluster, {"status", "phase"}), "deleting")) return "deleting";
  Replicas r = getClusterReplicas(rec.mds);
  auto creating = [&] { return isOperationStalled("Create", rec, now) ? "createStalled" : "creating"; };
  bool provisioned = Bool(rec.cluster, {"status", "initialization", "infrastructureProvisioned"}).value_or(false);
  bool initialized = Bool(rec.cluster, {"status", "initialization", "controlPlaneInitialized"}).value_or(false);
  auto cpReady = Int(rec.kcp, {"status", "readyReplicas"});
  if (!provisioned || !initialized || !cpReady || *cpReady <= 0) return creating();
  if (r.current != 0 && r.ready <= 0) return creating();
  bool upgrading = isUpgradeInProgress(rec);
  auto cpSpec = Int(rec.kcp, {"spec", "replicas"});
  auto cpCurrent = Int(rec.kcp, {"status", "replicas"});
  auto cpUpToDate = Int(rec.kcp, {"status", "upToDateReplicas"});
  if (cpSpec && cpCurrent && cpUpToDate && *cpSpec == *cpCurrent && *cpSpec == *cpReady && *cpSpec == *cpUpToDate &&
      r.current == r.desired && r.ready == r.desired && r.upToDate == r.desired && !upgrading) {
    return "running";
  }
  return upgrading && isOperationStalled("Upgrade", rec, now) ? "updateStalled" : "updating";
}

std::map<std::string, std::string> Labels(const json::Value* cluster) {
  std::map<std::string, std::string> out;
  const json::Value* labels = cluster->Find({"metadata", "labels"});
  if (labels == nullptr || !labels->is_object()) return out;
  for (const auto& m : labels->members()) out[std::string(m.key())] = std::string(m.value.string_value());
  return out;
}

// Reads exactly `n` digits.
bool Digits(std::string_view& s, size_t n, int& out) {
  if (s.size() < n) return false;
  out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  s.remove_prefix(n);
  return true;
}
bool Lit(std::string_view& s, char c) {
  if (s.empty() || s[0] != c) return false;
  s.remove_prefix(1);
  return true;
}

}  // namespace

base::Result<base::Time> ParseObservedTimestamp(std::string_view text) {
  std::string_view s = text;
  int y, mo, d, h, mi, sec, oh, om;
  auto bad = [&] { return base::Errorf("cannot parse %q as a time", text); };
  if (!Digits(s, 4, y) || !Lit(s, '-') || !Digits(s, 2, mo) || !Lit(s, '-') || !Digits(s, 2, d) || !Lit(s, ' ') ||
      !Digits(s, 2, h) || !Lit(s, ':') || !Digits(s, 2, mi) || !Lit(s, ':') || !Digits(s, 2, sec)) {
    return bad();
  }
  int nsec = 0;
  if (Lit(s, '.')) {
    int digits = 0;
    while (!s.empty() && s[0] >= '0' && s[0] <= '9') {
      if (digits < 9) nsec = nsec * 10 + (s[0] - '0');
      ++digits;
      s.remove_prefix(1);
    }
    if (digits == 0) return bad();
    for (int i = digits; i < 9; ++i) nsec *= 10;
  }
  if (!Lit(s, ' ') || s.empty() || (s[0] != '+' && s[0] != '-')) return bad();
  int sign = s[0] == '-' ? -1 : 1;
  s.remove_prefix(1);
  if (!Digits(s, 2, oh) || !Digits(s, 2, om) || !Lit(s, ' ') || s.empty()) return bad();
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-')) {
      return bad();
    }
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 60) return bad();
  return base::Time::Date(y, mo, d, h, mi, sec, nsec, sign * (oh * 3600 + om * 60));
}

std::vector<ClusterInfo> RowsFromObjects(const json::Value& clusters, const json::Value& kcps, const json::Value& mds,
                                         const json::Value& machines, const base::Time& now) {
  JoinTable table = getClusterObjectsMap(clusters, kcps, mds, machines);
  std::vector<ClusterInfo> rows;
  rows.reserve(table.size());
  for (const auto& [key, rec] : table) {
    ClusterInfo row;
    row.Name = std::string(key.second);
    row.Namespace = std::string(key.first);
    row.Status = getClusterStatus(rec, now);
    row.ControlPlaneCount = getClusterControlPlaneCount(rec);
    row.WorkerCount = getClusterWorkerCount(rec);
    row.K8sVersion = std::string(Str(rec.kcp, {"spec", "version"}));
    row.KR = getClusterKR(rec.cluster);
    row.Labels = Labels(rec.cluster);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace client

#include "zel/client/cluster_status.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "base/format.h"
#include "base/numbers.h"
#include "base/strings.h"
#include "clusterclient/client.h"
#include "log/log.h"

namespace client {
namespace {

constexpr std::string_view kClusterNameLabel = "cluster.x-k8s.io/cluster-name";

std::string_view Str(const json::Value& o, std::initializer_list<std::string_view> path) {
  return o.GetString(path).value_or(std::string_view());
}
std::optional<std::string> OptStr(const json::Value& o, std::initializer_list<std::string_view> path) {
  auto v = o.GetString(path);
  if (!v) return std::nullopt;
  return std::string(*v);
}

std::span<const json::Value> Items(const json::Value& list) {
  const json::Value* items = list.Find("items");
  if (items != nullptr && items->is_array()) return items->items();
  if (list.is_array()) return list.items();
  return {};
}

// Sums over the node pools, wide enough that no number of 64-bit counts
// overflows them; a row shows a sum beyond 64 bits at the nearest end.
struct Replicas {
  __int128 desired = 0, current = 0, ready = 0, upToDate = 0;
};

// What a row needs of a control plane; absent: every field reads as absent.
struct ControlPlane {
  std::optional<int64_t> spec, ready, current, upToDate;
  std::string version;
};

std::string Format(const Replicas& r) {
  if (r.desired == 0) return "0/0";
  return base::Sprintf("%v/%v", base::SaturatedCast<int64_t>(r.ready), base::SaturatedCast<int64_t>(r.desired));
}

std::map<std::string, std::string> Labels(const json::Value& cluster) {
  std::map<std::string, std::string> out;
  const json::Value* labels = cluster.Find({"metadata", "labels"});
  if (labels == nullptr || !labels->is_object()) return out;
  for (const auto& m : labels->members()) out[std::string(m.key())] = std::string(m.value.string_value());
  return out;
}

std::string KR(const json::Value& cluster) {
  if (auto v = cluster.GetString({"metadata", "labels", "run.orrin.halvex.com/okr"})) return std::string(*v);
  if (auto v = cluster.GetString({"metadata", "labels", "orrinKubernetesRelease"})) return std::string(*v);
  return "";
}

}  // namespace

// One Cluster and what belongs to it, reduced to the fields of its row.
struct ClusterRows::Record {
  std::string phase;
  bool provisioned = false, initialized = false;
  std::optional<std::string> operationInfo, operationSeen;  // annotations
  std::string kr;
  std::map<std::string, std::string> labels;
  ControlPlane kcp;
  Replicas workers;  // summed over the MachineDeployments
  std::vector<std::string> machineVersions;  // distinct

  bool UpgradeInProgress() const {
    for (const std::string& v : machineVersions) {
      if (v != kcp.version) return true;
    }
    return false;
  }

  // A record without a time-out decodes it as 0: once anything has been
  // observed, such an operation is stalled.
  bool OperationStalled(std::string_view operation, const base::Time& now) const {
    if (!operationInfo || !operationSeen) return false;
    auto status = clusterclient::UnmarshalOperationStatus(base::ReplaceAll(*operationInfo, "\\\"", "\""));
    if (!status.ok()) return false;
    if (status->Operation != operation) return false;
    auto at = ParseObservedTimestamp(*operationSeen);
    if (!at.ok()) return false;
    return now.Sub(*at).Seconds() > static_cast<double>(status->OperationTimeout);
  }

  std::string ControlPlaneCount() const {
    if (!kcp.spec || !kcp.ready) return "";
    return base::Sprintf("%v/%v", *kcp.ready, *kcp.spec);
  }

  std::string Status(const base::Time& now) const {
    if (base::EqualFoldASCII(phase, "deleting")) return "deleting";
    const Replicas& r = workers;
    auto creating = [&] { return OperationStalled("Create", now) ? "createStalled" : "creating"; };
    if (!provisioned || !initialized || !kcp.ready || *kcp.ready <= 0) return creating();
    if (r.current != 0 && r.ready <= 0) return creating();
    bool upgrading = UpgradeInProgress();
    if (kcp.spec && kcp.current && kcp.upToDate && *kcp.spec == *kcp.current && *kcp.spec == *kcp.ready &&
        *kcp.spec == *kcp.upToDate && r.current == r.desired && r.ready == r.desired && r.upToDate == r.desired &&
        !upgrading) {
      return "running";
    }
    return upgrading && OperationStalled("Upgrade", now) ? "updateStalled" : "updating";
  }
};

namespace {
// (namespace, name): two clusters never share a key.
using Key = std::pair<std::string, std::string>;
struct KeyHash {
  size_t operator()(const Key& k) const {
    size_t a = std::hash<std::string>()(k.first);
    return a ^ (std::hash<std::string>()(k.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};
}  // namespace

struct ClusterRows::Table {
  std::unordered_map<Key, Record, KeyHash> records;

  // How to undo one addition: Rollback replays them newest first. An undo
  // that needs the value it replaced keeps it in one of the `saved` lists.
  struct Undo {
    enum Op : uint8_t { kNewCluster, kClusterAgain, kControlPlane, kWorkers, kMachineVersion } op;
    bool saved = false;  // kControlPlane: one was there before (the last of saved_kcps)
    Record* rec = nullptr;
    const Key* key = nullptr;  // kNewCluster, kClusterAgain
  };
  std::vector<Undo> journal;
  std::vector<Record> saved_records;  // kClusterAgain, in order
  std::vector<ControlPlane> saved_kcps;
  std::vector<Replicas> saved_workers;  // kWorkers: what was added

  // The Record of the Cluster `o` belongs to, or null (logged).
  Record* Owner(const json::Value& o, std::string_view kind) {
    std::optional<std::string_view> cluster = o.GetString({"metadata", "labels", kClusterNameLabel});
    if (!cluster) return nullptr;
    auto it = records.find(Key(Str(o, {"metadata", "namespace"}), *cluster));
    if (it == records.end()) {
      logging::V(3)->Infof("unable to find cluster object '%s' for %s object '%s'", *cluster, kind,
                           Str(o, {"metadata", "name"}));
      return nullptr;
    }
    return &it->second;
  }
};

ClusterRows::ClusterRows() : table_(std::make_unique<Table>()) {}
ClusterRows::~ClusterRows() = default;

void ClusterRows::AddCluster(const json::Value& c) {
  Table& t = *table_;
  auto [it, added] = t.records.try_emplace(Key(Str(c, {"metadata", "namespace"}), Str(c, {"metadata", "name"})));
  Record& rec = it->second;
  if (added) {
    t.journal.push_back({.op = Table::Undo::kNewCluster, .rec = &rec, .key = &it->first});
  } else {
    t.saved_records.push_back(std::move(rec));
    t.journal.push_back({.op = Table::Undo::kClusterAgain, .rec = &rec, .key = &it->first});
  }
  rec = Record{};
  rec.phase = Str(c, {"status", "phase"});
  rec.provisioned = c.GetBool({"status", "initialization", "infrastructureProvisioned"}).value_or(false);
  rec.initialized = c.GetBool({"status", "initialization", "controlPlaneInitialized"}).value_or(false);
  rec.operationInfo = OptStr(c, {"metadata", "annotations", "ZELOperationInfo"});
  rec.operationSeen = OptStr(c, {"metadata", "annotations", "ZELOperationLastObservedTimestamp"});
  rec.kr = KR(c);
  rec.labels = Labels(c);
}

void ClusterRows::AddControlPlane(const json::Value& o) {
  Record* rec = table_->Owner(o, "KubeadmControlPlane");
  if (rec == nullptr) return;
  const bool had = rec->kcp.spec || rec->kcp.ready || rec->kcp.current || rec->kcp.upToDate || !rec->kcp.version.empty();
  if (had) table_->saved_kcps.push_back(std::move(rec->kcp));
  table_->journal.push_back({.op = Table::Undo::kControlPlane, .saved = had, .rec = rec});
  rec->kcp = ControlPlane{.spec = o.GetInt64({"spec", "replicas"}),
                          .ready = o.GetInt64({"status", "readyReplicas"}),
                          .current = o.GetInt64({"status", "replicas"}),
                          .upToDate = o.GetInt64({"status", "upToDateReplicas"}),
                          .version = std::string(Str(o, {"spec", "version"}))};
}

void ClusterRows::AddMachineDeployment(const json::Value& o) {
  Record* rec = table_->Owner(o, "MachineDeployment");
  if (rec == nullptr) return;
  const Replicas add{.desired = o.GetInt64({"spec", "replicas"}).value_or(0),
                     .current = o.GetInt64({"status", "replicas"}).value_or(0),
                     .ready = o.GetInt64({"status", "readyReplicas"}).value_or(0),
                     .upToDate = o.GetInt64({"status", "upToDateReplicas"}).value_or(0)};
  rec->workers.desired += add.desired;
  rec->workers.current += add.current;
  rec->workers.ready += add.ready;
  rec->workers.upToDate += add.upToDate;
  table_->saved_workers.push_back(add);
  table_->journal.push_back({.op = Table::Undo::kWorkers, .rec = rec});
}

void ClusterRows::AddMachine(const json::Value& o) {
  Record* rec = table_->Owner(o, "Machine");
  if (rec == nullptr) return;
  std::string_view version = Str(o, {"spec", "version"});
  for (const std::string& v : rec->machineVersions) {
    if (v == version) return;
  }
  rec->machineVersions.emplace_back(version);
  table_->journal.push_back({.op = Table::Undo::kMachineVersion, .rec = rec});
}

void ClusterRows::Checkpoint() {
  Table& t = *table_;
  t.journal.clear();
  t.saved_records.clear();
  t.saved_kcps.clear();
  t.saved_workers.clear();
}

void ClusterRows::Rollback() {
  Table& t = *table_;
  for (auto u = t.journal.rbegin(); u != t.journal.rend(); ++u) {
    Record& rec = *u->rec;
    switch (u->op) {
      case Table::Undo::kNewCluster: {
        Key key = *u->key;  // the node goes, and its key with it
        t.records.erase(key);
        break;
      }
      case Table::Undo::kClusterAgain:
        rec = std::move(t.saved_records.back());
        t.saved_records.pop_back();
        break;
      case Table::Undo::kControlPlane:
        rec.kcp = ControlPlane{};
        if (u->saved) {
          rec.kcp = std::move(t.saved_kcps.back());
          t.saved_kcps.pop_back();
        }
        break;
      case Table::Undo::kWorkers: {
        const Replicas& add = t.saved_workers.back();
        rec.workers.desired -= add.desired;
        rec.workers.current -= add.current;
        rec.workers.ready -= add.ready;
        rec.workers.upToDate -= add.upToDate;
        t.saved_workers.pop_back();
        break;
      }
      case Table::Undo::kMachineVersion:
        rec.machineVersions.pop_back();
        break;
    }
  }
  Checkpoint();
}

std::vector<ClusterInfo> ClusterRows::Rows(const base::Time& now) const {
  std::vector<ClusterInfo> rows;
  rows.reserve(table_->records.size());
  for (const auto& [key, rec] : table_->records) {
    ClusterInfo row;
    row.Name = key.second;
    row.Namespace = key.first;
    row.Status = rec.Status(now);
    row.ControlPlaneCount = rec.ControlPlaneCount();
    row.WorkerCount = Format(rec.workers);
    row.K8sVersion = rec.kcp.version;
    row.KR = rec.kr;
    row.Labels = rec.labels;
    rows.push_back(std::move(row));
  }
  return rows;
}

namespace {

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
  ClusterRows rows;
  for (const json::Value& o : Items(clusters)) rows.AddCluster(o);
  for (const json::Value& o : Items(kcps)) rows.AddControlPlane(o);
  for (const json::Value& o : Items(mds)) rows.AddMachineDeployment(o);
  for (const json::Value& o : Items(machines)) rows.AddMachine(o);
  return rows.Rows(now);
}

}  // namespace client

#include "zel/client/cluster_status.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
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

// A Cluster's labels, a value that is no text kept as an empty one.
LabelMap LabelsOf(const json::Value& cluster) {
  const json::Value* labels = cluster.Find({"metadata", "labels"});
  if (labels == nullptr || !labels->is_object()) return {};
  std::vector<LabelMap::value_type> pairs;
  pairs.reserve(labels->size());
  for (const auto& m : labels->members()) pairs.emplace_back(m.key(), m.value.string_value());
  return LabelMap::Assigned(std::move(pairs));
}

// The labels that may name the release, in the order they are looked for.
constexpr std::string_view kReleaseLabels[] = {"run.orrin.halvex.com/okr", "orrinKubernetesRelease"};

// Which of kReleaseLabels holds the release as a text: its index + 1, or 0.
uint8_t ReleaseLabel(const json::Value& cluster) {
  for (size_t i = 0; i < std::size(kReleaseLabels); ++i) {
    if (cluster.GetString({"metadata", "labels", kReleaseLabels[i]})) return static_cast<uint8_t>(i + 1);
  }
  return 0;
}

}  // namespace

// One Cluster and what belongs to it, reduced to the fields of its row, and
// small: a row of a list of a million clusters.
struct ClusterRows::Record {
  // The annotations of a running operation, where it has either.
  struct Operation {
    std::optional<std::string> info, seen;
  };
  // What the objects that belong to the Cluster gave, once one did.
  struct Joined {
    ControlPlane kcp;
    Replicas workers;  // summed over the MachineDeployments
    // The first two distinct versions of the Machines: whether any differs
    // from the control plane's needs no more, however many there are.
    std::vector<std::string> machineVersions;
  };

  std::string phase;
  LabelMap labels;
  std::unique_ptr<Operation> operation;
  std::unique_ptr<Joined> joined;
  bool provisioned = false, initialized = false;
  uint8_t release = 0;  // ReleaseLabel

  const Joined& parts() const {
    static const Joined kNone;
    return joined ? *joined : kNone;
  }
  Joined& mutable_parts() {
    if (!joined) joined = std::make_unique<Joined>();
    return *joined;
  }
  std::string KR() const {
    if (release == 0) return "";
    return std::string(labels.Find(kReleaseLabels[release - 1]).value_or(""));
  }

  bool UpgradeInProgress() const {
    for (const std::string& v : parts().machineVersions) {
      if (v != parts().kcp.version) return true;
    }
    return false;
  }

  // A record without a time-out decodes it as 0: once anything has been
  // observed, such an operation is stalled.
  bool OperationStalled(std::string_view operation_name, const base::Time& now) const {
    if (!operation || !operation->info || !operation->seen) return false;
    auto status = clusterclient::UnmarshalOperationStatus(base::ReplaceAll(*operation->info, "\\\"", "\""));
    if (!status.ok()) return false;
    if (status->Operation != operation_name) return false;
    auto at = ParseObservedTimestamp(*operation->seen);
    if (!at.ok()) return false;
    return now.Sub(*at).Seconds() > static_cast<double>(status->OperationTimeout);
  }

  std::string ControlPlaneCount() const {
    const ControlPlane& kcp = parts().kcp;
    if (!kcp.spec || !kcp.ready) return "";
    return base::Sprintf("%v/%v", *kcp.ready, *kcp.spec);
  }

  std::string Status(const base::Time& now) const {
    if (base::EqualFoldASCII(phase, "deleting")) return "deleting";
    const ControlPlane& kcp = parts().kcp;
    const Replicas& r = parts().workers;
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
  std::optional<std::string> info = OptStr(c, {"metadata", "annotations", clusterclient::kOperationInfoAnnotation});
  std::optional<std::string> seen =
      OptStr(c, {"metadata", "annotations", clusterclient::kOperationLastObservedTimestampAnnotation});
  if (info || seen) rec.operation.reset(new Record::Operation{std::move(info), std::move(seen)});
  rec.release = ReleaseLabel(c);
  rec.labels = LabelsOf(c);
}

void ClusterRows::AddControlPlane(const json::Value& o) {
  Record* rec = table_->Owner(o, "KubeadmControlPlane");
  if (rec == nullptr) return;
  ControlPlane& kcp = rec->mutable_parts().kcp;
  const bool had = kcp.spec || kcp.ready || kcp.current || kcp.upToDate || !kcp.version.empty();
  if (had) table_->saved_kcps.push_back(std::move(kcp));
  table_->journal.push_back({.op = Table::Undo::kControlPlane, .saved = had, .rec = rec});
  kcp = ControlPlane{.spec = o.GetInt64({"spec", "replicas"}),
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
  Replicas& workers = rec->mutable_parts().workers;
  workers.desired += add.desired;
  workers.current += add.current;
  workers.ready += add.ready;
  workers.upToDate += add.upToDate;
  table_->saved_workers.push_back(add);
  table_->journal.push_back({.op = Table::Undo::kWorkers, .rec = rec});
}

void ClusterRows::AddMachine(const json::Value& o) {
  Record* rec = table_->Owner(o, "Machine");
  if (rec == nullptr) return;
  std::string_view version = Str(o, {"spec", "version"});
  std::vector<std::string>& versions = rec->mutable_parts().machineVersions;
  if (versions.size() >= 2) return;
  for (const std::string& v : versions) {
    if (v == version) return;
  }
  versions.emplace_back(version);
  table_->journal.push_back({.op = Table::Undo::kMachineVersion, .rec = rec});
}

void ClusterRows::Checkpoint() {
  // Emptied with their room: a page of many items leaves no large journal behind.
  Table& t = *table_;
  t.journal = std::vector<Table::Undo>();
  t.saved_records = std::vector<Record>();
  t.saved_kcps = std::vector<ControlPlane>();
  t.saved_workers = std::vector<Replicas>();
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
        rec.mutable_parts().kcp = ControlPlane{};
        if (u->saved) {
          rec.mutable_parts().kcp = std::move(t.saved_kcps.back());
          t.saved_kcps.pop_back();
        }
        break;
      case Table::Undo::kWorkers: {
        const Replicas& add = t.saved_workers.back();
        Replicas& workers = rec.mutable_parts().workers;
        workers.desired -= add.desired;
        workers.current -= add.current;
        workers.ready -= add.ready;
        workers.upToDate -= add.upToDate;
        t.saved_workers.pop_back();
        break;
      }
      case Table::Undo::kMachineVersion:
        rec.mutable_parts().machineVersions.pop_back();
        break;
    }
  }
  Checkpoint();
}

namespace {

// The row of `rec`, keyed `key`: the key's texts and the record's labels are
// moved when they are given to be taken.
template <class K, class R>
ClusterInfo RowOf(K&& key, R&& rec, const base::Time& now) {
  ClusterInfo row;
  row.Name = std::forward<K>(key).second;
  row.Namespace = std::forward<K>(key).first;
  row.Status = rec.Status(now);
  row.ControlPlaneCount = rec.ControlPlaneCount();
  row.WorkerCount = Format(rec.parts().workers);
  row.K8sVersion = rec.parts().kcp.version;
  row.KR = rec.KR();
  row.Labels = std::forward<R>(rec).labels;
  return row;
}

}  // namespace

std::vector<ClusterInfo> ClusterRows::Rows(const base::Time& now) const {
  std::vector<ClusterInfo> rows;
  rows.reserve(table_->records.size());
  for (const auto& [key, rec] : table_->records) rows.push_back(RowOf(key, rec, now));
  return rows;
}

std::vector<ClusterInfo> ClusterRows::TakeRows(const base::Time& now) {
  Checkpoint();  // the undo steps point into the records
  auto& records = table_->records;
  std::vector<ClusterInfo> rows;
  rows.reserve(records.size());
  while (!records.empty()) {
    auto node = records.extract(records.begin());
    rows.push_back(RowOf(std::move(node.key()), std::move(node.mapped()), now));
  }
  records = decltype(table_->records)();  // and its buckets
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

// Fuzzes the cluster list as the supervisor streams it: the list reader
// gives the same items, page token and error whatever the split of the
// answer, and the items of any document it accepts, refusing another kind
// exactly where the document names one; the items, taken as
// Clusters and as the objects that belong to them, give rows with a known
// status and the labels of their Cluster, as a map assigned them in order;
// the operation-info annotation and its observed time are read from any text
// without a crash.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.h"
#include "fuzz/one_line.h"
#include "json/json.h"
#include "zel/client/cluster_status.h"
#include "zel/client/list_body.h"

namespace {

using fuzz::Check;

struct Outcome {
  std::vector<json::Value> items;
  std::string cont;
  std::string err;
};

// Reads `body` in pieces of `piece` bytes (0: whole), expecting `list_kind`
// when it is set; items withdrawn by a repeated "items" are dropped.
Outcome Read(std::string_view body, size_t piece, std::string_view list_kind = "") {
  Outcome out;
  client::ListBodyReader r([&](const json::Value& item) { out.items.push_back(item); });
  r.OnRestart([&] { out.items.clear(); });
  if (!list_kind.empty()) r.ExpectKind(list_kind);
  base::Error err;
  if (piece == 0) {
    err = r.Feed(body);
  } else {
    for (size_t i = 0; i < body.size() && !err; i += piece) err = r.Feed(body.substr(i, piece));
  }
  if (!err) err = r.Finish();
  if (err) fuzz::CheckOneLine(err, body);
  out.err = err.Message();
  out.cont = r.Continue();
  return out;
}

const std::set<std::string> kStatuses = {"deleting", "creating", "createStalled", "running", "updating", "updateStalled"};

// The labels of a Cluster as a map assigned them in order, a value that is
// no text as an empty one.
std::map<std::string, std::string> LabelsOf(const json::Value& cluster) {
  std::map<std::string, std::string> out;
  const json::Value* labels = cluster.Find({"metadata", "labels"});
  if (labels == nullptr || !labels->is_object()) return out;
  for (const auto& m : labels->members()) out[std::string(m.key())] = m.value.string_value();
  return out;
}

void Rows(const std::vector<json::Value>& items, const base::Time& now) {
  client::ClusterRows rows;
  // Of a Cluster given twice the last counts.
  std::map<std::pair<std::string, std::string>, const json::Value*> last;
  for (const json::Value& o : items) {
    rows.AddCluster(o);
    last[{std::string(o.GetString({"metadata", "namespace"}).value_or("")),
          std::string(o.GetString({"metadata", "name"}).value_or(""))}] = &o;
  }
  for (const json::Value& o : items) {
    rows.AddControlPlane(o);
    rows.AddMachineDeployment(o);
    rows.AddMachine(o);
  }
  auto check = [&](const std::vector<client::ClusterInfo>& out) {
    Check(out.size() == last.size());
    for (const client::ClusterInfo& row : out) {
      Check(kStatuses.count(row.Status) == 1);
      auto it = last.find({row.Namespace, row.Name});
      Check(it != last.end());
      const std::map<std::string, std::string> want = LabelsOf(*it->second);
      Check(row.Labels == want);
      for (const auto& [k, v] : want) Check(row.Labels.Find(k) == v);
    }
  };
  check(rows.Rows(now));
  check(rows.TakeRows(now));
}

// A Cluster still being created, whose operation info is `info` and was
// last seen at `seen`.
json::Value Creating(std::string_view info, std::string_view seen) {
  json::Value c = json::Value::Object();
  json::Value& meta = c["metadata"];
  meta = json::Value::Object();
  meta.Set("name", "wc-1");
  meta.Set("namespace", "ns-1");
  json::Value& ann = meta["annotations"];
  ann = json::Value::Object();
  ann.Set("ZELOperationInfo", std::string(info));
  ann.Set("ZELOperationLastObservedTimestamp", std::string(seen));
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  Outcome whole = Read(body, 0);
  size_t piece = body.empty() ? 1 : 1 + static_cast<uint8_t>(body[0]) % 13;
  Outcome split = Read(body, piece);
  Check(whole.err == split.err && whole.cont == split.cont && whole.items.size() == split.items.size());
  for (size_t i = 0; i < whole.items.size(); i++) Check(whole.items[i] == split.items[i]);

  auto doc = json::Parse(body);
  if (whole.err.empty() && doc.ok() && doc->is_object()) {
    const json::Value* items = doc->Find("items");
    if (items != nullptr && items->is_array()) {
      Check(items->items().size() == whole.items.size());
      for (size_t i = 0; i < whole.items.size(); i++) Check(items->items()[i] == whole.items[i]);
    }
  }

  // Read as a list of Clusters, the answer is taken exactly when it is taken
  // at all and neither it nor an item names another kind.
  Outcome kinded = Read(body, piece, "ClusterList");
  if (!whole.err.empty()) {
    Check(!kinded.err.empty());
  } else if (doc.ok() && doc->is_object()) {
    auto named = [](const json::Value& v) { return v.is_object() ? v.GetString({"kind"}).value_or("") : ""; };
    bool same = named(*doc).empty() || named(*doc) == "ClusterList";
    for (const json::Value& item : whole.items) same = same && (named(item).empty() || named(item) == "Cluster");
    Check(kinded.err.empty() == same);
    if (same) Check(kinded.items.size() == whole.items.size());
  }

  base::Time now = base::Time::Date(2025, 3, 14, 10, 0, 0);
  Rows(whole.items, now);

  // The body as the annotation of a Cluster, and as its observed time.
  std::vector<json::Value> one = {Creating(body, "2025-03-14 09:26:53.589793 +0000 UTC")};
  Rows(one, now);
  auto at = client::ParseObservedTimestamp(body);
  if (!at.ok()) fuzz::CheckOneLine(at.error(), body);
  one = {Creating(R"({"Operation":"Create","OperationTimeout":60})", body)};
  Rows(one, now);
  return 0;
}

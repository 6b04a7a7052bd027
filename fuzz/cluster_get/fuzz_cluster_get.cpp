// Fuzzes the supervisor objects behind "cluster get": a list of objects is
// what the API server holds; the tree discovery reads them (by kind and
// name, lists by kind) and the printer draws the tree. Every object's
// conditions, deletion time and display annotations are read without a
// crash; conditions written back read the same; a counter annotation reads
// back the number written; and every line of the tree table is as wide as
// the others.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/strings.h"
#include "cmd/cluster/colors.h"
#include "cmd/cluster/get_printer.h"
#include "fuzz/check.h"
#include "json/json.h"
#include "plugin/component.h"
#include "tree/discovery.h"
#include "tree/object.h"
#include "tree/tree.h"

namespace {

using fuzz::Check;

// The objects of the input; a Get matches kind and name, a List gives every
// object of the kind. Read-only once built, so several threads may read.
class InputReader : public tree::Reader {
 public:
  explicit InputReader(std::vector<json::Value> objects) : objects_(std::move(objects)) {}

  base::Result<json::Value> Get(const base::Context&, std::string_view, std::string_view kind, std::string_view,
                                std::string_view name) override {
    for (const json::Value& o : objects_) {
      if (o.GetString({"kind"}) == kind && o.GetString({"metadata", "name"}) == name) return o;
    }
    return base::Errorf("%s %q not found", kind, name);
  }

  base::Result<json::Value> List(const base::Context&, std::string_view, std::string_view kind, std::string_view,
                                 std::string_view) override {
    json::Value list = json::Value::Object();
    json::Value& items = list["items"];
    items = json::Value::Array();
    for (const json::Value& o : objects_) {
      if (o.GetString({"kind"}) == kind) items.push_back(o);
    }
    return list;
  }

 private:
  std::vector<json::Value> objects_;
};

bool SameConditions(const std::vector<tree::Condition>& a, const std::vector<tree::Condition>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The document keeps whole seconds of the transition time.
    if (std::tie(a[i].type, a[i].status, a[i].observed_generation, a[i].reason, a[i].message) !=
            std::tie(b[i].type, b[i].status, b[i].observed_generation, b[i].reason, b[i].message) ||
        a[i].last_transition_time.Unix() != b[i].last_transition_time.Unix()) {
      return false;
    }
  }
  return true;
}

void ObjectReads(const json::Value& doc, uint64_t n) {
  for (bool typed : {true, false}) {
    tree::ObjectPtr o = typed ? tree::Object::Typed(doc) : tree::Object::Unstructured(doc);
    (void)o->IsDeleted();
    (void)tree::GetMetaName(o.get());
    (void)tree::IsGroupObject(o.get());
    (void)tree::IsVirtualObject(o.get());
    (void)tree::GetGroupItems(o.get());
    (void)tree::GetGroupItemsReadyCounter(o.get());
    (void)tree::GetZOrder(o.get());
    (void)tree::GetReadyCondition(o.get());
    (void)tree::GetV1Beta1ReadyCondition(o.get());
    const auto& conds = o->Conditions();
    const auto& v1beta1 = o->V1Beta1Conditions();
    if (typed) {
      // A typed object always offers both lists, empty when absent.
      if (conds) {
        std::vector<tree::Condition> kept = *conds;
        o->SetConditions(kept);
        auto back = tree::Object::Typed(o->doc())->Conditions();
        Check(back && SameConditions(*back, kept));
      }
      if (v1beta1) {
        std::vector<tree::V1Beta1Condition> kept = *v1beta1;
        o->SetV1Beta1Conditions(kept);
        auto back = tree::Object::Typed(o->doc())->V1Beta1Conditions();
        Check(back && back->size() == kept.size());
      }
    }
    // The counters the tree writes read back as written.
    int64_t z = static_cast<int64_t>(n);
    o->SetAnnotation(tree::kObjectZOrderAnnotation, std::to_string(z));
    Check(tree::GetZOrder(o.get()) == z);
  }
}

// Every line of the table pads to the same display width.
void CheckTable(const std::string& out) {
  Check(!out.empty() && out.back() == '\n');
  std::vector<std::string_view> lines = base::Split(std::string_view(out).substr(0, out.size() - 1), "\n");
  Check(lines[0].starts_with("NAME"));
  size_t width = component::DisplayWidth(lines[0]);
  for (std::string_view l : lines) Check(component::DisplayWidth(l) == width);
}

void Tree(InputReader& reader, const tree::DiscoverOptions& options, base::Time now) {
  auto t = tree::Discovery(base::Context::Background(), reader, "team-a", "prod-1", options);
  if (!t.ok()) return;
  CheckTable(cluster::TreeView(*t, t->GetRoot(), now));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    cluster::SetColorEnabledForTest(false);
    return true;
  }();
  (void)once;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto doc = json::Parse(in);
  if (!doc.ok()) return 0;
  std::vector<json::Value> objects;
  const json::Value* items = doc->is_array() ? &*doc : doc->Find("items");
  if (items != nullptr) {
    for (const json::Value& o : items->items()) objects.push_back(o);
  } else {
    objects.push_back(*doc);
  }
  uint64_t n = 0;
  for (size_t i = 0; i < size && i < 8; ++i) n = n << 8 | data[i];
  for (const json::Value& o : objects) ObjectReads(o, n);

  InputReader reader(std::move(objects));
  base::Time now = base::Time::Date(2025, 3, 14, 10, 0, 0);
  Tree(reader, {}, now);
  tree::DiscoverOptions all;
  all.ShowOtherConditions = "all";
  all.ShowMachineSets = all.ShowClusterResourceSets = all.ShowTemplates = all.AddTemplateVirtualNode = true;
  all.Echo = all.Grouping = true;
  all.V1Beta1 = size % 2 == 1;
  Tree(reader, all, now);
  return 0;
}

/*
 * Builds the object tree of a Cluster API cluster: its infrastructure, control plane and worker
 * machines. Discovery runs one Builder, whose Walk reads the cluster, lists machines, pools,
 * deployments and sets by cluster label, and joins them in memory through their controller
 * references. ContractReader picks the API version for provider objects from definition labels.
 * Reads of machine children go through a ReadPool during the walk, and Run adds the results after
 * it. A failed cluster read or list fails the whole call, while a failed provider read only leaves
 * out its node.
 */
#include "tree/discovery.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "base/strings.h"
#include "kube/client.h"
#include "tree/read_pool.h"

namespace tree {
namespace {

constexpr std::string_view kClusterGroup = "cluster.x-k8s.io";
constexpr std::string_view kCoreAPIVersion = "cluster.x-k8s.io/v1beta2";
constexpr std::string_view kAddonsAPIVersion = "addons.cluster.x-k8s.io/v1beta2";
constexpr std::string_view kClusterNameLabel = "cluster.x-k8s.io/cluster-name";
constexpr std::string_view kControlPlaneLabel = "cluster.x-k8s.io/control-plane";
// The contract this system speaks, then the older ones it still reads.
constexpr std::string_view kCompatibleContracts[] = {"v1beta2", "v1beta1"};
// Reads in flight at once while a tree is filled.
constexpr size_t kReadsInFlight = 8;

// Adapts a Kubernetes client to the Reader interface the walk uses. It holds the client by
// reference, so the client must outlive it.
class KubeReader : public Reader {
 public:
  explicit KubeReader(kube::Client& c) : c_(c) {}
  base::Result<json::Value> Get(const base::Context& ctx, std::string_view api_version, std::string_view kind,
                                std::string_view ns, std::string_view name) override {
    return c_.GetObject(ctx, api_version, kind, ns, name);
  }
  base::Result<json::Value> List(const base::Context& ctx, std::string_view api_version, std::string_view kind,
                                 std::string_view ns, std::string_view label_selector) override {
    return c_.ListObjects(ctx, api_version, kind, ns, {.label_selector = std::string(label_selector)});
  }

 private:
  kube::Client& c_;
};

struct Ref {
  std::string kind, name, api_group;
  // A partly filled reference does not count as empty and is still looked up.
  bool empty() const { return kind.empty() && name.empty() && api_group.empty(); }
};

// A path that is missing or does not lead to an object gives an empty Ref, and an absent member an
// empty string, so callers test empty() instead of handling an error.
Ref RefAt(const json::Value& doc, std::initializer_list<std::string_view> path) {
  Ref r;
  const json::Value* v = doc.Find(path);
  if (v == nullptr || !v->is_object()) return r;
  r.kind = std::string(v->GetString({"kind"}).value_or(""));
  r.name = std::string(v->GetString({"name"}).value_or(""));
  r.api_group = std::string(v->GetString({"apiGroup"}).value_or(""));
  return r;
}

// The lower-case plural of a kind, as resource names are made.
std::string Plural(std::string_view kind) {
  // "ClusterClass" becomes "clusterclasses" and "Policy" becomes "policies", while "Gateway" has a
  // vowel before its y and becomes "gateways".
  std::string s = base::ToLowerASCII(kind);
  auto ends = [&](std::string_view suffix) { return s.size() >= suffix.size() && s.ends_with(suffix); };
  if (ends("s") || ends("x") || ends("z") || ends("ch") || ends("sh")) return s + "es";
  if (ends("y") && s.size() > 1 && std::string_view("aeiou").find(s[s.size() - 2]) == std::string_view::npos) {
    return s.substr(0, s.size() - 1) + "ies";
  }
  return s + "s";
}

// Splits "v1beta2" into (major, stage, minor); stage 3 GA, 2 beta, 1 alpha.
bool ParseKubeVersion(std::string_view v, int* major, int* stage, int* minor) {
  // "v1beta2" gives major 1, stage 2, minor 2, and "v1" gives 1, 3, 0. The outputs may be partly
  // written when the result is false, so they count only when it is true.
  if (v.size() < 2 || v[0] != 'v') return false;
  size_t i = 1;
  auto number = [&](int* out) {
    size_t start = i;
    long n = 0;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9') {
      n = n * 10 + (v[i] - '0');
      // Stopping above 1000000 keeps n within range for the cast to int, however many digits
      // follow.
      if (n > 1000000) return false;
      ++i;
    }
    // A number needs at least one digit and no leading zero, so "v0", "v01" and "v1beta" are
    // refused. The test for no digits comes first because start may be the end of the text.
    if (i == start || v[start] == '0') return false;
    *out = static_cast<int>(n);
    return true;
  };
  if (!number(major)) return false;
  if (i == v.size()) {
    *stage = 3;
    *minor = 0;
    return true;
  }
  std::string_view rest = v.substr(i);
  if (rest.starts_with("beta")) {
    *stage = 2;
    i += 4;
  } else if (rest.starts_with("alpha")) {
    *stage = 1;
    i += 5;
  } else {
    return false;
  }
  // The minor number must end the text: "v1beta2" passes, "v1beta2x" does not.
  return number(minor) && i == v.size();
}

// Reads provider objects from references, through the contract labels of
// their CustomResourceDefinitions. A definition is read once per discovery.
class ContractReader {
 public:
  ContractReader(const base::Context& ctx, Reader& r) : ctx_(ctx), r_(r) {}

  base::Result<json::Value> Get(const Ref& ref, std::string_view ns) {
    BASE_ASSIGN_OR_RETURN(std::string api_version, APIVersion(ref));
    return r_.Get(ctx_, api_version, ref.kind, ns, ref.name);
  }

  // The API version to read the reference with, from its definition's labels.
  base::Result<std::string> APIVersion(const Ref& ref) {
    if (ref.empty()) return base::Error("cannot get object - object reference not set");
    auto key = std::make_pair(ref.api_group, ref.kind);
    // The outcome is kept per group and kind, errors included, so a definition that could not be
    // read is not asked for again by later references.
    auto it = versions_.find(key);
    if (it == versions_.end()) it = versions_.emplace(key, Version(ref)).first;
    if (!it->second.ok()) return it->second.error();
    return ref.api_group + "/" + *it->second;
  }

 private:
  base::Result<std::string> Version(const Ref& ref) {
    // Definitions are named by plural and group: kind "Machine" in group "cluster.x-k8s.io" gives
    // "machines.cluster.x-k8s.io". They are cluster-scoped, hence the empty namespace in the read.
    std::string crd_name = Plural(ref.kind) + "." + ref.api_group;
    BASE_ASSIGN_OR_RETURN(json::Value crd,
                          r_.Get(ctx_, "apiextensions.k8s.io/v1", "CustomResourceDefinition", "", crd_name));
    const json::Value* labels = crd.Find({"metadata", "labels"});
    // The first contract with a non-empty text label decides, so a v1beta1 label is used only when
    // the v1beta2 one is missing or unusable. The label's value joins versions with underscores:
    // "v1alpha1_v1beta1" is split, sorted with the highest rank first, and gives "v1beta1".
    for (std::string_view contract : kCompatibleContracts) {
      const json::Value* v =
          labels != nullptr ? labels->Find(std::string(kClusterGroup) + "/" + std::string(contract)) : nullptr;
      if (v == nullptr || !v->is_string() || v->string_value().empty()) continue;
      std::vector<std::string_view> versions = base::Split(v->string_value(), "_");
      std::sort(versions.begin(), versions.end(),
                [](std::string_view a, std::string_view b) { return CompareKubeAwareVersions(a, b) > 0; });
      return std::string(versions.front());
    }
    return base::Errorf("cannot find any versions matching contract %q for CRD %v", "v1beta2", crd_name);
  }

  const base::Context& ctx_;
  Reader& r_;
  std::map<std::pair<std::string, std::string>, base::Result<std::string>> versions_;
};

// The items of a list, each with its type header.
base::Result<std::vector<ObjectPtr>> ListInCluster(const base::Context& ctx, Reader& r, std::string_view kind,
                                                   std::string_view api_version, std::string_view ns,
                                                   std::string_view cluster) {
  std::string selector = std::string(kClusterNameLabel) + "=" + std::string(cluster);
  BASE_ASSIGN_OR_RETURN(json::Value list, r.List(ctx, api_version, kind, ns, selector));
  std::vector<ObjectPtr> out;
  json::Value* items = list.Find("items");
  // A reply without an items array counts as an empty list, not as an error.
  if (items == nullptr || !items->is_array()) return out;
  out.reserve(items->size());
  for (json::Value& item : items->items()) {
    ObjectPtr o = Object::Typed(std::move(item));
    // Kubernetes lists commonly leave the kind and apiVersion off their items. KeyOf needs both to
    // match owners, so they are filled in from the list request.
    if (o->Kind().empty()) o->SetTypeMeta(api_version, kind);
    out.push_back(std::move(o));
  }
  return out;
}

// (group, kind, name) of an object's controller reference.
using OwnerKey = std::tuple<std::string, std::string, std::string>;

std::optional<OwnerKey> ControllerOf(const Object& o) {
  const json::Value* refs = o.doc().Find({"metadata", "ownerReferences"});
  if (refs == nullptr || !refs->is_array()) return std::nullopt;
  // The first reference marked as controller decides. Only the group of its apiVersion is kept:
  // "cluster.x-k8s.io/v1beta1" and "cluster.x-k8s.io/v1beta2" both give "cluster.x-k8s.io", so an
  // owner matches under either version. A core apiVersion such as "v1" has no slash and gives an
  // empty group.
  for (const json::Value& ref : refs->items()) {
    if (!ref.is_object() || !ref.GetBool({"controller"}).value_or(false)) continue;
    std::string_view gv = ref.GetString({"apiVersion"}).value_or("");
    std::vector<std::string_view> parts = base::Split(gv, "/");
    std::string group;
    if (parts.size() == 2) {
      group = std::string(parts[0]);
    } else if (parts.size() > 2) {
      return std::nullopt;
    }
    return OwnerKey{group, std::string(ref.GetString({"kind"}).value_or("")),
                    std::string(ref.GetString({"name"}).value_or(""))};
  }
  return std::nullopt;
}

// Keys must be formed as in ControllerOf, group without version, because the index finds an
// owner's objects by equality of the two.
OwnerKey KeyOf(const Object& owner) {
  std::vector<std::string_view> parts = base::Split(owner.APIVersion(), "/");
  std::string group = parts.size() == 2 ? std::string(parts[0]) : "";
  return OwnerKey{group, std::string(owner.Kind()), std::string(owner.Name())};
}

// Objects by their controller, each list in list order.
class ControlledIndex {
 public:
  // Objects without a controller are left out of the index, so no owner lookup returns them.
  explicit ControlledIndex(const std::vector<ObjectPtr>& objs) {
    for (const ObjectPtr& o : objs) {
      if (auto k = ControllerOf(*o)) by_owner_[*k].push_back(o);
    }
  }
  const std::vector<ObjectPtr>& ControlledBy(const Object& owner) const {
    // A static empty list lets the method return a reference even when the owner controls nothing.
    // A reference to a found list lasts only as long as the index.
    static const std::vector<ObjectPtr> none;
    auto it = by_owner_.find(KeyOf(owner));
    return it == by_owner_.end() ? none : it->second;
  }

 private:
  std::map<OwnerKey, std::vector<ObjectPtr>> by_owner_;
};

// Holds the state of one discovery: the tree, the placed machines and the pending reads build up
// during the walk, so a Builder serves a single Run. Context, reader and options are kept by
// reference and must outlive it.
class Builder {
 public:
  Builder(const base::Context& ctx, Reader& r, const DiscoverOptions& o)
      : ctx_(ctx), r_(r), opts_(o), contracts_(ctx, r) {}

  base::Result<ObjectTree> Run(std::string_view ns, std::string_view name) {
    // Walk's result only tells success from failure here. The machine children go into tree_
    // afterwards, so tree_ is what must be returned; after a failed walk they are not added.
    base::Result<ObjectTree> walked = Walk(ns, name);
    if (!walked.ok()) return walked;
    AddMachineChildren();
    return tree_;
  }

 private:
  base::Result<ObjectTree> Walk(std::string_view ns, std::string_view name) {
    BASE_ASSIGN_OR_RETURN(json::Value cluster_doc, r_.Get(ctx_, kCoreAPIVersion, "Cluster", ns, name));
    cluster_ = Object::Typed(std::move(cluster_doc));
    cluster_->SetTypeMeta(kCoreAPIVersion, "Cluster");
    tree_ = NewObjectTree(cluster_, opts_.toObjectTreeOptions());
    std::string cns(cluster_->Namespace()), cname(cluster_->Name());

    if (ObjectPtr infra = Provider(RefAt(cluster_->doc(), {"spec", "infrastructureRef"}), cns)) {
      tree_.Add(cluster_, infra, {ObjectMetaName("ClusterInfrastructure")});
    }
    if (opts_.ShowClusterResourceSets) AddClusterResourceSets();

    // When the control plane cannot be read, cp is null and its machines are not placed under it,
    // so they stay out of visited_.
    ObjectPtr cp = Provider(RefAt(cluster_->doc(), {"spec", "controlPlaneRef"}), cns);
    if (cp) {
      cp->SetAnnotation(kObjectContractAnnotation, "ControlPlane");
      AddControlPlane(cp);
    }

    BASE_ASSIGN_OR_RETURN(std::vector<ObjectPtr> machines, ListInCluster(ctx_, r_, "Machine", kCoreAPIVersion, cns, cname));
    std::vector<ObjectPtr> cp_machines;
    for (const ObjectPtr& m : machines) {
      const json::Value* labels = m->doc().Find({"metadata", "labels"});
      // The presence of the label marks a control plane machine; its value is not looked at.
      if (labels != nullptr && labels->is_object() && labels->Contains(kControlPlaneLabel)) cp_machines.push_back(m);
    }
    if (cp) {
      for (const ObjectPtr& m : cp_machines) AddMachine(cp, m);
    }

    BASE_ASSIGN_OR_RETURN(std::vector<ObjectPtr> pools, ListInCluster(ctx_, r_, "MachinePool", kCoreAPIVersion, cns, cname));
    ObjectPtr workers = VirtualObject(cns, "WorkerGroup", "Workers");
    // Machines without the control plane label are workers: 5 listed and 3 labelled leave 2, so
    // this is true. When there are none, the deployments and sets are not even listed.
    bool has_workers = machines.size() != cp_machines.size();
    if (has_workers || !pools.empty()) tree_.Add(cluster_, workers);

    // Sets and pools both find their machines in this index, so the one list above serves them
    // without a request per owner.
    ControlledIndex machines_by_owner(machines);
    if (has_workers) BASE_RETURN_IF_ERROR(AddMachineDeployments(workers, machines_by_owner));
    if (!pools.empty()) AddMachinePools(workers, pools, machines_by_owner);

    // Fewer names in visited_ than machines listed means that some found no parent: no readable
    // control plane, and no owner chain to a deployment or pool. With 5 listed and 3 placed, the
    // loop picks out the remaining 2.
    if (visited_.size() < machines.size()) {
      ObjectPtr other = VirtualObject(cns, "OtherGroup", "Other");
      tree_.Add(workers, other);
      for (const ObjectPtr& m : machines) {
        if (!visited_.contains(std::string(m->Name()))) AddMachine(other, m);
      }
    }
    return tree_;
  }

  // The referenced provider object; none when it cannot be read.
  ObjectPtr Provider(const Ref& ref, std::string_view ns) {
    auto obj = contracts_.Get(ref, ns);
    if (!obj.ok()) return nullptr;
    return Object::Unstructured(std::move(*obj));
  }

  void AddMachine(const ObjectPtr& parent, const ObjectPtr& m) {
    auto [added, visible] = tree_.Add(parent, m);
    (void)added;
    // Recorded before the visibility test, because a machine the tree has grouped away is still
    // placed and must not be taken for a leftover. Returning early for it also saves its two child
    // reads.
    visited_.insert(std::string(m->Name()));
    if (!visible) return;
    std::string ns(m->Namespace());
    Ref infra = RefAt(m->doc(), {"spec", "infrastructureRef"});
    if (!infra.empty()) StartChildRead(m, infra, ns, "MachineInfrastructure");
    Ref boot = RefAt(m->doc(), {"spec", "bootstrap", "configRef"});
    if (!boot.empty()) StartChildRead(m, boot, ns, "BootstrapConfig");
  }

  // A machine's infrastructure and bootstrap objects are read while the walk
  // goes on, a few at a time, and added once it is over, in the order the
  // walk met them. Only a child's own machine is touched by adding it, so
  // the tree comes out as if each had been added at once; a machine that a
  // later sibling has grouped away has left the tree and takes no child, as
  // its children would have left with it.
  void StartChildRead(const ObjectPtr& m, const Ref& ref, const std::string& ns, std::string_view meta) {
    // The version is resolved in the walk itself, so the version cache and read_kinds_ are never
    // touched by pooled reads; only the plain Get is handed over. The Reader must still accept
    // concurrent calls, since the walk goes on reading meanwhile.
    auto api_version = contracts_.APIVersion(ref);
    if (!api_version.ok()) return;
    // The strings are captured by value: ref and ns are locals of AddMachine and may be gone when
    // the pool runs the read.
    auto read = [this, av = *api_version, kind = ref.kind, ns, name = ref.name] {
      return r_.Get(ctx_, av, kind, ns, name);
    };
    // The first read of a kind maps it through discovery: alone, so that the
    // discovery answers are fetched once and the later reads find them.
    bool first = read_kinds_.insert({*api_version, ref.kind}).second;
    // Either way i is the handle that AddMachineChildren later passes to Take. A first read is run
    // to its end right here and its result handed in, while a later one is only started.
    size_t i = first ? reads_.Done(read()) : reads_.Start(read);
    children_.push_back({m, i, meta});
  }

  void AddMachineChildren() {
    for (const PendingChild& c : children_) {
      auto doc = reads_.Take(c.read);
      // A failed read drops its own child without failing the discovery. The lookup by UID finds
      // out whether the machine is still in the tree.
      if (!doc.ok() || tree_.GetObject(c.machine->UID()) == nullptr) continue;
      tree_.Add(c.machine, Object::Unstructured(std::move(*doc)), {ObjectMetaName(std::string(c.meta)), NoEcho(true)});
    }
  }

  ObjectPtr AddTemplateVirtualNode(const ObjectPtr& obj, std::string_view ns) {
    ObjectPtr t = VirtualObject(ns, "TemplateGroup", obj->Name());
    tree_.Add(obj, t, {ZOrder(1), ObjectMetaName("Templates")});
    return t;
  }

  void AddControlPlane(const ObjectPtr& cp) {
    tree_.Add(cluster_, cp, {ObjectMetaName("ControlPlane"), GroupingObject(true)});
    if (!opts_.ShowTemplates) return;
    const json::Value* ref = cp->doc().Find({"spec", "machineTemplate", "infrastructureRef"});
    if (ref == nullptr || !ref->is_object()) return;
    // A reference with a missing or non-text member gives no template node.
    ObjectReference r;
    std::pair<std::string_view, std::string*> fields[] = {
        {"kind", &r.kind}, {"namespace", &r.ns}, {"name", &r.name}, {"apiVersion", &r.api_version}};
    for (auto& [key, out] : fields) {
      const json::Value* v = ref->Find(key);
      if (v == nullptr || !v->is_string()) return;
      *out = std::string(v->string_value());
    }
    ObjectPtr parent = opts_.AddTemplateVirtualNode ? AddTemplateVirtualNode(cp, cluster_->Namespace()) : cp;
    // This node is made from the reference alone; the template object itself is not read.
    tree_.Add(parent, ObjectReferenceObject(r), {ObjectMetaName("MachineInfrastructureTemplate")});
  }

  base::Error AddMachineDeployments(const ObjectPtr& workers, const ControlledIndex& machines) {
    std::string cns(cluster_->Namespace()), cname(cluster_->Name());
    BASE_ASSIGN_OR_RETURN(std::vector<ObjectPtr> mds,
                          ListInCluster(ctx_, r_, "MachineDeployment", kCoreAPIVersion, cns, cname));
    BASE_ASSIGN_OR_RETURN(std::vector<ObjectPtr> sets, ListInCluster(ctx_, r_, "MachineSet", kCoreAPIVersion, cns, cname));
    // The join runs in two steps, deployment to sets and set to machines, each through controller
    // references. A machine whose set belongs to no listed deployment is not placed here.
    ControlledIndex sets_by_owner(sets);
    for (const ObjectPtr& md : mds) {
      // The grouping mark goes on whichever object becomes the machines' parent: the deployment
      // when sets are hidden, otherwise each set in the loop below.
      if (opts_.ShowMachineSets) {
        tree_.Add(workers, md);
      } else {
        tree_.Add(workers, md, {GroupingObject(true)});
      }
      if (opts_.ShowTemplates) {
        ObjectPtr parent = opts_.AddTemplateVirtualNode ? AddTemplateVirtualNode(md, cns) : md;
        std::string ns(md->Namespace());
        Ref boot = RefAt(md->doc(), {"spec", "template", "spec", "bootstrap", "configRef"});
        if (!boot.empty()) {
          if (ObjectPtr o = Provider(boot, ns)) {
            tree_.Add(parent, o, {ObjectMetaName("BootstrapConfigTemplate")});
          }
        }
        // No empty() test is needed: APIVersion fails for an empty reference, and Provider turns
        // that into null.
        if (ObjectPtr o = Provider(RefAt(md->doc(), {"spec", "template", "spec", "infrastructureRef"}), ns)) {
          tree_.Add(parent, o, {ObjectMetaName("MachineInfrastructureTemplate")});
        }
      }
      for (const ObjectPtr& ms : sets_by_owner.ControlledBy(*md)) {
        ObjectPtr parent = md;
        if (opts_.ShowMachineSets) {
          tree_.Add(md, ms, {GroupingObject(true)});
          parent = ms;
        }
        for (const ObjectPtr& m : machines.ControlledBy(*ms)) AddMachine(parent, m);
      }
    }
    return {};
  }

  void AddMachinePools(const ObjectPtr& workers, const std::vector<ObjectPtr>& pools, const ControlledIndex& machines) {
    for (const ObjectPtr& mp : pools) {
      auto [added, visible] = tree_.Add(workers, mp, {GroupingObject(true)});
      (void)added;
      // These two objects are read in place rather than through the pool, and not at all for a
      // pool that the tree does not show.
      if (visible) {
        std::string ns(mp->Namespace());
        if (ObjectPtr o = Provider(RefAt(mp->doc(), {"spec", "template", "spec", "bootstrap", "configRef"}), ns)) {
          tree_.Add(mp, o, {ObjectMetaName("BootstrapConfig"), NoEcho(true)});
        }
        if (ObjectPtr o = Provider(RefAt(mp->doc(), {"spec", "template", "spec", "infrastructureRef"}), ns)) {
          tree_.Add(mp, o, {ObjectMetaName("MachinePoolInfrastructure"), NoEcho(true)});
        }
      }
      // Runs for a hidden pool as well, so that its machines enter visited_ and are not treated as
      // leftovers.
      for (const ObjectPtr& m : machines.ControlledBy(*mp)) AddMachine(mp, m);
    }
  }

  void AddClusterResourceSets() {
    std::string cns(cluster_->Namespace());
    auto binding = r_.Get(ctx_, kAddonsAPIVersion, "ClusterResourceSetBinding", cns, cluster_->Name());
    // The binding is looked up under the cluster's own name. Without one the tree gets no group
    // node, and discovery goes on.
    if (!binding.ok()) return;
    ObjectPtr group = VirtualObject(cns, "ClusterResourceSetGroup", "ClusterResourceSets");
    tree_.Add(cluster_, group);
    const json::Value* bindings = binding->Find({"spec", "bindings"});
    // The group node is already in the tree at this point, so a binding without entries leaves an
    // empty group.
    if (bindings == nullptr || !bindings->is_array()) return;
    for (const json::Value& b : bindings->items()) {
      ObjectReference ref{"ClusterResourceSet", cns, std::string(b.GetString({"clusterResourceSetName"}).value_or("")),
                          std::string(kAddonsAPIVersion)};
      tree_.Add(group, ObjectReferenceObject(ref));
    }
  }

  const base::Context& ctx_;
  Reader& r_;
  const DiscoverOptions& opts_;
  ContractReader contracts_;
  ObjectPtr cluster_;
  ObjectTree tree_;
  // Names of the machines placed so far. A name is enough as a key because the machines come from
  // a list of one namespace.
  std::set<std::string, std::less<>> visited_;
  struct PendingChild {
    ObjectPtr machine;
    size_t read;
    // A view, not a copy: AddMachine passes string literals, which last until the children are
    // added.
    std::string_view meta;
  };
  std::vector<PendingChild> children_;
  std::set<std::pair<std::string, std::string>> read_kinds_;
  // Declared last and so destroyed first, while the members that its reads reach through the
  // captured this still exist.
  ReadPool reads_{kReadsInFlight};
};

}  // namespace

int CompareKubeAwareVersions(std::string_view a, std::string_view b) {
  int am = 0, as = 0, an = 0, bm = 0, bs = 0, bn = 0;
  bool ak = ParseKubeVersion(a, &am, &as, &an), bk = ParseKubeVersion(b, &bm, &bs, &bn);
  if (ak && bk) {
    // Stage outweighs the major number: "v1" ranks above "v2beta1", which ranks above "v3alpha1".
    // Within a stage the major decides, then the minor, so "v1beta2" ranks above "v1beta1".
    if (as != bs) return as < bs ? -1 : 1;
    if (am != bm) return am < bm ? -1 : 1;
    if (an != bn) return an < bn ? -1 : 1;
    return 0;
  }
  // A Kubernetes version outranks any other text, so even "v1alpha1" ranks above "foo".
  if (ak != bk) return ak ? 1 : -1;
  // Neither is a Kubernetes version: the smaller text ranks higher.
  return a == b ? 0 : (a < b ? 1 : -1);
}

std::unique_ptr<Reader> NewKubeReader(kube::Client& client) { return std::make_unique<KubeReader>(client); }

base::Result<ObjectTree> Discovery(const base::Context& ctx, Reader& reader, std::string_view ns,
                                   std::string_view name, const DiscoverOptions& options) {
  // The Builder is a temporary, so each call starts with an empty tree and empty caches.
  return Builder(ctx, reader, options).Run(ns, name);
}

base::Result<ObjectTree> Discovery(const base::Context& ctx, kube::Client& client, std::string_view ns,
                                   std::string_view name, const DiscoverOptions& options) {
  // The adapter can be a local: the Builder that refers to it is gone before the call below
  // returns.
  KubeReader r(client);
  return Discovery(ctx, r, ns, name, options);
}

}  // namespace tree

/*
 * Checks Discovery and CompareKubeAwareVersions against an in-memory Reader, without a server.
 * Small builders make JSON objects, Cluster() and Large() put them into a FakeReader, and the tree
 * tests run Discovery on it and compare the children of chosen nodes by kind and name. Objects,
 * references and definitions have to agree, because the fake matches apiVersion, kind, namespace
 * and name exactly: a wrongly chosen version ends in an object that is not found. The last tests
 * count definition reads and compare the build times of two cluster sizes.
 */
#include "tree/discovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <set>
#include <tuple>

#include "base/strings.h"

namespace tree {
namespace {

// The apiVersion under which the core kinds are stored here. The fake does no conversion, so
// Discovery has to ask for exactly this version to find them.
constexpr std::string_view kCore = "cluster.x-k8s.io/v1beta2";

// Objects by (apiVersion, kind, namespace, name); lists filter on one
// "key=value" selector. Lists of the kinds in `fail_lists` fail.
class FakeReader : public Reader {
 public:
  using Key = std::tuple<std::string, std::string, std::string, std::string>;

  // The key is copied out of the object before the object is moved in. A missing field becomes an
  // empty text, so definitions are stored under namespace "". Putting an object with the same key
  // replaces the earlier one, which the Templates test uses to swap in its own control plane and
  // deployment.
  void Put(json::Value o) {
    std::string av(o.GetString({"apiVersion"}).value_or("")), kind(o.GetString({"kind"}).value_or(""));
    std::string ns(o.GetString({"metadata", "namespace"}).value_or("")), name(o.GetString({"metadata", "name"}).value_or(""));
    objects_[Key{av, kind, ns, name}] = std::move(o);
  }

  base::Result<json::Value> Get(const base::Context&, std::string_view api_version, std::string_view kind,
                                std::string_view ns, std::string_view name) override {
    // Counted before the lookup, so asking for a definition that is not there counts too.
    if (kind == "CustomResourceDefinition") ++definition_gets;
    // The object map is only read here, so machine objects may be fetched from several threads as
    // long as no Put() runs at the same time.
    auto it = objects_.find(Key{std::string(api_version), std::string(kind), std::string(ns), std::string(name)});
    // The Errors test compares this text: for the kind Cluster and the name missing it reads
    // Cluster "missing" not found.
    if (it == objects_.end()) return base::Errorf("%s %q not found", kind, name);
    return it->second;
  }

  base::Result<json::Value> List(const base::Context&, std::string_view api_version, std::string_view kind,
                                 std::string_view ns, std::string_view selector) override {
    // Comes before any filtering, so the list fails even if no object of the kind is stored. The
    // text is the same for every kind.
    if (fail_lists.contains(std::string(kind))) return base::Errorf("the server could not find the requested resource");
    // The selector has to hold one equals sign: "cluster.x-k8s.io/cluster-name=c1" gives the label
    // key in kv[0] and the wanted value in kv[1].
    std::vector<std::string_view> kv = base::Split(selector, "=");
    json::Value list = json::Value::Object();
    json::Value& items = list["items"];
    // Set to an empty array first, so a list without matches still has an "items" member.
    items = json::Value::Array();
    for (const auto& [key, o] : objects_) {
      // Walks the map in key order, so items come out sorted by name as text: m-10 before m-2.
      if (std::get<0>(key) != api_version || std::get<1>(key) != kind || std::get<2>(key) != ns) continue;
      const json::Value* labels = o.Find({"metadata", "labels"});
      const json::Value* v = labels ? labels->Find(kv[0]) : nullptr;
      // An object without labels, or without this one, is skipped rather than treated as a match.
      if (v == nullptr || v->string_value() != kv[1]) continue;
      items.push_back(o);
    }
    return list;
  }

  // Kinds whose List() fails; Get() does not look at it.
  std::set<std::string> fail_lists;
  // Runs over the reader's whole life and is not reset, so a test that checks it needs a fresh
  // reader for each discovery.
  int definition_gets = 0;

 private:
  std::map<Key, json::Value> objects_;
};

// The UID is "Kind/name", for example "Machine/cp-0", which lets the tests fetch a node with
// GetObject() without knowing a generated id. Two objects of the same kind and name would share a
// UID, so names must differ within a kind.
json::Value Obj(std::string_view api_version, std::string_view kind, std::string_view name) {
  json::Value d = json::Value::Object();
  d["apiVersion"] = api_version;
  d["kind"] = kind;
  d["metadata"]["name"] = name;
  d["metadata"]["namespace"] = "ns";
  d["metadata"]["uid"] = std::string(kind) + "/" + std::string(name);
  return d;
}

// Carries a group but no version. Discovery has to find the version through the label on the
// kind's definition, which is why Cluster() also stores definitions.
json::Value Ref(std::string_view group, std::string_view kind, std::string_view name) {
  json::Value r = json::Value::Object();
  r["apiGroup"] = group;
  r["kind"] = kind;
  r["name"] = name;
  return r;
}

// A conditions array with a single Ready entry. Status and reason are what the tests vary to make
// objects look equal or different.
json::Value Ready(std::string status, std::string reason) {
  json::Value list = json::Value::Array();
  json::Value c = json::Value::Object();
  c["type"] = "Ready";
  c["status"] = status;
  c["reason"] = reason;
  list.push_back(std::move(c));
  return list;
}

// The name has to be the plural kind, a dot and the group, since definitions are looked up by
// name. The label maps a contract to the versions that serve it, joined by underscores: contract
// v1beta1 with "v1alpha4_v1beta1" offers two versions.
json::Value Crd(std::string_view plural_group, std::string_view label, std::string_view versions) {
  json::Value d = json::Value::Object();
  d["apiVersion"] = "apiextensions.k8s.io/v1";
  d["kind"] = "CustomResourceDefinition";
  d["metadata"]["name"] = plural_group;
  d["metadata"]["labels"][std::string("cluster.x-k8s.io/") + std::string(label)] = versions;
  return d;
}

// Appends a controller reference. It has no uid, so the owner can be recognised by its apiVersion,
// kind and name alone.
void Owned(json::Value& o, std::string_view api_version, std::string_view kind, std::string_view name) {
  json::Value r = json::Value::Object();
  r["apiVersion"] = api_version;
  r["kind"] = kind;
  r["name"] = name;
  r["controller"] = true;
  o["metadata"]["ownerReferences"].push_back(std::move(r));
}

// A Machine of cluster c1, ready by default. Its infrastructure and bootstrap references use the
// machine's own name, so MachineProviders() must be called with the same name for them to lead
// anywhere.
json::Value Machine(std::string_view name, bool control_plane, std::string ready_reason = "Ok") {
  json::Value m = Obj(kCore, "Machine", name);
  m["metadata"]["labels"]["cluster.x-k8s.io/cluster-name"] = "c1";
  // Worker machines lack the label altogether, so its presence and not its value tells the two
  // apart.
  if (control_plane) m["metadata"]["labels"]["cluster.x-k8s.io/control-plane"] = "";
  m["spec"]["infrastructureRef"] = Ref("infrastructure.cluster.x-k8s.io", "DemoMachine", name);
  m["spec"]["bootstrap"]["configRef"] = Ref("bootstrap.cluster.x-k8s.io", "KubeadmConfig", name);
  m["status"]["conditions"] = Ready("True", ready_reason);
  return m;
}

// Provider objects of a machine: infrastructure not ready (kept), bootstrap
// ready (an echo, dropped).
void MachineProviders(FakeReader& r, std::string_view name) {
  // Stored at v1beta1, and the bootstrap object below at v1beta2, to match the versions that the
  // definitions in Cluster() name.
  json::Value infra = Obj("infrastructure.cluster.x-k8s.io/v1beta1", "DemoMachine", name);
  infra["status"]["conditions"] = Ready("False", "Booting");
  r.Put(std::move(infra));
  json::Value boot = Obj("bootstrap.cluster.x-k8s.io/v1beta2", "KubeadmConfig", name);
  // Same status and reason as the default of Machine(), which is what makes this object an echo.
  boot["status"]["conditions"] = Ready("True", "Ok");
  r.Put(std::move(boot));
}

// Switches for Cluster(). The defaults give two control-plane machines and two workers with a
// readable control plane, so each test row names just what differs.
struct Spec {
  int cp_machines = 2;
  int md_machines = 2;
  bool orphan = false;   // a machine of a MachineSet that no MachineDeployment controls
  bool cp_crd = true;    // the control plane's definition is there
  bool pools = false;
};

FakeReader Cluster(const Spec& s) {
  FakeReader r;
  json::Value c = Obj(kCore, "Cluster", "c1");
  c["spec"]["infrastructureRef"] = Ref("infrastructure.cluster.x-k8s.io", "DemoCluster", "c1");
  c["spec"]["controlPlaneRef"] = Ref("controlplane.cluster.x-k8s.io", "KubeadmControlPlane", "c1-cp");
  c["status"]["conditions"] = Ready("True", "Ok");
  r.Put(std::move(c));
  // Two versions are offered and DemoCluster is stored at v1beta1 only. Choosing v1alpha4 would
  // lose the cluster infrastructure from the tree.
  r.Put(Crd("democlusters.infrastructure.cluster.x-k8s.io", "v1beta1", "v1alpha4_v1beta1"));
  r.Put(Crd("demomachines.infrastructure.cluster.x-k8s.io", "v1beta1", "v1beta1"));
  r.Put(Crd("kubeadmconfigs.bootstrap.cluster.x-k8s.io", "v1beta2", "v1beta2"));
  // Without this definition no version can be found for the reference, so the control plane is
  // unreadable although the object itself is still stored below.
  if (s.cp_crd) r.Put(Crd("kubeadmcontrolplanes.controlplane.cluster.x-k8s.io", "v1beta2", "v1beta2"));
  json::Value infra = Obj("infrastructure.cluster.x-k8s.io/v1beta1", "DemoCluster", "c1");
  infra["status"]["conditions"] = Ready("False", "Waiting");
  r.Put(std::move(infra));
  r.Put(Obj("controlplane.cluster.x-k8s.io/v1beta2", "KubeadmControlPlane", "c1-cp"));
  for (int i = 0; i < s.cp_machines; ++i) {
    std::string name = "cp-" + std::to_string(i);
    json::Value m = Machine(name, true);
    Owned(m, "controlplane.cluster.x-k8s.io/v1beta2", "KubeadmControlPlane", "c1-cp");
    r.Put(std::move(m));
    MachineProviders(r, name);
  }
  // Stored even when md_machines is 0, so a deployment without machines can be seen in the rows
  // that have other workers.
  json::Value md = Obj(kCore, "MachineDeployment", "md");
  md["metadata"]["labels"]["cluster.x-k8s.io/cluster-name"] = "c1";
  r.Put(std::move(md));
  for (std::string ms_name : {"ms-a", "ms-b", "ms-orphan"}) {
    json::Value ms = Obj(kCore, "MachineSet", ms_name);
    ms["metadata"]["labels"]["cluster.x-k8s.io/cluster-name"] = "c1";
    // ms-orphan gets no owner; a machine of that set cannot be traced to a deployment.
    if (ms_name != "ms-orphan") Owned(ms, kCore, "MachineDeployment", "md");
    r.Put(std::move(ms));
  }
  for (int i = 0; i < s.md_machines; ++i) {
    std::string name = "w-" + std::to_string(i);
    json::Value m = Machine(name, false);
    // Even numbers go to ms-a and odd ones to ms-b: with three workers, w-0 and w-2 belong to ms-a
    // and w-1 to ms-b.
    Owned(m, kCore, "MachineSet", i % 2 == 0 ? "ms-a" : "ms-b");
    r.Put(std::move(m));
    MachineProviders(r, name);
  }
  // The stray machine gets no provider objects. Its references lead to nothing, and Discovery
  // leaves such objects out without failing.
  if (s.orphan) {
    json::Value m = Machine("stray", false);
    Owned(m, kCore, "MachineSet", "ms-orphan");
    r.Put(std::move(m));
  }
  if (s.pools) {
    json::Value mp = Obj(kCore, "MachinePool", "pool");
    mp["metadata"]["labels"]["cluster.x-k8s.io/cluster-name"] = "c1";
    r.Put(std::move(mp));
    // Owned by the pool directly, with no MachineSet in between.
    json::Value m = Machine("pool-m", false);
    Owned(m, kCore, "MachinePool", "pool");
    r.Put(std::move(m));
  }
  return r;
}

// "Kind/name" of each child, sorted.
std::vector<std::string> Children(const ObjectTree& t, const ObjectPtr& o) {
  std::vector<std::string> out;
  for (const ObjectPtr& c : t.GetObjectsByParent(o->UID())) out.push_back(std::string(c->Kind()) + "/" + std::string(c->Name()));
  // Expected lists must therefore be written in text order, whatever order the tree holds its
  // children in.
  std::sort(out.begin(), out.end());
  return out;
}

// Returns the first match among the direct children or null. Some tests expect null, so callers
// check before they use the result.
ObjectPtr Child(const ObjectTree& t, const ObjectPtr& o, std::string_view kind) {
  for (const ObjectPtr& c : t.GetObjectsByParent(o->UID())) {
    if (c->Kind() == kind) return c;
  }
  return nullptr;
}

using Names = std::vector<std::string>;

TEST(Discovery, TreeShapes) {
  // An empty workers list means that there must be no Workers node at all. The other two inner
  // lists are compared when their parent node exists.
  struct Case {
    std::string name;
    Spec spec;
    Names root, control_plane, workers, other;
  };
  // Rows with an empty spec use its defaults. In the row without the control plane's definition,
  // cp-0 and cp-1 move to Other instead of vanishing, and that also brings up the Other node.
  const Case cases[] = {
      {"control plane and workers",
       {},
       {"DemoCluster/c1", "KubeadmControlPlane/c1-cp", "WorkerGroup/Workers"},
       {"Machine/cp-0", "Machine/cp-1"},
       {"MachineDeployment/md"},
       {}},
      {"only control-plane machines: no workers", {.md_machines = 0}, {"DemoCluster/c1", "KubeadmControlPlane/c1-cp"},
       {"Machine/cp-0", "Machine/cp-1"}, {}, {}},
      {"a stray machine lands in Other",
       {.orphan = true},
       {"DemoCluster/c1", "KubeadmControlPlane/c1-cp", "WorkerGroup/Workers"},
       {"Machine/cp-0", "Machine/cp-1"},
       {"MachineDeployment/md", "OtherGroup/Other"},
       {"Machine/stray"}},
      {"unreadable control plane: its machines under Other",
       {.cp_crd = false},
       {"DemoCluster/c1", "WorkerGroup/Workers"},
       {},
       {"MachineDeployment/md", "OtherGroup/Other"},
       {"Machine/cp-0", "Machine/cp-1"}},
      {"machine pools make workers", {.md_machines = 0, .pools = true},
       {"DemoCluster/c1", "KubeadmControlPlane/c1-cp", "WorkerGroup/Workers"}, {"Machine/cp-0", "Machine/cp-1"},
       {"MachineDeployment/md", "MachinePool/pool"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader r = Cluster(c.spec);
    auto t = Discovery(base::Context::Background(), r, "ns", "c1", {});
    ASSERT_TRUE(t.ok()) << t.error().Message();
    ObjectPtr root = t->GetRoot();
    EXPECT_EQ(root->Kind(), "Cluster");
    EXPECT_EQ(root->APIVersion(), kCore);
    EXPECT_EQ(Children(*t, root), c.root);
    // Skipping the block hides nothing: a control plane that is wrongly missing has already failed
    // the comparison of the root's children.
    if (ObjectPtr cp = Child(*t, root, "KubeadmControlPlane")) {
      EXPECT_EQ(Children(*t, cp), c.control_plane);
      EXPECT_EQ(GetMetaName(cp.get()), "ControlPlane");
      EXPECT_EQ(cp->Annotation(kObjectContractAnnotation), "ControlPlane");
    }
    ObjectPtr workers = Child(*t, root, "WorkerGroup");
    // Checks both directions, a missing Workers node and one that should not be there. The
    // assertion also protects the following rows from a null pointer.
    ASSERT_EQ(workers != nullptr, !c.workers.empty());
    if (!workers) continue;
    EXPECT_EQ(Children(*t, workers), c.workers);
    if (ObjectPtr other = Child(*t, workers, "OtherGroup")) {
      EXPECT_EQ(Children(*t, other), c.other);
    }
    if (ObjectPtr md = Child(*t, workers, "MachineDeployment")) {
      Names want;
      // For the default of two this expects w-0 and w-1 straight under the deployment, with no
      // MachineSet between. Sorted text order equals counting order up to ten machines; w-10 would
      // come before w-2.
      for (int i = 0; i < c.spec.md_machines; ++i) want.push_back("Machine/w-" + std::to_string(i));
      EXPECT_EQ(Children(*t, md), want);
    }
  }
}

TEST(Discovery, MachineChildrenAndEchoes) {
  struct Case {
    bool echo;
    Names want;
  };
  // DemoMachine is Ready False under a ready Machine and stays in both rows. KubeadmConfig repeats
  // the Machine's Ready True and appears when echoes are asked for.
  const Case cases[] = {
      {false, {"DemoMachine/cp-0"}},
      {true, {"DemoMachine/cp-0", "KubeadmConfig/cp-0"}},
  };
  for (const Case& c : cases) {
    FakeReader r = Cluster({});
    DiscoverOptions o;
    o.Echo = c.echo;
    auto t = Discovery(base::Context::Background(), r, "ns", "c1", o);
    ASSERT_TRUE(t.ok());
    ObjectPtr m = t->GetObject("Machine/cp-0");
    ASSERT_TRUE(m);
    EXPECT_EQ(Children(*t, m), c.want);
    ObjectPtr infra = t->GetObject("DemoMachine/cp-0");
    ASSERT_TRUE(infra);
    EXPECT_EQ(GetMetaName(infra.get()), "MachineInfrastructure");
    // Provider kinds are unknown to the tree, so they are held as unstructured objects.
    EXPECT_EQ(infra->flavour(), Object::Flavour::kUnstructured);
    // The cluster infrastructure was read at the newest version of its contract label.
    ObjectPtr ci = t->GetObject("DemoCluster/c1");
    ASSERT_TRUE(ci);
    // The label value is v1alpha4_v1beta1, so the last entry wins by version order.
    EXPECT_EQ(ci->APIVersion(), "infrastructure.cluster.x-k8s.io/v1beta1");
  }
}

// All five workers have Ready True with reason Ok and so fall into one group, although w-0, w-2
// and w-4 belong to ms-a and w-1 and w-3 to ms-b.
TEST(Discovery, GroupedMachinesAreVisitedOnce) {
  FakeReader r = Cluster({.md_machines = 5});
  DiscoverOptions o;
  o.Grouping = true;
  auto t = Discovery(base::Context::Background(), r, "ns", "c1", o);
  ASSERT_TRUE(t.ok());
  ObjectPtr workers = Child(*t, t->GetRoot(), "WorkerGroup");
  ASSERT_TRUE(workers);
  EXPECT_EQ(Children(*t, workers), Names{"MachineDeployment/md"});
  ObjectPtr md = Child(*t, workers, "MachineDeployment");
  std::vector<ObjectPtr> kids = t->GetObjectsByParent(md->UID());
  // Has to stop the test on failure, because kids[0] is used below.
  ASSERT_EQ(kids.size(), 1u);
  EXPECT_EQ(GetGroupItems(kids[0].get()), "w-0, w-1, w-2, w-3, w-4");
  // The group took the first machine's place with its subtree.
  EXPECT_EQ(t->GetObject("DemoMachine/w-0"), nullptr);
  // The provider objects of the members must not stay behind as children of the group.
  EXPECT_FALSE(t->IsObjectWithChild(kids[0]->UID()));
}

TEST(Discovery, MachineSetsShown) {
  FakeReader r = Cluster({.md_machines = 3});
  DiscoverOptions o;
  o.ShowMachineSets = true;
  auto t = Discovery(base::Context::Background(), r, "ns", "c1", o);
  ASSERT_TRUE(t.ok());
  ObjectPtr md = t->GetObject("MachineDeployment/md");
  ASSERT_TRUE(md);
  // ms-orphan is listed by the reader too but must not appear here, since the deployment does not
  // control it.
  EXPECT_EQ(Children(*t, md), (Names{"MachineSet/ms-a", "MachineSet/ms-b"}));
  EXPECT_EQ(Children(*t, t->GetObject("MachineSet/ms-a")), (Names{"Machine/w-0", "Machine/w-2"}));
}

TEST(Discovery, Errors) {
  struct Case {
    // An empty fail_list leaves every list working, so the first row fails at reading the Cluster
    // itself.
    std::string name, cluster, fail_list, want;
  };
  const Case cases[] = {
      {"no cluster", "missing", "", "Cluster \"missing\" not found"},
      {"machines", "c1", "Machine", "the server could not find the requested resource"},
      {"machine pools not served", "c1", "MachinePool", "the server could not find the requested resource"},
      {"machine sets", "c1", "MachineSet", "the server could not find the requested resource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeReader r = Cluster({});
    if (!c.fail_list.empty()) r.fail_lists.insert(c.fail_list);
    auto t = Discovery(base::Context::Background(), r, "ns", c.cluster, {});
    ASSERT_FALSE(t.ok());
    // Compares the whole message, so Discovery must hand on the reader's error without a prefix.
    EXPECT_EQ(t.error().Message(), c.want);
  }
}

TEST(Discovery, ClusterResourceSets) {
  FakeReader r = Cluster({});
  // The binding has the cluster's name, which is how it is found. No ClusterResourceSet objects
  // are stored: both expected nodes come from the names in the binding.
  json::Value b = Obj("addons.cluster.x-k8s.io/v1beta2", "ClusterResourceSetBinding", "c1");
  for (std::string n : {"crs-1", "crs-2"}) {
    json::Value e = json::Value::Object();
    e["clusterResourceSetName"] = n;
    b["spec"]["bindings"].push_back(std::move(e));
  }
  r.Put(std::move(b));
  DiscoverOptions o;
  o.ShowClusterResourceSets = true;
  auto t = Discovery(base::Context::Background(), r, "ns", "c1", o);
  ASSERT_TRUE(t.ok());
  ObjectPtr group = Child(*t, t->GetRoot(), "ClusterResourceSetGroup");
  ASSERT_TRUE(group);
  EXPECT_EQ(Children(*t, group), (Names{"ClusterResourceSet/crs-1", "ClusterResourceSet/crs-2"}));
}

TEST(Discovery, Templates) {
  struct Case {
    std::string name;
    bool virtual_node;
    bool bad_reference;  // a member of the control plane's template reference is not text
    Names cp_children, md_children;
  };
  const Case cases[] = {
      {"under the objects", false, false, {"DemoMachineTemplate/cp-tmpl", "Machine/cp-0"},
       {"DemoMachineTemplate/md-tmpl", "KubeadmConfigTemplate/md-boot"}},
      {"under a Templates node", true, false, {"Machine/cp-0", "TemplateGroup/c1-cp"}, {"TemplateGroup/md"}},
      {"a broken reference is left out", false, true, {"Machine/cp-0"},
       {"DemoMachineTemplate/md-tmpl", "KubeadmConfigTemplate/md-boot"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The stray machine makes the Workers node appear, and with it the deployment. With
    // md_machines at 0 the deployment's children are templates alone.
    FakeReader r = Cluster({.cp_machines = 1, .md_machines = 0, .orphan = true});
    json::Value cp = Obj("controlplane.cluster.x-k8s.io/v1beta2", "KubeadmControlPlane", "c1-cp");
    // This reference has an apiVersion of its own, and no object named cp-tmpl is stored. The
    // expected node is thus built from the reference, not from a template that was read.
    json::Value& ref = cp["spec"]["machineTemplate"]["infrastructureRef"];
    ref["kind"] = "DemoMachineTemplate";
    ref["namespace"] = "ns";
    ref["name"] = "cp-tmpl";
    ref["apiVersion"] = "infrastructure.cluster.x-k8s.io/v1beta1";
    // A number where text is expected. Just this template drops out; the discovery still succeeds
    // and the deployment keeps both of its templates.
    if (c.bad_reference) ref["name"] = 7;
    r.Put(std::move(cp));
    json::Value md = Obj(kCore, "MachineDeployment", "md");
    md["metadata"]["labels"]["cluster.x-k8s.io/cluster-name"] = "c1";
    // These references have no version, so the two template definitions stored below are needed to
    // resolve them.
    md["spec"]["template"]["spec"]["infrastructureRef"] = Ref("infrastructure.cluster.x-k8s.io", "DemoMachineTemplate", "md-tmpl");
    md["spec"]["template"]["spec"]["bootstrap"]["configRef"] =
        Ref("bootstrap.cluster.x-k8s.io", "KubeadmConfigTemplate", "md-boot");
    r.Put(std::move(md));
    r.Put(Crd("demomachinetemplates.infrastructure.cluster.x-k8s.io", "v1beta1", "v1beta1"));
    r.Put(Crd("kubeadmconfigtemplates.bootstrap.cluster.x-k8s.io", "v1beta2", "v1beta2"));
    r.Put(Obj("infrastructure.cluster.x-k8s.io/v1beta1", "DemoMachineTemplate", "md-tmpl"));
    r.Put(Obj("bootstrap.cluster.x-k8s.io/v1beta2", "KubeadmConfigTemplate", "md-boot"));
    DiscoverOptions o;
    o.ShowTemplates = true;
    o.AddTemplateVirtualNode = c.virtual_node;
    auto t = Discovery(base::Context::Background(), r, "ns", "c1", o);
    ASSERT_TRUE(t.ok()) << t.error().Message();
    ObjectPtr cpo = t->GetObject("KubeadmControlPlane/c1-cp");
    ObjectPtr mdo = t->GetObject("MachineDeployment/md");
    ASSERT_TRUE(cpo && mdo);
    EXPECT_EQ(Children(*t, cpo), c.cp_children);
    EXPECT_EQ(Children(*t, mdo), c.md_children);
    // The extra node takes its owner's name, c1-cp or md, and the templates move below it.
    if (c.virtual_node) {
      ObjectPtr node = Child(*t, mdo, "TemplateGroup");
      EXPECT_EQ(GetMetaName(node.get()), "Templates");
      EXPECT_EQ(GetZOrder(node.get()), 1);
      EXPECT_EQ(Children(*t, node), (Names{"DemoMachineTemplate/md-tmpl", "KubeadmConfigTemplate/md-boot"}));
      EXPECT_EQ(Children(*t, Child(*t, cpo, "TemplateGroup")), Names{"DemoMachineTemplate/cp-tmpl"});
    }
  }
}

TEST(Discovery, ContractVersions) {
  struct Case {
    std::string a, b;
    int want;
  };
  // The result has to be exactly 1, 0 or -1, and each pair is also compared the other way round.
  // Among texts that are not versions the order is reversed: abc ranks above abd, so the
  // alphabetically earlier one counts as newer.
  const Case cases[] = {
      {"v1", "v1beta2", 1}, {"v1beta2", "v1beta1", 1}, {"v1beta1", "v1alpha4", 1}, {"v2", "v1", 1},
      {"v1alpha4", "v1alpha3", 1}, {"v1beta1", "v1beta1", 0}, {"v1", "foo", 1}, {"abc", "abd", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareKubeAwareVersions(c.a, c.b), c.want) << c.a << " " << c.b;
    EXPECT_EQ(CompareKubeAwareVersions(c.b, c.a), -c.want) << c.b << " " << c.a;
  }
}

// Machines spread over deployments, with grouping on and a mix of equal and
// distinct conditions, so both the group lookup and the selectors are used.
FakeReader Large(int machines) {
  // Three control-plane machines keep their bootstrap references, so the KubeadmConfig definition
  // is still read although the workers below drop theirs.
  FakeReader r = Cluster({.cp_machines = 3, .md_machines = 0});
  for (int d = 0; d < 4; ++d) {
    json::Value md = Obj(kCore, "MachineDeployment", "md-" + std::to_string(d));
    md["metadata"]["labels"]["cluster.x-k8s.io/cluster-name"] = "c1";
    r.Put(std::move(md));
    json::Value ms = Obj(kCore, "MachineSet", "set-" + std::to_string(d));
    ms["metadata"]["labels"]["cluster.x-k8s.io/cluster-name"] = "c1";
    Owned(ms, kCore, "MachineDeployment", "md-" + std::to_string(d));
    r.Put(std::move(ms));
  }
  for (int i = 0; i < machines; ++i) {
    std::string name = "m-" + std::to_string(i);
    // Every third machine gets a reason of its own and the others share five. Machine 6 has
    // Unique6 and cannot join a group; machine 7 has Shared2 (7 % 5) and goes to set-3 (7 % 4).
    json::Value m = Machine(name, false, i % 3 == 0 ? "Unique" + std::to_string(i) : "Shared" + std::to_string(i % 5));
    m["spec"].Erase("bootstrap");
    Owned(m, kCore, "MachineSet", "set-" + std::to_string(i % 4));
    r.Put(std::move(m));
    MachineProviders(r, name);
  }
  return r;
}

// Keeps the fastest of three runs, because other load on the machine can only make a run slower.
// The steady clock is not moved by changes of the system time.
double BuildSeconds(FakeReader& r) {
  DiscoverOptions o;
  o.Grouping = true;
  double best = 1e9;
  for (int rep = 0; rep < 3; ++rep) {
    auto start = std::chrono::steady_clock::now();
    auto t = Discovery(base::Context::Background(), r, "ns", "c1", o);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(t.ok());
    best = std::min(best, s);
  }
  return best;
}

// The count must stay at four for 10 and for 200 machines: the discovery has to remember the
// version of a kind instead of asking again for each machine.
TEST(Discovery, ReadsEachDefinitionOnce) {
  for (int machines : {10, 200}) {
    FakeReader r = Large(machines);
    auto t = Discovery(base::Context::Background(), r, "ns", "c1", {});
    ASSERT_TRUE(t.ok());
    // Cluster infrastructure, control plane, machine infrastructure, bootstrap.
    EXPECT_EQ(r.definition_gets, 4) << machines << " machines";
  }
}

TEST(Discovery, BuildTimeGrowsLinearly) {
  FakeReader small = Large(250), large = Large(1000);
  double ts = BuildSeconds(small), tl = BuildSeconds(large);
  // Four times the machines: about four times the work; a quadratic build
  // would take sixteen.
  std::cout << "250 machines: " << ts << " s, 1000 machines: " << tl << " s\n";
  // The limit of 8 is twice the linear ratio and half the quadratic one, which leaves room for
  // timing noise: if 250 machines take 0.05 s, 1000 must stay below 0.4 s.
  EXPECT_LT(tl / ts, 8.0) << "250 machines: " << ts << " s, 1000 machines: " << tl << " s";
}

}  // namespace
}  // namespace tree

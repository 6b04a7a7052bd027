// The inventory lister and finder against the emulated management server's
// demo inventory, grown by a few objects whose names need care.
#include <gtest/gtest.h>

#include <functional>

#include "emulator.h"
#include "tarn25/client/client.h"
#include "tarn25/fault/fault.h"
#include "tarn25/find/finder.h"
#include "tarn25/list/lister.h"
#include "tarn25/mo/ancestors.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/object/object.h"
#include "tarn25/property/collector.h"
#include "tarn25/session/session.h"
#include "tarn25/tessoly/tessoly.h"
#include "tarn25/types/types/DuplicateName.h"
#include "tarn25/view/view.h"

namespace tarn25 {
namespace {

using testing::Emulator;

base::Context Bg() { return base::Context::Background(); }

// Logs in on a fresh client of the emulator.
std::shared_ptr<client::Client> LoggedIn(Emulator& emu) {
  auto sc = soap::Client::New(emu.url(), false);
  EXPECT_TRUE(sc.ok());
  // ASSERT macros need a void function, so failures here are recorded with EXPECT and null is
  // returned; callers assert on the pointer before they use it.
  if (!sc.ok()) return nullptr;
  auto api = client::Client::New(Bg(), *sc);
  EXPECT_TRUE(api.ok()) << api.error().Message();
  if (!api.ok()) return nullptr;
  tessoly::Client root{*api, session::NewManager(*api)};
  // Login gives back an error value that converts to false on success, so EXPECT_FALSE here means
  // the login worked. Many calls in these tests follow the same convention.
  EXPECT_FALSE(root.Login(Bg(), session::UserInfo{"admin", std::string("secret")}));
  return *api;
}

// Takes one JSON object or an array of them. A failed ASSERT leaves only this helper: the test is
// marked failed, but the caller carries on.
void Add(Emulator& emu, const std::string& objects) {
  auto r = emu.Control("POST", "/_control/objects", objects);
  ASSERT_TRUE(r.ok()) << r.error().Message();
}

// What a lookup gave: the paths in order, or which error.
struct Outcome {
  // Stays empty when error is set. One entry that is itself "" is a different result: something
  // was found, but it carries no inventory path.
  std::vector<std::string> paths;
  std::string error;  // "notfound", "multiple", or the message of any other error
};

// Network lookups yield a shared pointer to an interface, whose path comes from a getter; the
// other wrappers are values with a path field. The constexpr branch keeps each form from being
// compiled against the other type.
template <class W>
std::string PathOf(const W& w) {
  if constexpr (std::is_same_v<W, std::shared_ptr<object::NetworkReference>>) {
    return w->GetInventoryPath();
  } else {
    return w.InventoryPath;
  }
}

// Flattens a lookup result into something that compares with plain equality. The error's kind is
// tested before its text, so the tables can say "notfound" or "multiple" without spelling out
// messages, and other errors keep their full message.
template <class T>
Outcome Of(const base::Result<std::vector<T>>& r) {
  Outcome o;
  if (r.ok()) {
    for (const T& w : *r) o.paths.push_back(PathOf(w));
  } else if (r.error().template Find<find::NotFoundError>()) {
    o.error = "notfound";
  } else if (r.error().template Find<find::MultipleFoundError>()) {
    o.error = "multiple";
  } else {
    o.error = r.error().Message();
  }
  return o;
}
// Single-object form of Of. Success becomes a list of one path, for example {"/DC1/vm/web-02"}; an
// error is rewrapped as a list result so that its classification stays in one place.
template <class T>
Outcome OfOne(const base::Result<T>& r) {
  if (r.ok()) return Outcome{{PathOf(*r)}, ""};
  return Of(base::Result<std::vector<T>>(r.error()));
}

// One server serves the whole suite, and the extra objects are added once, while each test logs in
// with its own client. Tests therefore see each other's changes on the server: one that edits a
// property has to put it back, and one that adds machines would upset the totals in
// ContainerViews.
class FindEmulatorTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto e = Emulator::Start({"--plain-http", "--demo"});
    ASSERT_TRUE(e.ok()) << e.error().Message();
    // Ownership moves to the static pointer, so the server lives across tests until
    // TearDownTestSuite deletes it. If Start failed, the pointer stays null.
    emu_ = e->release();
    // A second datacenter inside a folder; names holding "/" and pattern characters.
    Add(*emu_, R"([{"kind": "Folder", "name": "Sites", "parent": "/", "childType": ["Folder", "Datacenter"]},
                   {"kind": "Datacenter", "name": "xDC1", "parent": "/Sites"},
                   {"kind": "VirtualMachine", "name": "a/b", "parent": "/DC1/vm"},
                   {"kind": "VirtualMachine", "name": "web[1]", "parent": "/DC1/vm"},
                   {"kind": "VirtualMachine", "name": "web-01", "parent": "/Sites/xDC1/vm"}])");
  }
  static void TearDownTestSuite() {
    delete emu_;
    emu_ = nullptr;
  }
  void SetUp() override {
    // Guards the dereference below when the suite's set-up failed; a fatal failure in SetUp also
    // keeps the test body from running.
    ASSERT_TRUE(emu_);
    api_ = LoggedIn(*emu_);
    ASSERT_TRUE(api_);
  }

  // A finder whose current datacenter is /DC1.
  find::Finder InDC1() {
    // The datacenter set here decides where relative names are looked up: "db-01" is found as
    // /DC1/vm/db-01, and "apps/app-02" as /DC1/vm/apps/app-02.
    find::Finder f = find::NewFinder(api_, {false});
    auto dc = f.Datacenter(Bg(), "/DC1");
    EXPECT_TRUE(dc.ok()) << dc.error().Message();
    if (dc.ok()) f.SetDatacenter(*dc);
    return f;
  }
  // Folds a failed request into -1, so callers can subtract two readings directly.
  int64_t Count() { return emu_->RequestCount().value_or(-1); }

  static Emulator* emu_;
  std::shared_ptr<client::Client> api_;
};
Emulator* FindEmulatorTest::emu_ = nullptr;

TEST_F(FindEmulatorTest, Lookups) {
  find::Finder f = InDC1();
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    // The lambdas capture the finder by reference, so they have to run while it is in scope, as
    // the loop below does. Wrapping them in std::function lets rows with different result types
    // share one table.
    std::function<Outcome()> run;
    Outcome want;
  } cases[] = {
      // Virtual machines: bare names and patterns search below the vm folder.
      {"bare name", [&] { return Of(f.VirtualMachineList(Bg(), "db-01")); }, {V{"/DC1/vm/db-01"}, ""}},
      {"pattern", [&] { return Of(f.VirtualMachineList(Bg(), "app-0?")); },
       {V{"/DC1/vm/apps/app-01", "/DC1/vm/apps/app-02"}, ""}},
      {"inside a virtual app", [&] { return Of(f.VirtualMachineList(Bg(), "lumbox-vm-*")); },
       {V{"/DC1/vm/lumbox-1/lumbox-vm-01"}, ""}},
      {"absolute path", [&] { return Of(f.VirtualMachineList(Bg(), "/DC1/vm/web-01")); }, {V{"/DC1/vm/web-01"}, ""}},
      {"the other datacenter's", [&] { return Of(f.VirtualMachineList(Bg(), "/Sites/xDC1/vm/web-01")); },
       {V{"/Sites/xDC1/vm/web-01"}, ""}},
      {"path with a pattern", [&] { return Of(f.VirtualMachineList(Bg(), "/DC1/vm/apps/*")); },
       {V{"/DC1/vm/apps/app-01", "/DC1/vm/apps/app-02"}, ""}},
      {"relative path", [&] { return Of(f.VirtualMachineList(Bg(), "apps/app-02")); },
       {V{"/DC1/vm/apps/app-02"}, ""}},
      {"dot-dot resolved lexically", [&] { return Of(f.VirtualMachineList(Bg(), "/DC1/../DC1/vm/db-01")); },
       {V{"/DC1/vm/db-01"}, ""}},
      {"name with a slash", [&] { return Of(f.VirtualMachineList(Bg(), "/DC1/vm/a/b")); }, {V{"/DC1/vm/a/b"}, ""}},
      {"name with a slash, relative", [&] { return Of(f.VirtualMachineList(Bg(), "a/b")); }, {V{"/DC1/vm/a/b"}, ""}},
      {"escaped pattern characters", [&] { return Of(f.VirtualMachineList(Bg(), "web\\[1\\]")); },
       {V{"/DC1/vm/web[1]"}, ""}},
      {"escaped in a path", [&] { return Of(f.VirtualMachineList(Bg(), "/DC1/vm/web\\[1]")); },
       {V{"/DC1/vm/web[1]"}, ""}},
      {"bare id", [&] { return Of(f.VirtualMachineList(Bg(), "vm-3")); }, {V{"/DC1/vm/db-01"}, ""}},
      {"id of nothing", [&] { return Of(f.VirtualMachineList(Bg(), "vm-999")); }, {V{}, "notfound"}},
      {"typed reference", [&] { return Of(f.VirtualMachineList(Bg(), "VirtualMachine:vm-1")); },
       {V{"/DC1/vm/web-01"}, ""}},
      {"subtree", [&] { return Of(f.VirtualMachineList(Bg(), "/DC1/vm/apps/...")); },
       {V{"/DC1/vm/apps/app-01", "/DC1/vm/apps/app-02"}, ""}},
      {"subtree of nothing", [&] { return Of(f.VirtualMachineList(Bg(), "/DC1/vm/sub/...")); }, {V{}, "notfound"}},
      {"no such name", [&] { return Of(f.VirtualMachineList(Bg(), "nothing")); }, {V{}, "notfound"}},
      {"up the tree", [&] { return Of(f.VirtualMachineList(Bg(), "../x")); }, {V{}, "cannot traverse up a tree"}},
      {"malformed pattern", [&] { return Of(f.VirtualMachineList(Bg(), "web[")); },
       {V{}, "syntax error in pattern \"web[\""}},
      {"one of several", [&] { return OfOne(f.VirtualMachine(Bg(), "web*")); }, {V{}, "multiple"}},
      {"exactly one", [&] { return OfOne(f.VirtualMachine(Bg(), "web-02")); }, {V{"/DC1/vm/web-02"}, ""}},
      // Datacenters: whole path segments, never a text suffix.
      {"datacenters", [&] { return Of(f.DatacenterList(Bg(), "*")); }, {V{"/DC1", "/Sites/xDC1"}, ""}},
      {"datacenter in a folder", [&] { return Of(f.DatacenterList(Bg(), "*/xDC1")); }, {V{"/Sites/xDC1"}, ""}},
      {"no suffix match", [&] { return Of(f.DatacenterList(Bg(), "*/DC1")); }, {V{}, "notfound"}},
      {"no suffix match, bare", [&] { return Of(f.DatacenterList(Bg(), "DC1x")); }, {V{}, "notfound"}},
      {"the root is no datacenter", [&] { return Of(f.DatacenterList(Bg(), "/")); }, {V{}, "notfound"}},
      {"empty name", [&] { return OfOne(f.Datacenter(Bg(), "")); }, {V{}, "notfound"}},
      {"several datacenters", [&] { return OfOne(f.Datacenter(Bg(), "*")); }, {V{}, "multiple"}},
      // Folders, pools, clusters, datastores, networks.
      {"the root folder", [&] { return Of(f.FolderList(Bg(), "/")); }, {V{"/"}, ""}},
      {"folders named vm", [&] { return Of(f.FolderList(Bg(), "vm")); }, {V{"/DC1/vm"}, ""}},
      {"a cluster's root pool", [&] { return Of(f.ResourcePoolList(Bg(), "/DC1/host/Cluster1")); },
       {V{"/DC1/host/Cluster1/Resources"}, ""}},
      {"the pool itself", [&] { return Of(f.ResourcePoolList(Bg(), "/DC1/host/Cluster1/Resources")); },
       {V{"/DC1/host/Cluster1/Resources"}, ""}},
      {"a nested pool by name", [&] { return Of(f.ResourcePoolList(Bg(), "web")); },
       {V{"/DC1/host/Cluster1/Resources/prod/web"}, ""}},
      {"cluster", [&] { return OfOne(f.ClusterComputeResource(Bg(), "Cluster1")); }, {V{"/DC1/host/Cluster1"}, ""}},
      {"datastore in a storage pod", [&] { return OfOne(f.Datastore(Bg(), "nfs-share")); },
       {V{"/DC1/datastore/pod1/nfs-share"}, ""}},
      {"network", [&] { return OfOne(f.Network(Bg(), "VM Network")); }, {V{"/DC1/network/VM Network"}, ""}},
      {"portgroup by segment id", [&] { return OfOne(f.Network(Bg(), "seg-1")); }, {V{""}, ""}},
      {"portgroup by logical switch", [&] { return OfOne(f.Network(Bg(), "ls-0002")); }, {V{""}, ""}},
      {"no such network or id", [&] { return OfOne(f.Network(Bg(), "seg-9")); }, {V{}, "notfound"}},
  };
  for (const Case& c : cases) {
    // Names the row in any failure message. The checks below are EXPECTs, so one bad row does not
    // hide the rows after it.
    SCOPED_TRACE(c.what);
    Outcome got = c.run();
    EXPECT_EQ(got.error, c.want.error);
    EXPECT_EQ(got.paths, c.want.paths);
  }
}

TEST_F(FindEmulatorTest, ErrorTextsAndKinds) {
  find::Finder f = InDC1();
  // Three machines of DC1 match, while a single-object lookup accepts exactly one.
  auto many = f.VirtualMachine(Bg(), "web*");
  ASSERT_FALSE(many.ok());
  const auto* m = many.error().Find<find::MultipleFoundError>();
  ASSERT_TRUE(m);
  // The kind is the singular word; the message adds the plural "s" to it.
  EXPECT_EQ(m->kind, "vm");
  EXPECT_EQ(many.error().Message(), "path 'web*' resolves to multiple vms");
  // The two kinds must stay distinct, because callers tell "none" from "too many" by searching the
  // error for its type.
  EXPECT_FALSE(many.error().Find<find::NotFoundError>());
  auto none = f.Datacenter(Bg(), "");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Message(), "datacenter '' not found");
  // The shared inventory holds /DC1 and /Sites/xDC1, so there is no single default to choose. This
  // error has a type of its own, apart from the one for an ambiguous path.
  auto def = f.DefaultDatacenter(Bg());
  ASSERT_FALSE(def.ok());
  EXPECT_TRUE(def.error().Find<find::DefaultMultipleFoundError>());
  EXPECT_EQ(def.error().Message(), "default datacenter resolves to multiple instances, please specify");
}

TEST_F(FindEmulatorTest, RelativeNamesNeedADatacenter) {
  // Two datacenters: no default one becomes current.
  find::Finder f = find::NewFinder(api_);
  EXPECT_EQ(Of(f.VirtualMachineList(Bg(), "web-01")).error, "please specify a datacenter");
  // "seg-1" is a segment id that resolves once a datacenter is set, as the Lookups table shows;
  // without one the lookup stops at the same error as a bare machine name.
  EXPECT_EQ(Of(f.NetworkList(Bg(), "seg-1")).error, "please specify a datacenter");
  // An absolute path and an object id both work without a current datacenter, since neither is
  // relative to one.
  EXPECT_EQ(Of(f.VirtualMachineList(Bg(), "/DC1/vm/web-01")).paths, std::vector<std::string>{"/DC1/vm/web-01"});
  EXPECT_EQ(Of(f.VirtualMachineList(Bg(), "vm-1")).paths, std::vector<std::string>{"/DC1/vm/web-01"});
  // Without a current datacenter folders are relative to the root.
  EXPECT_EQ(Of(f.FolderList(Bg(), "Sites")).paths, std::vector<std::string>{"/Sites"});
  // A datastore found by path learns its datacenter's path from its ancestry.
  auto ds = f.Datastore(Bg(), "/DC1/datastore/datastore1");
  ASSERT_TRUE(ds.ok()) << ds.error().Message();
  EXPECT_EQ(ds->DatacenterPath, "/DC1");
}

TEST_F(FindEmulatorTest, ListModeWalksOneListingPerComponent) {
  find::Finder f = InDC1();
  // Read after InDC1, so that the requests spent on finding the datacenter stay out of the
  // difference.
  int64_t before = Count();
  EXPECT_EQ(Of(f.VirtualMachineList(Bg(), "/DC1/vm/web-01")).paths, std::vector<std::string>{"/DC1/vm/web-01"});
  // Listing the root finds DC1, listing DC1 finds vm, and listing vm finds web-01: three path
  // components, three requests. The difference would also grow if reading the statistics counted
  // as a request.
  EXPECT_EQ(Count() - before, 3);  // the root, the datacenter, its vm folder
}

TEST_F(FindEmulatorTest, ListerAndAncestry) {
  property::Collector pc = property::DefaultCollector(api_);
  // A search can succeed and still hold null when nothing has that path, so both are checked. On
  // failure the lambda returns an empty reference, as an ASSERT cannot be used where a value is
  // returned.
  auto find_ref = [&](const std::string& path) {
    auto r = object::NewSearchIndex(api_).FindByInventoryPath(Bg(), path);
    EXPECT_TRUE(r.ok() && *r) << path;
    return r.ok() && *r ? (*r)->Reference() : types::ManagedObjectReference();
  };
  auto paths = [&](const std::string& container) {
    // The container's path is passed in beside its reference, and the children's paths come out
    // with it as their prefix.
    list::Lister l{pc, find_ref(container), container, false};
    std::vector<std::string> out;
    auto children = l.List(Bg());
    EXPECT_TRUE(children.ok()) << children.error().Message();
    if (children.ok()) {
      for (const list::Element& e : *children) out.push_back(e.Path);
    }
    return out;
  };
  using V = std::vector<std::string>;
  // These comparisons are exact, so they fix the order of the children as well as the set: for a
  // cluster, hosts come first, then networks, then the root resource pool.
  EXPECT_EQ(paths("/DC1"), (V{"/DC1/vm", "/DC1/host", "/DC1/datastore", "/DC1/network"}));
  EXPECT_EQ(paths("/DC1/host/Cluster1"),
            (V{"/DC1/host/Cluster1/host-01.example.test", "/DC1/host/Cluster1/host-02.example.test",
               "/DC1/host/Cluster1/host-03.example.test", "/DC1/host/Cluster1/VM Network",
               "/DC1/host/Cluster1/Management", "/DC1/host/Cluster1/pg-prod", "/DC1/host/Cluster1/pg-dev",
               "/DC1/host/Cluster1/Resources"}));
  EXPECT_EQ(paths("/DC1/datastore/pod1"), (V{"/DC1/datastore/pod1/nfs-share"}));
  EXPECT_EQ(paths("/DC1/vm/lumbox-1"), (V{"/DC1/vm/lumbox-1/lumbox-vm-01"}));
  // An empty folder lists successfully with no elements; it is not reported as an error.
  EXPECT_EQ(paths("/Archive"), V{});

  // Ancestry: root first; a machine in a virtual app without a parent of
  // its own reaches the app through parentLumbox.
  types::ManagedObjectReference app_vm = find_ref("/DC1/vm/lumbox-1/lumbox-vm-01");
  // The quotes are part of the string, so it can be spliced into the JSON bodies as a complete
  // value.
  std::string obj = "\"VirtualMachine:" + app_vm.Value + "\"";
  ASSERT_TRUE(emu_->Control("POST", "/_control/properties", "{\"obj\": " + obj + ", \"path\": \"parent\", \"value\": null}").ok());
  auto chain = mo::Ancestors(Bg(), *api_, api_->ServiceContent.PropertyCollector, app_vm);
  ASSERT_TRUE(chain.ok()) << chain.error().Message();
  V names;
  for (const mo::ManagedEntity& me : *chain) names.push_back(me.Name);
  // The chain runs through the app's resource pool, by way of host, Cluster1 and Resources,
  // although the machine's inventory path is /DC1/vm/lumbox-1/lumbox-vm-01. The vm folder does not
  // appear in it.
  EXPECT_EQ(names, (V{"Datacenters", "DC1", "host", "Cluster1", "Resources", "lumbox-1", "lumbox-vm-01"}));
  types::ManagedObjectReference box = find_ref("/DC1/vm/lumbox-1");
  // Gives the machine a parent again, naming the app by its reference, because later tests use the
  // same server.
  ASSERT_TRUE(emu_->Control("POST", "/_control/properties", "{\"obj\": " + obj + ", \"path\": \"parent\", \"value\": {\"ref\": \"VirtualApp:" + box.Value + "\"}}").ok());

  // An entity of another kind than a network without a name is refused.
  types::ManagedObjectReference app = find_ref("/DC1/vm/apps/app-01");
  std::string folder = find_ref("/DC1/vm/apps").Value;
  // An unfinished JSON object: the two uses below complete it, first with null and then with the
  // folder's name.
  std::string set_name = "{\"obj\": \"Folder:" + folder + "\", \"path\": \"name\", \"value\": ";
  ASSERT_TRUE(emu_->Control("POST", "/_control/properties", set_name + "null}").ok());
  auto refused = mo::Ancestors(Bg(), *api_, api_->ServiceContent.PropertyCollector, app);
  // The name is restored before the result is checked, so a failed assertion cannot leave the
  // folder nameless for the tests that follow.
  ASSERT_TRUE(emu_->Control("POST", "/_control/properties", set_name + "\"apps\"}").ok());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Message(),
            "types.ManagedObjectReference{Type:\"Folder\", Value:\"" + folder + "\", ServerGUID:\"\"} Name is empty");

  // A parent chain that never reaches the root ends with an error.
  types::ManagedObjectReference archive = find_ref("/Archive");
  // Stops inside the reference's string; each use adds an id and closes the quote and both braces.
  std::string set_parent = "{\"obj\": \"Folder:" + archive.Value + "\", \"path\": \"parent\", \"value\": {\"ref\": \"Folder:";
  // Makes the folder its own parent, the shortest possible cycle, so following parents from it can
  // never arrive at the root.
  ASSERT_TRUE(emu_->Control("POST", "/_control/properties", set_parent + archive.Value + "\"}}").ok());
  auto loop = mo::Ancestors(Bg(), *api_, api_->ServiceContent.PropertyCollector, archive);
  // Puts the folder back below the root before any check of the result can end the test.
  ASSERT_TRUE(emu_->Control("POST", "/_control/properties", set_parent + api_->ServiceContent.RootFolder.Value + "\"}}").ok());
  ASSERT_FALSE(loop.ok());
  EXPECT_NE(loop.error().Message().find("has no entity whose parent is"), std::string::npos) << loop.error().Message();
  auto root = mo::Ancestors(Bg(), *api_, api_->ServiceContent.PropertyCollector, api_->ServiceContent.RootFolder);
  ASSERT_TRUE(root.ok());
  // The chain includes the entity it starts from, so the root's own chain has one element rather
  // than none.
  EXPECT_EQ(root->size(), 1u);
  auto path = find::InventoryPath(Bg(), api_, find_ref("/DC1/network/VM Network"));
  ASSERT_TRUE(path.ok()) << path.error().Message();
  // The path leaves out the root folder's own name, "Datacenters", which does appear in the
  // ancestor chain above.
  EXPECT_EQ(*path, "/DC1/network/VM Network");
}

TEST_F(FindEmulatorTest, ContainerViews) {
  view::Manager m = view::NewManager(api_);
  // The view reaches into nested folders: the counts below include machines from apps, from the
  // virtual app and from the second datacenter.
  auto v = m.CreateContainerView(Bg(), api_->ServiceContent.RootFolder, {"VirtualMachine", "HostSystem"}, true);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  rt::List<types::ObjectContent> contents;
  ASSERT_FALSE(v->Retrieve(Bg(), {"VirtualMachine", "HostSystem"}, {"name"}, &contents));
  // The nine machines are web-01, web-02, db-01, app-01, app-02 and lumbox-vm-01 from the demo,
  // plus the added a/b, web[1] and the web-01 of xDC1.
  EXPECT_EQ(contents.size(), 9u + 3u);  // every machine, the demo's and the added, and the hosts
  // The question mark stands for exactly one character after "web-0", so web[1] is not matched.
  auto web = v->FindAny(Bg(), {"VirtualMachine"}, property::Match{{"name", std::string("web-0?")}});
  ASSERT_TRUE(web.ok()) << web.error().Message();
  EXPECT_EQ(web->size(), 3u);  // web-01 and web-02 of DC1, web-01 of xDC1
  // A match without conditions accepts every object of the type.
  auto all = v->FindAny(Bg(), {"HostSystem"}, property::Match());
  ASSERT_TRUE(all.ok());
  EXPECT_EQ(all->size(), 3u);
  EXPECT_FALSE(v->Destroy(Bg()));
  // True here means an error came back: a second destroy must fail, since the server no longer has
  // the view.
  EXPECT_TRUE(v->Destroy(Bg()));  // gone already
}

// An inventory without datacenters, then one inside nested folders.
TEST(FindDefaultDatacenterTest, NoneThenOneNested) {
  // Without --demo the inventory starts with no datacenter. The server belongs to this test alone
  // and stops when the pointer goes out of scope.
  auto e = Emulator::Start({"--plain-http"});
  ASSERT_TRUE(e.ok()) << e.error().Message();
  auto api = LoggedIn(**e);
  ASSERT_TRUE(api);
  find::Finder f = find::NewFinder(api);
  auto none = f.DefaultDatacenter(Bg());
  ASSERT_FALSE(none.ok());
  // Having no datacenter and having several are reported by different error types;
  // ErrorTextsAndKinds covers the other one.
  EXPECT_TRUE(none.error().Find<find::DefaultNotFoundError>());
  EXPECT_EQ(none.error().Message(), "no default datacenter found");

  Add(**e, R"([{"kind": "Folder", "name": "Region", "parent": "/", "childType": ["Folder", "Datacenter"]},
               {"kind": "Folder", "name": "Zone", "parent": "/Region", "childType": ["Folder", "Datacenter"]},
               {"kind": "Datacenter", "name": "Only", "parent": "/Region/Zone"},
               {"kind": "VirtualMachine", "name": "solo", "parent": "/Region/Zone/Only/vm"}])");
  find::Finder g = find::NewFinder(api);  // makes the only datacenter current
  auto vm = g.VirtualMachine(Bg(), "solo");
  ASSERT_TRUE(vm.ok()) << vm.error().Message();
  // The bare name resolves although no datacenter was set by hand and the only one lies two
  // folders deep.
  EXPECT_EQ(vm->InventoryPath, "/Region/Zone/Only/vm/solo");
}

}  // namespace
}  // namespace tarn25

namespace tarn25 {
namespace {

// The body of the last request of a method since `since`.
std::string LastBody(Emulator& emu, int64_t since, const std::string& method) {
  // The caller reads the request count just before the call it wants to inspect and passes it here
  // as the starting point. The result is the last logged request of that method, or an empty
  // string when there is none.
  auto log = emu.Control("GET", "/_control/requests?since=" + std::to_string(since) + "&method=" + method);
  EXPECT_TRUE(log.ok());
  if (!log.ok() || (*log)["items"].items().empty()) return "";
  return std::string((*log)["items"].items().back().GetString({"body"}).value_or(""));
}

TEST(InventoryOperationsTest, CreateMoveUpdateAndDestroy) {
  auto e = Emulator::Start({"--plain-http", "--demo", "--task-step", "1ms"});
  ASSERT_TRUE(e.ok()) << e.error().Message();
  Emulator& emu = **e;
  auto api = LoggedIn(emu);
  ASSERT_TRUE(api);
  object::Folder root = object::NewRootFolder(api);
  auto ops = root.CreateFolder(Bg(), "Ops");
  ASSERT_TRUE(ops.ok()) << ops.error().Message();
  // A created folder comes back without an inventory path, so the test later looks its objects up
  // by path through a finder.
  EXPECT_EQ(ops->InventoryPath, "");
  auto again = root.CreateFolder(Bg(), "Ops");
  ASSERT_FALSE(again.ok());
  // Names must be unique within a folder; the server's fault stays recognisable by type inside the
  // returned error.
  EXPECT_TRUE(fault::Is<types::DuplicateName>(again.error())) << again.error().Message();
  auto dc = ops->CreateDatacenter(Bg(), "DC-ops");
  ASSERT_TRUE(dc.ok()) << dc.error().Message();
  find::Finder f = find::NewFinder(api, {false});
  auto found = f.Datacenter(Bg(), "/Ops/DC-ops");
  ASSERT_TRUE(found.ok()) << found.error().Message();
  // Creating and finding must lead to the same object, which is shown by comparing ids.
  EXPECT_EQ(found->Reference().Value, dc->Reference().Value);
  // From here on bare names are looked up below /Ops/DC-ops, which the later searches for "p1" and
  // "mover" rely on.
  f.SetDatacenter(*found);

  auto folders = dc->Folders(Bg());
  ASSERT_TRUE(folders.ok());
  auto cluster = folders->HostFolder.CreateCluster(Bg(), "C", types::ClusterConfigSpecEx());
  ASSERT_TRUE(cluster.ok()) << cluster.error().Message();
  auto rp = cluster->ResourcePool(Bg());
  ASSERT_TRUE(rp.ok()) << rp.error().Message();
  auto pool = rp->Create(Bg(), "p1", types::ResourceConfigSpec());
  ASSERT_TRUE(pool.ok()) << pool.error().Message();
  EXPECT_EQ(Of(f.ResourcePoolList(Bg(), "p1")).paths, std::vector<std::string>{"/Ops/DC-ops/host/C/Resources/p1"});

  // A config without an entity goes out naming the pool; the caller's stays without.
  // The emulator has no UpdateConfig of its own: an empty answer stands for it.
  ASSERT_TRUE(emu.Control("POST", "/_control/faults", R"({"method": "UpdateConfig", "reply": ""})").ok());
  // Taken after the canned answer is installed and right before the call, so LastBody looks at
  // requests from this point on.
  int64_t since = emu.RequestCount().value_or(0);
  std::optional<types::ResourceConfigSpec> config = types::ResourceConfigSpec();
  EXPECT_FALSE(pool->UpdateConfig(Bg(), "", config));
  // The entity is filled in for the request alone; the config passed in must come back unchanged.
  EXPECT_FALSE(config->Entity);
  std::string body = LastBody(emu, since, "UpdateConfig");
  // Matching from the closing bracket of the opening tag checks the element's content whatever
  // attributes that tag carries.
  EXPECT_NE(body.find(">" + pool->Reference().Value + "</entity>"), std::string::npos) << body;
  // The empty name passed to UpdateConfig means no change of name, so the element must be missing
  // rather than present and empty.
  EXPECT_EQ(body.find("<name>"), std::string::npos) << body;

  EXPECT_FALSE(rp->DestroyChildren(Bg()));
  // Destroying the children of the cluster's root pool takes p1 with it, so the lookup that
  // succeeded above now finds nothing.
  EXPECT_EQ(Of(f.ResourcePoolList(Bg(), "p1")).error, "notfound");

  // A registration without name, pool or host sends none of them.
  since = emu.RequestCount().value_or(0);
  auto reg = folders->VmFolder.RegisterVM(Bg(), "[ds] x/x.vmcfg", "", false, nullptr, nullptr);
  ASSERT_TRUE(reg.ok()) << reg.error().Message();
  body = LastBody(emu, since, "RegisterVM_Task");
  // "<pool" and "<host" are left open so that a tag with attributes would be caught too.
  for (const char* absent : {"<name>", "<pool", "<host"}) EXPECT_EQ(body.find(absent), std::string::npos) << body;

  // Moving a machine into a new folder takes effect when its task ends.
  Add(emu, R"({"kind": "VirtualMachine", "name": "mover", "parent": "/Ops/DC-ops/vm"})");
  auto sub = folders->VmFolder.CreateFolder(Bg(), "sub");
  ASSERT_TRUE(sub.ok()) << sub.error().Message();
  auto vm = f.VirtualMachine(Bg(), "mover");
  ASSERT_TRUE(vm.ok()) << vm.error().Message();
  auto move = sub->MoveInto(Bg(), {vm->Reference()});
  ASSERT_TRUE(move.ok()) << move.error().Message();
  // The move runs as a task on the server, so the new path can be relied on only after this wait
  // succeeds.
  EXPECT_FALSE(move->Wait(Bg()));
  EXPECT_EQ(Of(f.VirtualMachineList(Bg(), "mover")).paths, std::vector<std::string>{"/Ops/DC-ops/vm/sub/mover"});

  // Options left out are not sent: no license, while the pool always is.
  since = emu.RequestCount().value_or(0);
  EXPECT_TRUE(folders->HostFolder.AddStandaloneHost(Bg(), types::HostConnectSpec(), true, std::nullopt).ok());
  EXPECT_EQ(LastBody(emu, since, "AddStandaloneHost_Task").find("<license>"), std::string::npos);
  auto created = folders->VmFolder.CreateVM(Bg(), types::VirtualMachineConfigSpec(), *pool, nullptr);
  ASSERT_TRUE(created.ok()) << created.error().Message();
  // The starting point taken before AddStandaloneHost still serves here, because the log is also
  // filtered by method.
  body = LastBody(emu, since, "CreateVM_Task");
  EXPECT_NE(body.find(">" + pool->Reference().Value + "</pool>"), std::string::npos) << body;
  EXPECT_EQ(body.find("<host"), std::string::npos) << body;
}

TEST(InventoryOperationsTest, QueriesSendOnlyWhatIsGiven) {
  auto e = Emulator::Start({"--plain-http", "--demo"});
  ASSERT_TRUE(e.ok()) << e.error().Message();
  Emulator& emu = **e;
  auto api = LoggedIn(emu);
  ASSERT_TRUE(api);
  // No second datacenter is added to this server, so DC1 becomes the default and the bare names
  // below resolve in it.
  find::Finder f = find::NewFinder(api);
  auto dvs = f.Network(Bg(), "DSwitch");
  ASSERT_TRUE(dvs.ok()) << dvs.error().Message();
  // The lookup returns the common network interface; the cast reaches the switch's own methods.
  // The raw pointer is valid only as long as dvs holds the object.
  auto* sw = dynamic_cast<object::DistributedVirtualSwitch*>(dvs->get());
  ASSERT_TRUE(sw);
  // The emulator has none of these methods: canned answers stand for them.
  ASSERT_TRUE(emu.Control("POST", "/_control/faults", R"([
      {"method": "FetchDVPorts", "reply": "<returnval><key>10</key></returnval><returnval><key>11</key></returnval>"},
      {"method": "QueryConfigTarget", "reply": ""}])").ok());
  int64_t since = emu.RequestCount().value_or(0);
  auto ports = sw->FetchDVPorts(Bg(), std::nullopt);
  ASSERT_TRUE(ports.ok()) << ports.error().Message();
  ASSERT_EQ(ports->size(), 2u);
  EXPECT_EQ((*ports)[1].Key, "11");
  // An absent criteria argument must leave the element out altogether, not send an empty one.
  EXPECT_EQ(LastBody(emu, since, "FetchDVPorts").find("<criteria"), std::string::npos);

  auto cluster = f.ClusterComputeResource(Bg(), "Cluster1");
  ASSERT_TRUE(cluster.ok());
  auto hosts = cluster->Hosts(Bg());
  ASSERT_TRUE(hosts.ok() && !hosts->empty());
  types::ManagedObjectReference browser;
  browser.Type = "EnvironmentBrowser";
  // This reference is put together by hand instead of being read from the cluster; the canned
  // answer above stands in for the method's result.
  browser.Value = "envbrowser-1";
  auto target = object::NewEnvironmentBrowser(api, browser).QueryConfigTarget(Bg(), &(*hosts)[0]);
  ASSERT_TRUE(target.ok()) << target.error().Message();
  EXPECT_NE(LastBody(emu, since, "QueryConfigTarget").find(">" + (*hosts)[0].Reference().Value + "</host>"),
            std::string::npos);

  // Two portgroups with the id: the network lookup finds neither.
  ASSERT_TRUE(emu.Control("POST", "/_control/properties",
                          R"({"obj": "DistributedVirtualPortgroup:dvportgroup-2", "path": "config.segmentId", "value": "seg-1"})")
                  .ok());
  // The edit above gives a second portgroup the id that identified one network in the Lookups
  // table. The ambiguous id is reported as not found, not as a multiple match.
  auto two = f.Network(Bg(), "seg-1");
  ASSERT_FALSE(two.ok());
  const auto* nf = two.error().Find<find::NotFoundError>();
  ASSERT_TRUE(nf);
  EXPECT_EQ(nf->kind, "network");
  EXPECT_EQ(nf->path, "seg-1");
  // The change of segment id leaves the lookup by logical switch working; an empty error means
  // that something was found.
  EXPECT_EQ(Of(f.NetworkList(Bg(), "ls-0002")).error, "");
}

TEST(InventoryOperationsTest, PowerOnSeveralMachines) {
  auto e = Emulator::Start({"--plain-http", "--demo", "--task-step", "1ms"});
  ASSERT_TRUE(e.ok()) << e.error().Message();
  auto api = LoggedIn(**e);
  ASSERT_TRUE(api);
  find::Finder f = find::NewFinder(api);
  auto dc = f.Datacenter(Bg(), "/DC1");
  ASSERT_TRUE(dc.ok());
  auto on = f.VirtualMachine(Bg(), "web-01");
  auto off = f.VirtualMachine(Bg(), "app-01");
  // The variable names tell the starting power states: web-01 is already running and app-01 is
  // not.
  ASSERT_TRUE(on.ok() && off.ok());
  // A management server starts one task for all of them.
  auto multi = dc->PowerOnVM(Bg(), {on->Reference(), off->Reference()});
  ASSERT_TRUE(multi.ok()) << multi.error().Message();
  EXPECT_TRUE(*multi);
  // A single host powers them on in turn, passing over one that is on.
  api->ServiceContent.About.ApiType = "HostAgent";
  // The assignment above changes the client's copy of the service description, not the server. It
  // is enough to make PowerOnVM take the path for a single host, and this client is used by no
  // other test.
  auto each = dc->PowerOnVM(Bg(), {on->Reference(), off->Reference()});
  ASSERT_TRUE(each.ok()) << each.error().Message();
  // Powering on one by one succeeds without handing back a common task, so the result holds
  // nothing to wait for.
  EXPECT_FALSE(*each);
  mo::VirtualMachine vm;
  // With no task to inspect, the outcome is checked by asking the server for the machine's power
  // state.
  ASSERT_FALSE(off->Properties(Bg(), off->Reference(), {"runtime.powerState"}, &vm));
  EXPECT_EQ(vm.Runtime.PowerState.value, "poweredOn");
}

}  // namespace
}  // namespace tarn25

// The managed-object loader against the emulated management server: every
// entity of the demo inventory, retrieved through a container view page by
// page, loads into the record of its type.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "emulator.h"
#include "tarn25/methods/methods.h"
#include "tarn25/methods/service.h"
#include "tarn25/mo/mo.h"
#include "tarn25/mo/records/HostSystem.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/mo/retrieve.h"
#include "tarn25/soap/client.h"
#include "tarn25/types/model.h"
#include "tarn25/types/types/CreateContainerView.h"
#include "tarn25/types/types/CreateContainerViewResponse.h"
#include "tarn25/types/types/Login.h"
#include "tarn25/types/types/LoginResponse.h"
#include "tarn25/types/types/ObjectSpec.h"
#include "tarn25/types/types/PropertyFilterSpec.h"
#include "tarn25/types/types/PropertySpec.h"
#include "tarn25/types/types/ServiceContent.h"
#include "tarn25/types/types/TraversalSpec.h"
#include "tarn25/types/types/VirtualHardware.h"
#include "tarn25/types/types/VirtualMachineConfigInfo.h"

namespace tarn25 {
namespace {

// Loads a whole demo inventory from the emulated server and checks what the record loader makes of
// it. AllEntities builds a request that starts at a container view, follows the view's contents
// and asks for all properties of the entities found. The test logs in, creates the view, retrieves
// the objects three to a page, and loads that one result into untyped records, VirtualMachine
// records and ManagedEntity records. The view has to exist before the request is built, because
// its reference is the object the request starts from.
base::Context Bg() { return base::Context::Background(); }

// Every entity under the root folder, through a container view.
types::RetrievePropertiesEx AllEntities(const types::ServiceContent& sc, const types::ManagedObjectReference& view,
                                        int32_t page) {
  types::TraversalSpec traverse;
  traverse.Type = "ContainerView";
  traverse.Path = "view";
  types::ObjectSpec obj;
  obj.Obj = view;
  // The view serves only as the starting point. Skipping it keeps it out of the results, so that
  // what comes back is what the traversal reaches.
  obj.Skip = types::NewBool(true);
  obj.SelectSet.emplace_back(traverse);
  types::PropertySpec props;
  // Naming the base type lets one property spec cover folders, hosts, virtual machines and the
  // other entity kinds.
  props.Type = "ManagedEntity";
  props.All = types::NewBool(true);
  types::RetrievePropertiesEx req;
  req.This = sc.PropertyCollector;
  // The reference points at the element inside req, so filling spec through it fills the request
  // in place.
  types::PropertyFilterSpec& spec = req.SpecSet.emplace().emplace_back();
  spec.ObjectSet.emplace().push_back(obj);
  spec.PropSet.emplace().push_back(props);
  req.Options.MaxObjects = page;
  return req;
}

TEST(MoEmulator, DemoInventoryLoadsIntoRecords) {
  auto emu = testing::Emulator::Start({"--plain-http", "--demo"});
  ASSERT_TRUE(emu.ok()) << emu.error().Message();
  auto c = soap::Client::New((*emu)->url(), false);
  ASSERT_TRUE(c.ok()) << c.error().Message();
  soap::Client& client = **c;
  auto sc = methods::GetServiceContent(Bg(), client);
  ASSERT_TRUE(sc.ok()) << sc.error().Message();
  types::Login login;
  login.This = *sc->SessionManager;
  login.UserName = "admin";
  login.Password = "secret";
  ASSERT_TRUE(methods::Login(Bg(), client, login).ok());
  types::CreateContainerView cv;
  cv.This = *sc->ViewManager;
  cv.Container = sc->RootFolder;
  cv.Recursive = true;
  auto view = methods::CreateContainerView(Bg(), client, cv);
  ASSERT_TRUE(view.ok()) << view.error().Message();

  // Counting starts after the login and the view's creation, so the difference holds the
  // retrieval's own requests and nothing of the set-up.
  auto before = (*emu)->RequestCount();
  auto objects = mo::RetrievePropertiesEx(Bg(), client, AllEntities(*sc, (*view)->Returnval, 3));
  ASSERT_TRUE(objects.ok()) << objects.error().Message();
  auto after = (*emu)->RequestCount();
  // At least seven objects make at least three pages, (7 + 2) / 3 = 3, so the follow-up requests
  // are exercised and not just the first one.
  ASSERT_GT(objects->size(), 6u);
  // One request per page of three.
  EXPECT_EQ(*after - *before, static_cast<int64_t>((objects->size() + 2) / 3));

  std::vector<rt::Any> records;
  ASSERT_FALSE(mo::LoadObjectContent(*objects, &records));
  ASSERT_EQ(records.size(), objects->size());
  std::map<std::string, int> kinds;
  // Records keep the order of the retrieved objects, which is why the same index pairs a record
  // with its source.
  for (size_t i = 0; i < records.size(); i++) {
    const rt::Any& r = records[i];
    EXPECT_EQ(r.type()->name, (*objects)[i].Obj.Type);
    EXPECT_TRUE(mo::IsEntityType(r.type())) << r.type()->name;
    EXPECT_EQ(mo::Reference(r), (*objects)[i].Obj);
    kinds[std::string(r.type()->name)]++;
  }
  // Looking up a kind that never occurred inserts a zero, which fails the check.
  EXPECT_GT(kinds["VirtualMachine"], 0);
  EXPECT_GT(kinds["HostSystem"], 0);
  EXPECT_GT(kinds["Folder"], 0);

  rt::List<mo::VirtualMachine> vms;
  rt::List<types::ObjectContent> vm_contents;
  for (const types::ObjectContent& o : *objects) {
    if (o.Obj.Type == "VirtualMachine") vm_contents.push_back(o);
  }
  ASSERT_FALSE(mo::LoadObjectContent(vm_contents, &vms));
  for (const mo::VirtualMachine& vm : vms) {
    EXPECT_FALSE(vm.Name.empty());
    // Config is optional, so this fatal check has to come before the dereference below.
    ASSERT_TRUE(vm.Config) << vm.Name;
    EXPECT_GT(vm.Config->Hardware.NumCPU, 0) << vm.Name;
    EXPECT_FALSE(vm.Runtime.PowerState.value.empty()) << vm.Name;
  }
  // Loading into the base type accepts a mix of kinds; the equal sizes show that no object was
  // dropped.
  rt::List<mo::ManagedEntity> entities;
  ASSERT_FALSE(mo::LoadObjectContent(*objects, &entities));
  EXPECT_EQ(entities.size(), objects->size());
}

}  // namespace
}  // namespace tarn25

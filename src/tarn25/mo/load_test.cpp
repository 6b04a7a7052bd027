// Loading hand-made property-collector replies into records.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "tarn25/mo/mo.h"
#include "tarn25/mo/test_refs.h"
#include "tarn25/mo/records/Datastore.h"
#include "tarn25/mo/records/Folder.h"
#include "tarn25/mo/records/HostSystem.h"
#include "tarn25/mo/records/Network.h"
#include "tarn25/mo/records/SearchIndex.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/types/model.h"
#include "tarn25/types/types/ArrayOfManagedObjectReference.h"
#include "tarn25/types/types/ArrayOfVirtualDevice.h"
#include "tarn25/types/types/DatastoreInfo.h"
#include "tarn25/types/types/Description.h"
#include "tarn25/types/types/NoPermission.h"
#include "tarn25/types/types/VirtualDisk.h"
#include "tarn25/types/types/VirtualHardware.h"
#include "tarn25/types/types/VirtualMachineConfigInfo.h"

namespace tarn25::mo {
namespace {


using types::ObjectContent;

// The type given here selects the record that ObjectContentToType builds, and the whole reference
// ends up in its Self.
ObjectContent Content(std::string type, std::string id) {
  ObjectContent c;
  c.Obj = Ref(std::move(type), std::move(id));
  return c;
}

// Entries are loaded in the order they are added. The C++ type of the value travels with it as the
// type of Val, so int64_t{4} and int32_t{4} take different ways through the loader.
template <class T>
void Prop(ObjectContent& c, std::string name, T value) {
  types::DynamicProperty& p = c.PropSet.emplace_back();
  p.Name = std::move(name);
  p.Val = std::move(value);
}

// Val stays empty, so its type is null, which Store takes as an order to reset the field.
void Absent(ObjectContent& c, std::string name) { c.PropSet.emplace_back().Name = std::move(name); }

// The privilege id gives the fault some content, so a test can tell that the fault itself comes
// back and not just its type name.
void Missing(ObjectContent& c, std::string path) {
  types::MissingProperty& m = c.MissingSet.emplace_back();
  m.Path = std::move(path);
  types::NoPermission fault;
  fault.PrivilegeId = "System.Read";
  m.Fault.Fault = fault;
}

// Loads one content into a fresh record through the single-record branch of LoadObjectContent; a
// failed load gives back the error and drops the record.
template <class T>
base::Result<T> Load(const ObjectContent& c) {
  T out;
  rt::List<ObjectContent> contents{c};
  if (base::Error err = LoadObjectContent(contents, &out)) return err;
  return out;
}

TEST(Load, PropertiesReachTheirFields) {
  ObjectContent c = Content("VirtualMachine", "vm-1");
  Prop(c, "name", std::string("web"));
  Prop(c, "config.hardware.numCPU", int64_t{4});            // converted to 32 bits
  Prop(c, "overallStatus", std::string("green"));           // text into an enumeration
  Prop(c, "parent", Ref("Folder", "group-v3"));
  // A name that is not in the record's path map is skipped without an error, so the property after
  // it still loads.
  Prop(c, "no.such.path", std::string("dropped"));
  Prop(c, "summary.config.name", std::string("web"));
  auto vm = Load<VirtualMachine>(c);
  ASSERT_TRUE(vm.ok()) << vm.error().Message();
  EXPECT_EQ(vm->Self, c.Obj);
  EXPECT_EQ(vm->Name, "web");
  // Config is optional. Assign creates it on the way down to hardware.numCPU.
  ASSERT_TRUE(vm->Config.has_value());
  EXPECT_EQ(vm->Config->Hardware.NumCPU, 4);
  EXPECT_EQ(vm->OverallStatus.value, "green");
  ASSERT_TRUE(vm->Parent.has_value());
  EXPECT_EQ(vm->Parent->Value, "group-v3");
  EXPECT_EQ(vm->Summary.Config.Name, "web");
}

// The same property comes twice. The second entry, without a value, destroys the field and
// constructs it anew, so the first reference is gone.
TEST(Load, AbsentValueResets) {
  ObjectContent c = Content("Folder", "group-d1");
  Prop(c, "parent", Ref("Folder", "group-1"));
  Absent(c, "parent");
  auto f = Load<Folder>(c);
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(f->Parent.has_value());
}

// Network declares a Name that hides the one in its ManagedEntity base. The path "name" is bound
// to the outer field, so the base's stays empty and the cast is needed to see it.
TEST(Load, NetworkNameFillsItsOwnField) {
  ObjectContent c = Content("Network", "network-7");
  Prop(c, "name", std::string("VM Network"));
  auto n = Load<Network>(c);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(n->Name, "VM Network");
  EXPECT_EQ(static_cast<const ManagedEntity&>(*n).Name, "");
}

// Assign replaces the object in a polymorphic field whenever a path leads below it. "info.name"
// makes a DatastoreInfo named ds1, then "info.url" makes another one, so Url is set and Name is
// empty again.
TEST(Load, PolymorphicFieldKeepsTheLastPathBelowIt) {
  ObjectContent c = Content("Datastore", "datastore-1");
  Prop(c, "info.name", std::string("ds1"));
  Prop(c, "info.url", std::string("ds:///ornex/1/"));
  auto ds = Load<Datastore>(c);
  ASSERT_TRUE(ds.ok());
  ASSERT_NE(ds->Info.As<types::DatastoreInfo>(), nullptr);
  EXPECT_EQ(ds->Info->Name, "");
  EXPECT_EQ(ds->Info->Url, "ds:///ornex/1/");

  // A whole value of a subtype is stored as it is.
  ObjectContent whole = Content("Datastore", "datastore-2");
  types::DatastoreInfo info;
  info.Name = "ds2";
  // This path ends at the field itself, so the value goes straight to Store, which keeps the type
  // it came with and creates no base object first.
  Prop(whole, "info", info);
  auto ds2 = Load<Datastore>(whole);
  ASSERT_TRUE(ds2.ok());
  EXPECT_EQ(ds2->Info->Name, "ds2");
}

// The key in the brackets is parsed but not used to find an element: an indexed property appends
// one. Two entries for device[4000] therefore give two devices, and the order of the list is that
// of the entries.
TEST(Load, IndexedPropertiesAppendElements) {
  ObjectContent c = Content("VirtualMachine", "vm-2");
  Prop(c, "config.hardware.device[4000].deviceInfo.label", std::string("Hard disk 1"));
  Prop(c, "config.hardware.device[4000].deviceInfo.label", std::string("again"));
  types::VirtualDisk disk;
  disk.Key = 2000;
  // With no item after the "]", the value becomes the element, so the disk keeps its own type. The
  // two before it were made as plain VirtualDevice, the base type of the list's elements, to hold
  // a label.
  Prop(c, "config.hardware.device[2000]", disk);
  auto vm = Load<VirtualMachine>(c);
  ASSERT_TRUE(vm.ok()) << vm.error().Message();
  const auto& devices = vm->Config->Hardware.Device;
  ASSERT_EQ(devices.size(), 3u);
  ASSERT_EQ(devices[0].type(), rt::TypeOf<types::VirtualDevice>());
  // The 4000 from the name is not written into the new device.
  EXPECT_EQ(devices[0]->Key, 0);
  ASSERT_TRUE(devices[0]->DeviceInfo);
  EXPECT_EQ(devices[0]->DeviceInfo->Label, "Hard disk 1");
  EXPECT_EQ(devices[1]->DeviceInfo->Label, "again");
  ASSERT_NE(devices[2].As<types::VirtualDisk>(), nullptr);
  EXPECT_EQ(devices[2]->Key, 2000);
}

// Store cuts "ArrayOf" off the type name and looks for a member named like the rest, here
// VirtualDevice. That member is a list of the target's own type, so it is copied as a whole and
// its elements keep their types.
TEST(Load, ArrayWrappersBecomeLists) {
  ObjectContent c = Content("VirtualMachine", "vm-3");
  types::ArrayOfVirtualDevice devices;
  devices.VirtualDevice.emplace_back(types::VirtualDisk());
  devices.VirtualDevice.emplace_back(types::VirtualDevice());
  Prop(c, "config.hardware.device", devices);
  types::ArrayOfManagedObjectReference refs;
  refs.ManagedObjectReference.push_back(Ref("Datastore", "datastore-1"));
  Prop(c, "datastore", refs);
  auto vm = Load<VirtualMachine>(c);
  ASSERT_TRUE(vm.ok()) << vm.error().Message();
  ASSERT_EQ(vm->Config->Hardware.Device.size(), 2u);
  EXPECT_NE(vm->Config->Hardware.Device[0].As<types::VirtualDisk>(), nullptr);
  ASSERT_EQ(vm->Datastore.size(), 1u);
  EXPECT_EQ(vm->Datastore[0].Value, "datastore-1");
}

// The missing set is gone through before any property is read, so one entry that is not tolerated
// fails the load whatever else the content holds.
TEST(Load, MissingProperties) {
  ObjectContent ok = Content("VirtualMachine", "vm-4");
  Missing(ok, "environmentBrowser");
  Missing(ok, "alarmActionsEnabled");
  Prop(ok, "name", std::string("x"));
  EXPECT_TRUE(Load<VirtualMachine>(ok).ok());

  ObjectContent bad = Content("VirtualMachine", "vm-4");
  Missing(bad, "config");
  auto r = Load<VirtualMachine>(bad);
  ASSERT_FALSE(r.ok());
  // The message is the fault's type name; the details have to be fetched from the error through
  // HasFault.
  EXPECT_EQ(r.error().Message(), "NoPermission");
  const auto* holder = r.error().Find<types::HasFault>();
  ASSERT_NE(holder, nullptr);
  ASSERT_NE(holder->Fault().As<types::NoPermission>(), nullptr);
  EXPECT_EQ(holder->Fault().As<types::NoPermission>()->PrivilegeId, "System.Read");

  // Only a virtual machine may miss those two.
  ObjectContent host = Content("HostSystem", "host-1");
  // The exemption depends on type and path together, so the same path fails for a host.
  Missing(host, "environmentBrowser");
  EXPECT_FALSE(Load<HostSystem>(host).ok());
}

TEST(Load, ValuesThatDoNotFit) {
  // The three rows fail at different points: the interface check for "info", the plain conversion
  // for "name", and the append to a list for "vm", where the message names the element type and
  // not the list. No range is mentioned, since that is added only when both sides are numbers.
  struct Case {
    std::string path;
    rt::Any value;
    std::string want;
  } cases[] = {
      {"info", std::string("x"), "type string doesn't implement types.BaseDatastoreInfo"},
      {"name", int32_t{5}, "cannot assign \"string\" (string) to \"int32\" (int32)"},
      {"vm", std::string("vm-1"),
       "cannot assign \"types.ManagedObjectReference\" (struct) to \"string\" (string)"},
  };
  for (const Case& c : cases) {
    ObjectContent oc = Content("Datastore", "datastore-1");
    Prop(oc, c.path, c.value);
    auto r = Load<Datastore>(oc);
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().Message(), c.want);
  }
}

// A float is truncated toward zero before the range check, so -2147483648.9 becomes -2147483648
// and fits into 32 bits. NaN fails both comparisons in Whole and is refused there.
TEST(Load, NumbersConvertOnlyWhenTheyFit) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  const std::string to32 = "cannot assign \"int32\" (int32) to ";
  struct Case {
    rt::Any value;
    // Compared only in rows without an error; the 0 in the others is a filler.
    int32_t want;
    std::string err;  // empty: stored as want
  } cases[] = {
      {int64_t{2147483647}, 2147483647, ""},
      {int64_t{-2147483648}, -2147483648, ""},
      {uint64_t{7}, 7, ""},
      {3.9, 3, ""},
      {-2147483648.9, -2147483648, ""},
      {int64_t{2147483648}, 0, to32 + "\"int64\" (int64): 2147483648 is out of its range"},
      {int64_t{-2147483649}, 0, to32 + "\"int64\" (int64): -2147483649 is out of its range"},
      {int64_t{4294967297}, 0, to32 + "\"int64\" (int64): 4294967297 is out of its range"},  // 1 once wrapped
      {uint64_t{4294967296}, 0, to32 + "\"uint64\" (uint64): 4294967296 is out of its range"},
      {2147483648.0, 0, to32 + "\"float64\" (float64): 2.147483648e+09 is out of its range"},
      {1e300, 0, to32 + "\"float64\" (float64): 1e+300 is out of its range"},
      {kNaN, 0, to32 + "\"float64\" (float64): NaN is out of its range"},
  };
  for (const Case& c : cases) {
    ObjectContent vm = Content("VirtualMachine", "vm-1");
    Prop(vm, "config.hardware.numCPU", c.value);
    auto got = Load<VirtualMachine>(vm);
    if (!c.err.empty()) {
      ASSERT_FALSE(got.ok()) << c.err;
      EXPECT_EQ(got.error().Message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().Message();
    ASSERT_TRUE(got->Config.has_value());
    EXPECT_EQ(got->Config->Hardware.NumCPU, c.want);
  }
  // 64-bit fields: an unsigned or float value past the signed range.
  ObjectContent ds = Content("Datastore", "datastore-1");
  // This is 2^63, one more than the largest int64_t.
  Prop(ds, "summary.capacity", uint64_t{9223372036854775808u});
  EXPECT_EQ(Load<Datastore>(ds).error().Message(),
            "cannot assign \"int64\" (int64) to \"uint64\" (uint64): 9223372036854775808 is out of its range");
  // Without this the refused entry would stay first in the set and stop the next load as well.
  ds.PropSet.clear();
  // A double cannot hold this number: the literal rounds up to 2^63, which is out of range.
  Prop(ds, "summary.capacity", 9223372036854775807.0);
  EXPECT_FALSE(Load<Datastore>(ds).ok());
  ds.PropSet.clear();
  // This is 2^63 - 1024, the largest double below 2^63, so it converts exactly.
  Prop(ds, "summary.capacity", 9223372036854774784.0);
  auto fits = Load<Datastore>(ds);
  ASSERT_TRUE(fits.ok()) << fits.error().Message();
  EXPECT_EQ(fits->Summary.Capacity, 9223372036854774784);
}

// The record has no field for either name, so both are skipped before their values are looked at.
TEST(Load, RecordsWithOnlySelfDropEveryProperty) {
  ObjectContent c = Content("SearchIndex", "SearchIndex");
  Prop(c, "name", std::string("x"));
  Prop(c, "anything", int32_t{1});
  auto s = Load<SearchIndex>(c);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->Self, c.Obj);
}

// A base::Error is true when it holds an error, so ASSERT_FALSE around a load means that it
// succeeded.
TEST(Load, Destinations) {
  ObjectContent host = Content("HostSystem", "host-1");
  Prop(host, "name", std::string("host-01"));
  ObjectContent vm = Content("VirtualMachine", "vm-1");
  Prop(vm, "name", std::string("web"));
  rt::List<ObjectContent> both{host, vm};

  rt::List<ManagedEntity> entities;
  // An element that is there beforehand shows that loading appends: one kept and two loaded make
  // three.
  entities.emplace_back().Name = "kept";
  ASSERT_FALSE(LoadObjectContent(both, &entities));
  ASSERT_EQ(entities.size(), 3u);
  EXPECT_EQ(entities[0].Name, "kept");
  EXPECT_EQ(entities[1].Name, "host-01");
  EXPECT_EQ(entities[2].Self, vm.Obj);

  // The wanted type may lie further up than the direct base; the cast finds the embedded part at
  // that level.
  rt::List<ExtensibleManagedObject> objects;
  ASSERT_FALSE(LoadObjectContent(both, &objects));
  EXPECT_EQ(objects[1].Self, vm.Obj);

  // An rt::Any takes the whole record, so the type it was loaded as can still be asked for.
  std::vector<rt::Any> any;
  ASSERT_FALSE(LoadObjectContent(both, &any));
  ASSERT_EQ(any.size(), 2u);
  ASSERT_NE(any[0].As<HostSystem>(), nullptr);
  EXPECT_EQ(any[1].As<VirtualMachine>()->Name, "web");

  ManagedEntity one;
  one.Name = "before";
  // The number of contents is checked before anything is loaded, so the record keeps its old name.
  EXPECT_EQ(LoadObjectContent(both, &one).Message(), "more than 1 result");
  EXPECT_EQ(one.Name, "before");
  EXPECT_FALSE(LoadObjectContent(rt::List<ObjectContent>(), &one));
  EXPECT_EQ(one.Name, "before");
  // A successful load moves a complete new part over the record; it does not merge into the old
  // fields.
  ASSERT_FALSE(LoadObjectContent(rt::List<ObjectContent>{vm}, &one));
  EXPECT_EQ(one.Name, "web");

  rt::List<VirtualMachine> vms;
  // The host comes first and has no VirtualMachine part, so the load stops there.
  EXPECT_FALSE(LoadObjectContent(both, &vms).ok());
  EXPECT_EQ(LoadObjectContent(rt::List<ObjectContent>{Content("Nope", "x")}, &any).Message(), "unknown type: Nope");
  // The null check comes before the checks on type and count, so two contents for one record still
  // give this message.
  EXPECT_EQ(LoadObjectContent(both, rt::TypeOf<VirtualMachine>(), nullptr).Message(), "need pointer");
  int32_t number = 0;
  // An int32_t is neither a record nor a list, and this is found before the contents are counted.
  EXPECT_EQ(LoadObjectContent(both, &number).Message(), "unexpected type");
  // A pointer to const picks the overload that only returns the error, so the null pointer is not
  // used.
  const Folder* fixed = nullptr;
  EXPECT_EQ(LoadObjectContent(both, fixed).Message(), "cannot set dst");
}

}  // namespace
}  // namespace tarn25::mo

// The record catalogue: what is registered, the entity records and their
// accessors, and the path maps the loader builds from the descriptors.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tarn25/mo/mo.h"
#include "tarn25/mo/records.h"
#include "tarn25/mo/test_refs.h"
#include "tarn25/mo/type_info.h"
#include "tarn25/types/types/DatastoreInfo.h"
#include "tarn25/types/types/DynamicProperty.h"
#include "tarn25/types/types/VirtualHardware.h"
#include "tarn25/types/types/VirtualMachineConfigInfo.h"
#include "xml/marshal.h"

namespace tarn25::mo {
namespace {


const std::set<std::string> kEntities = {
    "ClusterComputeResource", "ComputeResource", "Datacenter", "Datastore", "DistributedVirtualPortgroup",
    "DistributedVirtualSwitch", "Folder", "HalvexDistributedVirtualSwitch", "HostSystem", "Network",
    "OpaqueNetwork", "ResourcePool", "StoragePod", "VirtualApp", "VirtualMachine"};

TEST(Records, RegistryHoldsEveryRecordUnderItsOwnName) {
  const rt::TypeTable& table = Records();
  ASSERT_EQ(table.size, 138u);
  std::set<std::string> entities;
  for (size_t i = 0; i < table.size; i++) {
    const rt::TypeEntry& e = table.entries[i];
    EXPECT_EQ(e.type->kind, rt::Kind::kStruct) << e.name;
    EXPECT_EQ(e.type->name, e.name);
    EXPECT_TRUE(IsManagedObjectType(e.name));
    if (IsEntityType(e.type)) entities.insert(std::string(e.name));
    // Every record has its Self reference, own or through its base.
    auto info = TypeInfoFor(e.name);
    ASSERT_TRUE(info.ok()) << e.name;
    EXPECT_FALSE((*info)->self.empty()) << e.name;
    EXPECT_EQ((*info)->props.count("self"), 0u) << e.name;
  }
  EXPECT_EQ(entities, kEntities);
  EXPECT_TRUE(IsManagedObjectType("ManagedEntity"));
  EXPECT_TRUE(IsManagedObjectType("ExtensibleManagedObject"));
  EXPECT_FALSE(IsEntityType(rt::TypeOf<ManagedEntity>()));
  EXPECT_FALSE(IsManagedObjectType("VirtualMachineConfigInfo"));
}

TEST(Records, PathMapSizes) {
  // Records without nested records count their properties and their bases'.
  struct Case {
    std::string type;
    size_t paths;
  } cases[] = {{"Folder", 19}, {"ManagedEntity", 16}, {"ExtensibleManagedObject", 2}, {"SearchIndex", 0}};
  for (const Case& c : cases) {
    auto info = TypeInfoFor(c.type);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ((*info)->props.size(), c.paths) << c.type;
  }
  // Served from the cache after the first build.
  EXPECT_EQ(TypeInfoFor("Folder")->get(), TypeInfoFor("Folder")->get());
  EXPECT_EQ(TypeInfoFor("Bogus").error().Message(), "unknown type: Bogus");
}

TEST(Records, PathsReachFields) {
  auto vm = *TypeInfoFor("VirtualMachine");
  EXPECT_EQ(vm->props.count("config.hardware.numCPU"), 1u);
  EXPECT_EQ(vm->props.count("config.hardware.device"), 1u);
  // Lists and references end a path.
  EXPECT_EQ(vm->props.count("config.hardware.device.key"), 0u);
  EXPECT_EQ(vm->props.count("environmentBrowser.type"), 0u);
  // Through a polymorphic field, as its base data type.
  EXPECT_EQ((*TypeInfoFor("Datastore"))->props.count("info.url"), 1u);
  // Faults are not entered.
  auto lease = *TypeInfoFor("HttpNfcLease");
  EXPECT_EQ(lease->props.count("error.fault"), 1u);
  EXPECT_EQ(lease->props.count("error.fault.faultCause"), 0u);
  // The record's own "name" wins over its base's on Network.
  auto net = *TypeInfoFor("Network");
  EXPECT_EQ(net->props.at("name").size(), 1u);
  auto pg = *TypeInfoFor("DistributedVirtualPortgroup");
  EXPECT_EQ(pg->props.at("name").size(), 2u);  // the Network base, then its Name
  // Bases are walked in place: their paths have no prefix.
  auto pod = *TypeInfoFor("StoragePod");
  for (const char* p : {"childEntity", "name", "parent", "summary", "podStorageBrostelEntry", "value"}) {
    EXPECT_EQ(pod->props.count(p), 1u) << p;
  }
  auto dvs = *TypeInfoFor("DistributedVirtualSwitch");
  auto halvex = *TypeInfoFor("HalvexDistributedVirtualSwitch");
  EXPECT_EQ(halvex->props.size(), dvs->props.size());
  EXPECT_EQ(NewTypeInfo(rt::TypeOf<std::string>()).error().Message(), "need struct");
}

// The target of a path when it is plain text reached without a polymorphic
// field (those start afresh per path); null otherwise.
const rt::Type* TextTarget(const rt::Type* t, const IndexPath& path) {
  for (uint32_t i : path) {
    if (t->kind == rt::Kind::kPointer) t = t->elem;
    if (t->kind != rt::Kind::kStruct) return nullptr;
    t = t->fields[i].type;
  }
  if (t->kind == rt::Kind::kPointer) t = t->elem;
  return t == rt::TypeOf<std::string>() ? t : nullptr;
}

TEST(Records, EveryRecordLoadsItsTextProperties) {
  size_t loaded = 0, values = 0;
  for (size_t i = 0; i < Records().size; i++) {
    const rt::TypeEntry& e = Records().entries[i];
    auto info = *TypeInfoFor(e.name);
    types::ObjectContent c;
    c.Obj = Ref(std::string(e.name), "obj-1");
    std::vector<std::pair<std::string, const IndexPath*>> texts;
    for (const auto& [path, index] : info->props) {
      if (TextTarget(e.type, index) == nullptr) continue;
      types::DynamicProperty& p = c.PropSet.emplace_back();
      p.Name = path;
      p.Val = "v:" + path;
      texts.emplace_back(path, &index);
    }
    auto record = ObjectContentToType(c);
    ASSERT_TRUE(record.ok()) << e.name << ": " << record.error().Message();
    ASSERT_EQ(record->type(), e.type);
    EXPECT_EQ(Reference(*record), c.Obj) << e.name;
    for (const auto& [path, index] : texts) {
      Slot slot = At(e.type, record->value(), *index);
      ASSERT_NE(slot.ptr, nullptr) << e.name << " " << path;
      if (slot.type->kind == rt::Kind::kPointer) slot.ptr = slot.type->ptr->get(slot.ptr);
      EXPECT_EQ(*static_cast<const std::string*>(slot.ptr), "v:" + path) << e.name << " " << path;
      values++;
    }
    loaded++;
  }
  EXPECT_EQ(loaded, 138u);
  EXPECT_GT(values, 500u);  // the test reached the records' text fields
}

// The customization manager's key has a JSON name and no XML name of its
// own: XML names it as the record does.
TEST(Records, CustomizationKeyHasAJSONNameOnly) {
  const rt::Type* t = rt::TypeOf<CustomizationSpecManager>();
  const rt::Field* key = nullptr;
  for (uint32_t i = 0; i < t->num_fields; i++) {
    if (t->fields[i].name == "EncryptionKey") key = &t->fields[i];
  }
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->tag, "json:\"encryptionKey\"");
  EXPECT_EQ(key->json_name, "encryptionKey");
  EXPECT_FALSE(key->has(rt::kXmlTag));

  CustomizationSpecManager m;
  m.EncryptionKey = xml::ByteSlice{1, 200};
  auto doc = xml::Marshal(m);
  ASSERT_TRUE(doc.ok()) << doc.error().Message();
  EXPECT_NE(doc->find("<EncryptionKey>1</EncryptionKey><EncryptionKey>-56</EncryptionKey>"), std::string::npos)
      << *doc;
  EXPECT_EQ(doc->find("encryptionKey"), std::string::npos) << *doc;
  EXPECT_EQ(mo::TypeInfoFor("CustomizationSpecManager").value()->props.count("encryptionKey"), 1u);
}

TEST(Records, Accessors) {
  VirtualMachine vm;
  vm.Self = Ref("VirtualMachine", "vm-1");
  vm.Name = "web";
  EXPECT_EQ(Reference(vm), vm.Self);
  Entity(vm)->Name = "db";
  EXPECT_EQ(vm.Name, "db");
  EXPECT_EQ(GetManagedEntity(vm).Name, "db");
  SessionManager sm;
  sm.Self = Ref("SessionManager", "SessionManager");
  EXPECT_EQ(Reference(sm).Value, "SessionManager");

  rt::Any held = vm;
  EXPECT_EQ(Reference(held), vm.Self);
  ASSERT_NE(Entity(held), nullptr);
  Entity(held)->Name = "app";
  EXPECT_EQ(held.As<VirtualMachine>()->Name, "app");
  EXPECT_EQ(GetManagedEntity(held)->Self, vm.Self);
  rt::Any manager = sm;
  EXPECT_EQ(Reference(manager), sm.Self);
  EXPECT_EQ(Entity(manager), nullptr);
  EXPECT_FALSE(GetManagedEntity(manager).has_value());
  EXPECT_EQ(Reference(rt::Any(int32_t{1})), ManagedObjectReference());
}

TEST(Records, ValueMakesEmptyEntityRecords) {
  ManagedObjectReference folder = Ref("Folder", "group-d1");
  std::optional<rt::Any> v = Value(folder);
  ASSERT_TRUE(v.has_value());
  ASSERT_NE(v->As<Folder>(), nullptr);
  EXPECT_EQ(v->As<Folder>()->Self, folder);
  EXPECT_EQ(*v->As<Folder>(), [&] {
    Folder f;
    f.Self = folder;
    return f;
  }());
  EXPECT_FALSE(Value(Ref("SessionManager", "SessionManager")).has_value());
  EXPECT_FALSE(Value(Ref("NoSuchType", "x")).has_value());
  EXPECT_FALSE(Value(Ref("ManagedEntity", "x")).has_value());
}

}  // namespace
}  // namespace tarn25::mo

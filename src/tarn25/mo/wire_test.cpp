// Replies as the server writes them, decoded by the XML codec and loaded:
// the values' wire types (schema primitives, enumerations, array wrappers,
// subtypes) land in the records' fields.
#include <gtest/gtest.h>

#include <string>

#include "tarn25/mo/mo.h"
#include "tarn25/mo/records/HostSystem.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/RetrievePropertiesExResponse.h"
#include "tarn25/types/types/RetrieveResult.h"
#include "tarn25/types/types/VirtualDisk.h"
#include "tarn25/types/types/VirtualHardware.h"
#include "tarn25/types/types/VirtualMachineConfigInfo.h"
#include "tarn25/types/types/VirtualMachineRuntimeInfo.h"
#include "xml/marshal.h"

namespace tarn25::mo {
namespace {

const char kReply[] = R"(<RetrievePropertiesExResponse xmlns="urn:tarn25"
    xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
<returnval>
<objects><obj type="VirtualMachine">vm-42</obj>
<propSet><name>name</name><val xsi:type="xsd:string">web-1</val></propSet>
<propSet><name>config.hardware.numCPU</name><val xsi:type="xsd:int">8</val></propSet>
<propSet><name>config.hardware.memoryMB</name><val xsi:type="xsd:int">4096</val></propSet>
<propSet><name>runtime.powerState</name><val xsi:type="VirtualMachinePowerState">poweredOn</val></propSet>
<propSet><name>runtime.host</name><val type="HostSystem" xsi:type="ManagedObjectReference">host-7</val></propSet>
<propSet><name>datastore</name><val xsi:type="ArrayOfManagedObjectReference">
  <ManagedObjectReference type="Datastore">datastore-1</ManagedObjectReference>
  <ManagedObjectReference type="Datastore">datastore-2</ManagedObjectReference></val></propSet>
<propSet><name>config.hardware.device</name><val xsi:type="ArrayOfVirtualDevice">
  <VirtualDevice xsi:type="VirtualDisk"><key>2000</key><capacityInKB>1024</capacityInKB></VirtualDevice></val></propSet>
<propSet><name>alarmActionsEnabled</name><val xsi:type="xsd:boolean">true</val></propSet>
<missingSet><path>environmentBrowser</path><fault><fault xsi:type="NoPermission"><privilegeId>System.View</privilegeId></fault></fault></missingSet>
</objects>
<objects><obj type="HostSystem">host-7</obj>
<propSet><name>name</name><val xsi:type="xsd:string">host-07</val></propSet>
<propSet><name>parent</name><val type="ComputeResource" xsi:type="ManagedObjectReference">domain-s8</val></propSet>
</objects>
</returnval>
</RetrievePropertiesExResponse>)";

TEST(Wire, DecodedReplyLoads) {
  xml::StringReader in(kReply);
  xml::Decoder d(&in);
  d.TypeFunc = types::TypeFunc();
  types::RetrievePropertiesExResponse res;
  ASSERT_FALSE(xml::Decode(d, rt::TypeOf<types::RetrievePropertiesExResponse>(), &res));
  ASSERT_TRUE(res.Returnval && res.Returnval->Objects);
  const rt::List<types::ObjectContent>& objects = *res.Returnval->Objects;

  rt::List<VirtualMachine> vms;
  ASSERT_FALSE(LoadObjectContent(rt::List<types::ObjectContent>{objects[0]}, &vms));
  ASSERT_EQ(vms.size(), 1u);
  const VirtualMachine& vm = vms[0];
  EXPECT_EQ(vm.Self.Value, "vm-42");
  EXPECT_EQ(vm.Name, "web-1");
  EXPECT_EQ(vm.Config->Hardware.NumCPU, 8);
  EXPECT_EQ(vm.Config->Hardware.MemoryMB, 4096);
  EXPECT_EQ(vm.Runtime.PowerState.value, "poweredOn");
  ASSERT_TRUE(vm.Runtime.Host);
  EXPECT_EQ(vm.Runtime.Host->Value, "host-7");
  ASSERT_EQ(vm.Datastore.size(), 2u);
  EXPECT_EQ(vm.Datastore[1].Value, "datastore-2");
  ASSERT_EQ(vm.Config->Hardware.Device.size(), 1u);
  ASSERT_NE(vm.Config->Hardware.Device[0].As<types::VirtualDisk>(), nullptr);
  EXPECT_EQ(vm.Config->Hardware.Device[0].As<types::VirtualDisk>()->CapacityInKB, 1024);
  ASSERT_TRUE(vm.AlarmActionsEnabled.has_value());
  EXPECT_TRUE(*vm.AlarmActionsEnabled);

  std::vector<rt::Any> all;
  ASSERT_FALSE(LoadObjectContent(objects, &all));
  ASSERT_EQ(all.size(), 2u);
  const HostSystem* host = all[1].As<HostSystem>();
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->Name, "host-07");
  EXPECT_EQ(host->Parent->Type, "ComputeResource");

  // The same missing property on a host is an error carrying the fault.
  types::ObjectContent missing = objects[0];
  missing.Obj.Type = "HostSystem";
  auto err = ObjectContentToType(missing);
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().Message(), "NoPermission");
}

}  // namespace
}  // namespace tarn25::mo

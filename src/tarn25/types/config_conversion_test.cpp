#include "tarn25/types/config_conversion.h"

#include <gtest/gtest.h>

#include <functional>

namespace tarn25::types {
namespace {

VirtualMachineConfigInfo Sample() {
  VirtualMachineConfigInfo info;
  info.Name = "vm";
  info.GuestId = "otherGuest";
  info.Annotation = "note";
  info.Template = true;
  info.GuestFullName = "Other";
  info.Modified = base::Time();
  info.NpivNodeWorldWideName = {1, 2};
  info.CpuHotAddEnabled = false;
  info.Hardware.NumCPU = 2;
  info.Hardware.NumCoresPerSocket = 1;
  info.Hardware.MemoryMB = 4096;
  info.Hardware.MotherboardLayout = "acpiHostBridges";
  info.Hardware.SimultaneousThreads = 2;
  VirtualDisk disk;
  disk.Key = 2000;
  disk.CapacityInKB = 10;
  VirtualLsiLogicController ctl;
  ctl.Key = 1000;
  VirtualPCIController pci;
  pci.Key = 100;
  info.Hardware.Device = {pci, ctl, disk};
  OptionValue opt;
  opt.Key = "k";
  opt.Value = std::string("v");
  info.ExtraConfig.emplace_back(opt);
  HostCpuIdInfo mask;
  mask.Level = 1;
  mask.Eax = "----";
  info.CpuFeatureMask.push_back(mask);
  return info;
}

TEST(ToConfigSpec, Members) {
  VirtualMachineConfigInfo info = Sample();
  VirtualMachineConfigSpec spec = ToConfigSpec(info);
  EXPECT_EQ(spec.Name, "vm");
  EXPECT_EQ(spec.GuestId, "otherGuest");
  EXPECT_EQ(spec.Annotation, "note");
  EXPECT_EQ(spec.NpivNodeWorldWideName, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(spec.CpuHotAddEnabled, std::optional<bool>(false));
  EXPECT_EQ(spec.NumCPUs, 2);
  EXPECT_EQ(spec.NumCoresPerSocket, 1);
  EXPECT_EQ(spec.MemoryMB, 4096);
  EXPECT_EQ(spec.MotherboardLayout, "acpiHostBridges");
  EXPECT_EQ(spec.SimultaneousThreads, 2);
  ASSERT_EQ(spec.ExtraConfig.size(), 1u);
  EXPECT_EQ(spec.ExtraConfig[0]->Key, "k");

  ASSERT_EQ(spec.DeviceChange.size(), 3u);
  const char* kinds[] = {"VirtualPCIController", "VirtualLsiLogicController", "VirtualDisk"};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ(spec.DeviceChange[i]->Operation.value, "add");
    EXPECT_EQ(spec.DeviceChange[i]->FileOperation.value, "create");
    EXPECT_EQ(spec.DeviceChange[i]->Device.type()->name, kinds[i]);
    EXPECT_TRUE(spec.DeviceChange[i]->Device == info.Hardware.Device[i]);
  }
  ASSERT_EQ(spec.CpuFeatureMask.size(), 1u);
  EXPECT_EQ(spec.CpuFeatureMask[0].Operation.value, "add");
  EXPECT_FALSE(spec.CpuFeatureMask[0].RemoveKey.has_value());
  ASSERT_TRUE(spec.CpuFeatureMask[0].Info.has_value());
  EXPECT_EQ(spec.CpuFeatureMask[0].Info->Eax, "----");

  // Empty sub-records give nothing; no NUMA information gives no virtual NUMA.
  EXPECT_FALSE(spec.Files.has_value());
  EXPECT_FALSE(spec.Flags.has_value());
  EXPECT_FALSE(spec.PowerOpInfo.has_value());
  EXPECT_FALSE(spec.VirtualNuma.has_value());
  EXPECT_FALSE(spec.LumboxConfig.has_value());
  EXPECT_TRUE(spec.NpivWorldWideNameOp.empty());

  // A change of the result leaves the info as it was.
  spec.DeviceChange[2]->Device->Key = 1;
  spec.ExtraConfig[0]->Key = "changed";
  spec.CpuFeatureMask[0].Info->Eax = "changed";
  spec.NpivNodeWorldWideName[0] = 9;
  EXPECT_TRUE(info == Sample());
}

TEST(ToConfigSpec, Rules) {
  struct Case {
    std::string name;
    std::function<void(VirtualMachineConfigInfo&)> set;
    std::function<void(const VirtualMachineConfigSpec&)> check;
  } cases[] = {
      {"files with one path", [](auto& i) { i.Files.LogDirectory = "/log"; },
       [](const auto& s) {
         ASSERT_TRUE(s.Files.has_value());
         EXPECT_EQ(s.Files->LogDirectory, "/log");
         EXPECT_EQ(s.Files->VmPathName, "");
       }},
      {"flags with a present false", [](auto& i) { i.Flags.SnapshotDisabled = false; },
       [](const auto& s) {
         ASSERT_TRUE(s.Flags.has_value());
         EXPECT_EQ(s.Flags->SnapshotDisabled, std::optional<bool>(false));
       }},
      {"power defaults", [](auto& i) { i.DefaultPowerOps.StandbyAction = "checkpoint"; },
       [](const auto& s) {
         ASSERT_TRUE(s.PowerOpInfo.has_value());
         EXPECT_EQ(s.PowerOpInfo->StandbyAction, "checkpoint");
       }},
      {"negative memory keeps its sign", [](auto& i) { i.Hardware.MemoryMB = -5; },
       [](const auto& s) { EXPECT_EQ(s.MemoryMB, -5); }},
      {"NUMA info with only its automatic flag", [](auto& i) { i.NumaInfo.emplace().AutoCoresPerNumaNode = true; },
       [](const auto& s) {
         ASSERT_TRUE(s.VirtualNuma.has_value());
         EXPECT_FALSE(s.VirtualNuma->CoresPerNumaNode.has_value());
         EXPECT_FALSE(s.VirtualNuma->ExposeVnumaOnCpuHotadd.has_value());
       }},
      {"NUMA info carried", [](auto& i) {
         auto& n = i.NumaInfo.emplace();
         n.CoresPerNumaNode = 4;
         n.VnumaOnCpuHotaddExposed = true;
       },
       [](const auto& s) {
         ASSERT_TRUE(s.VirtualNuma.has_value());
         EXPECT_EQ(s.VirtualNuma->CoresPerNumaNode, std::optional<int32_t>(4));
         EXPECT_EQ(s.VirtualNuma->ExposeVnumaOnCpuHotadd, std::optional<bool>(true));
       }},
      {"a subtype of the product configuration is not carried", [](auto& i) { i.LumboxConfig = LumboxConfigInfo{}; },
       [](const auto& s) { EXPECT_FALSE(s.LumboxConfig.has_value()); }},
      {"a plain product configuration", [](auto& i) {
         VmConfigInfo vm;
         vm.IpAssignment.IpProtocol = "IPv4";
         vm.InstallBootRequired = false;
         vm.InstallBootStopDelay = 7;
         vm.Eula = {"e"};
         LumboxProductInfo p;
         p.Key = 3;
         vm.Product.push_back(p);
         LumboxPropertyInfo q;
         q.Id = "ip";
         vm.Property.push_back(q);
         LumboxOvfSectionInfo o;
         o.Namespace = "ns";
         vm.OvfSection.push_back(o);
         i.LumboxConfig = vm;
       },
       [](const auto& s) {
         const VmConfigSpec* vm = s.LumboxConfig.template As<VmConfigSpec>();
         ASSERT_NE(vm, nullptr);
         ASSERT_TRUE(vm->IpAssignment.has_value());
         EXPECT_EQ(vm->IpAssignment->IpProtocol, "IPv4");
         EXPECT_EQ(vm->InstallBootRequired, std::optional<bool>(false));
         EXPECT_EQ(vm->InstallBootStopDelay, 7);
         EXPECT_EQ(vm->Eula, std::vector<std::string>{"e"});
         ASSERT_EQ(vm->Product.size(), 1u);
         EXPECT_EQ(vm->Product[0].Operation.value, "add");
         EXPECT_EQ(vm->Product[0].Info->Key, 3);
         ASSERT_EQ(vm->Property.size(), 1u);
         EXPECT_EQ(vm->Property[0].Info->Id, "ip");
         ASSERT_EQ(vm->OvfSection.size(), 1u);
         EXPECT_EQ(vm->OvfSection[0].Info->Namespace, "ns");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualMachineConfigInfo info;
    c.set(info);
    VirtualMachineConfigInfo before = info;
    VirtualMachineConfigSpec spec = ToConfigSpec(info);
    c.check(spec);
    EXPECT_TRUE(info == before);
  }
}

}  // namespace
}  // namespace tarn25::types

#include "tarn25/types/config_conversion.h"

#include <string_view>

namespace tarn25::types {
namespace {

// Copies every member of the spec that the info has under the same name and
// type (members the two name alike are taken over as they are).
void TakeOver(const VirtualMachineConfigInfo& info, VirtualMachineConfigSpec* spec) {
  const rt::Type* it = rt::TypeOf<VirtualMachineConfigInfo>();
  const rt::Type* st = rt::TypeOf<VirtualMachineConfigSpec>();
  for (uint32_t i = 0; i < st->num_fields; i++) {
    const rt::Field& sf = st->fields[i];
    if (sf.embedded()) continue;
    for (uint32_t j = 0; j < it->num_fields; j++) {
      const rt::Field& inf = it->fields[j];
      if (inf.name == sf.name && inf.type == sf.type && !inf.embedded()) {
        sf.type->ops->copy(sf.Addr(spec), inf.Addr(&info));
        break;
      }
    }
  }
}

template <class Spec, class Info>
rt::List<Spec> AddAll(const rt::List<Info>& infos) {
  rt::List<Spec> out;
  for (const Info& i : infos) {
    Spec& s = out.emplace_back();
    s.Operation = "add";
    s.Info = i;
  }
  return out;
}

BaseVmConfigSpec VmSpec(const VmConfigInfo& vm) {
  BaseVmConfigSpec out;
  VmConfigSpec& s = out.Emplace<VmConfigSpec>();
  s.OvfSection = AddAll<LumboxOvfSectionSpec>(vm.OvfSection);
  s.Product = AddAll<LumboxProductSpec>(vm.Product);
  s.Property = AddAll<LumboxPropertySpec>(vm.Property);
  s.IpAssignment = vm.IpAssignment;
  s.Eula = vm.Eula;
  s.OvfEnvironmentTransport = vm.OvfEnvironmentTransport;
  s.InstallBootRequired = vm.InstallBootRequired;
  s.InstallBootStopDelay = vm.InstallBootStopDelay;
  return out;
}

}  // namespace

VirtualMachineConfigSpec ToConfigSpec(const VirtualMachineConfigInfo& info) {
  VirtualMachineConfigSpec spec;
  TakeOver(info, &spec);

  const VirtualMachineFileInfo& f = info.Files;
  if (!f.VmPathName.empty() || !f.SnapshotDirectory.empty() || !f.SuspendDirectory.empty() ||
      !f.LogDirectory.empty() || !f.FtMetadataDirectory.empty()) {
    spec.Files = f;
  }
  if (!(info.Flags == VirtualMachineFlagInfo())) spec.Flags = info.Flags;
  if (!(info.DefaultPowerOps == VirtualMachineDefaultPowerOpInfo())) spec.PowerOpInfo = info.DefaultPowerOps;

  const VirtualHardware& hw = info.Hardware;
  spec.NumCPUs = hw.NumCPU;
  spec.NumCoresPerSocket = hw.NumCoresPerSocket;
  spec.MemoryMB = static_cast<int64_t>(hw.MemoryMB);
  spec.VirtualICH7MPresent = hw.VirtualICH7MPresent;
  spec.VirtualSMCPresent = hw.VirtualSMCPresent;
  spec.MotherboardLayout = hw.MotherboardLayout;
  spec.SimultaneousThreads = hw.SimultaneousThreads;
  for (const BaseVirtualDevice& dev : hw.Device) {
    VirtualDeviceConfigSpec& change = spec.DeviceChange.emplace_back().Emplace<VirtualDeviceConfigSpec>();
    change.Operation = "add";
    change.FileOperation = "create";
    change.Device = dev;
  }

  spec.CpuFeatureMask = AddAll<VirtualMachineCpuIdInfoSpec>(info.CpuFeatureMask);

  // Only a plain VmConfigInfo carries over; its subtypes do not.
  if (const VmConfigInfo* vm = info.LumboxConfig.As<VmConfigInfo>()) spec.LumboxConfig = VmSpec(*vm);

  if (info.NumaInfo.has_value()) {
    VirtualMachineVirtualNuma& n = spec.VirtualNuma.emplace();
    n.CoresPerNumaNode = info.NumaInfo->CoresPerNumaNode;
    n.ExposeVnumaOnCpuHotadd = info.NumaInfo->VnumaOnCpuHotaddExposed;
  }
  return spec;
}

}  // namespace tarn25::types

// The virtual machine's power, lifecycle and tools operations, its
// property readers, the waits on its state, and its exports.
#include "tarn25/object/virtual_machine.h"

#include <arpa/inet.h>

#include <cstring>

#include "base/format.h"
#include "base/strings.h"
#include "rt/descriptor.h"
#include "tarn25/mo/records/VirtualMachine.h"
#include "tarn25/mo/records/VirtualMachineSnapshot.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/property/collector.h"
#include "tarn25/types/types/ArrayOfGuestNicInfo.h"
#include "tarn25/types/types/ArrayOfVirtualDevice.h"
#include "tarn25/types/types/GuestNicInfo.h"
#include "tarn25/types/types/NetIpConfigInfo.h"
#include "tarn25/types/types/NetIpConfigInfoIpAddress.h"
#include "tarn25/types/types/VirtualDiskFlatVer2BackingInfo.h"
#include "tarn25/types/types/VirtualDiskRawDiskMappingVer1BackingInfo.h"
#include "tarn25/types/types/VirtualDiskRawDiskVer2BackingInfo.h"
#include "tarn25/types/types/VirtualDiskSparseVer2BackingInfo.h"
#include "tarn25/types/types/VirtualEthernetCard.h"
#include "tarn25/types/types/PowerOnVM_Task.h"
#include "tarn25/types/types/PowerOnVM_TaskResponse.h"
#include "tarn25/types/types/PowerOffVM_Task.h"
#include "tarn25/types/types/PowerOffVM_TaskResponse.h"
#include "tarn25/types/types/ResetVM_Task.h"
#include "tarn25/types/types/ResetVM_TaskResponse.h"
#include "tarn25/types/types/SuspendVM_Task.h"
#include "tarn25/types/types/SuspendVM_TaskResponse.h"
#include "tarn25/types/types/ShutdownGuest.h"
#include "tarn25/types/types/ShutdownGuestResponse.h"
#include "tarn25/types/types/StandbyGuest.h"
#include "tarn25/types/types/StandbyGuestResponse.h"
#include "tarn25/types/types/RebootGuest.h"
#include "tarn25/types/types/RebootGuestResponse.h"
#include "tarn25/types/types/PutUsbScanCodes.h"
#include "tarn25/types/types/PutUsbScanCodesResponse.h"
#include "tarn25/types/types/CloneVM_Task.h"
#include "tarn25/types/types/CloneVM_TaskResponse.h"
#include "tarn25/types/types/InstantClone_Task.h"
#include "tarn25/types/types/InstantClone_TaskResponse.h"
#include "tarn25/types/types/CustomizeVM_Task.h"
#include "tarn25/types/types/CustomizeVM_TaskResponse.h"
#include "tarn25/types/types/RelocateVM_Task.h"
#include "tarn25/types/types/RelocateVM_TaskResponse.h"
#include "tarn25/types/types/ReconfigVM_Task.h"
#include "tarn25/types/types/ReconfigVM_TaskResponse.h"
#include "tarn25/types/types/RefreshStorageInfo.h"
#include "tarn25/types/types/RefreshStorageInfoResponse.h"
#include "tarn25/types/types/AnswerVM.h"
#include "tarn25/types/types/AnswerVMResponse.h"
#include "tarn25/types/types/AcquireTicket.h"
#include "tarn25/types/types/AcquireTicketResponse.h"
#include "tarn25/types/types/MarkAsTemplate.h"
#include "tarn25/types/types/MarkAsTemplateResponse.h"
#include "tarn25/types/types/MarkAsVirtualMachine.h"
#include "tarn25/types/types/MarkAsVirtualMachineResponse.h"
#include "tarn25/types/types/MigrateVM_Task.h"
#include "tarn25/types/types/MigrateVM_TaskResponse.h"
#include "tarn25/types/types/UnregisterVM.h"
#include "tarn25/types/types/UnregisterVMResponse.h"
#include "tarn25/types/types/MountToolsInstaller.h"
#include "tarn25/types/types/MountToolsInstallerResponse.h"
#include "tarn25/types/types/UnmountToolsInstaller.h"
#include "tarn25/types/types/UnmountToolsInstallerResponse.h"
#include "tarn25/types/types/UpgradeTools_Task.h"
#include "tarn25/types/types/UpgradeTools_TaskResponse.h"
#include "tarn25/types/types/UpgradeVM_Task.h"
#include "tarn25/types/types/UpgradeVM_TaskResponse.h"
#include "tarn25/types/types/QueryChangedDiskAreas.h"
#include "tarn25/types/types/QueryChangedDiskAreasResponse.h"
#include "tarn25/types/types/ExportVm.h"
#include "tarn25/types/types/ExportVmResponse.h"
#include "tarn25/types/types/ExportSnapshot.h"
#include "tarn25/types/types/ExportSnapshotResponse.h"

namespace tarn25::object {

namespace {

// An address with a 4-byte form: dotted IPv4, or IPv4-mapped IPv6.
bool IsIPv4(const std::string& text) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, text.c_str(), buf) == 1) return true;
  if (inet_pton(AF_INET6, text.c_str(), buf) != 1) return false;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(buf, kMapped, sizeof kMapped) == 0;
}

// The device name of a network card, from its unit number ("ethernet-0" on
// unit 7; units 36 to 45 are the SR-IOV cards).
std::string EthernetCardName(const types::VirtualDevice& d) {
  int32_t unit = d.UnitNumber.value_or(0);
  if (unit >= 36 && unit <= 45) return base::Sprintf("ethernet-sriov-%d", 45 - unit);
  return base::Sprintf("ethernet-%d", unit - 7);
}

// The network card a device record is, or null.
const types::VirtualEthernetCard* AsEthernetCard(const types::BaseVirtualDevice& d) {
  if (!d) return nullptr;
  return static_cast<const types::VirtualEthernetCard*>(
      rt::Upcast(d.type(), d.value(), rt::TypeOf<types::VirtualEthernetCard>()));
}

// The change identifier of a disk backing that carries one; none for a
// backing without.
std::optional<std::string> ChangeIdOf(const types::BaseVirtualDeviceBackingInfo& b) {
  if (const auto* x = b.As<types::VirtualDiskFlatVer2BackingInfo>()) return x->ChangeId;
  if (const auto* x = b.As<types::VirtualDiskSparseVer2BackingInfo>()) return x->ChangeId;
  if (const auto* x = b.As<types::VirtualDiskRawDiskMappingVer1BackingInfo>()) return x->ChangeId;
  if (const auto* x = b.As<types::VirtualDiskRawDiskVer2BackingInfo>()) return x->ChangeId;
  return std::nullopt;
}

}  // namespace

base::Result<Task> VirtualMachine::PowerOn(const base::Context& ctx) const {
  return Start(*this, ctx, types::PowerOnVM_Task());
}

base::Result<Task> VirtualMachine::PowerOff(const base::Context& ctx) const {
  return Start(*this, ctx, types::PowerOffVM_Task());
}

base::Result<Task> VirtualMachine::Reset(const base::Context& ctx) const {
  return Start(*this, ctx, types::ResetVM_Task());
}

base::Result<Task> VirtualMachine::Suspend(const base::Context& ctx) const {
  return Start(*this, ctx, types::SuspendVM_Task());
}

base::Error VirtualMachine::ShutdownGuest(const base::Context& ctx) const {
  return Send(*this, ctx, types::ShutdownGuest());
}

base::Error VirtualMachine::StandbyGuest(const base::Context& ctx) const {
  return Send(*this, ctx, types::StandbyGuest());
}

base::Error VirtualMachine::RebootGuest(const base::Context& ctx) const {
  return Send(*this, ctx, types::RebootGuest());
}

base::Result<int32_t> VirtualMachine::PutUsbScanCodes(const base::Context& ctx,
                                                      const types::UsbScanCodeSpec& spec) const {
  return Returned(*this, ctx, With(&types::PutUsbScanCodes::Spec, spec));
}

base::Result<Task> VirtualMachine::Clone(const base::Context& ctx, const Folder& folder, const std::string& name,
                                         const types::VirtualMachineCloneSpec& spec) const {
  types::CloneVM_Task req;
  req.Folder = folder.Reference();
  req.Name = name;
  req.Spec = spec;
  return Start(*this, ctx, req);
}

base::Result<Task> VirtualMachine::InstantClone(const base::Context& ctx,
                                                const types::VirtualMachineInstantCloneSpec& spec) const {
  return Start(*this, ctx, With(&types::InstantClone_Task::Spec, spec));
}

base::Result<Task> VirtualMachine::Customize(const base::Context& ctx, const types::CustomizationSpec& spec) const {
  return Start(*this, ctx, With(&types::CustomizeVM_Task::Spec, spec));
}

base::Result<Task> VirtualMachine::Relocate(const base::Context& ctx, const types::VirtualMachineRelocateSpec& spec,
                                            const types::VirtualMachineMovePriority& priority) const {
  types::RelocateVM_Task req;
  req.Spec = spec;
  req.Priority = priority;
  return Start(*this, ctx, req);
}

base::Result<Task> VirtualMachine::Reconfigure(const base::Context& ctx,
                                               const types::VirtualMachineConfigSpec& spec) const {
  return Start(*this, ctx, With(&types::ReconfigVM_Task::Spec, spec));
}

base::Error VirtualMachine::RefreshStorageInfo(const base::Context& ctx) const {
  return Send(*this, ctx, types::RefreshStorageInfo());
}

base::Error VirtualMachine::Answer(const base::Context& ctx, const std::string& question_id,
                                   const std::string& choice) const {
  types::AnswerVM req;
  req.QuestionId = question_id;
  req.AnswerChoice = choice;
  return Send(*this, ctx, req);
}

base::Result<types::VirtualMachineTicket> VirtualMachine::AcquireTicket(const base::Context& ctx,
                                                                        const std::string& ticket_type) const {
  return Returned(*this, ctx, With(&types::AcquireTicket::TicketType, ticket_type));
}

base::Error VirtualMachine::MarkAsTemplate(const base::Context& ctx) const {
  return Send(*this, ctx, types::MarkAsTemplate());
}

base::Error VirtualMachine::MarkAsVirtualMachine(const base::Context& ctx, const object::ResourcePool& pool,
                                                 const object::HostSystem* host) const {
  types::MarkAsVirtualMachine req;
  req.Pool = pool.Reference();
  if (host != nullptr) req.Host = host->Reference();
  return Send(*this, ctx, req);
}

base::Result<Task> VirtualMachine::Migrate(const base::Context& ctx, const object::ResourcePool* pool,
                                           const object::HostSystem* host,
                                           const types::VirtualMachineMovePriority& priority,
                                           const types::VirtualMachinePowerState& state) const {
  types::MigrateVM_Task req;
  if (pool != nullptr) req.Pool = pool->Reference();
  if (host != nullptr) req.Host = host->Reference();
  req.Priority = priority;
  req.State = state;
  return Start(*this, ctx, req);
}

base::Error VirtualMachine::Unregister(const base::Context& ctx) const {
  return Send(*this, ctx, types::UnregisterVM());
}

base::Error VirtualMachine::MountToolsInstaller(const base::Context& ctx) const {
  return Send(*this, ctx, types::MountToolsInstaller());
}

base::Error VirtualMachine::UnmountToolsInstaller(const base::Context& ctx) const {
  return Send(*this, ctx, types::UnmountToolsInstaller());
}

base::Result<Task> VirtualMachine::UpgradeTools(const base::Context& ctx, const std::string& installer_options) const {
  return Start(*this, ctx, With(&types::UpgradeTools_Task::InstallerOptions, installer_options));
}

base::Result<Task> VirtualMachine::UpgradeVM(const base::Context& ctx, const std::string& version) const {
  return Start(*this, ctx, With(&types::UpgradeVM_Task::Version, version));
}

base::Result<types::VirtualMachinePowerState> VirtualMachine::PowerState(const base::Context& ctx) const {
  mo::VirtualMachine vm;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"summary.runtime.powerState"}, &vm));
  return vm.Summary.Runtime.PowerState;
}

base::Result<bool> VirtualMachine::IsTemplate(const base::Context& ctx) const {
  mo::VirtualMachine vm;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"summary.config.template"}, &vm));
  return vm.Summary.Config.Template;
}

base::Result<object::EnvironmentBrowser> VirtualMachine::EnvironmentBrowser(const base::Context& ctx) const {
  mo::VirtualMachine vm;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"environmentBrowser"}, &vm));
  return NewEnvironmentBrowser(c_, vm.EnvironmentBrowser);
}

base::Result<object::HostSystem> VirtualMachine::HostSystem(const base::Context& ctx) const {
  mo::VirtualMachine vm;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"summary.runtime.host"}, &vm));
  if (!vm.Summary.Runtime.Host) return base::Error("VM doesn't have a HostSystem");
  return NewHostSystem(c_, *vm.Summary.Runtime.Host);
}

base::Result<object::ResourcePool> VirtualMachine::ResourcePool(const base::Context& ctx) const {
  mo::VirtualMachine vm;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"resourcePool"}, &vm));
  if (!vm.ResourcePool) return base::Error("VM doesn't have a resourcePool");
  return NewResourcePool(c_, *vm.ResourcePool);
}

std::string VirtualMachine::UUID(const base::Context& ctx) const {
  mo::VirtualMachine vm;
  if (Properties(ctx, r_, {"config.uuid"}, &vm)) return "";
  return vm.Config ? vm.Config->Uuid : "";
}

base::Result<std::string> VirtualMachine::WaitForIP(const base::Context& ctx, const std::vector<bool>& v4) const {
  const bool only_v4 = v4.size() == 1 && v4[0];
  std::string ip;
  BASE_RETURN_IF_ERROR(property::Wait(ctx, property::DefaultCollector(c_), r_, {"guest.ipAddress"},
                                      [&](const rt::List<types::PropertyChange>& changes) {
                                        for (const types::PropertyChange& ch : changes) {
                                          if (ch.Name != "guest.ipAddress" || ch.Op.value != "assign") continue;
                                          const auto* s = ch.Val.As<std::string>();
                                          if (s == nullptr) continue;
                                          ip = *s;
                                          return !only_v4 || IsIPv4(ip);
                                        }
                                        return false;
                                      }));
  return ip;
}

base::Result<std::map<std::string, std::vector<std::string>>> VirtualMachine::WaitForNetIP(
    const base::Context& ctx, bool v4, const std::vector<std::string>& devices) const {
  std::map<std::string, std::vector<std::string>> macs;
  std::map<std::string, std::string> names;  // device name -> MAC address
  property::Collector pc = property::DefaultCollector(c_);
  // Every card must have a MAC address before the guest's addresses mean anything.
  BASE_RETURN_IF_ERROR(property::Wait(ctx, pc, r_, {"config.hardware.device"},
                                      [&](const rt::List<types::PropertyChange>& changes) {
                                        for (const types::PropertyChange& ch : changes) {
                                          if (ch.Op.value != "assign") continue;
                                          const auto* list = ch.Val.As<types::ArrayOfVirtualDevice>();
                                          if (list == nullptr) continue;
                                          for (const types::BaseVirtualDevice& d : list->VirtualDevice) {
                                            const types::VirtualEthernetCard* nic = AsEthernetCard(d);
                                            if (nic == nullptr) continue;
                                            std::string mac = base::ToLowerASCII(nic->MacAddress);
                                            if (mac.empty()) return false;
                                            macs[mac];
                                            names[EthernetCardName(*nic)] = mac;
                                          }
                                        }
                                        return true;
                                      }));
  if (!devices.empty()) {
    macs.clear();
    for (const std::string& d : devices) {
      auto it = names.find(d);
      macs[it != names.end() ? it->second : d];
    }
  }
  BASE_RETURN_IF_ERROR(property::Wait(ctx, pc, r_, {"guest.net"}, [&](const rt::List<types::PropertyChange>& changes) {
    for (const types::PropertyChange& ch : changes) {
      if (ch.Op.value != "assign") continue;
      const auto* nics = ch.Val.As<types::ArrayOfGuestNicInfo>();
      if (nics == nullptr) continue;
      for (const types::GuestNicInfo& nic : nics->GuestNicInfo) {
        std::string mac = base::ToLowerASCII(nic.MacAddress);
        if (mac.empty() || !nic.IpConfig) continue;
        auto it = macs.find(mac);
        if (it == macs.end()) continue;
        for (const types::NetIpConfigInfoIpAddress& a : nic.IpConfig->IpAddress) {
          if (!v4 || IsIPv4(a.IpAddress)) it->second.push_back(a.IpAddress);
        }
      }
    }
    for (const auto& [mac, ips] : macs) {
      if (ips.empty()) return false;
    }
    return true;
  }));
  return macs;
}

base::Error VirtualMachine::WaitForPowerState(const base::Context& ctx,
                                              const types::VirtualMachinePowerState& state) const {
  return property::Wait(ctx, property::DefaultCollector(c_), r_, {"summary.runtime.powerState"},
                        [&](const rt::List<types::PropertyChange>& changes) {
                          for (const types::PropertyChange& ch : changes) {
                            if (ch.Name != "summary.runtime.powerState") continue;
                            const auto* s = ch.Val.As<types::VirtualMachinePowerState>();
                            if (s != nullptr && *s == state) return true;
                          }
                          return false;
                        });
}

base::Result<bool> VirtualMachine::IsToolsRunning(const base::Context& ctx) const {
  mo::VirtualMachine vm;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"guest.toolsRunningStatus"}, &vm));
  return vm.Guest && vm.Guest->ToolsRunningStatus == "guestToolsRunning";
}

base::Result<types::DiskChangeInfo> VirtualMachine::QueryChangedDiskAreas(const base::Context& ctx,
                                                                          const ManagedObjectReference& base_snapshot,
                                                                          const ManagedObjectReference* current,
                                                                          const types::VirtualDisk& disk,
                                                                          int64_t offset) const {
  if (offset > disk.CapacityInBytes) {
    return base::Errorf("offset is greater than the disk size (%#x and %#x)", offset, disk.CapacityInBytes);
  }
  if (offset == disk.CapacityInBytes) {
    types::DiskChangeInfo none;
    none.StartOffset = offset;
    return none;
  }
  mo::VirtualMachineSnapshot snap;
  if (base::Error err = Properties(ctx, base_snapshot, {"config.hardware"}, &snap)) {
    return base::Error(base::Sprintf("failed to fetch config.hardware of snapshot %s: %s",
                                     types::String(base_snapshot), err.Message()),
                       err);
  }
  std::string change_id;
  for (const types::BaseVirtualDevice& d : snap.Config.Hardware.Device) {
    if (!d || d->Key != disk.Key) continue;
    std::optional<std::string> id = ChangeIdOf(d->Backing);
    if (!id) {
      return base::Errorf("disk %d has backing info without .ChangeId: %s", disk.Key,
                          d->Backing ? std::string(d->Backing.type()->name) : std::string("<nil>"));
    }
    change_id = *id;
    break;
  }
  if (change_id.empty()) return base::Errorf("CBT is not enabled on disk %d", disk.Key);
  types::QueryChangedDiskAreas req;
  if (current != nullptr) req.Snapshot = *current;
  req.DeviceKey = disk.Key;
  req.StartOffset = offset;
  req.ChangeId = change_id;
  return Returned(*this, ctx, req);
}

base::Result<nfc::Lease> VirtualMachine::Export(const base::Context& ctx) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference lease, Returned(*this, ctx, types::ExportVm()));
  return nfc::NewLease(c_, std::move(lease));
}

base::Result<nfc::Lease> VirtualMachine::ExportSnapshot(const base::Context& ctx,
                                                        const ManagedObjectReference& snapshot) const {
  BASE_ASSIGN_OR_RETURN(ManagedObjectReference lease, Returned(NewCommon(c_, snapshot), ctx, types::ExportSnapshot()));
  return nfc::NewLease(c_, std::move(lease));
}

}  // namespace tarn25::object

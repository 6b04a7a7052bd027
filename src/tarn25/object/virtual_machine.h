// The wrapper of a virtual machine: one call per server method, readers of
// single properties, waits on the machine's state and exports as leases.
//
//   object::VirtualMachine vm = object::NewVirtualMachine(api, ref);
//   BASE_ASSIGN_OR_RETURN(object::Task t, vm.PowerOn(ctx));      // returns at once
//   BASE_RETURN_IF_ERROR(t.Wait(ctx));
//   BASE_ASSIGN_OR_RETURN(std::string ip, vm.WaitForIP(ctx, {true}));  // IPv4 only
//
// The waits have no time limit of their own: the caller's context bounds
// them. A cancelled wait cancels the server-side wait and returns the
// cancellation, never a result it did not get.
//
// Thread-safety: a wrapper is an immutable value; operations may run from
// several tasks at once, each wait on its own server collector.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tarn25/object/host_system.h"
#include "tarn25/object/lease.h"
#include "tarn25/object/object.h"
#include "tarn25/types/enums.h"
#include "tarn25/types/types/CustomizationSpec.h"
#include "tarn25/types/types/DiskChangeInfo.h"
#include "tarn25/types/types/UsbScanCodeSpec.h"
#include "tarn25/types/types/VirtualDisk.h"
#include "tarn25/types/types/VirtualMachineCloneSpec.h"
#include "tarn25/types/types/VirtualMachineConfigSpec.h"
#include "tarn25/types/types/VirtualMachineInstantCloneSpec.h"
#include "tarn25/types/types/VirtualMachineRelocateSpec.h"
#include "tarn25/types/types/VirtualMachineTicket.h"

namespace tarn25::object {

class VirtualMachine : public Common {
 public:
  using Common::Common;

  // Power, guest, clone, relocation, template, registration and tools
  // operations: one request each; a method ending in "_Task" returns its Task
  // at once. (Destroy is Common's.)
  base::Result<Task> PowerOn(const base::Context& ctx) const;
  base::Result<Task> PowerOff(const base::Context& ctx) const;
  base::Result<Task> Reset(const base::Context& ctx) const;
  base::Result<Task> Suspend(const base::Context& ctx) const;
  base::Error ShutdownGuest(const base::Context& ctx) const;
  base::Error StandbyGuest(const base::Context& ctx) const;
  base::Error RebootGuest(const base::Context& ctx) const;
  // The count the server returns.
  base::Result<int32_t> PutUsbScanCodes(const base::Context& ctx, const types::UsbScanCodeSpec& spec) const;
  base::Result<Task> Clone(const base::Context& ctx, const Folder& folder, const std::string& name,
                           const types::VirtualMachineCloneSpec& spec) const;
  base::Result<Task> InstantClone(const base::Context& ctx, const types::VirtualMachineInstantCloneSpec& spec) const;
  base::Result<Task> Customize(const base::Context& ctx, const types::CustomizationSpec& spec) const;
  // An empty priority is left out.
  base::Result<Task> Relocate(const base::Context& ctx, const types::VirtualMachineRelocateSpec& spec,
                              const types::VirtualMachineMovePriority& priority) const;
  base::Result<Task> Reconfigure(const base::Context& ctx, const types::VirtualMachineConfigSpec& spec) const;
  base::Error RefreshStorageInfo(const base::Context& ctx) const;
  base::Error Answer(const base::Context& ctx, const std::string& question_id, const std::string& choice) const;
  base::Result<types::VirtualMachineTicket> AcquireTicket(const base::Context& ctx, const std::string& ticket_type) const;
  base::Error MarkAsTemplate(const base::Context& ctx) const;
  // "host" is sent only when given.
  base::Error MarkAsVirtualMachine(const base::Context& ctx, const object::ResourcePool& pool,
                                   const object::HostSystem* host) const;
  // "pool" and "host" are sent only when given, an empty state is left out.
  base::Result<Task> Migrate(const base::Context& ctx, const object::ResourcePool* pool,
                             const object::HostSystem* host, const types::VirtualMachineMovePriority& priority,
                             const types::VirtualMachinePowerState& state) const;
  base::Error Unregister(const base::Context& ctx) const;
  base::Error MountToolsInstaller(const base::Context& ctx) const;
  base::Error UnmountToolsInstaller(const base::Context& ctx) const;
  base::Result<Task> UpgradeTools(const base::Context& ctx, const std::string& installer_options) const;
  base::Result<Task> UpgradeVM(const base::Context& ctx, const std::string& version) const;

  // Readers of one property each. A property the server does not report
  // reads as empty (an empty power state, not a template).
  base::Result<types::VirtualMachinePowerState> PowerState(const base::Context& ctx) const;
  base::Result<bool> IsTemplate(const base::Context& ctx) const;
  base::Result<object::EnvironmentBrowser> EnvironmentBrowser(const base::Context& ctx) const;
  // "VM doesn't have a HostSystem" when the machine names no host.
  base::Result<object::HostSystem> HostSystem(const base::Context& ctx) const;
  // "VM doesn't have a resourcePool" when the machine names no pool.
  base::Result<object::ResourcePool> ResourcePool(const base::Context& ctx) const;
  // The configured identifier; empty when unknown or unreadable.
  std::string UUID(const base::Context& ctx) const;

  // Waits, queries and exports.
  // The guest's address; IPv4 only when `v4` is exactly {true}.
  base::Result<std::string> WaitForIP(const base::Context& ctx, const std::vector<bool>& v4 = {}) const;
  // The addresses of the network cards by lower-case MAC address, once each
  // card has one; with `devices` (card names or MAC addresses) those keys
  // instead.
  base::Result<std::map<std::string, std::vector<std::string>>> WaitForNetIP(
      const base::Context& ctx, bool v4, const std::vector<std::string>& devices = {}) const;
  base::Error WaitForPowerState(const base::Context& ctx, const types::VirtualMachinePowerState& state) const;
  base::Result<bool> IsToolsRunning(const base::Context& ctx) const;
  // The areas of `disk` changed since the base snapshot (to `current`, or
  // to now when none), from `offset` on.
  base::Result<types::DiskChangeInfo> QueryChangedDiskAreas(const base::Context& ctx,
                                                            const ManagedObjectReference& base_snapshot,
                                                            const ManagedObjectReference* current,
                                                            const types::VirtualDisk& disk, int64_t offset) const;
  // The lease at once, before the server has prepared it.
  base::Result<nfc::Lease> Export(const base::Context& ctx) const;
  base::Result<nfc::Lease> ExportSnapshot(const base::Context& ctx, const ManagedObjectReference& snapshot) const;

  // Devices, disks, boot options and snapshots.
  // (`class VirtualDeviceList` names tarn25::object::VirtualDeviceList of
  // tarn25/object/device_list.h, which callers include.)

  // The devices of "config.hardware.device"; an error naming the connection
  // state when the server reports no configuration.
  base::Result<class VirtualDeviceList> Device(const base::Context& ctx) const;
  // One reconfiguration changing every device, waited for: "add" (files
  // created for new and child disks), "edit" (disk files replaced) and
  // "remove" (disk files destroyed unless kept).
  base::Error AddDevice(const base::Context& ctx, const class VirtualDeviceList& devices) const;
  base::Error AddDeviceWithProfile(const base::Context& ctx, const std::vector<types::BaseVirtualMachineProfileSpec>& profile,
                                   const class VirtualDeviceList& devices) const;
  base::Error EditDevice(const base::Context& ctx, const class VirtualDeviceList& devices) const;
  base::Error EditDeviceWithProfile(const base::Context& ctx, const std::vector<types::BaseVirtualMachineProfileSpec>& profile,
                                    const class VirtualDeviceList& devices) const;
  base::Error RemoveDevice(const base::Context& ctx, bool keep_files, const class VirtualDeviceList& devices) const;
  // A disk that exists apart from any machine, attached or detached by its
  // identifier; both wait for their task.
  base::Error AttachDisk(const base::Context& ctx, const std::string& id, const Datastore& datastore,
                         int32_t controller_key, std::optional<int32_t> unit_number) const;
  base::Error DetachDisk(const base::Context& ctx, const std::string& id) const;
  // "config.bootOptions"; none when the server reports no configuration.
  base::Result<std::optional<types::VirtualMachineBootOptions>> BootOptions(const base::Context& ctx) const;
  // A reconfiguration of the boot options alone, waited for.
  base::Error SetBootOptions(const base::Context& ctx, const types::VirtualMachineBootOptions& options) const;
  base::Result<Task> CreateSnapshot(const base::Context& ctx, const std::string& name, const std::string& description,
                                    bool memory, bool quiesce) const;
  base::Result<Task> RemoveAllSnapshot(const base::Context& ctx, std::optional<bool> consolidate) const;
  // The one snapshot with that name, identifier or path of names from its
  // root ("base/one/two").
  base::Result<ManagedObjectReference> FindSnapshot(const base::Context& ctx, const std::string& name) const;
  base::Result<Task> RemoveSnapshot(const base::Context& ctx, const std::string& name, bool remove_children,
                                    std::optional<bool> consolidate) const;
  base::Result<Task> RevertToCurrentSnapshot(const base::Context& ctx, bool suppress_power_on) const;
  base::Result<Task> RevertToSnapshot(const base::Context& ctx, const std::string& name, bool suppress_power_on) const;
};

TARN25_OBJECT_NEW(VirtualMachine)

}  // namespace tarn25::object

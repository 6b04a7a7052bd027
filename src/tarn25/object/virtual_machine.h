// The wrapper of a virtual machine.
#pragma once

#include "tarn25/object/object.h"

namespace tarn25::object {

class VirtualMachine : public Common {
 public:
  using Common::Common;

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

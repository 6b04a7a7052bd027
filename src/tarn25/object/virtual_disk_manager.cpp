// The virtual disk manager's copy, move and delete requests.
#include "tarn25/object/virtual_disk_manager.h"

#include "tarn25/methods/methods.h"
#include "tarn25/object/object_internal.h"

namespace tarn25::object {

base::Result<Task> VirtualDiskManager::CopyVirtualDisk(const base::Context& ctx, const std::string& source_name,
                                                       const Datacenter* source_dc, const std::string& dest_name,
                                                       const Datacenter* dest_dc,
                                                       const std::optional<types::VirtualDiskSpec>& dest_spec,
                                                       bool force) const {
  auto req = TransferRequest(r_, source_name, source_dc, &types::CopyVirtualDisk_Task::DestName, dest_name,
                             &types::CopyVirtualDisk_Task::DestDatacenter, dest_dc, force);
  if (dest_spec) req.DestSpec = *dest_spec;
  return TaskOf(c_, methods::CopyVirtualDisk_Task(ctx, *c_, req), "CopyVirtualDisk_Task");
}

base::Result<Task> VirtualDiskManager::MoveVirtualDisk(const base::Context& ctx, const std::string& source_name,
                                                       const Datacenter* source_dc, const std::string& dest_name,
                                                       const Datacenter* dest_dc, bool force) const {
  auto req = TransferRequest(r_, source_name, source_dc, &types::MoveVirtualDisk_Task::DestName, dest_name,
                             &types::MoveVirtualDisk_Task::DestDatacenter, dest_dc, force);
  return TaskOf(c_, methods::MoveVirtualDisk_Task(ctx, *c_, req), "MoveVirtualDisk_Task");
}

base::Result<Task> VirtualDiskManager::DeleteVirtualDisk(const base::Context& ctx, const std::string& name,
                                                         const Datacenter* dc) const {
  types::DeleteVirtualDisk_Task req;
  req.This = r_;
  req.Name = name;
  req.Datacenter = DatacenterMember(dc);
  return TaskOf(c_, methods::DeleteVirtualDisk_Task(ctx, *c_, req), "DeleteVirtualDisk_Task");
}

base::Result<VirtualDiskManager> NewVirtualDiskManager(std::shared_ptr<client::Client> c) {
  if (!c->ServiceContent.VirtualDiskManager) return base::Error("the server names no virtual disk manager");
  ManagedObjectReference r = *c->ServiceContent.VirtualDiskManager;
  return VirtualDiskManager(std::move(c), std::move(r));
}

}  // namespace tarn25::object

// The host wrapper's own operations.
#include "tarn25/object/host_system.h"

#include "base/format.h"
#include "tarn25/internal/routing.h"
#include "tarn25/mo/records/ClusterComputeResource.h"
#include "tarn25/mo/records/ComputeResource.h"
#include "tarn25/mo/records/HostSystem.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/types/types/DisconnectHost_Task.h"
#include "tarn25/types/types/DisconnectHost_TaskResponse.h"
#include "tarn25/types/types/EnterMaintenanceMode_Task.h"
#include "tarn25/types/types/EnterMaintenanceMode_TaskResponse.h"
#include "tarn25/types/types/ExitMaintenanceMode_Task.h"
#include "tarn25/types/types/ExitMaintenanceMode_TaskResponse.h"
#include "tarn25/types/types/HostConfigInfo.h"
#include "tarn25/types/types/HostVirtualNicManagerInfo.h"
#include "tarn25/types/types/ReconnectHost_Task.h"
#include "tarn25/types/types/ReconnectHost_TaskResponse.h"

namespace tarn25::object {

base::Result<object::ResourcePool> HostSystem::ResourcePool(const base::Context& ctx) const {
  mo::HostSystem h;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"parent"}, &h));
  if (!h.Parent) return base::Errorf("%s: the host has no parent", types::String(r_));
  const ManagedObjectReference& parent = *h.Parent;
  rt::Box<ManagedObjectReference> pool;
  if (parent.Type == "ComputeResource") {
    mo::ComputeResource cr;
    BASE_RETURN_IF_ERROR(Properties(ctx, parent, {"resourcePool"}, &cr));
    pool = cr.ResourcePool;
  } else if (parent.Type == "ClusterComputeResource") {
    mo::ClusterComputeResource cr;
    BASE_RETURN_IF_ERROR(Properties(ctx, parent, {"resourcePool"}, &cr));
    pool = cr.ResourcePool;
  } else {
    return base::Errorf("unknown host parent type: %s", parent.Type);
  }
  if (!pool) return base::Errorf("%s: resourcePool is not set", types::String(parent));
  return object::ResourcePool(c_, *pool);
}

base::Result<std::vector<std::string>> HostSystem::ManagementIPs(const base::Context& ctx) const {
  mo::HostSystem h;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"config.virtualNicManagerInfo.netConfig"}, &h));
  if (!h.Config || !h.Config->VirtualNicManagerInfo) return std::vector<std::string>();
  return internal::HostSystemManagementIPs(h.Config->VirtualNicManagerInfo->NetConfig);
}

base::Result<Task> HostSystem::Disconnect(const base::Context& ctx) const {
  return Start(*this, ctx, types::DisconnectHost_Task());
}

base::Result<Task> HostSystem::Reconnect(const base::Context& ctx, const types::HostConnectSpec* cnx_spec,
                                         const types::HostSystemReconnectSpec* reconnect_spec) const {
  types::ReconnectHost_Task req;
  if (cnx_spec != nullptr) req.CnxSpec = *cnx_spec;
  if (reconnect_spec != nullptr) req.ReconnectSpec = *reconnect_spec;
  return Start(*this, ctx, req);
}

base::Result<Task> HostSystem::EnterMaintenanceMode(const base::Context& ctx, int32_t timeout, bool evacuate,
                                                    const types::HostMaintenanceSpec* spec) const {
  types::EnterMaintenanceMode_Task req;
  req.Timeout = timeout;
  req.EvacuatePoweredOffVms = evacuate;  // sent also when false
  if (spec != nullptr) req.MaintenanceSpec = *spec;
  return Start(*this, ctx, req);
}

base::Result<Task> HostSystem::ExitMaintenanceMode(const base::Context& ctx, int32_t timeout) const {
  return Start(*this, ctx, With(&types::ExitMaintenanceMode_Task::Timeout, timeout));
}

}  // namespace tarn25::object

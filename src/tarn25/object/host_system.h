// The wrapper of a hypervisor host: its resource pool, its management
// addresses, the tasks that disconnect, reconnect and move it in and out of
// maintenance mode, and its configuration manager (host_config_manager.h).
//
//   object::HostSystem host = object::NewHostSystem(api, ref);
//   BASE_ASSIGN_OR_RETURN(auto ips, host.ManagementIPs(ctx));
//   BASE_ASSIGN_OR_RETURN(object::Task t, host.EnterMaintenanceMode(ctx, 0, false, nullptr));
//
// A small value like every wrapper: no cache, no lock.
#pragma once

#include <string>
#include <vector>

#include "tarn25/object/object.h"
#include "tarn25/types/types/HostConnectSpec.h"
#include "tarn25/types/types/HostMaintenanceSpec.h"
#include "tarn25/types/types/HostSystemReconnectSpec.h"

namespace tarn25::object {

class HostConfigManager;

class HostSystem : public Common {
 public:
  using Common::Common;

  // The pool of the host's parent compute resource (two retrievals);
  // "unknown host parent type: <type>" for a parent of any other kind.
  base::Result<object::ResourcePool> ResourcePool(const base::Context& ctx) const;
  // The addresses of the NICs selected for management traffic, in order;
  // empty when the host reports no NIC configuration.
  base::Result<std::vector<std::string>> ManagementIPs(const base::Context& ctx) const;

  // Each starts its task and returns it at once. A spec given as nullptr is
  // left out of the request.
  base::Result<Task> Disconnect(const base::Context& ctx) const;
  base::Result<Task> Reconnect(const base::Context& ctx, const types::HostConnectSpec* cnx_spec,
                               const types::HostSystemReconnectSpec* reconnect_spec) const;
  base::Result<Task> EnterMaintenanceMode(const base::Context& ctx, int32_t timeout, bool evacuate,
                                          const types::HostMaintenanceSpec* spec) const;
  base::Result<Task> ExitMaintenanceMode(const base::Context& ctx, int32_t timeout) const;

  // The host's directory of managers, on the host's own reference; no call.
  HostConfigManager ConfigManager() const;
};

TARN25_OBJECT_NEW(HostSystem)

}  // namespace tarn25::object

// A host's networking managers: the network system (virtual switches, port
// groups, virtual NICs, routes, DNS, link speeds, whole configurations) and
// the virtual NIC manager (which NICs carry which kind of traffic).
//
//   BASE_ASSIGN_OR_RETURN(auto ns, host.ConfigManager().NetworkSystem(ctx));
//   BASE_ASSIGN_OR_RETURN(std::string vnic, ns.AddVirtualNic(ctx, "Management", spec));
//   BASE_ASSIGN_OR_RETURN(auto nics, host.ConfigManager().VirtualNicManager(ctx));
//   BASE_RETURN_IF_ERROR(nics.SelectVnic(ctx, "management", vnic));
//
// Each network-system operation is one request on the manager's reference;
// failures come back as the server or transport gave them.
#pragma once

#include <string>
#include <vector>

#include "tarn25/object/host_system.h"
#include "tarn25/types/types/HostIpRouteTableConfig.h"
#include "tarn25/types/types/HostNetworkConfig.h"
#include "tarn25/types/types/HostNetworkConfigResult.h"
#include "tarn25/types/types/HostPortGroupSpec.h"
#include "tarn25/types/types/HostVirtualNicManagerInfo.h"
#include "tarn25/types/types/HostVirtualNicSpec.h"
#include "tarn25/types/types/HostVirtualSwitchSpec.h"
#include "tarn25/types/types/PhysicalNicHintInfo.h"
#include "tarn25/types/types/PhysicalNicLinkInfo.h"
#include "tarn25/types/types_fwd.h"

namespace tarn25::object {

class HostNetworkSystem : public Common {
 public:
  using Common::Common;

  base::Error AddPortGroup(const base::Context& ctx, const types::HostPortGroupSpec& portgrp) const;
  // Both return the device name the server gave the new NIC.
  base::Result<std::string> AddServiceConsoleVirtualNic(const base::Context& ctx, const std::string& portgroup,
                                                        const types::HostVirtualNicSpec& nic) const;
  base::Result<std::string> AddVirtualNic(const base::Context& ctx, const std::string& portgroup,
                                          const types::HostVirtualNicSpec& nic) const;
  // A nullptr spec is left out of the request.
  base::Error AddVirtualSwitch(const base::Context& ctx, const std::string& vswitch_name,
                               const types::HostVirtualSwitchSpec* spec) const;
  // An empty device list sends no "device" member.
  base::Result<std::vector<types::PhysicalNicHintInfo>> QueryNetworkHint(const base::Context& ctx,
                                                                        const std::vector<std::string>& devices) const;
  base::Error RefreshNetworkSystem(const base::Context& ctx) const;
  base::Error RemovePortGroup(const base::Context& ctx, const std::string& pg_name) const;
  base::Error RemoveServiceConsoleVirtualNic(const base::Context& ctx, const std::string& device) const;
  base::Error RemoveVirtualNic(const base::Context& ctx, const std::string& device) const;
  base::Error RemoveVirtualSwitch(const base::Context& ctx, const std::string& vswitch_name) const;
  base::Error RestartServiceConsoleVirtualNic(const base::Context& ctx, const std::string& device) const;
  // The polymorphic configurations travel with their concrete type named.
  base::Error UpdateConsoleIpRouteConfig(const base::Context& ctx, const types::BaseHostIpRouteConfig& config) const;
  base::Error UpdateDnsConfig(const base::Context& ctx, const types::BaseHostDnsConfig& config) const;
  base::Error UpdateIpRouteConfig(const base::Context& ctx, const types::BaseHostIpRouteConfig& config) const;
  base::Error UpdateIpRouteTableConfig(const base::Context& ctx, const types::HostIpRouteTableConfig& config) const;
  base::Result<types::HostNetworkConfigResult> UpdateNetworkConfig(const base::Context& ctx,
                                                                   const types::HostNetworkConfig& config,
                                                                   const std::string& change_mode) const;
  // A nullptr link speed is left out of the request.
  base::Error UpdatePhysicalNicLinkSpeed(const base::Context& ctx, const std::string& device,
                                         const types::PhysicalNicLinkInfo* link_speed) const;
  base::Error UpdatePortGroup(const base::Context& ctx, const std::string& pg_name,
                              const types::HostPortGroupSpec& portgrp) const;
  base::Error UpdateServiceConsoleVirtualNic(const base::Context& ctx, const std::string& device,
                                             const types::HostVirtualNicSpec& nic) const;
  base::Error UpdateVirtualNic(const base::Context& ctx, const std::string& device,
                               const types::HostVirtualNicSpec& nic) const;
  base::Error UpdateVirtualSwitch(const base::Context& ctx, const std::string& vswitch_name,
                                  const types::HostVirtualSwitchSpec& spec) const;
};

TARN25_OBJECT_NEW(HostNetworkSystem)

// The storage-cluster NIC type, whose selection the host's storage-cluster
// system keeps instead of the virtual NIC manager.
inline constexpr std::string_view kDorselNicType = "dorsel";

class HostVirtualNicManager : public Common {
 public:
  HostVirtualNicManager() = default;
  HostVirtualNicManager(std::shared_ptr<client::Client> c, ManagedObjectReference r, ManagedObjectReference host)
      : Common(c, std::move(r)), Host(std::move(c), std::move(host)) {}

  // The host the manager belongs to.
  HostSystem Host;

  // The manager's "info": per NIC type its candidate and selected NICs.
  base::Result<types::HostVirtualNicManagerInfo> Info(const base::Context& ctx) const;
  // For "dorsel" the storage-cluster port list is rewritten and its update
  // task waited for; any other NIC type goes to the server unchanged.
  base::Error SelectVnic(const base::Context& ctx, const std::string& nic_type, const std::string& device) const;
  base::Error DeselectVnic(const base::Context& ctx, const std::string& nic_type, const std::string& device) const;

 private:
  base::Error Choose(const base::Context& ctx, const std::string& nic_type, const std::string& device,
                     bool select) const;
};

inline HostVirtualNicManager NewHostVirtualNicManager(std::shared_ptr<client::Client> c, ManagedObjectReference r,
                                                      ManagedObjectReference host) {
  return HostVirtualNicManager(std::move(c), std::move(r), std::move(host));
}

}  // namespace tarn25::object

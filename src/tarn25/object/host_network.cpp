// The host's network system and virtual NIC manager.
#include "tarn25/object/host_network.h"

#include "tarn25/mo/records/HostVirtualNicManager.h"
#include "tarn25/object/host_config_manager.h"
#include "tarn25/object/host_storage_cluster.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/types/types/AddPortGroup.h"
#include "tarn25/types/types/AddPortGroupResponse.h"
#include "tarn25/types/types/AddServiceConsoleVirtualNic.h"
#include "tarn25/types/types/AddServiceConsoleVirtualNicResponse.h"
#include "tarn25/types/types/AddVirtualNic.h"
#include "tarn25/types/types/AddVirtualNicResponse.h"
#include "tarn25/types/types/AddVirtualSwitch.h"
#include "tarn25/types/types/AddVirtualSwitchResponse.h"
#include "tarn25/types/types/QueryNetworkHint.h"
#include "tarn25/types/types/QueryNetworkHintResponse.h"
#include "tarn25/types/types/RefreshNetworkSystem.h"
#include "tarn25/types/types/RefreshNetworkSystemResponse.h"
#include "tarn25/types/types/RemovePortGroup.h"
#include "tarn25/types/types/RemovePortGroupResponse.h"
#include "tarn25/types/types/RemoveServiceConsoleVirtualNic.h"
#include "tarn25/types/types/RemoveServiceConsoleVirtualNicResponse.h"
#include "tarn25/types/types/RemoveVirtualNic.h"
#include "tarn25/types/types/RemoveVirtualNicResponse.h"
#include "tarn25/types/types/RemoveVirtualSwitch.h"
#include "tarn25/types/types/RemoveVirtualSwitchResponse.h"
#include "tarn25/types/types/RestartServiceConsoleVirtualNic.h"
#include "tarn25/types/types/RestartServiceConsoleVirtualNicResponse.h"
#include "tarn25/types/types/UpdateConsoleIpRouteConfig.h"
#include "tarn25/types/types/UpdateConsoleIpRouteConfigResponse.h"
#include "tarn25/types/types/UpdateDnsConfig.h"
#include "tarn25/types/types/UpdateDnsConfigResponse.h"
#include "tarn25/types/types/UpdateIpRouteConfig.h"
#include "tarn25/types/types/UpdateIpRouteConfigResponse.h"
#include "tarn25/types/types/UpdateIpRouteTableConfig.h"
#include "tarn25/types/types/UpdateIpRouteTableConfigResponse.h"
#include "tarn25/types/types/UpdateNetworkConfig.h"
#include "tarn25/types/types/UpdateNetworkConfigResponse.h"
#include "tarn25/types/types/UpdatePhysicalNicLinkSpeed.h"
#include "tarn25/types/types/UpdatePhysicalNicLinkSpeedResponse.h"
#include "tarn25/types/types/UpdatePortGroup.h"
#include "tarn25/types/types/UpdatePortGroupResponse.h"
#include "tarn25/types/types/UpdateServiceConsoleVirtualNic.h"
#include "tarn25/types/types/UpdateServiceConsoleVirtualNicResponse.h"
#include "tarn25/types/types/UpdateVirtualNic.h"
#include "tarn25/types/types/UpdateVirtualNicResponse.h"
#include "tarn25/types/types/UpdateVirtualSwitch.h"
#include "tarn25/types/types/UpdateVirtualSwitchResponse.h"
#include "tarn25/types/types/SelectVnicForNicType.h"
#include "tarn25/types/types/SelectVnicForNicTypeResponse.h"
#include "tarn25/types/types/DeselectVnicForNicType.h"
#include "tarn25/types/types/DeselectVnicForNicTypeResponse.h"

namespace tarn25::object {

namespace {

// A selection request: the NIC type and the device.
template <class Req>
Req VnicRequest(const std::string& nic_type, const std::string& device) {
  Req req;
  req.NicType = nic_type;
  req.Device = device;
  return req;
}

}  // namespace

base::Error HostNetworkSystem::AddPortGroup(const base::Context& ctx, const types::HostPortGroupSpec& portgrp) const {
  return Send(*this, ctx, With(&types::AddPortGroup::Portgrp, portgrp));
}

base::Result<std::string> HostNetworkSystem::AddServiceConsoleVirtualNic(const base::Context& ctx,
                                                                         const std::string& portgroup,
                                                                         const types::HostVirtualNicSpec& nic) const {
  types::AddServiceConsoleVirtualNic req;
  req.Portgroup = portgroup;
  req.Nic = nic;
  return ReturnedOrEmpty(*this, ctx, req);
}

base::Result<std::string> HostNetworkSystem::AddVirtualNic(const base::Context& ctx, const std::string& portgroup,
                                                           const types::HostVirtualNicSpec& nic) const {
  types::AddVirtualNic req;
  req.Portgroup = portgroup;
  req.Nic = nic;
  return ReturnedOrEmpty(*this, ctx, req);
}

base::Error HostNetworkSystem::AddVirtualSwitch(const base::Context& ctx, const std::string& vswitch_name,
                                                const types::HostVirtualSwitchSpec* spec) const {
  types::AddVirtualSwitch req;
  req.VswitchName = vswitch_name;
  if (spec != nullptr) req.Spec = *spec;
  return Send(*this, ctx, req);
}

base::Result<std::vector<types::PhysicalNicHintInfo>> HostNetworkSystem::QueryNetworkHint(
    const base::Context& ctx, const std::vector<std::string>& devices) const {
  return Listed<types::PhysicalNicHintInfo>(*this, ctx, With(&types::QueryNetworkHint::Device, devices));
}

base::Error HostNetworkSystem::RefreshNetworkSystem(const base::Context& ctx) const {
  return Send(*this, ctx, types::RefreshNetworkSystem());
}

base::Error HostNetworkSystem::RemovePortGroup(const base::Context& ctx, const std::string& pg_name) const {
  return Send(*this, ctx, With(&types::RemovePortGroup::PgName, pg_name));
}

base::Error HostNetworkSystem::RemoveServiceConsoleVirtualNic(const base::Context& ctx,
                                                              const std::string& device) const {
  return Send(*this, ctx, With(&types::RemoveServiceConsoleVirtualNic::Device, device));
}

base::Error HostNetworkSystem::RemoveVirtualNic(const base::Context& ctx, const std::string& device) const {
  return Send(*this, ctx, With(&types::RemoveVirtualNic::Device, device));
}

base::Error HostNetworkSystem::RemoveVirtualSwitch(const base::Context& ctx, const std::string& vswitch_name) const {
  return Send(*this, ctx, With(&types::RemoveVirtualSwitch::VswitchName, vswitch_name));
}

base::Error HostNetworkSystem::RestartServiceConsoleVirtualNic(const base::Context& ctx,
                                                               const std::string& device) const {
  return Send(*this, ctx, With(&types::RestartServiceConsoleVirtualNic::Device, device));
}

base::Error HostNetworkSystem::UpdateConsoleIpRouteConfig(const base::Context& ctx,
                                                          const types::BaseHostIpRouteConfig& config) const {
  return Send(*this, ctx, With(&types::UpdateConsoleIpRouteConfig::Config, config));
}

base::Error HostNetworkSystem::UpdateDnsConfig(const base::Context& ctx, const types::BaseHostDnsConfig& config) const {
  return Send(*this, ctx, With(&types::UpdateDnsConfig::Config, config));
}

base::Error HostNetworkSystem::UpdateIpRouteConfig(const base::Context& ctx,
                                                   const types::BaseHostIpRouteConfig& config) const {
  return Send(*this, ctx, With(&types::UpdateIpRouteConfig::Config, config));
}

base::Error HostNetworkSystem::UpdateIpRouteTableConfig(const base::Context& ctx,
                                                        const types::HostIpRouteTableConfig& config) const {
  return Send(*this, ctx, With(&types::UpdateIpRouteTableConfig::Config, config));
}

base::Result<types::HostNetworkConfigResult> HostNetworkSystem::UpdateNetworkConfig(
    const base::Context& ctx, const types::HostNetworkConfig& config, const std::string& change_mode) const {
  types::UpdateNetworkConfig req;
  req.Config = config;
  req.ChangeMode = change_mode;
  return ReturnedOrEmpty(*this, ctx, req);
}

base::Error HostNetworkSystem::UpdatePhysicalNicLinkSpeed(const base::Context& ctx, const std::string& device,
                                                          const types::PhysicalNicLinkInfo* link_speed) const {
  types::UpdatePhysicalNicLinkSpeed req;
  req.Device = device;
  if (link_speed != nullptr) req.LinkSpeed = *link_speed;
  return Send(*this, ctx, req);
}

base::Error HostNetworkSystem::UpdatePortGroup(const base::Context& ctx, const std::string& pg_name,
                                               const types::HostPortGroupSpec& portgrp) const {
  types::UpdatePortGroup req;
  req.PgName = pg_name;
  req.Portgrp = portgrp;
  return Send(*this, ctx, req);
}

base::Error HostNetworkSystem::UpdateServiceConsoleVirtualNic(const base::Context& ctx, const std::string& device,
                                                              const types::HostVirtualNicSpec& nic) const {
  types::UpdateServiceConsoleVirtualNic req;
  req.Device = device;
  req.Nic = nic;
  return Send(*this, ctx, req);
}

base::Error HostNetworkSystem::UpdateVirtualNic(const base::Context& ctx, const std::string& device,
                                                const types::HostVirtualNicSpec& nic) const {
  types::UpdateVirtualNic req;
  req.Device = device;
  req.Nic = nic;
  return Send(*this, ctx, req);
}

base::Error HostNetworkSystem::UpdateVirtualSwitch(const base::Context& ctx, const std::string& vswitch_name,
                                                   const types::HostVirtualSwitchSpec& spec) const {
  types::UpdateVirtualSwitch req;
  req.VswitchName = vswitch_name;
  req.Spec = spec;
  return Send(*this, ctx, req);
}

base::Result<types::HostVirtualNicManagerInfo> HostVirtualNicManager::Info(const base::Context& ctx) const {
  mo::HostVirtualNicManager m;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"info"}, &m));
  return m.Info;
}

base::Error HostVirtualNicManager::Choose(const base::Context& ctx, const std::string& nic_type,
                                          const std::string& device, bool select) const {
  if (nic_type == kDorselNicType) {
    BASE_ASSIGN_OR_RETURN(HostDorselSystem dorsel, Host.ConfigManager().DorselSystem(ctx));
    return dorsel.updateVnic(ctx, device, select);
  }
  if (select) return Send(*this, ctx, VnicRequest<types::SelectVnicForNicType>(nic_type, device));
  return Send(*this, ctx, VnicRequest<types::DeselectVnicForNicType>(nic_type, device));
}

base::Error HostVirtualNicManager::SelectVnic(const base::Context& ctx, const std::string& nic_type,
                                              const std::string& device) const {
  return Choose(ctx, nic_type, device, true);
}

base::Error HostVirtualNicManager::DeselectVnic(const base::Context& ctx, const std::string& nic_type,
                                                const std::string& device) const {
  return Choose(ctx, nic_type, device, false);
}

}  // namespace tarn25::object

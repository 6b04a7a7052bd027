// The host's firewall, service, date-time and account managers.
#include "tarn25/object/host_services.h"

#include "tarn25/mo/records/HostFirewallSystem.h"
#include "tarn25/mo/records/HostServiceSystem.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/types/types/DisableRuleset.h"
#include "tarn25/types/types/DisableRulesetResponse.h"
#include "tarn25/types/types/EnableRuleset.h"
#include "tarn25/types/types/EnableRulesetResponse.h"
#include "tarn25/types/types/RefreshFirewall.h"
#include "tarn25/types/types/RefreshFirewallResponse.h"
#include "tarn25/types/types/StartService.h"
#include "tarn25/types/types/StartServiceResponse.h"
#include "tarn25/types/types/StopService.h"
#include "tarn25/types/types/StopServiceResponse.h"
#include "tarn25/types/types/RestartService.h"
#include "tarn25/types/types/RestartServiceResponse.h"
#include "tarn25/types/types/UpdateServicePolicy.h"
#include "tarn25/types/types/UpdateServicePolicyResponse.h"
#include "tarn25/types/types/UpdateDateTimeConfig.h"
#include "tarn25/types/types/UpdateDateTimeConfigResponse.h"
#include "tarn25/types/types/UpdateDateTime.h"
#include "tarn25/types/types/UpdateDateTimeResponse.h"
#include "tarn25/types/types/QueryDateTime.h"
#include "tarn25/types/types/QueryDateTimeResponse.h"
#include "tarn25/types/types/CreateUser.h"
#include "tarn25/types/types/CreateUserResponse.h"
#include "tarn25/types/types/UpdateUser.h"
#include "tarn25/types/types/UpdateUserResponse.h"
#include "tarn25/types/types/RemoveUser.h"
#include "tarn25/types/types/RemoveUserResponse.h"
#include "tarn25/types/types/HostServiceInfo.h"

namespace tarn25::object {

base::Error HostFirewallSystem::DisableRuleset(const base::Context& ctx, const std::string& id) const {
  return Send(*this, ctx, With(&types::DisableRuleset::Id, id));
}

base::Error HostFirewallSystem::EnableRuleset(const base::Context& ctx, const std::string& id) const {
  return Send(*this, ctx, With(&types::EnableRuleset::Id, id));
}

base::Error HostFirewallSystem::Refresh(const base::Context& ctx) const {
  return Send(*this, ctx, types::RefreshFirewall());
}

base::Result<std::optional<types::HostFirewallInfo>> HostFirewallSystem::Info(const base::Context& ctx) const {
  mo::HostFirewallSystem fw;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"firewallInfo"}, &fw));
  if (!fw.FirewallInfo) return std::optional<types::HostFirewallInfo>();
  return std::optional<types::HostFirewallInfo>(*fw.FirewallInfo);
}

base::Result<std::vector<types::HostService>> HostServiceSystem::Service(const base::Context& ctx) const {
  mo::HostServiceSystem ss;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"serviceInfo.service"}, &ss));
  return std::vector<types::HostService>(ss.ServiceInfo.Service.begin(), ss.ServiceInfo.Service.end());
}

base::Error HostServiceSystem::Start(const base::Context& ctx, const std::string& id) const {
  return Send(*this, ctx, With(&types::StartService::Id, id));
}

base::Error HostServiceSystem::Stop(const base::Context& ctx, const std::string& id) const {
  return Send(*this, ctx, With(&types::StopService::Id, id));
}

base::Error HostServiceSystem::Restart(const base::Context& ctx, const std::string& id) const {
  return Send(*this, ctx, With(&types::RestartService::Id, id));
}

base::Error HostServiceSystem::UpdatePolicy(const base::Context& ctx, const std::string& id,
                                            const std::string& policy) const {
  types::UpdateServicePolicy req;
  req.Id = id;
  req.Policy = policy;
  return Send(*this, ctx, req);
}

base::Error HostDateTimeSystem::UpdateConfig(const base::Context& ctx, const types::HostDateTimeConfig& config) const {
  return Send(*this, ctx, With(&types::UpdateDateTimeConfig::Config, config));
}

base::Error HostDateTimeSystem::Update(const base::Context& ctx, const base::Time& date_time) const {
  return Send(*this, ctx, With(&types::UpdateDateTime::DateTime, date_time));
}

base::Result<base::Time> HostDateTimeSystem::Query(const base::Context& ctx) const {
  return Returned(*this, ctx, types::QueryDateTime());
}

base::Error HostAccountManager::Create(const base::Context& ctx, const types::HostAccountSpec& user) const {
  return Send(*this, ctx, With(&types::CreateUser::User, types::BaseHostAccountSpec(user)));
}

base::Error HostAccountManager::Update(const base::Context& ctx, const types::HostAccountSpec& user) const {
  return Send(*this, ctx, With(&types::UpdateUser::User, types::BaseHostAccountSpec(user)));
}

base::Error HostAccountManager::Remove(const base::Context& ctx, const std::string& user_name) const {
  return Send(*this, ctx, With(&types::RemoveUser::UserName, user_name));
}

}  // namespace tarn25::object

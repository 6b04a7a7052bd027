// Four small managers of a host: the firewall (rulesets), the services
// (start, stop, restart, policy), the clock (time and its configuration)
// and the local user accounts.
//
//   BASE_ASSIGN_OR_RETURN(auto fw, host.ConfigManager().FirewallSystem(ctx));
//   BASE_RETURN_IF_ERROR(fw.EnableRuleset(ctx, "sshServer"));
//   BASE_ASSIGN_OR_RETURN(auto accounts, host.ConfigManager().AccountManager(ctx));
//   BASE_RETURN_IF_ERROR(accounts.Create(ctx, spec));  // the password is masked in traces
//
// One request or property read per operation on the manager's reference.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/time.h"
#include "tarn25/object/object.h"
#include "tarn25/types/types/HostAccountSpec.h"
#include "tarn25/types/types/HostDateTimeConfig.h"
#include "tarn25/types/types/HostFirewallInfo.h"
#include "tarn25/types/types/HostService.h"

namespace tarn25::object {

class HostFirewallSystem : public Common {
 public:
  using Common::Common;
  base::Error DisableRuleset(const base::Context& ctx, const std::string& id) const;
  base::Error EnableRuleset(const base::Context& ctx, const std::string& id) const;
  base::Error Refresh(const base::Context& ctx) const;
  // "firewallInfo"; none when the host reports no firewall configuration.
  base::Result<std::optional<types::HostFirewallInfo>> Info(const base::Context& ctx) const;
};

class HostServiceSystem : public Common {
 public:
  using Common::Common;
  // "serviceInfo.service"; empty when the host reports none.
  base::Result<std::vector<types::HostService>> Service(const base::Context& ctx) const;
  base::Error Start(const base::Context& ctx, const std::string& id) const;
  base::Error Stop(const base::Context& ctx, const std::string& id) const;
  base::Error Restart(const base::Context& ctx, const std::string& id) const;
  base::Error UpdatePolicy(const base::Context& ctx, const std::string& id, const std::string& policy) const;
};

class HostDateTimeSystem : public Common {
 public:
  using Common::Common;
  base::Error UpdateConfig(const base::Context& ctx, const types::HostDateTimeConfig& config) const;
  base::Error Update(const base::Context& ctx, const base::Time& date_time) const;
  base::Result<base::Time> Query(const base::Context& ctx) const;
};

class HostAccountManager : public Common {
 public:
  using Common::Common;
  // The spec travels as the polymorphic account spec, its type named.
  base::Error Create(const base::Context& ctx, const types::HostAccountSpec& user) const;
  base::Error Update(const base::Context& ctx, const types::HostAccountSpec& user) const;
  base::Error Remove(const base::Context& ctx, const std::string& user_name) const;
};

TARN25_OBJECT_NEW(HostFirewallSystem)
TARN25_OBJECT_NEW(HostServiceSystem)
TARN25_OBJECT_NEW(HostDateTimeSystem)
TARN25_OBJECT_NEW(HostAccountManager)

}  // namespace tarn25::object

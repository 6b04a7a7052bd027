// The single-sign-on administration client: the directory of person users,
// solution users and groups, their roles, the local password policy and the
// identity sources. Found through the lookup service; every operation is
// one request on one of the service's manager objects.
//
//   BASE_ASSIGN_OR_RETURN(auto sso, ssoadmin::NewClient(ctx, api));
//   soap::Header h;  h.SecuritySigner = signer;          // a token-service token
//   BASE_RETURN_IF_ERROR(sso->Login(soap::WithHeader(ctx, h)));
//   BASE_RETURN_IF_ERROR(sso->CreatePersonUser(ctx, "bundle-1", {}, password));
//
// Not found is no error: the finds give none, the searches an empty list.
// Domain, Limit and RoundTripper are read by each call; change them only
// while no call runs.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/result.h"
#include "tarn25/client/client.h"
#include "tarn25/lookup/lookup.h"
#include "tarn25/soap/client.h"
#include "tarn25/ssoadmin/methods/methods.h"
#include "tarn25/ssoadmin/types.h"

namespace tarn25::ssoadmin {

inline constexpr std::string_view kNamespace = "sso";
inline constexpr std::string_view kVersion = "version2";
inline constexpr std::string_view kPath = "/sso-adminserver/sdk";
inline constexpr std::string_view kSystemPath = "/sso-adminserver/system-sdk";
// The platform's built-in single-sign-on domain: the first Domain.
inline constexpr std::string_view kDefaultDomain = "wendrel.local";

namespace t = ::tarn25::ssoadmin::types;

class Client : public soap::RoundTripper {
 public:
  // The service client of the administration endpoint.
  std::shared_ptr<soap::Client> Service;
  std::shared_ptr<soap::RoundTripper> RoundTripper;
  t::AdminServiceContent ServiceContent;
  t::GroupcheckServiceContent GroupCheck;
  std::string Domain = std::string(kDefaultDomain);
  int32_t Limit = 2147483647;

  base::Error RoundTrip(const base::Context& ctx, const soap::HasFault& req, soap::HasFault& res) override {
    return RoundTripper->RoundTrip(ctx, req, res);
  }

  // The name split at its first "@"; without one, the name in Domain.
  t::PrincipalId ParseID(std::string_view name) const;

  base::Error Login(const base::Context& ctx);
  base::Error Logout(const base::Context& ctx);

  base::Error CreatePersonUser(const base::Context& ctx, const std::string& name, const t::AdminPersonDetails& details,
                               const std::string& password);
  base::Error UpdatePersonUser(const base::Context& ctx, const std::string& name, const t::AdminPersonDetails& details);
  base::Error ResetPersonPassword(const base::Context& ctx, const std::string& name, const std::string& password);
  base::Error CreateSolutionUser(const base::Context& ctx, const std::string& name,
                                 const t::AdminSolutionDetails& details);
  base::Error UpdateSolutionUser(const base::Context& ctx, const std::string& name,
                                 const t::AdminSolutionDetails& details);
  base::Error CreateGroup(const base::Context& ctx, const std::string& name, const t::AdminGroupDetails& details);
  base::Error UpdateGroup(const base::Context& ctx, const std::string& name, const t::AdminGroupDetails& details);
  base::Error DeletePrincipal(const base::Context& ctx, const std::string& name);
  base::Error AddUsersToGroup(const base::Context& ctx, const std::string& group, const std::vector<t::PrincipalId>& ids);
  base::Error AddGroupsToGroup(const base::Context& ctx, const std::string& group,
                               const std::vector<t::PrincipalId>& ids);
  base::Error RemoveUsersFromGroup(const base::Context& ctx, const std::string& group,
                                   const std::vector<t::PrincipalId>& ids);

  base::Result<std::optional<t::AdminPersonUser>> FindPersonUser(const base::Context& ctx, std::string_view name);
  base::Result<std::optional<t::AdminUser>> FindUser(const base::Context& ctx, std::string_view name);
  base::Result<std::optional<t::AdminSolutionUser>> FindSolutionUser(const base::Context& ctx, const std::string& name);
  base::Result<std::optional<t::AdminGroup>> FindGroup(const base::Context& ctx, std::string_view name);
  base::Result<std::vector<t::AdminPersonUser>> FindPersonUsers(const base::Context& ctx, const std::string& search);
  base::Result<std::vector<t::AdminGroup>> FindGroups(const base::Context& ctx, const std::string& search);
  base::Result<std::vector<t::AdminSolutionUser>> FindSolutionUsers(const base::Context& ctx, const std::string& search);
  base::Result<std::vector<t::AdminUser>> FindUsersInGroup(const base::Context& ctx, std::string_view group,
                                                           const std::string& search);
  base::Result<std::vector<t::AdminGroup>> FindGroupsInGroup(const base::Context& ctx, std::string_view group,
                                                             const std::string& search);
  // With group ids nothing is sent and the list is empty.
  base::Result<std::vector<t::PrincipalId>> FindParentGroups(const base::Context& ctx, const t::PrincipalId& id,
                                                             const std::vector<t::PrincipalId>& groups = {});

  base::Result<bool> SetRole(const base::Context& ctx, const t::PrincipalId& id, const std::string& role);
  base::Result<bool> GrantWSTrustRole(const base::Context& ctx, const t::PrincipalId& id, const std::string& role);
  base::Result<bool> RevokeWSTrustRole(const base::Context& ctx, const t::PrincipalId& id, const std::string& role);

  base::Result<t::AdminPasswordPolicy> GetLocalPasswordPolicy(const base::Context& ctx);
  base::Error UpdateLocalPasswordPolicy(const base::Context& ctx, const t::AdminPasswordPolicy& policy);

  base::Result<t::IdentitySources> IdentitySources(const base::Context& ctx);
  base::Result<std::vector<std::string>> GetDefaultDomains(const base::Context& ctx);
  base::Error SetDefaultDomains(const base::Context& ctx, const std::string& domains);
  base::Error RegisterLdap(const base::Context& ctx, const std::string& server_type, const std::string& domain,
                           const std::string& alias, const t::LdapIdentitySourceDetails& details,
                           const t::SsoAdminIdentitySourceManagementServiceAuthenticationCredentails& credentials);
  base::Error UpdateLdap(const base::Context& ctx, const std::string& domain, const t::LdapIdentitySourceDetails& details);
  base::Error UpdateLdapAuthnType(const base::Context& ctx, const std::string& domain,
                                  const t::SsoAdminIdentitySourceManagementServiceAuthenticationCredentails& credentials);
};

// The registered administration endpoint (through the lookup service), the
// fallback path, or the sidecar's; then the two service contents. No login.
base::Result<std::shared_ptr<Client>> NewClient(const base::Context& ctx, const std::shared_ptr<client::Client>& api);

// The lookup filter of the administration endpoint.
lookup::types::LookupServiceRegistrationFilter EndpointFilter();

// Enters "sso:" and each request and data record's name, and the service's
// four fault names, into the type registry; done once at start-up.
void RegisterTypes();

}  // namespace tarn25::ssoadmin

// The single-sign-on administration client's construction, operations and
// registrations.
#include "tarn25/ssoadmin/ssoadmin.h"

#include "base/format.h"
#include "tarn25/internal/routing.h"
#include "tarn25/types/registry.h"
#include "tarn25/types/types/InvalidArgument.h"
#include "tarn25/types/types/InvalidLogin.h"
#include "tarn25/types/types/NoPermission.h"
#include "tarn25/types/types/NotAuthenticated.h"

namespace tarn25::ssoadmin {

namespace {

tarn25::types::ManagedObjectReference Ref(const char* type, const char* value) {
  tarn25::types::ManagedObjectReference r;
  r.Type = type;
  r.Value = value;
  return r;
}

// The reply a method with a result must carry.
base::Error NoReply(std::string_view method) {
  return base::Error(base::Sprintf("ssoadmin: the reply to %s carries no result", method));
}

template <class R>
base::Error Status(const base::Result<R>& res) {
  return res.ok() ? base::Error() : res.error();
}

template <class T, class L>
std::vector<T> ToVector(const L& list) {
  return std::vector<T>(list.begin(), list.end());
}

// The last element of the text read as a slash-separated path.
std::string LastElement(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  size_t slash = text.rfind('/');
  return std::string(slash == std::string_view::npos ? text : text.substr(slash + 1));
}

}  // namespace

lookup::types::LookupServiceRegistrationFilter EndpointFilter() {
  return lookup::IdentityFilter("trevolk", "com.halvex.wendrel.cs.identity.admin");
}

base::Result<std::shared_ptr<Client>> NewClient(const base::Context& ctx, const std::shared_ptr<client::Client>& api) {
  const bool sidecar = internal::UsingEnvoySidecar(*api);
  std::string endpoint;
  if (sidecar) {
    endpoint = base::Sprintf("http://%s%s", api->SoapClient->URL().host, kSystemPath);
  } else {
    auto filter = EndpointFilter();
    endpoint = lookup::EndpointURL(ctx, api, kPath, &filter);
  }
  std::shared_ptr<soap::Client> sc = api->SoapClient->NewServiceClient(endpoint, kNamespace);
  sc->Version = std::string(kVersion);
  // The service's type names resolve as written or with "sso:" in front;
  // a reply naming any other, in a fault's detail too, fails to decode.
  sc->StrictTypes = true;
  auto c = std::make_shared<Client>();
  c->Service = sc;
  c->RoundTripper = sc;
  if (endpoint != kPath && !sidecar) c->Domain = LastElement(endpoint);

  t::SsoAdminServiceInstance si;
  si.This = Ref("SsoAdminServiceInstance", "SsoAdminServiceInstance");
  BASE_ASSIGN_OR_RETURN(auto content, methods::SsoAdminServiceInstance(ctx, *sc, si));
  if (!content) return NoReply("SsoAdminServiceInstance");
  c->ServiceContent = content->Returnval;
  t::SsoGroupcheckServiceInstance gi;
  gi.This = Ref("SsoGroupcheckServiceInstance", "ServiceInstance");
  BASE_ASSIGN_OR_RETURN(auto group, methods::SsoGroupcheckServiceInstance(ctx, *sc, gi));
  if (!group) return NoReply("SsoGroupcheckServiceInstance");
  c->GroupCheck = group->Returnval;
  return c;
}

t::PrincipalId Client::ParseID(std::string_view name) const {
  t::PrincipalId id;
  size_t at = name.find('@');
  if (at == std::string_view::npos) {
    id.Name = std::string(name);
    id.Domain = Domain;
  } else {
    id.Name = std::string(name.substr(0, at));
    id.Domain = std::string(name.substr(at + 1));
  }
  return id;
}

base::Error Client::Login(const base::Context& ctx) {
  t::Login req;
  req.This = ServiceContent.SessionManager;
  return Status(methods::Login(ctx, *this, req));
}

base::Error Client::Logout(const base::Context& ctx) {
  t::Logout req;
  req.This = ServiceContent.SessionManager;
  return Status(methods::Logout(ctx, *this, req));
}

base::Error Client::CreatePersonUser(const base::Context& ctx, const std::string& name,
                                     const t::AdminPersonDetails& details, const std::string& password) {
  t::CreateLocalPersonUser req;
  req.This = ServiceContent.PrincipalManagementService;
  req.UserName = name;
  req.UserDetails = details;
  req.Password = password;
  return Status(methods::CreateLocalPersonUser(ctx, *this, req));
}

base::Error Client::UpdatePersonUser(const base::Context& ctx, const std::string& name,
                                     const t::AdminPersonDetails& details) {
  t::UpdateLocalPersonUserDetails req;
  req.This = ServiceContent.PrincipalManagementService;
  req.UserName = name;
  req.UserDetails = details;
  return Status(methods::UpdateLocalPersonUserDetails(ctx, *this, req));
}

base::Error Client::ResetPersonPassword(const base::Context& ctx, const std::string& name, const std::string& password) {
  t::ResetLocalPersonUserPassword req;
  req.This = ServiceContent.PrincipalManagementService;
  req.UserName = name;
  req.NewPassword = password;
  return Status(methods::ResetLocalPersonUserPassword(ctx, *this, req));
}

base::Error Client::CreateSolutionUser(const base::Context& ctx, const std::string& name,
                                       const t::AdminSolutionDetails& details) {
  t::CreateLocalSolutionUser req;
  req.This = ServiceContent.PrincipalManagementService;
  req.UserName = name;
  req.UserDetails = details;
  return Status(methods::CreateLocalSolutionUser(ctx, *this, req));
}

base::Error Client::UpdateSolutionUser(const base::Context& ctx, const std::string& name,
                                       const t::AdminSolutionDetails& details) {
  t::UpdateLocalSolutionUserDetails req;
  req.This = ServiceContent.PrincipalManagementService;
  req.UserName = name;
  req.UserDetails = details;
  return Status(methods::UpdateLocalSolutionUserDetails(ctx, *this, req));
}

base::Error Client::CreateGroup(const base::Context& ctx, const std::string& name, const t::AdminGroupDetails& details) {
  t::CreateLocalGroup req;
  req.This = ServiceContent.PrincipalManagementService;
  req.GroupName = name;
  req.GroupDetails = details;
  return Status(methods::CreateLocalGroup(ctx, *this, req));
}

base::Error Client::UpdateGroup(const base::Context& ctx, const std::string& name, const t::AdminGroupDetails& details) {
  t::UpdateLocalGroupDetails req;
  req.This = ServiceContent.PrincipalManagementService;
  req.GroupName = name;
  req.GroupDetails = details;
  return Status(methods::UpdateLocalGroupDetails(ctx, *this, req));
}

base::Error Client::DeletePrincipal(const base::Context& ctx, const std::string& name) {
  t::DeleteLocalPrincipal req;
  req.This = ServiceContent.PrincipalManagementService;
  req.PrincipalName = name;
  return Status(methods::DeleteLocalPrincipal(ctx, *this, req));
}

base::Error Client::AddUsersToGroup(const base::Context& ctx, const std::string& group,
                                    const std::vector<t::PrincipalId>& ids) {
  t::AddUsersToLocalGroup req;
  req.This = ServiceContent.PrincipalManagementService;
  for (const auto& id : ids) req.UserIds.push_back(id);
  req.GroupName = group;
  return Status(methods::AddUsersToLocalGroup(ctx, *this, req));
}

base::Error Client::AddGroupsToGroup(const base::Context& ctx, const std::string& group,
                                     const std::vector<t::PrincipalId>& ids) {
  t::AddGroupsToLocalGroup req;
  req.This = ServiceContent.PrincipalManagementService;
  for (const auto& id : ids) req.GroupIds.push_back(id);
  req.GroupName = group;
  return Status(methods::AddGroupsToLocalGroup(ctx, *this, req));
}

base::Error Client::RemoveUsersFromGroup(const base::Context& ctx, const std::string& group,
                                         const std::vector<t::PrincipalId>& ids) {
  t::RemovePrincipalsFromLocalGroup req;
  req.This = ServiceContent.PrincipalManagementService;
  for (const auto& id : ids) req.PrincipalsIds.push_back(id);
  req.GroupName = group;
  return Status(methods::RemovePrincipalsFromLocalGroup(ctx, *this, req));
}

base::Result<std::optional<t::AdminPersonUser>> Client::FindPersonUser(const base::Context& ctx, std::string_view name) {
  t::FindPersonUser req;
  req.This = ServiceContent.PrincipalDiscoveryService;
  req.UserId = ParseID(name);
  BASE_ASSIGN_OR_RETURN(auto res, methods::FindPersonUser(ctx, *this, req));
  if (!res || !res->Returnval) return std::optional<t::AdminPersonUser>();
  return std::optional<t::AdminPersonUser>(*res->Returnval);
}

base::Result<std::optional<t::AdminUser>> Client::FindUser(const base::Context& ctx, std::string_view name) {
  t::FindUser req;
  req.This = ServiceContent.PrincipalDiscoveryService;
  req.UserId = ParseID(name);
  BASE_ASSIGN_OR_RETURN(auto res, methods::FindUser(ctx, *this, req));
  if (!res || !res->Returnval) return std::optional<t::AdminUser>();
  return std::optional<t::AdminUser>(*res->Returnval);
}

base::Result<std::optional<t::AdminSolutionUser>> Client::FindSolutionUser(const base::Context& ctx,
                                                                           const std::string& name) {
  t::FindSolutionUser req;
  req.This = ServiceContent.PrincipalDiscoveryService;
  req.UserName = name;
  BASE_ASSIGN_OR_RETURN(auto res, methods::FindSolutionUser(ctx, *this, req));
  if (!res || !res->Returnval) return std::optional<t::AdminSolutionUser>();
  return std::optional<t::AdminSolutionUser>(*res->Returnval);
}

base::Result<std::optional<t::AdminGroup>> Client::FindGroup(const base::Context& ctx, std::string_view name) {
  t::FindGroup req;
  req.This = ServiceContent.PrincipalDiscoveryService;
  req.GroupId = ParseID(name);
  BASE_ASSIGN_OR_RETURN(auto res, methods::FindGroup(ctx, *this, req));
  if (!res || !res->Returnval) return std::optional<t::AdminGroup>();
  return std::optional<t::AdminGroup>(*res->Returnval);
}

base::Result<std::vector<t::AdminPersonUser>> Client::FindPersonUsers(const base::Context& ctx,
                                                                      const std::string& search) {
  t::FindPersonUsers req;
  req.This = ServiceContent.PrincipalDiscoveryService;
  req.Criteria.SearchString = search;
  req.Criteria.Domain = Domain;
  req.Limit = Limit;
  BASE_ASSIGN_OR_RETURN(auto res, methods::FindPersonUsers(ctx, *this, req));
  if (!res) return std::vector<t::AdminPersonUser>();
  return ToVector<t::AdminPersonUser>(res->Returnval);
}

base::Result<std::vector<t::AdminGroup>> Client::FindGroups(const base::Context& ctx, const std::string& search) {
  t::FindGroups req;
  req.This = ServiceContent.PrincipalDiscoveryService;
  req.Criteria.SearchString = search;
  req.Criteria.Domain = Domain;
  req.Limit = Limit;
  BASE_ASSIGN_OR_RETURN(auto res, methods::FindGroups(ctx, *this, req));
  if (!res) return std::vector<t::AdminGroup>();
  return ToVector<t::AdminGroup>(res->Returnval);
}

base::Result<std::vector<t::AdminSolutionUser>> Client::FindSolutionUsers(const base::Context& ctx,
                                                                          const std::string& search) {
  t::FindSolutionUsers req;
  req.This = ServiceContent.PrincipalDiscoveryService;
  req.SearchString = search;
  req.Limit = Limit;
  BASE_ASSIGN_OR_RETURN(auto res, methods::FindSolutionUsers(ctx, *this, req));
  if (!res) return std::vector<t::AdminSolutionUser>();
  return ToVector<t::AdminSolutionUser>(res->Returnval);
}

base::Result<std::vector<t::AdminUser>> Client::FindUsersInGroup(const base::Context& ctx, std::string_view group,
                                                                 const std::string& search) {
  t::FindUsersInGroup req;
  req.This = ServiceContent.PrincipalDiscoveryService;
  req.GroupId = ParseID(group);
  req.SearchString = search;
  req.Limit = Limit;
  BASE_ASSIGN_OR_RETURN(auto res, methods::FindUsersInGroup(ctx, *this, req));
  if (!res) return std::vector<t::AdminUser>();
  return ToVector<t::AdminUser>(res->Returnval);
}

base::Result<std::vector<t::AdminGroup>> Client::FindGroupsInGroup(const base::Context& ctx, std::string_view group,
                                                                   const std::string& search) {
  t::FindGroupsInGroup req;
  req.This = ServiceContent.PrincipalDiscoveryService;
  req.GroupId = ParseID(group);
  req.SearchString = search;
  req.Limit = Limit;
  BASE_ASSIGN_OR_RETURN(auto res, methods::FindGroupsInGroup(ctx, *this, req));
  if (!res) return std::vector<t::AdminGroup>();
  return ToVector<t::AdminGroup>(res->Returnval);
}

base::Result<std::vector<t::PrincipalId>> Client::FindParentGroups(const base::Context& ctx, const t::PrincipalId& id,
                                                                   const std::vector<t::PrincipalId>& groups) {
  if (!groups.empty()) return std::vector<t::PrincipalId>();
  t::FindAllParentGroups req;
  req.This = GroupCheck.GroupCheckService;
  req.UserId = id;
  BASE_ASSIGN_OR_RETURN(auto res, methods::FindAllParentGroups(ctx, *this, req));
  if (!res) return std::vector<t::PrincipalId>();
  return ToVector<t::PrincipalId>(res->Returnval);
}

#define SSOADMIN_ROLE_CALL(Op)                                                                            \
  base::Result<bool> Client::Op(const base::Context& ctx, const t::PrincipalId& id, const std::string& role) { \
    t::Op req;                                                                                            \
    req.This = ServiceContent.RoleManagementService;                                                      \
    req.UserId = id;                                                                                      \
    req.Role = role;                                                                                      \
    BASE_ASSIGN_OR_RETURN(auto res, methods::Op(ctx, *this, req));                                        \
    if (!res) return NoReply(#Op);                                                                        \
    return res->Returnval;                                                                                \
  }
SSOADMIN_ROLE_CALL(SetRole)
SSOADMIN_ROLE_CALL(GrantWSTrustRole)
SSOADMIN_ROLE_CALL(RevokeWSTrustRole)
#undef SSOADMIN_ROLE_CALL

base::Result<t::AdminPasswordPolicy> Client::GetLocalPasswordPolicy(const base::Context& ctx) {
  t::GetLocalPasswordPolicy req;
  req.This = ServiceContent.PasswordPolicyService;
  BASE_ASSIGN_OR_RETURN(auto res, methods::GetLocalPasswordPolicy(ctx, *this, req));
  if (!res) return NoReply("GetLocalPasswordPolicy");
  return res->Returnval;
}

base::Error Client::UpdateLocalPasswordPolicy(const base::Context& ctx, const t::AdminPasswordPolicy& policy) {
  t::UpdateLocalPasswordPolicy req;
  req.This = ServiceContent.PasswordPolicyService;
  req.Policy = policy;
  return Status(methods::UpdateLocalPasswordPolicy(ctx, *this, req));
}

base::Result<t::IdentitySources> Client::IdentitySources(const base::Context& ctx) {
  t::Get req;
  req.This = ServiceContent.IdentitySourceManagementService;
  BASE_ASSIGN_OR_RETURN(auto res, methods::Get(ctx, *this, req));
  if (!res) return NoReply("Get");
  return res->Returnval ? *res->Returnval : t::IdentitySources();
}

base::Result<std::vector<std::string>> Client::GetDefaultDomains(const base::Context& ctx) {
  t::GetDefaultDomains req;
  req.This = ServiceContent.IdentitySourceManagementService;
  BASE_ASSIGN_OR_RETURN(auto res, methods::GetDefaultDomains(ctx, *this, req));
  if (!res) return std::vector<std::string>();
  return ToVector<std::string>(res->Returnval);
}

base::Error Client::SetDefaultDomains(const base::Context& ctx, const std::string& domains) {
  t::SetDefaultDomains req;
  req.This = ServiceContent.IdentitySourceManagementService;
  req.DomainNames = domains;
  return Status(methods::SetDefaultDomains(ctx, *this, req));
}

base::Error Client::RegisterLdap(const base::Context& ctx, const std::string& server_type, const std::string& domain,
                                 const std::string& alias, const t::LdapIdentitySourceDetails& details,
                                 const t::SsoAdminIdentitySourceManagementServiceAuthenticationCredentails& credentials) {
  t::RegisterLdap req;
  req.This = ServiceContent.IdentitySourceManagementService;
  req.ServerType = server_type;
  req.DomainName = domain;
  req.DomainAlias = alias;
  req.Details = details;
  req.AuthenticationType = "password";
  req.AuthnCredentials = credentials;
  return Status(methods::RegisterLdap(ctx, *this, req));
}

base::Error Client::UpdateLdap(const base::Context& ctx, const std::string& domain,
                               const t::LdapIdentitySourceDetails& details) {
  t::UpdateLdap req;
  req.This = ServiceContent.IdentitySourceManagementService;
  req.DomainName = domain;
  req.Details = details;
  return Status(methods::UpdateLdap(ctx, *this, req));
}

base::Error Client::UpdateLdapAuthnType(
    const base::Context& ctx, const std::string& domain,
    const t::SsoAdminIdentitySourceManagementServiceAuthenticationCredentails& credentials) {
  t::UpdateLdapAuthnType req;
  req.This = ServiceContent.IdentitySourceManagementService;
  req.DomainName = domain;
  req.AuthenticationType = "password";
  req.AuthnCredentials = credentials;
  return Status(methods::UpdateLdapAuthnType(ctx, *this, req));
}

void RegisterTypes() {
  for (size_t i = 0; i < t::kTypes.size; i++) {
    const rt::TypeEntry& e = t::kTypes.entries[i];
    if (e.type->kind == rt::Kind::kStruct) tarn25::types::Add("sso:" + std::string(e.name), e.type);
  }
  tarn25::types::Add("SsoFaultNotAuthenticated", rt::TypeOf<tarn25::types::NotAuthenticated>());
  tarn25::types::Add("SsoFaultNoPermission", rt::TypeOf<tarn25::types::NoPermission>());
  tarn25::types::Add("SsoFaultInvalidCredentials", rt::TypeOf<tarn25::types::InvalidLogin>());
  tarn25::types::Add("SsoAdminFaultDuplicateSolutionCertificateFaultFault",
                     rt::TypeOf<tarn25::types::InvalidArgument>());
}

namespace {
[[maybe_unused]] const bool kRegistered = (tarn25::types::AddLater(&RegisterTypes), true);
}  // namespace

}  // namespace tarn25::ssoadmin

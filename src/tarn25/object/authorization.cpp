// The authorization manager's operations, each one request on the manager.
#include "tarn25/object/authorization.h"

#include "tarn25/mo/records/AuthorizationManager.h"
#include "tarn25/object/object_internal.h"
#include "tarn25/types/types/AddAuthorizationRole.h"
#include "tarn25/types/types/AddAuthorizationRoleResponse.h"
#include "tarn25/types/types/RemoveAuthorizationRole.h"
#include "tarn25/types/types/RemoveAuthorizationRoleResponse.h"
#include "tarn25/types/types/RemoveEntityPermission.h"
#include "tarn25/types/types/RemoveEntityPermissionResponse.h"
#include "tarn25/types/types/SetEntityPermissions.h"
#include "tarn25/types/types/SetEntityPermissionsResponse.h"

namespace tarn25::object {

std::optional<types::AuthorizationRole> AuthorizationRoleList::ByName(std::string_view name) const {
  for (const types::AuthorizationRole& r : *this) {
    if (r.Name == name) return r;
  }
  return std::nullopt;
}

base::Result<AuthorizationRoleList> AuthorizationManager::RoleList(const base::Context& ctx) const {
  mo::AuthorizationManager m;
  BASE_RETURN_IF_ERROR(Properties(ctx, r_, {"roleList"}, &m));
  AuthorizationRoleList out;
  out.assign(std::make_move_iterator(m.RoleList.begin()), std::make_move_iterator(m.RoleList.end()));
  return out;
}

base::Result<int32_t> AuthorizationManager::AddRole(const base::Context& ctx, const std::string& name,
                                                    const std::vector<std::string>& privileges) const {
  types::AddAuthorizationRole req;
  req.Name = name;
  req.PrivIds = privileges;
  BASE_ASSIGN_OR_RETURN(auto res, Reply(*this, ctx, req));
  if (!res) return base::Error("the server's answer to AddAuthorizationRole holds no role id");
  return res->Returnval;
}

base::Error AuthorizationManager::RemoveRole(const base::Context& ctx, int32_t id, bool fail_if_used) const {
  types::RemoveAuthorizationRole req;
  req.RoleId = id;
  req.FailIfUsed = fail_if_used;
  return Send(*this, ctx, req);
}

base::Error AuthorizationManager::SetEntityPermissions(const base::Context& ctx, const ManagedObjectReference& entity,
                                                       const std::vector<types::Permission>& permissions) const {
  types::SetEntityPermissions req;
  req.Entity = entity;
  for (const types::Permission& p : permissions) req.Permission.push_back(p);
  return Send(*this, ctx, req);
}

base::Error AuthorizationManager::RemoveEntityPermission(const base::Context& ctx, const ManagedObjectReference& entity,
                                                         const std::string& user, bool is_group) const {
  types::RemoveEntityPermission req;
  req.Entity = entity;
  req.User = user;
  req.IsGroup = is_group;
  return Send(*this, ctx, req);
}

AuthorizationManager NewAuthorizationManager(std::shared_ptr<client::Client> c) {
  const auto& am = c->ServiceContent.AuthorizationManager;
  ManagedObjectReference ref = am ? *am : ManagedObjectReference();
  return AuthorizationManager(std::move(c), std::move(ref));
}

}  // namespace tarn25::object

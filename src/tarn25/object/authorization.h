// The server's authorization manager: roles (named privilege sets) and
// permissions (a role granted to a user or group on an entity).
//
//   object::AuthorizationManager m = object::NewAuthorizationManager(api);
//   BASE_ASSIGN_OR_RETURN(int32_t id, m.AddRole(ctx, "guest-ops", {"System.View"}));
//   BASE_RETURN_IF_ERROR(m.SetEntityPermissions(ctx, root, {perm}));
//
// Every operation is one request; a server fault comes back unchanged, and
// nothing is undone: a role stays until its caller removes it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tarn25/object/object.h"
#include "tarn25/types/types/AuthorizationRole.h"
#include "tarn25/types/types/Permission.h"

namespace tarn25::object {

// The roles in the order the server lists them.
struct AuthorizationRoleList : std::vector<types::AuthorizationRole> {
  using std::vector<types::AuthorizationRole>::vector;
  // A copy of the first role named exactly `name`; none when there is none.
  std::optional<types::AuthorizationRole> ByName(std::string_view name) const;
};

class AuthorizationManager : public Common {
 public:
  using Common::Common;

  // One retrieval of "roleList".
  base::Result<AuthorizationRoleList> RoleList(const base::Context& ctx) const;
  // The new role's id, or the error.
  base::Result<int32_t> AddRole(const base::Context& ctx, const std::string& name,
                                const std::vector<std::string>& privileges) const;
  base::Error RemoveRole(const base::Context& ctx, int32_t id, bool fail_if_used) const;
  base::Error SetEntityPermissions(const base::Context& ctx, const ManagedObjectReference& entity,
                                   const std::vector<types::Permission>& permissions) const;
  base::Error RemoveEntityPermission(const base::Context& ctx, const ManagedObjectReference& entity,
                                     const std::string& user, bool is_group) const;
};

// The wrapper of the service content's "authorizationManager"; no path.
AuthorizationManager NewAuthorizationManager(std::shared_ptr<client::Client> c);

}  // namespace tarn25::object

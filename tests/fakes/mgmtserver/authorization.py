"""The authorization manager: roles (named privilege sets) and permissions (a role
granted to a user or group on an entity)."""

import threading

from .content import ref
from .wire import Array, Data, Fault, Int

PRIVILEGES = ["System.Anonymous", "System.View", "System.Read",
              "VirtualMachine.GuestOperations.Query", "VirtualMachine.GuestOperations.Modify",
              "VirtualMachine.GuestOperations.Execute", "VirtualMachine.Interact.PowerOn",
              "VirtualMachine.Interact.PowerOff", "Datastore.Browse", "Sessions.ValidateSession"]
SYSTEM_ROLES = [(-1, "Admin", PRIVILEGES), (-2, "ReadOnly", PRIVILEGES[:3]),
                (-5, "NoAccess", [])]


def _role(role_id, name, privileges, system=False):
    return Data("AuthorizationRole", roleId=Int(role_id), system=system, name=name,
                info=Data("Description", label=name, summary=name),
                privilege=privileges or None)


class Roles:
    def __init__(self, server):
        self.server = server
        self.lock = threading.Lock()
        self.roles = [_role(i, n, p, True) for i, n, p in SYSTEM_ROLES]
        self.next_id = 100
        self.permissions = {}       # entity Ref -> [Permission]
        self._publish()
        mgr = server.inventory.get(ref("authorizationManager"))
        mgr.props["privilegeList"] = Array("AuthorizationPrivilege", [
            Data("AuthorizationPrivilege", privId=p, onParent=False, name=p.split(".")[-1],
                 privGroupName=p.rsplit(".", 1)[0]) for p in PRIVILEGES])

    def _publish(self):
        self.server.inventory.set(ref("authorizationManager"), "roleList",
                                  Array("AuthorizationRole", list(self.roles)))

    def _find(self, role_id):
        for r in self.roles:
            if r.get("roleId").value == role_id:
                return r
        raise Fault("NotFound", "The role %d does not exist." % role_id)

    def add(self, name, privileges):
        with self.lock:
            if any(r.get("name") == name for r in self.roles):
                raise Fault("AlreadyExists", "A role named %s already exists." % name,
                            name=name)
            unknown = [p for p in privileges if p not in PRIVILEGES]
            if unknown:
                raise Fault("InvalidArgument", "Unknown privilege %s." % unknown[0],
                            invalidProperty="privIds")
            role_id = self.next_id
            self.next_id += 1
            self.roles.append(_role(role_id, name, privileges))
            self._publish()
            return role_id

    def remove(self, role_id, fail_if_used):
        with self.lock:
            role = self._find(role_id)
            if role.get("system"):
                raise Fault("InvalidArgument", "A system role cannot be removed.",
                            invalidProperty="roleId")
            used = [e for e, ps in self.permissions.items()
                    if any(p.get("roleId").value == role_id for p in ps)]
            if used and fail_if_used:
                raise Fault("ResourceInUse", "The role %d is in use." % role_id,
                            type="AuthorizationRole", name=role.get("name"))
            for e in used:
                self._store(e, [p for p in self.permissions[e]
                                if p.get("roleId").value != role_id])
            self.roles.remove(role)
            self._publish()

    def _store(self, entity, perms):
        if perms:
            self.permissions[entity] = perms
        else:
            self.permissions.pop(entity, None)
        inv = self.server.inventory
        if inv.get(entity) is not None:
            inv.set(entity, "permission", Array("Permission", perms) if perms else None)

    def set(self, entity, granted):
        with self.lock:
            perms = list(self.permissions.get(entity, []))
            for g in granted:
                self._find(g["roleId"])
                perms = [p for p in perms if (p.get("principal"), p.get("group")) !=
                         (g["principal"], g["group"])]
                perms.append(Data("Permission", entity=entity, principal=g["principal"],
                                  group=g["group"], roleId=Int(g["roleId"]),
                                  propagate=g["propagate"]))
            self._store(entity, perms)

    def remove_permission(self, entity, user, is_group):
        with self.lock:
            perms = self.permissions.get(entity, [])
            kept = [p for p in perms if (p.get("principal"), p.get("group")) != (user, is_group)]
            if len(kept) == len(perms):
                # The server's own text, which clients match on.
                raise Fault("NotFound", "The object or item referred to could not be found: "
                            "permission for %s not found on %s:%s." % (user, entity.type,
                                                                       entity.value))
            self._store(entity, kept)


    def allows(self, principal, privilege):
        """Whether a permission on the root folder grants the principal the privilege."""
        root = self.server.content.get("rootFolder")
        with self.lock:
            for p in self.permissions.get(root, []):
                if p.get("principal") != principal or p.get("group"):
                    continue
                role = next((r for r in self.roles if r.get("roleId").value == p.get("roleId").value),
                            None)
                if role is not None and privilege in (role.get("privilege") or []):
                    return True
        return False

    def state(self):
        with self.lock:
            return {"roles": [{"id": r.get("roleId").value, "name": r.get("name"),
                               "privileges": list(r.get("privilege") or [])}
                              for r in self.roles if not r.get("system")],
                    "permissions": [{"entity": "%s:%s" % (e.type, e.value),
                                     "principal": p.get("principal"), "group": p.get("group"),
                                     "roleId": p.get("roleId").value,
                                     "propagate": p.get("propagate")}
                                    for e, ps in self.permissions.items() for p in ps]}


def add_role(call):
    return Int(call.server.roles.add(call.args.str("name", ""), call.args.strs("privIds")))


def remove_role(call):
    call.server.roles.remove(call.args.int("roleId", 0), bool(call.args.bool("failIfUsed",
                                                                              False)))


def set_entity_permissions(call):
    entity = call.args.ref("entity")
    call.server.inventory.must(entity)
    granted = [{"principal": p.str("principal", ""), "group": bool(p.bool("group", False)),
                "roleId": p.int("roleId", 0), "propagate": bool(p.bool("propagate", False))}
               for p in call.args.all("permission")]
    call.server.roles.set(entity, granted)


def remove_entity_permission(call):
    entity = call.args.ref("entity")
    call.server.inventory.must(entity)
    call.server.roles.remove_permission(entity, call.args.str("user", ""),
                                        bool(call.args.bool("isGroup", False)))


def retrieve_entity_permissions(call):
    entity = call.args.ref("entity")
    call.server.inventory.must(entity)
    with call.server.roles.lock:
        return list(call.server.roles.permissions.get(entity, []))


def retrieve_all_permissions(call):
    with call.server.roles.lock:
        return [p for ps in call.server.roles.permissions.values() for p in ps]


METHODS = {
    "AddAuthorizationRole": ("AuthorizationManager", add_role),
    "RemoveAuthorizationRole": ("AuthorizationManager", remove_role),
    "SetEntityPermissions": ("AuthorizationManager", set_entity_permissions),
    "RemoveEntityPermission": ("AuthorizationManager", remove_entity_permission),
    "RetrieveEntityPermissions": ("AuthorizationManager", retrieve_entity_permissions),
    "RetrieveAllPermissions": ("AuthorizationManager", retrieve_all_permissions),
}

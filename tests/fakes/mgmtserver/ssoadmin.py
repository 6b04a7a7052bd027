"""Single-sign-on administration at /sso-adminserver/sdk (namespace urn:sso): person
users, groups (the built-in "ServiceProviderUsers" and "Administrators" among them),
group membership and the local password policy. `Login` needs a WS-Security header
holding a token (a SAML assertion, or a UsernameToken of a known user) and answers
with a session cookie that every other call but the two service contents needs. A
holder-of-key assertion of the token service counts only with the holder's signature
over the timestamp and the body."""

import secrets
import threading
import xml.etree.ElementTree as ET

from . import sts
from .wire import Data, Fault, Int, Ref

PATH = "/sso-adminserver/sdk"
SYSTEM_PATH = "/sso-adminserver/system-sdk"   # the path behind a local sidecar
NS = "urn:sso"
DOMAIN = "wendrel.local"
WSSE = "{http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd}"
SOAP = "http://schemas.xmlsoap.org/soap/envelope/"
MANAGERS = ["sessionManager", "configurationManagementService", "smtpManagementService",
            "principalDiscoveryService", "principalManagementService", "roleManagementService",
            "passwordPolicyService", "lockoutPolicyService", "domainManagementService",
            "identitySourceManagementService", "systemManagementService",
            "computerManagementService", "ssoHealthManagementService",
            "deploymentInformationService", "replicationService"]


def _type(member):
    return "SsoAdmin" + member[0].upper() + member[1:]


class _Session:
    def __init__(self):
        self.cookie = secrets.token_hex(16)


class Directory:
    def __init__(self, server):
        self.server = server
        self.lock = threading.Lock()
        self.users = {}       # name -> {"details": {...}, "password": p}
        self.groups = {"ServiceProviderUsers": set(), "Administrators": set()}
        self.sessions = set()
        self.min_length = 8

    def check_login(self, user, password):
        """Whether user@DOMAIN is a person user with that password."""
        name, _, domain = user.rpartition("@")
        with self.lock:
            u = self.users.get(name)
            return domain == DOMAIN and u is not None and u["password"] == password

    def is_person(self, user):
        """Whether user@DOMAIN names a person user of the directory."""
        name, _, domain = user.rpartition("@")
        with self.lock:
            return domain == DOMAIN and name in self.users

    def state(self):
        with self.lock:
            return {"users": {n: {"password": u["password"], "details": u["details"]}
                              for n, u in sorted(self.users.items())},
                    "groups": {g: sorted(m) for g, m in sorted(self.groups.items())}}


def _id(name):
    return Data("PrincipalId", name=name, domain=DOMAIN)


def _details(node):
    if node is None:
        return {}
    return {k: node.str(k) for k in ("description", "emailAddress", "firstName", "lastName")
            if node.str(k) is not None}


def _person(name, u):
    return Data("AdminPersonUser", id=_id(name),
                details=Data("AdminPersonDetails", **u["details"]), disabled=False, locked=False)


def _dir(call):
    return call.server.sso


def _need_session(call):
    d = _dir(call)
    with d.lock:
        if call.cookie not in d.sessions:
            raise Fault("SsoFaultNotAuthenticated", "Not authenticated")


def _not_found(name):
    return Fault("SsoAdminFaultNoSuchPrincipalFault", "Principal '%s' does not exist" % name,
                 principal=name)


def service_instance(call):
    return Data("AdminServiceContent", **{m: Ref(_type(m), m) for m in MANAGERS})


def groupcheck_instance(call):
    return Data("GroupcheckServiceContent", sessionManager=Ref("SsoSessionManager", "sessionManager"),
                groupCheckService=Ref("SsoGroupcheckService", "groupCheckService"))


def _check_holder_of_key(call):
    """Refuses a login whose assertion is a holder-of-key token of the token service
    unless the holder's key signed the timestamp and the body (checked with xmlsec1)."""
    root = ET.fromstring(call.body)
    sec = root.find("{%s}Header/%sSecurity" % (SOAP, WSSE))
    assertion = sec.find("{%s}Assertion" % sts.SAML)
    aid = assertion.get("ID") if assertion is not None else None
    holder = call.server.sts.holder(aid)
    sig = sec.find("{%s}Signature" % sts.DS)
    if sig is None:
        if holder is not None:
            raise Fault("SsoFaultInvalidCredentials", "A holder-of-key token needs a signature")
        return
    if holder is None or sig.findtext(".//%sKeyIdentifier" % WSSE) != aid:
        raise Fault("SsoFaultInvalidCredentials", "Unknown signing token")
    stamp = sec.find("{%s}Timestamp" % sts.WSU)
    body = root.find("{%s}Body" % SOAP)
    signed = {r.get("URI") for r in sig.iter("{%s}Reference" % sts.DS)}
    wanted = {"#%s" % (e.get("{%s}Id" % sts.WSU) if e is not None else None) for e in (stamp, body)}
    if signed != wanted:
        raise Fault("SsoFaultInvalidCredentials", "The signature must cover the timestamp and the body")
    if not sts.verify_signature(call.body, holder):
        raise Fault("SsoFaultInvalidCredentials", "The signature does not verify")


def login(call):
    sec = call.header.one("Security") if call.header is not None else None
    if sec is None:
        raise Fault("SsoFaultNotAuthenticated", "No token in the request")
    ut = sec.one("UsernameToken")
    users = call.server.sessions.users
    if ut is not None and users.get(ut.str("Username")) != ut.str("Password"):
        raise Fault("SsoFaultInvalidCredentials", "Invalid credentials")
    if ut is None and sec.one("Assertion") is None:
        raise Fault("SsoFaultNotAuthenticated", "No token in the request")
    _check_holder_of_key(call)
    s = _Session()
    with _dir(call).lock:
        _dir(call).sessions.add(s.cookie)
    call.new_session = s


def logout(call):
    _need_session(call)
    with _dir(call).lock:
        _dir(call).sessions.discard(call.cookie)


def create_person(call):
    _need_session(call)
    d = _dir(call)
    name = call.args.str("userName", "")
    password = call.args.str("password", "")
    with d.lock:
        if name in d.users or name in d.groups:
            raise Fault("SsoAdminFaultPrincipalAlreadyExistsFault",
                        "Principal with name '%s' already exists" % name, principal=name)
        if len(password) < d.min_length:
            raise Fault("SsoAdminFaultPasswordPolicyViolationFault",
                        "Password does not satisfy the password policy")
        d.users[name] = {"details": _details(call.args.one("userDetails")), "password": password}


def create_group(call):
    _need_session(call)
    d = _dir(call)
    name = call.args.str("groupName", "")
    with d.lock:
        if name in d.users or name in d.groups:
            raise Fault("SsoAdminFaultPrincipalAlreadyExistsFault",
                        "Principal with name '%s' already exists" % name, principal=name)
        d.groups[name] = set()


def delete_principal(call):
    _need_session(call)
    d = _dir(call)
    name = call.args.str("principalName", "")
    with d.lock:
        if name in d.users:
            del d.users[name]
            for members in d.groups.values():
                members.discard(name)
        elif name in d.groups:
            del d.groups[name]
        else:
            raise _not_found(name)


def _user_of(node):
    name, domain = node.str("name", ""), node.str("domain", "")
    return name if domain == DOMAIN else name + "@" + domain


def find_person(call):
    _need_session(call)
    d = _dir(call)
    uid = call.args.one("userId")
    name = _user_of(uid) if uid is not None else ""
    with d.lock:
        u = d.users.get(name)
        return _person(name, u) if u is not None else None


def find_group(call):
    _need_session(call)
    d = _dir(call)
    gid = call.args.one("groupId")
    name = _user_of(gid) if gid is not None else ""
    with d.lock:
        if name not in d.groups:
            return None
        return Data("AdminGroup", id=_id(name), details=Data("AdminGroupDetails"))


def add_users(call):
    _need_session(call)
    d = _dir(call)
    group = call.args.str("groupName", "")
    ids = [_user_of(n) for n in call.args.all("userIds")]
    with d.lock:
        if group not in d.groups:
            raise _not_found(group)
        out = []
        for name in ids:
            if name not in d.users:
                raise _not_found(name)
            out.append(name not in d.groups[group])
            d.groups[group].add(name)
        return out or None


def parent_groups(call):
    _need_session(call)
    d = _dir(call)
    uid = call.args.one("userId")
    name = _user_of(uid) if uid is not None else ""
    with d.lock:
        return [_id(g) for g, members in sorted(d.groups.items()) if name in members] or None


def get_policy(call):
    _need_session(call)
    with _dir(call).lock:
        n = _dir(call).min_length
    return Data("AdminPasswordPolicy", description="local policy",
                prohibitedPreviousPasswordsCount=Int(5),
                passwordFormat=Data("AdminPasswordFormat",
                                    lengthRestriction=Data("AdminPasswordFormatLengthRestriction",
                                                           minLength=Int(n), maxLength=Int(64)),
                                    alphabeticRestriction=Data(
                                        "AdminPasswordFormatAlphabeticRestriction",
                                        minAlphabeticCount=Int(0), minUppercaseCount=Int(0),
                                        minLowercaseCount=Int(0)),
                                    minNumericCount=Int(0), minSpecialCharCount=Int(0),
                                    maxIdenticalAdjacentCharacters=Int(0)),
                passwordLifetimeDays=Int(90))


def update_policy(call):
    _need_session(call)
    p = call.args.one("policy")
    fmt = p.one("passwordFormat") if p is not None else None
    lr = fmt.one("lengthRestriction") if fmt is not None else None
    if lr is None:
        raise Fault("InvalidArgument", "The policy has no length restriction.",
                    invalidProperty="policy")
    with _dir(call).lock:
        _dir(call).min_length = lr.int("minLength", 8)


METHODS = {
    "SsoAdminServiceInstance": ("SsoAdminServiceInstance", service_instance),
    "SsoGroupcheckServiceInstance": ("SsoGroupcheckServiceInstance", groupcheck_instance),
    "Login": ("SsoAdminSessionManager", login),
    "Logout": ("SsoAdminSessionManager", logout),
    "CreateLocalPersonUser": ("SsoAdminPrincipalManagementService", create_person),
    "CreateLocalGroup": ("SsoAdminPrincipalManagementService", create_group),
    "DeleteLocalPrincipal": ("SsoAdminPrincipalManagementService", delete_principal),
    "AddUsersToLocalGroup": ("SsoAdminPrincipalManagementService", add_users),
    "FindPersonUser": ("SsoAdminPrincipalDiscoveryService", find_person),
    "FindGroup": ("SsoAdminPrincipalDiscoveryService", find_group),
    "FindAllParentGroups": ("SsoGroupcheckService", parent_groups),
    "GetLocalPasswordPolicy": ("SsoAdminPasswordPolicyService", get_policy),
    "UpdateLocalPasswordPolicy": ("SsoAdminPasswordPolicyService", update_policy),
}

"""Sessions: logins with the "halvex_soap_session" cookie, idle expiry, and the
session manager's and service instance's methods."""

import datetime
import secrets
import threading
import time
import uuid

from . import content
from .wire import Array, Data, Fault, Long, timestamp

COOKIE = "halvex_soap_session"
SESSION_HEADER = "halvex-api-session-id"

# Methods that need no session.
PUBLIC = {"RetrieveServiceContent", "Login", "CloneSession", "LoginExtensionByCertificate"}


class Clock:
    """Wall-clock time plus an offset that the control API advances."""

    def __init__(self):
        self.offset = 0.0

    def now(self):
        return time.time() + self.offset


class Session:
    def __init__(self, user, now, locale, ip, agent):
        self.key = str(uuid.uuid4())
        self.cookie = secrets.token_hex(20)
        self.user = user
        self.login_time = now
        self.last_active = now
        self.locale = locale or "en"
        self.ip = ip
        self.agent = agent
        self.calls = 0
        self.expired = False

    def record(self):
        return Data("UserSession", key=self.key, userName=self.user, fullName=self.user,
                    loginTime=timestamp(self.login_time),
                    lastActiveTime=timestamp(self.last_active), locale=self.locale,
                    messageLocale=self.locale, extensionSession=False, ipAddress=self.ip,
                    userAgent=self.agent or None, callCount=Long(self.calls))


class Sessions:
    """The server's sessions, found by their cookie value."""

    def __init__(self, users, idle, clock, extensions=()):
        self.users = dict(users)       # name -> password
        self.extensions = set(extensions)  # extension keys that may log in by certificate
        self.idle = idle               # seconds without a call before a session ends
        self.clock = clock
        self.lock = threading.Lock()
        self.by_cookie = {}
        self.tickets = {}              # clone ticket -> user
        self.on_end = []               # callables(session) run when a session ends
        self.directory = None          # callable(user, password) -> bool: other accounts

    def login(self, user, password, locale, ip, agent):
        known = user in self.users and self.users[user] == password
        if not known and not (self.directory is not None and self.directory(user, password)):
            raise Fault("InvalidLogin",
                        "Cannot complete login due to an incorrect user name or password.")
        return self._new(user, locale, ip, agent)

    def _new(self, user, locale, ip, agent):
        s = Session(user, self.clock.now(), locale, ip, agent)
        with self.lock:
            self.by_cookie[s.cookie] = s
        return s

    def lookup(self, cookie):
        """The live session of a cookie value, or None; ends sessions idle for too long."""
        if not cookie:
            return None
        with self.lock:
            s = self.by_cookie.get(cookie)
            if s is None:
                return None
            if s.expired or self.clock.now() - s.last_active > self.idle:
                del self.by_cookie[cookie]
                ended = s
            else:
                return s
        self._ended(ended)
        return None

    def end(self, s):
        with self.lock:
            if self.by_cookie.get(s.cookie) is s:
                del self.by_cookie[s.cookie]
        self._ended(s)

    def _ended(self, s):
        for f in self.on_end:
            f(s)

    def expire(self, key=None):
        """Marks sessions expired (all, or the one with KEY); returns how many."""
        with self.lock:
            hit = [s for s in self.by_cookie.values() if key is None or s.key == key]
            for s in hit:
                s.expired = True
        return len(hit)

    def live(self):
        with self.lock:
            return list(self.by_cookie.values())


def not_authenticated():
    return Fault("NotAuthenticated", "The session is not authenticated.",
                 object=content.ref("sessionManager"), privilegeId="System.View")


# --- methods

def retrieve_service_content(call):
    return call.server.content


def current_time(call):
    return timestamp(call.server.clock.now())


def login(call):
    a = call.args
    s = call.server.sessions.login(a.str("userName", ""), a.str("password", ""),
                                   a.str("locale"), call.client_ip, call.user_agent)
    call.new_session = s
    return s.record()


def login_extension_by_certificate(call):
    # The client certificate itself is not checked: the emulator trusts the
    # TLS layer and knows extensions only by their keys.
    key = call.args.str("extensionKey", "")
    if key not in call.server.sessions.extensions:
        raise Fault("InvalidLogin", "Cannot complete login: extension %s is not registered." % key)
    s = call.server.sessions._new(key, call.args.str("locale"), call.client_ip, call.user_agent)
    call.new_session = s
    return s.record()


def logout(call):
    call.server.sessions.end(call.session)
    call.ended_session = True


def session_is_active(call):
    key = call.args.str("sessionID", "")
    user = call.args.str("userName", "")
    return any(s.key == key and s.user == user for s in call.server.sessions.live())


def terminate_session(call):
    keys = set(call.args.strs("sessionId"))
    for s in call.server.sessions.live():
        if s.key in keys:
            if s is call.session:
                raise Fault("InvalidArgument", "A session cannot terminate itself.",
                            invalidProperty="sessionId")
            call.server.sessions.end(s)


def set_locale(call):
    call.session.locale = call.args.str("locale", "") or "en"


def acquire_clone_ticket(call):
    ticket = "cst-" + secrets.token_hex(16)
    call.server.sessions.tickets[ticket] = call.session.user
    return ticket


def clone_session(call):
    user = call.server.sessions.tickets.pop(call.args.str("cloneTicket", ""), None)
    if user is None:
        raise Fault("InvalidLogin", "The clone ticket is not valid.")
    s = call.server.sessions._new(user, None, call.client_ip, call.user_agent)
    call.new_session = s
    return s.record()


def update_service_message(call):
    call.server.inventory.set(content.ref("sessionManager"), "message",
                              call.args.str("message", ""))


METHODS = {
    "RetrieveServiceContent": ("ServiceInstance", retrieve_service_content),
    "CurrentTime": ("ServiceInstance", current_time),
    "Login": ("SessionManager", login),
    "LoginExtensionByCertificate": ("SessionManager", login_extension_by_certificate),
    "Logout": ("SessionManager", logout),
    "SessionIsActive": ("SessionManager", session_is_active),
    "TerminateSession": ("SessionManager", terminate_session),
    "SetLocale": ("SessionManager", set_locale),
    "AcquireCloneTicket": ("SessionManager", acquire_clone_ticket),
    "CloneSession": ("SessionManager", clone_session),
    "UpdateServiceMessage": ("SessionManager", update_service_message),
}


def session_manager_props(server):
    """The computed properties of the session manager."""
    def compute(name, ctx):
        if name == "currentSession":
            return ctx.session.record() if ctx is not None and ctx.session else None
        if name == "sessionList":
            return [s.record() for s in server.sessions.live()]
        if name == "defaultLocale":
            return "en"
        if name in ("supportedLocaleList", "messageLocaleList"):
            return Array("string", ["en", "de", "fr", "ja"])
        raise KeyError(name)
    return compute


def service_instance_props(server):
    def compute(name, ctx):
        if name == "serverClock":
            return datetime.datetime.fromtimestamp(server.clock.now(), datetime.timezone.utc)
        if name == "content":
            return server.content
        if name == "capability":
            return Data("Capability", provisioningSupported=False, multiHostSupported=True,
                        userShellAccessSupported=False)
        raise KeyError(name)
    return compute


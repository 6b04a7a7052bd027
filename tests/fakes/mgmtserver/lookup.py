"""The lookup service at /lookupservice/sdk (namespace urn:lookup): the directory
of platform services, each registration with its endpoints and the certificates
those present. No session is needed. The default registrations are the token
service and single-sign-on administration on this server, each endpoint trusting
the server's own certificate."""

import base64
import ssl
import threading

from .wire import Data, Fault, Ref

PATH = "/lookupservice/sdk"
NS = "urn:lookup"
PRODUCT = "com.halvex.wendrel"
STS = ("wsTrust", "com.halvex.wendrel.cs.identity.sso", "/sts/STSService")
ADMIN = ("trevolk", "com.halvex.wendrel.cs.identity.admin", "/sso-adminserver/sdk/wendrel.local")
SITE = "default-site"


def _ref(kind, value):
    return Ref(kind, value)


class Registrations:
    """The registrations, replaceable through the control API (`POST /_control/lookup`)."""

    def __init__(self, server):
        self.server = server
        self.lock = threading.Lock()
        self.items = None          # None: the defaults for the server's address
        self.unfiltered = False    # answer every registration whatever the filter

    def cert_b64(self):
        pem = getattr(self.server, "cert_pem", None)
        return base64.b64encode(ssl.PEM_cert_to_DER_cert(pem)).decode() if pem else None

    def defaults(self):
        scheme = "https" if self.server.tls else "http"
        trust = [self.cert_b64()] if self.cert_b64() else []
        out = []
        for i, (proto, etype, path) in enumerate((STS, ADMIN)):
            out.append({"serviceId": "service-%d" % (i + 1), "product": PRODUCT,
                        "type": "cs.identity",
                        "endpoints": [{"url": "%s://localhost:%d%s" % (scheme, self.server.port, path),
                                       "protocol": proto, "type": etype, "sslTrust": trust}]})
        return out

    def replace(self, items, unfiltered=False):
        with self.lock:
            self.items = items
            self.unfiltered = unfiltered

    def current(self):
        with self.lock:
            return (self.defaults() if self.items is None else list(self.items)), self.unfiltered


def _matches(want, have):
    return want is None or want == have


def _record(r, endpoints):
    return Data("LookupServiceRegistrationInfo",
                serviceVersion="1.0", ownerId=r.get("ownerId", "owner"),
                serviceEndpoints=[Data("LookupServiceRegistrationEndpoint", url=e["url"],
                                       endpointType=Data("LookupServiceRegistrationEndpointType",
                                                         protocol=e.get("protocol"),
                                                         type=e.get("type")),
                                       sslTrust=list(e.get("sslTrust", [])) or None)
                                  for e in endpoints] or None,
                serviceType=Data("LookupServiceRegistrationServiceType", product=r.get("product", ""),
                                 type=r.get("type", "")),
                serviceId=r.get("serviceId", ""), siteId=SITE)


def retrieve_service_content(call):
    return Data("LookupServiceContent",
                lookupService=_ref("LookupLookupService", "lookupService"),
                serviceRegistration=_ref("LookupServiceRegistration", "ServiceRegistration"),
                deploymentInformationService=_ref("LookupDeploymentInformationService",
                                                  "deploymentInformationService"),
                l10n=_ref("LookupL10n", "l10n"))


def list_registrations(call):
    items, unfiltered = call.server.lookup.current()
    f = call.args.one("filterCriteria")
    st = f.one("serviceType") if f is not None else None
    et = f.one("endpointType") if f is not None else None
    out = []
    for r in items:
        endpoints = list(r.get("endpoints", []))
        if not unfiltered:
            if st is not None and not (_matches(st.str("product"), r.get("product")) and
                                       _matches(st.str("type"), r.get("type"))):
                continue
            if et is not None:
                endpoints = [e for e in endpoints
                             if _matches(et.str("protocol"), e.get("protocol")) and
                             _matches(et.str("type"), e.get("type"))]
                if not endpoints:
                    continue
        out.append(_record(r, endpoints))
    return out or None


def get_site_id(call):
    return SITE


def get_registration(call):
    sid = call.args.str("serviceId", "")
    items, _ = call.server.lookup.current()
    for r in items:
        if r.get("serviceId") == sid:
            return _record(r, r.get("endpoints", []))
    raise Fault("LookupFaultEntryNotFoundFault", "The service %s is not registered." % sid,
                name=sid)


METHODS = {
    "RetrieveServiceContent": ("LookupServiceInstance", retrieve_service_content),
    "List": ("LookupServiceRegistration", list_registrations),
    "GetSiteId": ("LookupServiceRegistration", get_site_id),
    "Get": ("LookupServiceRegistration", get_registration),
}

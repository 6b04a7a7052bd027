"""The security token service: WS-Trust 1.3 Issue and Renew of SAML 2.0
assertions. A request proves its caller with a UsernameToken (a bearer token)
or with an XML signature by the key of its BinarySecurityToken (a
holder-of-key token; the signature is checked with xmlsec1, which does the
exclusive canonicalisation). Renew needs a signature and an assertion this
service issued."""

import base64
import datetime
import gzip
import hashlib
import os
import re
import subprocess
import tempfile
import threading
import uuid
import xml.etree.ElementTree as ET

PATHS = ("/sts/STSService", "/sts/system-STSService/sdk")

SOAP = "http://schemas.xmlsoap.org/soap/envelope/"
WST = "http://docs.oasis-open.org/ws-sx/ws-trust/200512"
WSSE = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd"
WSU = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd"
DS = "http://www.w3.org/2000/09/xmldsig#"
SAML = "urn:oasis:names:tc:SAML:2.0:assertion"


class StsFault(Exception):
    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def _esc(s):
    return (s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def _time(t):
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (t.microsecond // 1000)


def _parse_time(s):
    return datetime.datetime.strptime(s, "%Y-%m-%dT%H:%M:%S.%fZ").replace(
        tzinfo=datetime.timezone.utc)


def _fault(code, message):
    return ('<?xml version="1.0" encoding="UTF-8"?><S:Envelope xmlns:S="%s"><S:Body><S:Fault>'
            '<faultcode xmlns:wst="%s">%s</faultcode><faultstring>%s</faultstring></S:Fault>'
            '</S:Body></S:Envelope>' % (SOAP, WST, code, _esc(message)))


def verify_signature(body, cert_der):
    """True when xmlsec1 accepts the envelope's signature with the certificate's key."""
    with tempfile.TemporaryDirectory() as d:
        cert = os.path.join(d, "cert.pem")
        with open(cert, "w") as f:
            f.write("-----BEGIN CERTIFICATE-----\n%s\n-----END CERTIFICATE-----\n"
                    % base64.encodebytes(cert_der).decode().strip())
        env = os.path.join(d, "env.xml")
        with open(env, "wb") as f:
            f.write(body)
        r = subprocess.run(["xmlsec1", "--verify", "--pubkey-cert-pem", cert,
                            "--id-attr:Id", WSU + ":Timestamp", "--id-attr:Id", SOAP + ":Body", env],
                           capture_output=True)
        return r.returncode == 0


def verify_rsa_sha256(cert_der, message, signature):
    """True when openssl accepts an RSA PKCS#1 v1.5 SHA-256 signature of the message by
    the certificate's key."""
    with tempfile.TemporaryDirectory() as d:
        cert, pub = os.path.join(d, "cert.der"), os.path.join(d, "pub.pem")
        msg, sig = os.path.join(d, "msg"), os.path.join(d, "sig")
        for name, data in ((cert, cert_der), (msg, message), (sig, signature)):
            with open(name, "wb") as f:
                f.write(data)
        r = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", cert, "-pubkey", "-noout",
                            "-out", pub], capture_output=True)
        if r.returncode != 0:
            return False
        r = subprocess.run(["openssl", "dgst", "-sha256", "-verify", pub, "-signature", sig, msg],
                           capture_output=True)
        return r.returncode == 0


def _sign_pairs(auth):
    """The key="value" pairs of an "Authorization: SIGN ..." value; None for another scheme."""
    if not auth.startswith("SIGN "):
        return None
    return dict(re.findall(r'([a-z_]+)="([^"]*)"', auth[5:]))


class TokenService:
    def __init__(self, server, lifetime=300):
        self.server = server
        self.lock = threading.Lock()
        self.issued = {}     # assertion ID -> (subject, holder certificate DER or None)
        self.nonces = set()  # nonces of signed HTTP requests seen so far
        self.max_lifetime = lifetime * 12

    def holder(self, aid):
        """The holder's certificate (DER) of a holder-of-key assertion issued here;
        None for a bearer assertion or one issued elsewhere."""
        with self.lock:
            known = self.issued.get(aid)
        return known[1] if known is not None else None

    def handle(self, body):
        """The reply text and status of one request."""
        try:
            return 200, self._answer(body)
        except StsFault as f:
            return 500, _fault(f.code, str(f))

    def _answer(self, body):
        try:
            root = ET.fromstring(body)
        except ET.ParseError as err:
            raise StsFault("wst:InvalidRequest", "not XML: %s" % err)
        sec = root.find("{%s}Header/{%s}Security" % (SOAP, WSSE))
        rst = root.find("{%s}Body/{%s}RequestSecurityToken" % (SOAP, WST))
        if sec is None or rst is None:
            raise StsFault("wst:InvalidRequest", "no security header or token request")
        kind = (rst.findtext("{%s}RequestType" % WST) or "").rsplit("/", 1)[-1]
        holder = self._holder(body, sec)
        if kind == "Issue":
            subject = self._user(sec)
            if subject is None and holder is None:
                raise StsFault("wst:FailedAuthentication", "no valid credentials")
            subject = subject or "holder@local"
        elif kind == "Renew":
            if holder is None:
                raise StsFault("wst:FailedAuthentication", "a renewal must be signed")
            target = rst.find("{%s}RenewTarget/{%s}Assertion" % (WST, SAML))
            known = self.issued.get(target.get("ID")) if target is not None else None
            if known is None:
                raise StsFault("wst:InvalidRequest", "the token to renew was not issued here")
            subject = known[0]
        else:
            raise StsFault("wst:InvalidRequest", "unknown request type %r" % kind)
        lifetime = rst.find("{%s}Lifetime" % WST)
        now = datetime.datetime.now(datetime.timezone.utc)
        seconds = 300
        if lifetime is not None:
            try:
                asked = (_parse_time(lifetime.findtext("{%s}Expires" % WSU)) -
                         _parse_time(lifetime.findtext("{%s}Created" % WSU))).total_seconds()
                seconds = max(1, min(asked, self.max_lifetime))
            except (TypeError, ValueError):
                raise StsFault("wst:InvalidTimeRange", "bad lifetime")
        expires = now + datetime.timedelta(seconds=seconds)
        aid = "_" + str(uuid.uuid4())
        with self.lock:
            self.issued[aid] = (subject, holder)
        method = "holder-of-key" if holder is not None else "bearer"
        assertion = ('<saml2:Assertion xmlns:saml2="%s" ID="%s" IssueInstant="%s" Version="2.0">'
                     '<saml2:Issuer Format="urn:oasis:names:tc:SAML:2.0:nameid-format:entity">'
                     'https://sts.example.test</saml2:Issuer><saml2:Subject><saml2:NameID '
                     'Format="http://schemas.xmlsoap.org/claims/UPN">%s</saml2:NameID>'
                     '<saml2:SubjectConfirmation Method="urn:oasis:names:tc:SAML:2.0:cm:%s">'
                     '<saml2:SubjectConfirmationData NotOnOrAfter="%s">'
                     '</saml2:SubjectConfirmationData></saml2:SubjectConfirmation>'
                     '</saml2:Subject><saml2:Conditions NotBefore="%s" NotOnOrAfter="%s">'
                     '</saml2:Conditions><saml2:AuthnStatement AuthnInstant="%s"><saml2:AuthnContext>'
                     '<saml2:AuthnContextClassRef>urn:oasis:names:tc:SAML:2.0:ac:classes:'
                     'PasswordProtectedTransport</saml2:AuthnContextClassRef></saml2:AuthnContext>'
                     '</saml2:AuthnStatement></saml2:Assertion>' % (
                         SAML, aid, _time(now), _esc(subject), method, _time(expires), _time(now),
                         _time(expires), _time(now)))
        response = ('<wst:RequestSecurityTokenResponse><wst:RequestedSecurityToken>%s'
                    '</wst:RequestedSecurityToken><wst:Lifetime><wsu:Created>%s</wsu:Created>'
                    '<wsu:Expires>%s</wsu:Expires></wst:Lifetime>'
                    '</wst:RequestSecurityTokenResponse>' % (assertion, _time(now), _time(expires)))
        if kind == "Issue":
            response = ("<wst:RequestSecurityTokenResponseCollection>%s"
                        "</wst:RequestSecurityTokenResponseCollection>" % response)
        return ('<?xml version="1.0" encoding="UTF-8"?><S:Envelope xmlns:S="%s" xmlns:wst="%s" '
                'xmlns:wsu="%s"><S:Body>%s</S:Body></S:Envelope>' % (SOAP, WST, WSU, response))

    def _user(self, sec):
        tok = sec.find("{%s}UsernameToken" % WSSE)
        if tok is None:
            return None
        name = tok.findtext("{%s}Username" % WSSE) or ""
        password = tok.findtext("{%s}Password" % WSSE) or ""
        users = self.server.sessions.users
        if users.get(name) != password:
            raise StsFault("wst:FailedAuthentication", "wrong user name or password")
        return name

    def _holder(self, body, sec):
        """The signing certificate (DER) when the request carries a valid signature."""
        sig = sec.find("{%s}Signature" % DS)
        if sig is None:
            return None
        bst = sec.find("{%s}BinarySecurityToken" % WSSE)
        if bst is not None:
            der = base64.b64decode(bst.text or "")
        else:
            kid = sig.findtext(".//{%s}KeyIdentifier" % WSSE)
            known = self.issued.get(kid)
            if known is None or known[1] is None:
                raise StsFault("wst:FailedAuthentication", "unknown signing token")
            der = known[1]
        if not verify_signature(body, der):
            raise StsFault("wst:FailedAuthentication", "the signature does not verify")
        return der

    def request_subject(self, auth, method, path, host, body):
        """The subject of an HTTP request signed with a token of this service (the automation
        API's token login), None when it does not prove one. A bearer token stands for its
        subject; a holder-of-key token needs a signature by the holder's key over the nonce,
        method, path, host, port and body digest, and each nonce serves once."""
        pairs = _sign_pairs(auth or "")
        if pairs is None:
            return None
        try:
            assertion = ET.fromstring(gzip.decompress(base64.b64decode(pairs.get("token", ""),
                                                                       validate=True)))
        except (ValueError, OSError, EOFError, ET.ParseError):
            return None
        with self.lock:
            known = self.issued.get(assertion.get("ID"))
        if known is None:
            return None
        subject, holder = known
        if holder is None:
            return subject
        if pairs.get("signature_alg") != "RSA-SHA256":
            return None
        try:
            signature = base64.b64decode(pairs.get("signature", ""), validate=True)
            bodyhash = base64.b64decode(pairs.get("bodyhash", ""), validate=True)
        except ValueError:
            return None
        digest = hashlib.sha256(body).digest()
        if bodyhash != digest:
            return None
        nonce = pairs.get("nonce", "")
        with self.lock:
            if not nonce or nonce in self.nonces:
                return None
            self.nonces.add(nonce)
        if host.startswith("["):
            name, _, rest = host[1:].partition("]")
            name, port = "[" + name + "]", rest[1:] if rest.startswith(":") else "80"
        else:
            name, sep, port = host.rpartition(":")
            if not sep:
                name, port = host, "80"
        message = ("%s\n%s\n%s\n%s\n%s\n" % (nonce, method, path, name.lower(), port)).encode()
        if not verify_rsa_sha256(holder, message + digest + b"\n", signature):
            return None
        return subject

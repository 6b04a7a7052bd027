"""A minimal SOAP and JSON client for the emulator's own tests: requests written by
hand, answers read with ElementTree."""

import http.client
import json
import ssl
import xml.etree.ElementTree as ET

from .wire import NS, SOAPENV, XSI

ENV = ('<?xml version="1.0" encoding="UTF-8"?>\n<soapenv:Envelope xmlns:soapenv="%s" '
       'xmlns:xsi="%s"><soapenv:Body>%%s</soapenv:Body></soapenv:Envelope>' % (SOAPENV, XSI))


def q(name):
    return "{%s}%s" % (NS, name)


class SoapError(Exception):
    def __init__(self, status, fault_type, text, detail):
        super().__init__("%s: %s" % (fault_type, text))
        self.status = status
        self.type = fault_type
        self.text = text
        self.detail = detail


class Client:
    """One connection to the emulator, keeping its session cookie."""

    def __init__(self, port, tls_context=None, path="/sdk", ns=NS):
        self.ns = ns          # the namespace of the replies
        self.port = port
        self.ctx = tls_context
        self.path = path
        self.cookie = None
        self.session_id = None
        self.conn = None

    def _conn(self):
        if self.conn is None:
            if self.ctx is not None:
                self.conn = http.client.HTTPSConnection("127.0.0.1", self.port,
                                                        context=self.ctx, timeout=30)
            else:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        return self.conn

    def close(self):
        if self.conn is not None:
            self.conn.close()
            self.conn = None

    def raw(self, verb, path, body=b"", headers=None):
        h = dict(headers or {})
        if self.cookie:
            h["Cookie"] = "halvex_soap_session=" + self.cookie
        c = self._conn()
        c.request(verb, path, body=body, headers=h)
        resp = c.getresponse()
        data = resp.read()
        for k, v in resp.getheaders():
            if k.lower() == "set-cookie" and v.startswith("halvex_soap_session="):
                self.cookie = v.split(";")[0].split("=", 1)[1].strip('"')
            if k.lower() == "halvex-api-session-id":
                self.session_id = v
        return resp.status, dict(resp.getheaders()), data

    def call(self, method, this_type, this_value, inner=""):
        """Sends METHOD on the object and returns the response element (ElementTree)."""
        body = ENV % ('<%s xmlns="%s"><_this type="%s">%s</_this>%s</%s>' % (
            method, NS, this_type, this_value, inner, method))
        status, _, data = self.raw("POST", self.path, body.encode(), {
            "Content-Type": 'text/xml; charset="utf-8"', "SOAPAction": "urn:tarn25/8.0.3.0"})
        root = ET.fromstring(data)
        got = root.find("{%s}Body" % SOAPENV)[0]
        if got.tag == "{%s}Fault" % SOAPENV:
            detail = got.find("detail")[0]
            raise SoapError(status, detail.get("{%s}type" % XSI), got.findtext("faultstring"),
                            detail)
        assert status == 200, status
        assert got.tag == "{%s}%sResponse" % (self.ns, method), got.tag
        return got

    def login(self, user="admin", password="secret"):
        return self.call("Login", "SessionManager", "SessionManager",
                         "<userName>%s</userName><password>%s</password>" % (user, password))

    def json_call(self, method, this_type, this_value, body=None, version="8.0.3.0"):
        h = {"Content-Type": "application/json"}
        if self.session_id:
            h["halvex-api-session-id"] = self.session_id
        status, headers, data = self.raw("POST", "%s/tarn25/%s/%s/%s/%s" % (
            self.path, version, this_type, this_value, method),
            json.dumps(body or {"_typeName": method}).encode(), h)
        return status, headers, json.loads(data) if data else None


def props(content):
    """{path: element} of one ObjectContent element."""
    return {p.findtext(q("name")): p.find(q("val")) for p in content.findall(q("propSet"))}


def insecure():
    ctx = ssl.create_default_context()
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE
    return ctx

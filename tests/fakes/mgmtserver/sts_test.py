import unittest
import xml.etree.ElementTree as ET

from . import sts
from .server import Server

ENVELOPE = ('<soap:Envelope xmlns:soap="%s" xmlns:wsu="%s"><soap:Header><wsse:Security '
            'xmlns:wsse="%s">%%s</wsse:Security></soap:Header><soap:Body>'
            '<RequestSecurityToken xmlns="%s"><RequestType>%s%%s</RequestType><Lifetime>'
            '<wsu:Created>2026-01-01T00:00:00.000Z</wsu:Created>'
            '<wsu:Expires>2026-01-01T00:01:30.000Z</wsu:Expires></Lifetime>%%s'
            '</RequestSecurityToken></soap:Body></soap:Envelope>' % (
                sts.SOAP, sts.WSU, sts.WSSE, sts.WST, "http://docs.oasis-open.org/ws-sx/ws-trust/200512/"))


def user_token(name, password):
    return ("<wsse:UsernameToken><wsse:Username>%s</wsse:Username><wsse:Password>%s"
            "</wsse:Password></wsse:UsernameToken>" % (name, password))


class TokenServiceTest(unittest.TestCase):
    def setUp(self):
        self.service = sts.TokenService(Server(users={"admin@local": "s&cret"}))

    def call(self, security, kind="Issue", extra=""):
        status, reply = self.service.handle((ENVELOPE % (security, kind, extra)).encode())
        return status, ET.fromstring(reply)

    def test_bearer_issue(self):
        status, root = self.call(user_token("admin@local", "s&amp;cret"))
        self.assertEqual(status, 200)
        a = root.find(".//{%s}Assertion" % sts.SAML)
        self.assertIsNotNone(a)
        self.assertIn(a.get("ID"), self.service.issued)
        self.assertEqual(a.findtext(".//{%s}NameID" % sts.SAML), "admin@local")
        created = root.findtext(".//{%s}Lifetime/{%s}Created" % (sts.WST, sts.WSU))
        expires = root.findtext(".//{%s}Lifetime/{%s}Expires" % (sts.WST, sts.WSU))
        self.assertEqual((sts._parse_time(expires) - sts._parse_time(created)).total_seconds(), 90)

    def test_refusals(self):
        cases = [
            (user_token("admin@local", "wrong"), "Issue", "", "wrong user name or password"),
            ("", "Issue", "", "no valid credentials"),
            ("", "Renew", "<RenewTarget></RenewTarget>", "a renewal must be signed"),
            (user_token("admin@local", "s&amp;cret"), "Validate", "", "unknown request type"),
        ]
        for security, kind, extra, text in cases:
            with self.subTest(text):
                status, root = self.call(security, kind, extra)
                self.assertEqual(status, 500)
                self.assertIn(text, root.findtext(".//faultstring"))

    def test_not_an_envelope(self):
        status, reply = self.service.handle(b"<nope")
        self.assertEqual(status, 500)
        self.assertEqual(ET.fromstring(reply).findtext(".//faultcode"), "wst:InvalidRequest")


if __name__ == "__main__":
    unittest.main()

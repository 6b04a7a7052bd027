import unittest

from .server_test import ServerCase
from .testing import q

DS = "/folder/%s?dcPath=%%2FDC1&dsName=datastore1"


class DatastoreFilesTest(ServerCase):
    def setUp(self):
        super().setUp()
        self.client.login()

    def test_ranges_head_and_put(self):
        self.assertEqual(self.client.raw("PUT", DS % "dir/a.txt", b"0123456789")[0], 201)
        cases = [  # (verb, range, status, body, content-range)
            ("GET", None, 200, b"0123456789", None),
            ("GET", "bytes=4-", 206, b"456789", "bytes 4-9/10"),
            ("GET", "bytes=10-", 416, b"416 Requested Range Not Satisfiable\n", "bytes */10"),
            ("HEAD", None, 200, b"", None),
        ]
        for verb, rng, status, body, crange in cases:
            with self.subTest(verb=verb, rng=rng):
                got, headers, data = self.client.raw(verb, DS % "dir/a.txt",
                                                     headers={"Range": rng} if rng else None)
                self.assertEqual((got, data), (status, body))
                self.assertEqual(dict(headers).get("Content-Range"), crange)
        self.control("POST", "datastore", {"ignoreRange": True})
        self.assertEqual(self.client.raw("GET", DS % "dir/a.txt", headers={"Range": "bytes=4-"})[0],
                         200)
        self.assertEqual(self.client.raw("GET", DS % "missing")[0], 404)

    def test_tickets_open_one_request_of_their_method(self):
        self.control("POST", "datastore", {"files": {"[datastore1] f": "x"}, "ticketHost": "h1"})
        direct = "/folder/f?dsName=datastore1"
        host = self.new_client()     # no session: the ticket alone opens the file
        self.assertEqual(host.raw("GET", direct)[0], 401)
        r = self.client.call("AcquireGenericServiceTicket", "SessionManager", "SessionManager",
                             '<spec xsi:type="SessionManagerHttpServiceRequestSpec"><method>httpGet'
                             '</method><url>https://10.0.0.1%s</url></spec>' % direct)
        ticket = r.find(q("returnval"))
        self.assertEqual(ticket.find(q("hostName")).text, "h1")
        tid = ticket.find(q("id")).text
        cookie = {"Cookie": "halvex_cgi_ticket=" + tid}
        self.assertEqual(host.raw("HEAD", direct, headers=cookie)[0], 401)  # wrong method
        r = self.client.call("AcquireGenericServiceTicket", "SessionManager", "SessionManager",
                             '<spec xsi:type="SessionManagerHttpServiceRequestSpec"><method>httpGet'
                             '</method><url>https://10.0.0.1%s</url></spec>' % direct)
        cookie = {"Cookie": "halvex_cgi_ticket=" + r.find(q("returnval")).find(q("id")).text}
        self.assertEqual(host.raw("GET", direct, headers=cookie)[:3:2], (200, b"x"))
        self.assertEqual(host.raw("GET", direct, headers=cookie)[0], 401)  # used up


if __name__ == "__main__":
    unittest.main()

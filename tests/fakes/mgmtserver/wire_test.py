import datetime
import unittest

from .wire import (Array, BadRequest, Data, Enum, Fault, Int, Long, Ref, from_json,
                   parse_envelope, soap_fault, to_json, xml)

WHEN = datetime.datetime(2026, 1, 2, 3, 4, 5, 500000, datetime.timezone.utc)


class ValueFormsTest(unittest.TestCase):
    def test_typed_and_fixed_slots(self):
        cases = [
            ("x", '<v xsi:type="xsd:string">x</v>', "<v>x</v>",
             {"_typeName": "string", "_value": "x"}, "x"),
            (True, '<v xsi:type="xsd:boolean">true</v>', "<v>true</v>",
             {"_typeName": "boolean", "_value": True}, True),
            (Int(7), '<v xsi:type="xsd:int">7</v>', "<v>7</v>",
             {"_typeName": "int", "_value": 7}, 7),
            (Long(2**40), '<v xsi:type="xsd:long">1099511627776</v>', "<v>1099511627776</v>",
             {"_typeName": "long", "_value": 2**40}, 2**40),
            (3_000_000_000, '<v xsi:type="xsd:long">3000000000</v>', "<v>3000000000</v>",
             {"_typeName": "long", "_value": 3_000_000_000}, 3_000_000_000),
            (WHEN, '<v xsi:type="xsd:dateTime">2026-01-02T03:04:05.5Z</v>',
             "<v>2026-01-02T03:04:05.5Z</v>",
             {"_typeName": "dateTime", "_value": "2026-01-02T03:04:05.5Z"},
             "2026-01-02T03:04:05.5Z"),
            (Enum("VirtualMachinePowerState", "poweredOn"),
             '<v xsi:type="VirtualMachinePowerState">poweredOn</v>', "<v>poweredOn</v>",
             {"_typeName": "VirtualMachinePowerState", "_value": "poweredOn"}, "poweredOn"),
            (Ref("Folder", "group-d1"),
             '<v type="Folder" xsi:type="ManagedObjectReference">group-d1</v>',
             '<v type="Folder">group-d1</v>',
             {"_typeName": "ManagedObjectReference", "type": "Folder", "value": "group-d1"},
             {"_typeName": "ManagedObjectReference", "type": "Folder", "value": "group-d1"}),
            (Array("ManagedObjectReference", [Ref("VirtualMachine", "vm-1")]),
             '<v xsi:type="ArrayOfManagedObjectReference"><ManagedObjectReference '
             'type="VirtualMachine">vm-1</ManagedObjectReference></v>',
             '<v type="VirtualMachine">vm-1</v>',
             {"_typeName": "ArrayOfManagedObjectReference", "_value": [
                 {"_typeName": "ManagedObjectReference", "type": "VirtualMachine",
                  "value": "vm-1"}]},
             [{"_typeName": "ManagedObjectReference", "type": "VirtualMachine",
               "value": "vm-1"}]),
            (Array("string", []), '<v xsi:type="ArrayOfString"></v>', "",
             {"_typeName": "ArrayOfString", "_value": []}, []),
        ]
        for value, typed_xml, fixed_xml, typed_json, fixed_json in cases:
            with self.subTest(value=value):
                self.assertEqual(xml("v", value, True), typed_xml)
                self.assertEqual(xml("v", value), fixed_xml)
                self.assertEqual(to_json(value, True), typed_json)
                self.assertEqual(to_json(value), fixed_json)

    def test_records(self):
        rec = Data("DynamicProperty", name="a<b", val=Int(1), absent=None)
        self.assertEqual(xml("propSet", rec), '<propSet xsi:type="DynamicProperty"><name>a&lt;b'
                         '</name><val xsi:type="xsd:int">1</val></propSet>')
        self.assertEqual(to_json(rec), {"_typeName": "DynamicProperty", "name": "a<b",
                                        "val": {"_typeName": "int", "_value": 1}})
        self.assertEqual(xml("x", [Ref("A", "1"), Ref("B", "2")]),
                         '<x type="A">1</x><x type="B">2</x>')

    def test_fault_detail(self):
        text = soap_fault(Fault("ManagedObjectNotFound", "gone", obj=Ref("Task", "task-1")))
        self.assertIn("<faultstring>gone</faultstring><detail><ManagedObjectNotFoundFault "
                      'xmlns="urn:tarn25" xsi:type="ManagedObjectNotFound"><obj type="Task">'
                      "task-1</obj></ManagedObjectNotFoundFault></detail>", text)


class RequestTest(unittest.TestCase):
    def test_envelopes(self):
        env = ('<Envelope xmlns="http://schemas.xmlsoap.org/soap/envelope/"><Header>'
               '<vqSessionCookie>c</vqSessionCookie></Header><Body><Login xmlns="urn:tarn25">'
               '<_this type="SessionManager">SessionManager</_this><userName>u</userName>'
               '</Login></Body></Envelope>')
        method, header, args = parse_envelope(env.encode())
        self.assertEqual((method, header.str("vqSessionCookie"), args.str("userName"),
                          args.ref("_this")), ("Login", "c", "u",
                                               Ref("SessionManager", "SessionManager")))
        bad = [b"<nope", b"<Envelope/>",
               b'<Envelope xmlns="http://schemas.xmlsoap.org/soap/envelope/"><Body/></Envelope>',
               b'<e:Envelope xmlns:e="urn:other"><e:Body><x/></e:Body></e:Envelope>']
        for body in bad:
            with self.subTest(body=body):
                with self.assertRaises(BadRequest):
                    parse_envelope(body)

    def test_json_bodies(self):
        n = from_json({"_typeName": "X", "obj": {"_typeName": "ManagedObjectReference",
                                                 "type": "Folder", "value": "f"},
                       "pathSet": ["a", "b"], "flag": True, "n": 3,
                       "val": {"_typeName": "string", "_value": "s"},
                       "arr": {"_typeName": "ArrayOfString", "_value": ["p", "q"]}})
        self.assertEqual(n.type, "X")
        self.assertEqual(n.ref("obj"), Ref("Folder", "f"))
        self.assertEqual(n.strs("pathSet"), ["a", "b"])
        self.assertEqual((n.bool("flag"), n.int("n"), n.str("val")), (True, 3, "s"))
        self.assertEqual(n.one("val").type, "string")
        self.assertEqual(n.strs("arr"), ["p", "q"])


if __name__ == "__main__":
    unittest.main()

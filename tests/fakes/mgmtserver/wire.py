"""Values of the management API and their wire forms.

Replies are written by hand here: XML text for SOAP and JSON objects for the JSON
variant. Requests are read into `Node` trees, the same for both transports, so that
each service reads its arguments once."""

import datetime
import json
import xml.etree.ElementTree as ET
from xml.sax.saxutils import escape as _escape

SOAPENV = "http://schemas.xmlsoap.org/soap/envelope/"
XSI = "http://www.w3.org/2001/XMLSchema-instance"
XSD = "http://www.w3.org/2001/XMLSchema"
NS = "urn:tarn25"

_ATTR_ESC = {'"': "&quot;", "\n": "&#10;", "\r": "&#13;", "\t": "&#9;"}


def esc(text):
    return _escape(text)


def esc_attr(text):
    return _escape(text, _ATTR_ESC)


class _Pair:
    """A value of two members, equal to another of its class with equal members."""

    __slots__ = ()

    def __init__(self, a, b):
        setattr(self, self.__slots__[0], a)
        setattr(self, self.__slots__[1], b)

    def _key(self):
        return tuple(getattr(self, n) for n in self.__slots__)

    def __eq__(self, other):
        return type(other) is type(self) and other._key() == self._key()

    def __hash__(self):
        return hash(self._key())

    def __repr__(self):
        return "%s%r" % (type(self).__name__, self._key())


class Ref(_Pair):
    """A managed-object reference."""

    __slots__ = ("type", "value")

    # Written out: references are hashed and compared on every lookup.
    def __eq__(self, other):
        return type(other) is Ref and self.value == other.value and self.type == other.type

    def __hash__(self):
        return hash(self.value)

    @staticmethod
    def parse(text):
        """"Type:value" text, as the control API takes references."""
        t, sep, v = text.partition(":")
        if not sep or not t or not v:
            raise ValueError("reference %r is not TYPE:VALUE" % text)
        return Ref(t, v)


class Data(_Pair):
    """A data record: its wire type name and its members in order (None: absent)."""

    __slots__ = ("type", "fields")

    def __init__(self, type_, **fields):
        super().__init__(type_, fields)

    def get(self, name, default=None):
        return self.fields.get(name, default)

    __hash__ = None


class Prim(_Pair):
    """A primitive value with its schema type word: int, long, short, byte, float, double."""

    __slots__ = ("word", "value")


def Int(v):
    return Prim("int", int(v))


def Long(v):
    return Prim("long", int(v))


class Enum(_Pair):
    """A value of a text enumeration, named by the enumeration's type in typed slots."""

    __slots__ = ("type", "value")


class Array(_Pair):
    """A list in a typed slot: travels as the array record "ArrayOf" + item."""

    __slots__ = ("item", "items")

    def __init__(self, item, items):
        super().__init__(item, list(items))

    __hash__ = None


# Members that hold a value of any type: the value names its type on the wire.
ANY_MEMBERS = {("DynamicProperty", "val"), ("PropertyChange", "val"), ("TaskInfo", "result"),
               ("KeyAnyValue", "value"), ("OptionValue", "value"),
               ("MethodActionArgument", "value")}


def timestamp(t):
    """RFC 3339 text of a point in time (seconds since the epoch, or a datetime)."""
    if not isinstance(t, datetime.datetime):
        t = datetime.datetime.fromtimestamp(t, datetime.timezone.utc)
    text = t.strftime("%Y-%m-%dT%H:%M:%S")
    if t.microsecond:
        text += (".%06d" % t.microsecond).rstrip("0")
    return text + "Z"


def _prim_word(v):
    if isinstance(v, bool):
        return "boolean"
    if isinstance(v, int):
        return "int" if -2**31 <= v < 2**31 else "long"
    if isinstance(v, float):
        return "double"
    if isinstance(v, datetime.datetime):
        return "dateTime"
    return "string"


def _text(v):
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, (Prim, Enum)):
        return _text(v.value)
    if isinstance(v, datetime.datetime):
        return timestamp(v)
    return str(v)


def array_name(item):
    return "ArrayOf" + item[:1].upper() + item[1:]


# --- XML

def xml(name, v, typed=False):
    """The element NAME holding V; typed slots name V's type in xsi:type."""
    if v is None:
        return ""
    if isinstance(v, list):
        return "".join(xml(name, x, typed) for x in v)
    if isinstance(v, Ref):
        t = ' xsi:type="ManagedObjectReference"' if typed else ""
        return '<%s type="%s"%s>%s</%s>' % (name, esc_attr(v.type), t, esc(v.value), name)
    if isinstance(v, Data):
        out = ['<%s xsi:type="%s">' % (name, v.type)]
        for k, x in v.fields.items():
            if x is not None:
                out.append(xml(k, x, (v.type, k) in ANY_MEMBERS))
        out.append("</%s>" % name)
        return "".join(out)
    if isinstance(v, Array):
        if not typed:
            return xml(name, v.items)
        inner = "".join(xml(v.item, x, v.item == "anyType") for x in v.items)
        return '<%s xsi:type="%s">%s</%s>' % (name, array_name(v.item), inner, name)
    if isinstance(v, Enum):
        t = ' xsi:type="%s"' % v.type if typed else ""
        return "<%s%s>%s</%s>" % (name, t, esc(v.value), name)
    if typed:
        word = v.word if isinstance(v, Prim) else _prim_word(v)
        return '<%s xsi:type="xsd:%s">%s</%s>' % (name, word, esc(_text(v)), name)
    return "<%s>%s</%s>" % (name, esc(_text(v)), name)


ENVELOPE_OPEN = ('<?xml version="1.0" encoding="UTF-8"?>\n'
                 '<soapenv:Envelope xmlns:soapenv="%s" xmlns:xsd="%s" xmlns:xsi="%s">'
                 '<soapenv:Body>' % (SOAPENV, XSD, XSI))
ENVELOPE_CLOSE = "</soapenv:Body></soapenv:Envelope>"


def soap_response(method, result, ns=NS):
    body = xml("returnval", result) if result is not None else ""
    return "%s<%sResponse xmlns=\"%s\">%s</%sResponse>%s" % (
        ENVELOPE_OPEN, method, ns, body, method, ENVELOPE_CLOSE)


def soap_fault(fault, code="ServerFaultCode", ns=NS):
    detail = "".join(xml(k, x) for k, x in fault.fields.items() if x is not None)
    return ("%s<soapenv:Fault><faultcode>%s</faultcode><faultstring>%s</faultstring><detail>"
            "<%sFault xmlns=\"%s\" xsi:type=\"%s\">%s</%sFault></detail></soapenv:Fault>%s" % (
                ENVELOPE_OPEN, code, esc(fault.message), fault.type, ns, fault.type, detail,
                fault.type, ENVELOPE_CLOSE))


# --- JSON

def to_json(v, typed=False):
    """The JSON form of V: every record names its type in "_typeName"."""
    if v is None:
        return None
    if isinstance(v, list):
        return [to_json(x, typed) for x in v]
    if isinstance(v, Ref):
        return {"_typeName": "ManagedObjectReference", "type": v.type, "value": v.value}
    if isinstance(v, Data):
        out = {"_typeName": v.type}
        for k, x in v.fields.items():
            if x is not None:
                out[k] = to_json(x, (v.type, k) in ANY_MEMBERS)
        return out
    if isinstance(v, Array):
        items = [to_json(x, v.item == "anyType") for x in v.items]
        return {"_typeName": array_name(v.item), "_value": items} if typed else items
    if isinstance(v, Enum):
        return {"_typeName": v.type, "_value": v.value} if typed else v.value
    plain = v.value if isinstance(v, Prim) else v
    if isinstance(plain, datetime.datetime):
        plain = timestamp(plain)
    if typed:
        word = v.word if isinstance(v, Prim) else _prim_word(v)
        return {"_typeName": word, "_value": plain}
    return plain


class Fault(Exception):
    """A typed API fault: the detail's type, the fault string and the members."""

    def __init__(self, type_, message="", **fields):
        super().__init__(message or type_)
        self.type = type_
        self.message = message
        self.fields = fields

    def record(self):
        return Data(self.type, **self.fields)

    def localized(self):
        return Data("LocalizedMethodFault", fault=self.record(), localizedMessage=self.message)


def not_found(ref):
    """The fault for an object that does not exist (any more)."""
    return Fault("ManagedObjectNotFound", "The object '%s:%s' has already been deleted or has "
                 "not been completely created" % (ref.type if ref else "",
                                                  ref.value if ref else ""), obj=ref)


# --- requests

class Node:
    """A request value as both transports deliver it: a type name (xsi:type or
    "_typeName"), attributes, text, and members by name, each a list."""

    __slots__ = ("type", "attrs", "text", "members")

    def __init__(self, type_=None, attrs=None, text=None, members=None):
        self.type = type_
        self.attrs = attrs or {}
        self.text = text
        self.members = members or {}

    def all(self, name):
        return self.members.get(name, [])

    def one(self, name):
        got = self.members.get(name)
        return got[0] if got else None

    def str(self, name, default=None):
        n = self.one(name)
        return n.text if n is not None and n.text is not None else default

    def strs(self, name):
        out = []
        for n in self.all(name):
            if n.members.get("_items") is not None:
                out.extend(x.text or "" for x in n.all("_items"))
            else:
                out.append(n.text or "")
        return out

    def bool(self, name, default=None):
        t = self.str(name)
        if t is None:
            return default
        return t.strip() in ("true", "1")

    def int(self, name, default=None):
        t = self.str(name)
        if t is None or not t.strip():
            return default
        try:
            return int(t.strip())
        except ValueError:
            raise Fault("InvalidRequest", "member %s is not an integer: %r" % (name, t))

    def ref(self, name=None):
        n = self if name is None else self.one(name)
        if n is None:
            return None
        return Ref(n.attrs.get("type", ""), (n.text or "").strip())

    def refs(self, name):
        return [n.ref() for n in self.all(name)]


def local(tag):
    return tag.rsplit("}", 1)[-1]


def _xsi_type(el):
    t = el.get("{%s}type" % XSI)
    if t and ":" in t and not t.startswith("xsd:"):
        t = t.split(":", 1)[1]
    return t


def from_element(el):
    node = Node(_xsi_type(el), {k: v for k, v in el.attrib.items() if not k.startswith("{")})
    kids = list(el)
    if not kids:
        node.text = el.text or ""
    for k in kids:
        node.members.setdefault(local(k.tag), []).append(from_element(k))
    return node


class BadRequest(Exception):
    """A request that is not a SOAP envelope of one method call."""


def parse_envelope(body):
    """(method name, header node, argument node) of a SOAP request."""
    try:
        root = ET.fromstring(body)
    except ET.ParseError as e:
        raise BadRequest("malformed XML: %s" % e)
    if root.tag != "{%s}Envelope" % SOAPENV:
        raise BadRequest("not a SOAP 1.1 envelope: <%s>" % root.tag)
    header = root.find("{%s}Header" % SOAPENV)
    body_el = root.find("{%s}Body" % SOAPENV)
    if body_el is None or len(body_el) != 1:
        raise BadRequest("the envelope's Body must hold one method element")
    call = body_el[0]
    return local(call.tag), from_element(header) if header is not None else Node(), \
        from_element(call)


def from_json(v):
    if isinstance(v, dict):
        t = v.get("_typeName")
        if t == "ManagedObjectReference":
            return Node(t, {"type": v.get("type", "")}, v.get("value", ""))
        if "_value" in v:
            inner = from_json(v["_value"])
            if isinstance(v["_value"], list):
                return Node(t, members={"_items": inner.members.get("_items", [])})
            inner.type = t
            return inner
        node = Node(t)
        for k, x in v.items():
            if k == "_typeName":
                continue
            if isinstance(x, list):
                node.members[k] = [from_json(i) for i in x]
            elif x is not None:
                node.members[k] = [from_json(x)]
        return node
    if isinstance(v, list):
        return Node(members={"_items": [from_json(i) for i in v]})
    if isinstance(v, bool):
        return Node(text="true" if v else "false")
    if v is None:
        return Node(text="")
    return Node(text=str(v))


def parse_json_request(body):
    try:
        v = json.loads(body or b"{}")
    except ValueError as e:
        raise BadRequest("malformed JSON: %s" % e)
    if not isinstance(v, dict):
        raise BadRequest("the request body must be a JSON object")
    return from_json(v)

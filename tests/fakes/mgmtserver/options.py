"""The option manager: the server's settings, read by name or prefix and updated."""

from .content import ref
from .wire import Array, Data, Fault, Int, Long

DEFAULTS = [("instance.name", "moltrix-emulator"), ("instance.fqdn", "127.0.0.1"),
            ("instance.id", Int(42)), ("log.level", "info")]


def setting(key, value):
    return Data("OptionValue", key=key, value=value)


def install(inv):
    inv.get(ref("setting")).props["setting"] = Array("OptionValue",
                                                     [setting(k, v) for k, v in DEFAULTS])


def _settings(inv):
    got = inv.get(ref("setting")).props.get("setting")
    return list(got.items) if got is not None else []


def query_options(call):
    name = call.args.str("name", "") or ""
    settings = _settings(call.server.inventory)
    if not name:
        return settings
    if name.endswith("."):
        got = [s for s in settings if s.get("key").startswith(name)]
    else:
        got = [s for s in settings if s.get("key") == name]
    if not got:
        raise Fault("InvalidName", "The name '%s' is not a setting." % name, name=name)
    return got


def update_options(call):
    inv = call.server.inventory
    with inv.lock:
        settings = _settings(inv)
        for n in call.args.all("changedValue"):
            key = n.str("key", "")
            v = n.one("value")
            value = _typed(v)
            settings = [s for s in settings if s.get("key") != key] + [setting(key, value)]
        inv.set(ref("setting"), "setting", Array("OptionValue", settings))


def _typed(node):
    """A typed value as either transport names it (xsd:int or int)."""
    if node is None:
        return None
    word = (node.type or "").replace("xsd:", "")
    text = (node.text or "").strip()
    if word in ("int", "short", "byte"):
        return Int(text or "0")
    if word == "long":
        return Long(text or "0")
    if word == "boolean":
        return text == "true"
    return node.text or ""


METHODS = {
    "QueryOptions": ("OptionManager", query_options),
    "UpdateOptions": ("OptionManager", update_options),
}

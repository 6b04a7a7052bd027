"""API errors in the form of the server's Status objects."""

from .validation import quote

REASONS = {
    400: "BadRequest", 401: "Unauthorized", 403: "Forbidden", 404: "NotFound",
    405: "MethodNotAllowed", 406: "NotAcceptable", 409: "Conflict", 410: "Expired",
    415: "UnsupportedMediaType", 422: "Invalid", 429: "TooManyRequests",
    500: "InternalError", 503: "ServiceUnavailable", 504: "Timeout",
}


class APIError(Exception):
    def __init__(self, code, reason, message, details=None):
        super().__init__(message)
        self.code = code
        self.reason = reason
        self.message = message
        self.details = details

    def status(self):
        s = {"kind": "Status", "apiVersion": "v1", "metadata": {}, "status": "Failure",
             "message": self.message, "reason": self.reason, "code": self.code}
        if self.details:
            s["details"] = self.details
        if not self.reason:
            del s["reason"]
        return s


def _details(rtype, name, kind=None):
    d = {}
    if name:
        d["name"] = name
    if rtype is not None:
        if rtype.group:
            d["group"] = rtype.group
        d["kind"] = kind or rtype.plural
    return d


def not_found(rtype, name):
    return APIError(404, "NotFound", '%s "%s" not found' % (rtype.qualified(), name),
                    _details(rtype, name))


def already_exists(rtype, name):
    return APIError(409, "AlreadyExists", '%s "%s" already exists' % (rtype.qualified(), name),
                    _details(rtype, name))


def conflict(rtype, name):
    return APIError(409, "Conflict",
                    'Operation cannot be fulfilled on %s "%s": the object has been modified; '
                    "please apply your changes to the latest version and try again"
                    % (rtype.qualified(), name), _details(rtype, name))


# The cause reasons, by the words a field error starts with.
_CAUSE_REASONS = [("Required value", "FieldValueRequired"), ("Too long", "FieldValueTooLong"),
                  ("Unsupported value", "FieldValueNotSupported"),
                  ("Duplicate value", "FieldValueDuplicate"), ("Forbidden", "FieldValueForbidden")]


def _cause_reason(message):
    return next((r for words, r in _CAUSE_REASONS if message.startswith(words)),
                "FieldValueInvalid")


def invalid(rtype, name, causes, webhook=None):
    """causes: list of (field, message) pairs, for example ("metadata.name", "Required value").
    The kind is named with its group ("Cluster.cluster.x-k8s.io"); with `webhook`, the text is
    that validating webhook's denial."""
    text = ", ".join("%s: %s" % c for c in causes)
    if len(causes) > 1:
        text = "[" + text + "]"
    d = _details(rtype, name, kind=rtype.kind)
    d["causes"] = [{"reason": _cause_reason(m), "message": m, "field": f} for f, m in causes]
    kind = rtype.kind + ("." + rtype.group if rtype.group else "")
    message = "%s %s is invalid: %s" % (kind, quote(name), text)
    if webhook:
        message = 'admission webhook "%s" denied the request: %s' % (webhook, message)
    return APIError(422, "Invalid", message, d)


def forbidden(rtype, name, user, verb, namespace):
    where = ' in the namespace "%s"' % namespace if namespace else " at the cluster scope"
    subject = '%s "%s"' % (rtype.qualified(), name) if name else rtype.qualified()
    return APIError(403, "Forbidden",
                    '%s is forbidden: User "%s" cannot %s resource "%s" in API group "%s"%s'
                    % (subject, user, verb, rtype.plural, rtype.group, where),
                    _details(rtype, name))


def bad_request(message):
    return APIError(400, "BadRequest", message)


def generic(code, message, reason=None):
    return APIError(code, REASONS.get(code, "") if reason is None else reason, message)

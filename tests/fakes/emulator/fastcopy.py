"""Copies of stored objects.

Stored objects are plain dicts, lists and scalars as decoded from JSON, which
marshal copies about three times faster than copy.deepcopy; anything else
falls back to deepcopy.
"""

import copy
import marshal


def clone(obj):
    try:
        return marshal.loads(marshal.dumps(obj))
    except ValueError:
        return copy.deepcopy(obj)

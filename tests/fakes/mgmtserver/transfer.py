"""File transfers under /folder/: uploads are read in pieces and digested (small ones are
kept so that they can be read back); downloads serve files that the control API
registers by size, made of a repeated block, in flat memory whatever the size."""

import hashlib
import threading

PREFIX = "/folder/"
PIECE = 1 << 20
KEEP = 16 << 20           # uploads up to this size can be downloaded again


def block(seed=0):
    """The repeated block of a registered file."""
    return bytes((i * 31 + seed * 7 + (i >> 8)) & 255 for i in range(PIECE))


class Files:
    def __init__(self):
        self.lock = threading.Lock()
        self.uploads = []         # {"path", "bytes", "sha256", "contentType"}
        self.files = {}           # path -> {"size", "seed"} or {"data"}
        self._blocks = {}

    def register(self, path, size, seed=0):
        if not path.startswith(PREFIX) or size < 0:
            raise ValueError("a file needs a path below %s and a size >= 0" % PREFIX)
        with self.lock:
            self.files[path] = {"size": int(size), "seed": int(seed)}

    def block(self, seed):
        with self.lock:
            b = self._blocks.get(seed)
            if b is None:
                b = self._blocks[seed] = block(seed)
            return b

    def pieces(self, path):
        """(size, iterator of byte pieces) of a file, or None."""
        with self.lock:
            f = self.files.get(path)
        if f is None:
            return None
        if "data" in f:
            return len(f["data"]), iter([f["data"]])
        size, b = f["size"], self.block(f["seed"])

        def gen():
            left = size
            while left > 0:
                n = min(left, len(b))
                yield b if n == len(b) else b[:n]
                left -= n
        return size, gen()

    def digest(self, path):
        got = self.pieces(path)
        if got is None:
            return None
        h = hashlib.sha256()
        for p in got[1]:
            h.update(p)
        return h.hexdigest()

    def receive(self, path, pieces, content_type):
        """Reads an upload; returns its record."""
        h = hashlib.sha256()
        n = 0
        kept = []
        for p in pieces:
            h.update(p)
            n += len(p)
            if n <= KEEP:
                kept.append(p)
        rec = {"path": path, "bytes": n, "sha256": h.hexdigest(), "contentType": content_type}
        with self.lock:
            self.uploads.append(rec)
            if n <= KEEP:
                self.files[path] = {"data": b"".join(kept)}
        return rec

"""File transfers under /folder/: uploads are read in pieces and digested (small ones are
kept so that they can be read back); downloads serve files that the control API
registers by size, made of a repeated block, in flat memory whatever the size."""

import hashlib
import queue
import threading

PREFIX = "/folder/"
PIECE = 1 << 20
KEEP = 16 << 20           # uploads up to this size can be downloaded again


def block(seed=0):
    """The repeated block of a registered file."""
    return bytes((i * 31 + seed * 7 + (i >> 8)) & 255 for i in range(PIECE))


class Digest:
    """The sha256 of pieces handed over by one thread and hashed on another: hashlib lets go
    of the interpreter lock on large pieces, so hashing one piece overlaps with reading and
    decrypting the next, and a large upload is not held to the pace of both done in turn."""

    def __init__(self):
        self._h = hashlib.sha256()
        self._todo = queue.Queue(maxsize=4)
        self._worker = threading.Thread(target=self._run, daemon=True)
        self._worker.start()

    def _run(self):
        while True:
            p = self._todo.get()
            if p is None:
                return
            self._h.update(p)

    def update(self, p):
        self._todo.put(p)

    def hexdigest(self):
        """The digest of every piece; ends the hashing thread (call it exactly once)."""
        self._todo.put(None)
        self._worker.join()
        return self._h.hexdigest()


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
        h = Digest()
        n = 0
        kept = []
        try:
            for p in pieces:
                h.update(p)
                n += len(p)
                if n <= KEEP:
                    kept.append(p)
        finally:
            digest = h.hexdigest()
        rec = {"path": path, "bytes": n, "sha256": digest, "contentType": content_type}
        with self.lock:
            self.uploads.append(rec)
            if n <= KEEP:
                self.files[path] = {"data": b"".join(kept)}
        return rec

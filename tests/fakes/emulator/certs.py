"""Per-run certificate authority and certificates, made with the openssl command."""

import os
import subprocess
import tempfile


def _run(args, cwd):
    proc = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], proc.stderr.strip()))


class Authority:
    """A CA kept in a private temporary folder; issues server and client certificates."""

    def __init__(self, folder=None):
        self.folder = folder or tempfile.mkdtemp(prefix="fake-supervisor-ca-")
        os.chmod(self.folder, 0o700)
        self.key = os.path.join(self.folder, "ca.key")
        self.cert = os.path.join(self.folder, "ca.crt")
        self._serial = 0
        _run(["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", self.key, "-out", self.cert, "-days", "2",
              "-subj", "/CN=fake-supervisor-ca",
              "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"], self.folder)

    def pem(self):
        with open(self.cert, "rb") as f:
            return f.read()

    def issue(self, name, common_name, organizations=(), server_names=None):
        """Writes NAME.key and NAME.crt; returns (cert path, key path).

        With server_names the certificate is for a server (subject alternative
        names); otherwise it is a client certificate with the given groups."""
        self._serial += 1
        key = os.path.join(self.folder, name + ".key")
        csr = os.path.join(self.folder, name + ".csr")
        crt = os.path.join(self.folder, name + ".crt")
        ext = os.path.join(self.folder, name + ".ext")
        subject = "/CN=" + common_name + "".join("/O=" + o for o in organizations)
        _run(["req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", key, "-out", csr, "-subj", subject], self.folder)
        with open(ext, "w") as f:
            if server_names:
                alt = ",".join(("IP:" if n[0].isdigit() or ":" in n else "DNS:") + n
                               for n in server_names)
                f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n" % alt)
            else:
                f.write("extendedKeyUsage=clientAuth\n")
            f.write("keyUsage=critical,digitalSignature,keyEncipherment\n")
        _run(["x509", "-req", "-in", csr, "-CA", self.cert, "-CAkey", self.key,
              "-set_serial", str(1000 + self._serial), "-days", "2", "-out", crt,
              "-extfile", ext], self.folder)
        os.unlink(csr)
        os.unlink(ext)
        return crt, key

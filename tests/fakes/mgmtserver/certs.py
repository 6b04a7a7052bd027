"""Server certificates for each trust case, made with the openssl command, and their
thumbprints as clients pin them."""

import hashlib
import os
import ssl
import subprocess
import tempfile

MODES = ("self-signed", "ca-signed", "wrong-name", "expired")
NAMES = ["127.0.0.1", "localhost"]
_EC = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]


def _run(args, cwd):
    proc = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if proc.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (args[0], proc.stderr.strip()))


def _alt(names):
    return ",".join(("IP:" if n[0].isdigit() else "DNS:") + n for n in names)


def make(mode, folder=None):
    """Writes a key and certificate for MODE; returns {"cert", "key", "ca"} paths (ca is
    None for a self-signed certificate)."""
    if mode not in MODES:
        raise ValueError("unknown certificate mode %r" % mode)
    folder = folder or tempfile.mkdtemp(prefix="mgmt-server-certs-")
    os.chmod(folder, 0o700)
    key = os.path.join(folder, "server.key")
    crt = os.path.join(folder, "server.crt")
    if mode == "self-signed":
        _run(["req", "-x509", *_EC, "-keyout", key, "-out", crt, "-days", "2",
              "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=" + _alt(NAMES),
              "-addext", "basicConstraints=critical,CA:FALSE"], folder)
        return {"cert": crt, "key": key, "ca": None, "folder": folder}
    ca_key = os.path.join(folder, "ca.key")
    ca = os.path.join(folder, "ca.crt")
    _run(["req", "-x509", *_EC, "-keyout", ca_key, "-out", ca, "-days", "2",
          "-subj", "/CN=mgmt-server-test-ca",
          "-addext", "basicConstraints=critical,CA:TRUE",
          "-addext", "keyUsage=critical,keyCertSign,cRLSign"], folder)
    names = ["wrong.example.test"] if mode == "wrong-name" else NAMES
    csr = os.path.join(folder, "server.csr")
    _run(["req", *_EC, "-keyout", key, "-out", csr, "-subj", "/CN=" + names[0]], folder)
    ext = os.path.join(folder, "server.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName=%s\nextendedKeyUsage=serverAuth\n"
                "keyUsage=critical,digitalSignature,keyEncipherment\n" % _alt(names))
    if mode == "expired":
        # openssl ca is the one form that takes explicit start and end dates.
        cnf = os.path.join(folder, "ca.cnf")
        with open(cnf, "w") as f:
            f.write("[ca]\ndefault_ca=d\n[d]\ndatabase=index.txt\nnew_certs_dir=.\n"
                    "serial=serial\ndefault_md=sha256\npolicy=p\nunique_subject=no\n"
                    "[p]\ncommonName=supplied\n")
        open(os.path.join(folder, "index.txt"), "w").close()
        with open(os.path.join(folder, "serial"), "w") as f:
            f.write("1000\n")
        _run(["ca", "-batch", "-config", cnf, "-cert", ca, "-keyfile", ca_key, "-in", csr,
              "-out", crt, "-startdate", "20200101000000Z", "-enddate", "20200102000000Z",
              "-extfile", ext, "-notext"], folder)
    else:
        _run(["x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-set_serial", "4242",
              "-days", "2", "-out", crt, "-extfile", ext], folder)
    return {"cert": crt, "key": key, "ca": ca, "folder": folder}


def thumbprint(pem_text, digest):
    """Upper-case hexadecimal digest of the certificate's DER bytes, joined by ":"."""
    der = ssl.PEM_cert_to_DER_cert(pem_text)
    return ":".join("%02X" % b for b in hashlib.new(digest, der).digest())

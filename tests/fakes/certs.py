"""Test certificate authority for the fake servers, made at run time with
the `openssl` command. Keys only ever live in temporary folders."""

import fcntl
import os
import secrets
import subprocess
import tempfile

CA_CERT = "ca.pem"
CA_KEY = "ca.key"


def _openssl(*args, cwd=None):
    result = subprocess.run(["openssl", *args], cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            stdin=subprocess.DEVNULL, check=False)
    if result.returncode != 0:
        raise RuntimeError(f"openssl {' '.join(args[:2])} failed: {result.stderr.decode(errors='replace')}")


def ensure_ca(folder=None):
    """Creates (or reuses) a CA in FOLDER; returns (folder, ca cert path)."""
    folder = folder or tempfile.mkdtemp(prefix="vorrel-test-ca-")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        cert, key = os.path.join(folder, CA_CERT), os.path.join(folder, CA_KEY)
        if not (os.path.exists(cert) and os.path.exists(key)):
            _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                     "-keyout", key + ".tmp", "-out", cert + ".tmp", "-days", "3",
                     "-subj", "/CN=Vorrel Test CA",
                     "-addext", "basicConstraints=critical,CA:TRUE",
                     "-addext", "keyUsage=critical,keyCertSign,cRLSign")
            os.chmod(key + ".tmp", 0o600)
            os.replace(key + ".tmp", key)
            os.replace(cert + ".tmp", cert)
    return folder, os.path.join(folder, CA_CERT)


def make_server_cert(ca_folder, out_folder=None, names=("localhost",), addresses=("127.0.0.1", "::1")):
    """Issues a server certificate signed by the CA; returns (cert, key) paths."""
    out_folder = out_folder or tempfile.mkdtemp(prefix="vorrel-test-cert-")
    key = os.path.join(out_folder, "server.key")
    csr = os.path.join(out_folder, "server.csr")
    cert = os.path.join(out_folder, "server.pem")
    ext = os.path.join(out_folder, "server.ext")
    alt = ",".join([f"DNS:{n}" for n in names] + [f"IP:{a}" for a in addresses])
    with open(ext, "w", encoding="utf-8") as handle:
        handle.write(f"subjectAltName={alt}\nbasicConstraints=CA:FALSE\n"
                     "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n"
                     "subjectKeyIdentifier=hash\nauthorityKeyIdentifier=keyid,issuer\n")
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", key, "-out", csr, "-subj", f"/CN={names[0] if names else 'localhost'}")
    _openssl("x509", "-req", "-in", csr, "-CA", os.path.join(ca_folder, CA_CERT),
             "-CAkey", os.path.join(ca_folder, CA_KEY), "-set_serial", "0x" + secrets.token_hex(12),
             "-days", "3", "-out", cert, "-extfile", ext)
    os.chmod(key, 0o600)
    return cert, key

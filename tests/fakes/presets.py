"""Ready-made route sets for the fake server.

The agent CLI download mirror: GET {base}/stable gives the version on its
first line, GET {base}/vorrel-{version}-{platform} the binary, and checksum
files ({file}.sha256, {file}.sha256sum, SHA256SUMS, checksums.txt,
{version}/SHA256SUMS) hold "<64 hex>  name" lines.
"""

import hashlib
import os

STANDIN = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "standins", "vorrel")


def standin_binary(version, standin=STANDIN):
    """A downloadable 'binary' (a shell script of at least 1024 bytes) that
    prints "vorrel VERSION (mirror)" for --version and otherwise runs the
    vorrel stand-in with its arguments."""
    script = (
        "#!/bin/sh\n"
        "# Downloaded copy of the vorrel test stand-in, served by a fake mirror.\n"
        f'if [ "$1" = "--version" ]; then echo "vorrel {version} (mirror)"; exit 0; fi\n'
        f'exec "{standin}" "$@"\n'
    )
    padding = "#" + "=" * 70 + "\n"
    while len(script.encode()) < 1100:
        script += padding
    return script.encode()


def _checksum_targets(name, version):
    """Where each kind of checksum file lies in the mirror, relative to its folder."""
    return {"sha256": name + ".sha256", "sha256sum": name + ".sha256sum", "SHA256SUMS": "SHA256SUMS",
            "checksums.txt": "checksums.txt", "versioned": os.path.join(version, "SHA256SUMS")}


def _inside(folder, relative):
    """FOLDER/RELATIVE, refused (ValueError) when it resolves outside FOLDER: the mirror's names
    come from the caller, and the tests run as root."""
    root = os.path.realpath(folder)
    full = os.path.realpath(os.path.join(root, relative))
    if full == root or os.path.commonpath([full, root]) != root:
        raise ValueError(f"{relative!r} lies outside the mirror folder {folder}")
    return full


def build_mirror_dir(folder, version, platform, checksums=("SHA256SUMS",), binary=None, channel="stable"):
    """Writes a mirror tree into FOLDER and returns the binary's file name.

    CHECKSUMS lists which checksum files to write: any of "sha256",
    "sha256sum", "SHA256SUMS", "checksums.txt", "versioned" ({version}/SHA256SUMS)
    and "bad" (a SHA256SUMS with a wrong sum)."""
    os.makedirs(folder, exist_ok=True)
    data = binary if binary is not None else standin_binary(version)
    name = f"vorrel-{version}-{platform}"
    # Every name is checked before anything is written.
    files = {kind: _inside(folder, "SHA256SUMS" if kind == "bad" else _checksum_targets(name, version)[kind])
             for kind in checksums}
    channel_file, binary_file = _inside(folder, channel), _inside(folder, name)
    with open(channel_file, "w", encoding="utf-8") as handle:
        handle.write(version + "\n")
    with open(binary_file, "wb") as handle:
        handle.write(data)
    digest = hashlib.sha256(data).hexdigest()
    line = f"{digest}  {name}\n"
    for kind in checksums:
        full, text = files[kind], (f"{'0' * 64}  {name}\n" if kind == "bad" else line)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as handle:
            handle.write(text)
    return name


def mirror_routes_from_dir(folder):
    """Routes that serve FOLDER as it is (a missing file answers 404). "/" is the URL prefix: the
    route only reads, and only files that resolve inside FOLDER (fakeserver.py)."""
    return [{"method": ["GET", "HEAD"], "pathPrefix": "/", "dir": os.path.abspath(folder),
             "headers": {"Content-Type": "application/octet-stream"}}]


def oauth_routes(scopes=("read", "write"), mcp_path="/mcp"):
    """An OAuth authorization server beside an MCP server at {base}{mcp_path}: both
    protected-resource metadata candidates, the authorization-server metadata, client
    registration (201) and the token endpoint, whose two grants are told apart by body."""
    resource = {"resource": "${base}" + mcp_path, "authorization_servers": ["${base}/"],
                "scopes_supported": list(scopes)}
    return [
        {"method": "GET", "path": "/.well-known/oauth-protected-resource" + mcp_path, "json": resource},
        {"method": "GET", "path": "/.well-known/oauth-protected-resource", "json": resource},
        {"method": "GET", "path": "/.well-known/oauth-authorization-server",
         "json": {"authorization_endpoint": "${base}/authorize", "token_endpoint": "${base}/token",
                  "registration_endpoint": "${base}/register"}},
        {"method": "POST", "path": "/register", "status": 201, "json": {"client_id": "cid"}},
        {"method": "POST", "path": "/token", "bodyContains": "grant_type=authorization_code",
         "json": {"access_token": "tok1", "refresh_token": "r1", "expires_in": 3600, "token_type": "Bearer"}},
        {"method": "POST", "path": "/token", "bodyContains": "grant_type=refresh_token",
         "json": {"access_token": "tok2", "expires_in": 3600, "token_type": "Bearer"}},
    ]

"""The byte check: before any load, every server must answer each asset with
status 200, the right type and exactly the file's bytes."""

import os
import re
import socket

from .common import ASSETS, Failure, log
from .servers import Server


def fetch(port, path, timeout=10.0):
    """One request on a new connection, read to the server's close."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUser-Agent: bench\r\n"
                   "Connection: close\r\n\r\n" % (path, port)).encode())
        chunks = []
        while True:
            b = s.recv(1 << 16)
            if not b:
                break
            chunks.append(b)
    raw = b"".join(chunks)
    head, sep, body = raw.partition(b"\r\n\r\n")
    if not sep:
        raise Failure("GET %s: no end of header in %d bytes" % (path, len(raw)))
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        k, _, v = line.partition(":")
        fields[k.strip().lower()] = v.strip()
    return lines[0], fields, body, len(raw)


def check_bytes(name, port, files):
    """Raises Failure unless each answer is right; returns the full response
    size per asset, which the load runs use to spot short answers."""
    sizes = {}
    for asset, path in ASSETS.items():
        status, fields, body, total = fetch(port, path)
        want = files[asset]
        if not re.match(r"HTTP/1\.[01] 200\b", status):
            raise Failure("%s: GET %s answered %r" % (name, path, status))
        if "content-length" in fields and int(fields["content-length"]) != len(body):
            raise Failure("%s: GET %s: Content-Length %s but %d bytes of body"
                          % (name, path, fields["content-length"], len(body)))
        if body != want:
            raise Failure("%s: GET %s: body of %d bytes differs from the %d-byte file"
                          % (name, path, len(body), len(want)))
        want_type = "image/png" if asset == "picture" else "text/html"
        if not fields.get("content-type", "").startswith(want_type):
            raise Failure("%s: GET %s: Content-Type %r" % (name, path, fields.get("content-type")))
        sizes[asset] = total
    return sizes


def check_the_checker(work, tools, files):
    """The byte check must reject a server whose answer differs by one byte:
    the limit loop serving a copy of the page with its last byte changed."""
    bad = os.path.join(work, "bad")
    os.mkdir(bad)
    page = bytearray(files["page"] or b"x")
    page[-1] ^= 1
    with open(os.path.join(bad, "index.html"), "wb") as f:
        f.write(page)
    with open(os.path.join(bad, "screenshot.png"), "wb") as f:
        f.write(files["picture"])
    srv = Server("limit", work, bad, tools, None)
    try:
        srv.start()
        try:
            check_bytes("altered", srv.port, files)
        except Failure:
            return []
        return ["the byte check passed a page with one byte changed"]
    finally:
        srv.stop()


def start_checked(names, work, www, tools, bins, files, failures, started):
    """Starts each server and checks its bytes.  Returns those that passed and
    the size of their whole answer per asset; a server that fails is noted
    in `failures` and left out of the load runs."""
    live, response_size = [], {}
    for name in names:
        srv = Server(name, work, www, tools, bins.get(name))
        try:
            srv.start()
            started.append(srv)
            response_size[name] = check_bytes(name, srv.port, files)
            live.append(srv)
            log("%-8s on port %d: bytes right" % (name, srv.port))
        except (Failure, OSError) as e:
            msg = str(e) if str(e).startswith(name) else "%s: %s" % (name, e)
            if name == "ours" and "differs" in msg:
                msg += " (is the build older than page/? rebuild, or use --src .)"
            failures.append(msg)
            log("FAIL " + msg)
    return live, response_size

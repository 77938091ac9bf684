#!/usr/bin/env python3
"""Forward HTTP proxy for tests: CONNECT tunnels and absolute-URI forwarding.

  python3 proxy.py --port-file F [--port N] [--user U --password P]
                   [--source-address A]

Only 127.0.0.1/localhost targets are reached; anything else gets 403.
With --source-address (a loopback address such as 127.0.0.2) the proxy's
own connections to the targets come from that address, so that an emulator
can tell proxied requests from direct ones. With
--user/--password every proxied request needs `Proxy-Authorization: Basic`,
otherwise 407 with `Proxy-Authenticate: Basic realm="test-proxy"`.

Journal: direct (non-proxied) GET /_control/journal returns
{"entries": [...]}, DELETE clears it. Each entry has type ("tunnel" or
"forward"), method, target (host:port), url (forward only),
proxy_authorization (header as sent, or null), status (int, or
"upstream_dropped"), bytes_up / bytes_down (tunnels, filled in when closed).
"""

import argparse
import base64
import http.client
import json
import os
import select
import socket
import sys
import threading
from http.server import BaseHTTPRequestHandler
from urllib.parse import urlsplit

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import httpio  # noqa: E402

ALLOWED_HOSTS = {"127.0.0.1", "localhost"}
HOP_BY_HOP = {"connection", "keep-alive", "proxy-authorization",
              "proxy-connection", "proxy-authenticate", "te", "trailer",
              "transfer-encoding", "upgrade", "content-length"}


class ProxyState:
    def __init__(self, user=None, password=None, source_address=None):
        self.user = user
        self.password = password
        self.source = (source_address, 0) if source_address else None
        self.lock = threading.Lock()
        self.entries = []

    def record(self, entry):
        with self.lock:
            entry["seq"] = len(self.entries) + 1
            self.entries.append(entry)
        return entry

    def snapshot(self):
        with self.lock:
            return [dict(e) for e in self.entries]

    def clear(self):
        with self.lock:
            self.entries = []

    def authorized(self, header):
        if self.user is None:
            return True
        if not header or not header.lower().startswith("basic "):
            return False
        try:
            raw = base64.b64decode(header[6:].strip()).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            return False
        return raw == "%s:%s" % (self.user, self.password or "")


class ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "test-proxy/1"
    # Unbuffered: bytes after a CONNECT header must stay in the socket.
    rbufsize = 0
    timeout = 120
    state = None
    verbose = False

    def log_message(self, fmt, *args):
        if self.verbose:
            super().log_message(fmt, *args)

    def _reply(self, status, body=b"", headers=None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def _json(self, status, obj):
        self._reply(status, json.dumps(obj).encode(),
                    {"Content-Type": "application/json"})

    def _gate(self, entry, host):
        """Auth and target checks; False when a refusal was sent."""
        if not self.state.authorized(entry["proxy_authorization"]):
            entry["status"] = 407
            self.state.record(entry)
            self._reply(407, b"proxy authentication required",
                        {"Proxy-Authenticate": 'Basic realm="test-proxy"'})
            return False
        if host not in ALLOWED_HOSTS:
            entry["status"] = 403
            self.state.record(entry)
            self._reply(403, b"only loopback targets are allowed")
            return False
        return True

    def do_CONNECT(self):
        host, _, port = self.path.rpartition(":")
        entry = {"type": "tunnel", "method": "CONNECT", "target": self.path,
                 "proxy_authorization": self.headers.get(
                     "Proxy-Authorization")}
        if not self._gate(entry, host):
            return
        try:
            upstream = socket.create_connection(
                ("127.0.0.1", int(port)), 10, source_address=self.state.source)
        except (OSError, ValueError):
            entry["status"] = 502
            self.state.record(entry)
            self._reply(502, b"cannot reach target")
            return
        entry.update(status=200, bytes_up=0, bytes_down=0)
        self.state.record(entry)
        self.wfile.write(b"HTTP/1.1 200 Connection Established\r\n\r\n")
        self.wfile.flush()
        self._relay(self.connection, upstream, entry)
        self.close_connection = True

    def _relay(self, client, upstream, entry):
        client.settimeout(None)
        upstream.settimeout(None)
        socks = [client, upstream]
        try:
            while True:
                readable, _, _ = select.select(socks, [], [], self.timeout)
                if not readable:
                    return
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    other = upstream if s is client else client
                    key = "bytes_up" if s is client else "bytes_down"
                    # Count first: the peer may read the journal as soon
                    # as it has the bytes.
                    with self.state.lock:
                        entry[key] += len(data)
                    other.sendall(data)
        except OSError:
            return
        finally:
            upstream.close()

    def _forward(self):
        if self.path.startswith("/_control/journal"):
            if self.command == "GET":
                return self._json(200, {"entries": self.state.snapshot()})
            if self.command == "DELETE":
                self.state.clear()
                return self._json(200, {"entries": []})
        parts = urlsplit(self.path)
        if parts.scheme != "http" or not parts.hostname:
            return self._reply(400, b"absolute http:// URI expected")
        entry = {"type": "forward", "method": self.command,
                 "target": "%s:%s" % (parts.hostname, parts.port or 80),
                 "url": self.path, "proxy_authorization": self.headers.get(
                     "Proxy-Authorization")}
        try:
            body = httpio.read_body(self.rfile, self.headers)
        except httpio.BodyError:
            self.close_connection = True
            return self._reply(400, b"bad request body")
        if not self._gate(entry, parts.hostname):
            return
        headers = {k: v for k, v in self.headers.items()
                   if k.lower() not in HOP_BY_HOP}
        if body or self.command in ("POST", "PUT", "PATCH"):
            headers["Content-Length"] = str(len(body))
        target = parts.path or "/"
        if parts.query:
            target += "?" + parts.query
        conn = http.client.HTTPConnection("127.0.0.1", parts.port or 80,
                                          timeout=self.timeout,
                                          source_address=self.state.source)
        try:
            conn.request(self.command, target, body=body, headers=headers)
            resp = conn.getresponse()
            data = resp.read()
        except (http.client.HTTPException, OSError):
            # Pass an upstream drop on as a drop, so clients see the fault.
            entry["status"] = "upstream_dropped"
            self.state.record(entry)
            self.close_connection = True
            httpio.hard_close(self.connection)
            return
        finally:
            conn.close()
        entry["status"] = resp.status
        self.state.record(entry)
        out = {k: v for k, v in resp.getheaders()
               if k.lower() not in HOP_BY_HOP}
        self._reply(resp.status, data, out)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = \
        do_OPTIONS = _forward


def build_server(port=0, user=None, password=None, verbose=False,
                 source_address=None):
    class Handler(ProxyHandler):
        pass

    Handler.state = ProxyState(user, password, source_address)
    Handler.verbose = verbose
    server = httpio.LoopbackServer(Handler, port)
    server.state = Handler.state
    return server


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--source-address")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args(argv)
    server = build_server(args.port, args.user, args.password, args.verbose,
                          args.source_address)
    httpio.serve(server, args.port_file)


if __name__ == "__main__":
    main()

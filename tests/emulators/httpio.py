"""Low-level HTTP pieces shared by the emulators and the proxy.

Kept free of any service logic: a loopback-only threaded server with optional
TLS, request-body framing (Content-Length / chunked) and the port file.
"""

import os
import socket
import ssl
import tempfile
import threading
from http.server import ThreadingHTTPServer

LOOPBACK = "127.0.0.1"


class LoopbackServer(ThreadingHTTPServer):
    """Threaded server bound to 127.0.0.1; TLS handshakes run per connection.

    The handshake is done in the handler thread (not in accept) so a client
    that stalls or rejects our certificate cannot block the accept loop.
    """

    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 64

    def __init__(self, handler_class, port=0, tls_context=None,
                 untrusted_context=None):
        self.tls_context = tls_context
        # A certificate the clients do not trust, shown to new connections
        # while `present_untrusted` is set (a test switches it).
        self.untrusted_context = untrusted_context
        self.present_untrusted = False
        super().__init__((LOOPBACK, port), handler_class)

    @property
    def port(self):
        return self.server_address[1]

    @property
    def scheme(self):
        return "https" if self.tls_context else "http"

    def get_request(self):
        sock, addr = super().get_request()
        # Headers and body leave in two writes; without this the body waits
        # for the client's delayed acknowledgement of the headers (40 ms).
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        context = self.untrusted_context if self.present_untrusted \
            else self.tls_context
        if context is not None:
            sock = context.wrap_socket(
                sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        # Clients dropping connections (often on purpose in fault tests) are
        # not errors worth a traceback.
        pass


def make_tls_context(cert_file, key_file):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert_file, key_file)
    return ctx


def finish_tls_handshake(sock, timeout=10.0):
    """Complete a deferred server-side handshake; False if it failed."""
    if not isinstance(sock, ssl.SSLSocket):
        return True
    previous = sock.gettimeout()
    sock.settimeout(timeout)
    try:
        sock.do_handshake()
        return True
    except (ssl.SSLError, OSError):
        return False
    finally:
        try:
            sock.settimeout(previous)
        except OSError:
            pass


class BodyError(Exception):
    """The request body framing was malformed."""


def read_body(rfile, headers, max_size=8 << 30):
    """Read a request body according to its framing headers.

    Returns bytes; a request with neither header has an empty body.
    """
    te = headers.get("Transfer-Encoding", "")
    if "chunked" in te.lower():
        return _read_chunked(rfile, max_size)
    length = headers.get("Content-Length")
    if length is None:
        return b""
    try:
        n = int(length)
    except ValueError:
        raise BodyError("bad Content-Length")
    if n < 0 or n > max_size:
        raise BodyError("bad Content-Length")
    data = _read_exact(rfile, n)
    return data


def _read_exact(rfile, n):
    parts = []
    remaining = n
    while remaining > 0:
        chunk = rfile.read(min(remaining, 1 << 20))
        if not chunk:
            raise BodyError("connection closed inside body")
        parts.append(chunk)
        remaining -= len(chunk)
    return b"".join(parts)


def _read_chunked(rfile, max_size):
    parts = []
    total = 0
    while True:
        line = rfile.readline(1024)
        if not line:
            raise BodyError("connection closed inside chunked body")
        size_text = line.split(b";", 1)[0].strip()
        try:
            size = int(size_text, 16)
        except ValueError:
            raise BodyError("bad chunk size")
        if size == 0:
            break
        total += size
        if total > max_size:
            raise BodyError("body too large")
        parts.append(_read_exact(rfile, size))
        if rfile.readline(8) not in (b"\r\n", b"\n"):
            raise BodyError("missing CRLF after chunk")
    # Trailer section ends with an empty line.
    while True:
        line = rfile.readline(8192)
        if line in (b"\r\n", b"\n", b""):
            break
    return b"".join(parts)


def write_port_file(path, port):
    """Write the port atomically so a poller never sees a partial number."""
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix=".port-", dir=directory)
    try:
        with os.fdopen(fd, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise


def exit_when_parent_dies(poll_seconds=0.5):
    """Stop the process if whoever started it has gone (no orphan servers)."""
    parent = os.getppid()

    def watch():
        import time
        while True:
            time.sleep(poll_seconds)
            if os.getppid() != parent:
                os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


def start_companions(server, poll_interval=0.2):
    """Serve a server's further listeners (`companions`) in threads."""
    for companion in getattr(server, "companions", []):
        threading.Thread(target=companion.serve_forever,
                         kwargs={"poll_interval": poll_interval},
                         daemon=True).start()


def stop_companions(server):
    for companion in getattr(server, "companions", []):
        companion.shutdown()
        companion.server_close()


def serve(server, port_file):
    """Announce the port and serve until killed or orphaned."""
    exit_when_parent_dies()
    start_companions(server)
    write_port_file(port_file, server.port)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


def hard_close(sock):
    """Close a client connection without sending anything more."""
    try:
        sock.shutdown(socket.SHUT_RDWR)
    except OSError:
        pass

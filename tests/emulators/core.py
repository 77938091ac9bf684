"""Emulator core: HTTP handling, routing, control interface, faults, journal.

A cloud service is one module that subclasses `Service` and is passed to
`Emulator`; everything service-neutral lives here.

What every service does and the core can show: addresses handed out on
another listener (another origin); token answers with or without a new
refresh token (RFC 6749, section 6: "the authorization server MAY issue a
new refresh token") and access tokens that expire (`oauth` control,
`expires_in`, fractions of a second allowed); throttling as 429 or 503 with
`Retry-After` in seconds, a fraction or an HTTP date (RFC 9110, section
10.2.3), or none, and as 403 or 409 with a reason (fault rules with `body`,
`headers`, `retry_after_date`); error answers of downloads in the
service's usual error form (fault rules' `message`); listings in pages of
the service's choosing (each module's page settings).
"""

import base64
import contextlib
import hashlib
import re
import socket
import threading
import time
import traceback
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler

import httpio
import store
from faults import FaultQueue, FaultRuleError
from journal import Journal
from messages import Request, Response, empty_response, json_response
from oauth import TokenStore

CONTROL_PREFIX = "/_control/"


def generate_content(size, seed):
    """Deterministic pseudo-random bytes: SHAKE-256 of "seed:<seed>"."""
    return hashlib.shake_256(("seed:%s" % seed).encode()).digest(int(size))


def bearer_token(request, schemes):
    """The token from `Authorization: <scheme> <token>` for allowed schemes."""
    value = request.headers.get("Authorization") or ""
    scheme, _, token = value.strip().partition(" ")
    if scheme.lower() in (s.lower() for s in schemes) and token.strip():
        return token.strip()
    return None


class Service:
    """What a service module provides. Paths are service-native strings."""

    name = "service"
    # The settings a test can change (`options`, filled by the module's
    # reset) and, where not every value of a setting's type is one, the
    # values it may take.
    options = {}
    setting_choices = {}

    def __init__(self, emulator):
        self.emulator = emulator

    # -- API -------------------------------------------------------------
    def routes(self):
        """[(method, regex, fn(request) -> Response)]; regex fullmatches."""
        return []

    def reset(self):
        pass

    def unauthorized(self, request):
        return json_response(401, {"error": "unauthorized"})

    def token_schemes(self):
        """The schemes of `Authorization` the API takes a token in."""
        return ["Bearer"]

    def authorized(self, fn):
        """`fn` behind the token check: a request without a valid access
        token gets the service's 401."""
        def guarded(request):
            token = bearer_token(request, self.token_schemes())
            if token is None or \
                    not self.emulator.tokens.access_token_valid(token):
                return self.unauthorized(request)
            return fn(request)
        return guarded

    def preauthenticated(self, fn, setting, refusal):
        """`fn` on an address the service hands out pre-authenticated (an
        upload session's, a download's): while the switch `setting` is on,
        a request that carries an `Authorization` header anyway gets
        `refusal(request)`, the service's own 401, so that a token sent
        where it does not belong shows."""
        def guarded(request):
            if self.options.get(setting) and \
                    request.headers.get("Authorization"):
                return refusal(request)
            return fn(request)
        return guarded

    def finish_response(self, request, response):
        """Every answer of the service passes here last (a fault's too):
        what depends on the request as a whole, such as its language."""
        return response

    def error_for_status(self, status, request, message=None):
        """The service's usual error answer for a status; `message`, when
        given, is its human-readable text (a fault rule's "message")."""
        return json_response(status, {"error": message or
                                      "status %d" % status})

    def fault_targets(self):
        """Path regex of each kind of request the service serves: "api"
        (metadata calls), "upload" and "download" (file content), "token"
        (OAuth token endpoint). Fault rules and journal entries name these
        kinds, so one test faults the same step on every service."""
        return {}

    def request_subject(self, request):
        """What fault rules and `fault_targets()` match a request by: its
        path, unless the service tells kinds of request apart by more (one
        path serving metadata and, with a query parameter, content)."""
        return request.path

    # -- control ---------------------------------------------------------
    def _options_lock(self):
        lock = getattr(self, "lock", None)
        return lock if lock is not None else contextlib.nullcontext()

    def settings(self):
        with self._options_lock():
            return dict(self.options)

    def update_settings(self, values):
        with self._options_lock():
            for key, value in values.items():
                if key not in self.options:
                    raise KeyError(key)
                choices = self.setting_choices.get(key)
                if choices is None:
                    value = type(self.options[key])(value)
                elif value not in choices:
                    raise ValueError("%s: one of %s" % (
                        key, ", ".join(repr(c) for c in choices)))
                self.options[key] = value

    def upload_states(self):
        """The upload sessions, for `GET uploads`."""
        raise KeyError("no upload sessions")

    def put_file(self, path, data, custom_properties=None):
        raise NotImplementedError

    def make_folder(self, path):
        raise NotImplementedError

    def describe(self, path):
        """dict for a file/folder, or None."""
        raise NotImplementedError

    def content(self, path):
        raise NotImplementedError

    def remove(self, path):
        raise NotImplementedError

    def listing(self):
        """Every node as {"path", "type", "size"}."""
        raise NotImplementedError

    def control_routes(self):
        """Extra {(method, path): fn(request) -> Response} under /_control/."""
        return {}


class UploadSession:
    """What every service's upload session holds: the bytes it has taken,
    the file's size once the client has named it, and whether the service
    has forgotten the session (`expired`, or due at its `expire_at`-th
    request, 1-based). Each service adds its own state."""

    def __init__(self):
        self.received = bytearray()
        self.total = None
        self.expired = False
        self.requests = 0
        self.expire_at = None

    def take_request(self):
        """Counts one request to the session; False once it has expired."""
        self.requests += 1
        if self.expire_at is not None and self.requests >= self.expire_at:
            self.expired = True
        return not self.expired

    def awaits_bytes(self):
        """Whether the session is still open: only such sessions expire
        at the control's "now"."""
        return True


class SessionExpiry:
    """When a service's upload sessions expire, as its control
    (`POST uploads/expire`) asks: {"at_request": k, "count": n} makes the
    next n sessions (1 by default) expire at their k-th request; anything
    else ({"now": true}, or nothing) expires every open session at once.
    A service makes one in `reset`, hands it each new session (`started`),
    and counts the requests to a session with `take_request`."""

    def __init__(self):
        self._pending = []

    def started(self, session):
        if not self._pending:
            return
        pending = self._pending[0]
        session.expire_at = pending["at_request"]
        pending["count"] -= 1
        if pending["count"] <= 0:
            self._pending.pop(0)

    def control(self, request, sessions):
        """The control's answer; the caller holds the service's lock."""
        doc = request.json() or {}
        if "at_request" in doc:
            self._pending.append({"at_request": int(doc["at_request"]),
                                  "count": int(doc.get("count", 1))})
        else:
            for session in sessions:
                if session.awaits_bytes():
                    session.expired = True
        return json_response(200, {"ok": True})


class TreeService(Service):
    """A service whose items live in one path-keyed tree; the tree's lock
    guards the rest of the service's state too. The control interface's
    operations on the tree are here; a service says how it reads a control
    path (`tree_path`) and how it shows a tree path (`shown_path`)."""

    def __init__(self, emulator):
        super().__init__(emulator)
        self.tree = store.Tree()
        self.lock = self.tree.lock
        self.reset()

    def tree_path(self, path):
        return store.normalize(path)

    def shown_path(self, path):
        return path

    def put_file(self, path, data, custom_properties=None):
        """`custom_properties` seeds the service's own texts as given."""
        path = self.tree_path(path)
        with self.lock:
            self.tree.make_dirs(store.parent_of(path) or "/")
            existing = self.tree.get(path)
            if existing is not None and existing.kind == "dir":
                raise ValueError("%s is a folder" % path)
            node = self.tree.write_file(path, data)
            node.custom_properties = dict(custom_properties or {})

    def make_folder(self, path):
        self.tree.make_dirs(self.tree_path(path))

    def describe(self, path):
        path = self.tree_path(path)
        with self.lock:
            node = self.tree.get(path)
            if node is None:
                return None
            out = {"path": self.shown_path(path), "type": node.kind,
                   "custom_properties": dict(node.custom_properties)}
            if node.kind == "file":
                out.update(size=len(node.data), md5=node.md5,
                           sha256=node.sha256)
            else:
                out["children"] = sorted(
                    store.name_of(p) for p, _ in self.tree.children(path))
            return out

    def content(self, path):
        with self.lock:
            node = self.tree.get(self.tree_path(path))
            return node.data if node is not None and node.kind == "file" \
                else None

    def remove(self, path):
        return self.tree.remove(self.tree_path(path))

    def listing(self):
        with self.lock:
            return [{"path": self.shown_path(p), "type": n.kind,
                     "size": len(n.data)}
                    for p, n in sorted(self.tree.nodes.items())]


class Emulator:
    def __init__(self, service_class, origin_host=None):
        self.tokens = TokenStore()
        self.journal = Journal()
        self.origin_host = origin_host
        # Port of each listener by role ("api", "storage"); set by run.py.
        self.listeners = {}
        self.service = service_class(self)
        self.targets = self.service.fault_targets()
        self._target_regexes = [(name, re.compile(regex))
                                for name, regex in sorted(self.targets.items())]
        self.faults = FaultQueue(self.targets)
        # Set by run.build_server: the TLS switch below acts on it.
        self.server = None
        # Guards the TLS state and the open connections; notified when a
        # connection finishes a request.
        self._tls_lock = threading.Condition()
        self.failed_handshakes = 0
        self.connections_made = 0
        self._open_handlers = set()
        self._routes = [(m, re.compile(p), fn)
                        for m, p, fn in self.service.routes()]
        self._control = {
            ("POST", "reset"): self._c_reset,
            ("GET", "oauth"): lambda r: json_response(200, self.tokens.state()),
            ("POST", "oauth"): self._c_seed_oauth,
            ("POST", "oauth/expire"): self._c_expire,
            ("GET", "faults"): lambda r: json_response(
                200, {"rules": self.faults.describe()}),
            ("POST", "faults"): self._c_add_faults,
            ("DELETE", "faults"): self._c_clear_faults,
            ("GET", "journal"): lambda r: json_response(
                200, {"entries": self.journal.entries()}),
            ("DELETE", "journal"): self._c_clear_journal,
            ("GET", "files"): self._c_describe,
            ("PUT", "files"): self._c_put_file,
            ("DELETE", "files"): self._c_remove,
            ("GET", "files/content"): self._c_content,
            ("PUT", "folders"): self._c_make_folder,
            ("GET", "tree"): lambda r: json_response(
                200, {"entries": self.service.listing()}),
            ("GET", "settings"): lambda r: json_response(
                200, self.service.settings()),
            ("POST", "settings"): self._c_settings,
            ("GET", "listeners"): lambda r: json_response(200, self.listeners),
            ("POST", "listeners"): self._c_listeners,
            ("GET", "targets"): lambda r: json_response(200, self.targets),
            ("GET", "uploads"): lambda r: json_response(
                200, {"uploads": self.service.upload_states()}),
            ("GET", "tls"): self._c_tls,
            ("POST", "tls"): self._c_set_tls,
        }
        for key, fn in self.service.control_routes().items():
            self._control[key] = fn

    # -- serving ---------------------------------------------------------
    def serve(self, request):
        path_matched = False
        for method, regex, fn in self._routes:
            m = regex.fullmatch(request.path)
            if not m:
                continue
            path_matched = True
            if method != request.method:
                continue
            request.params = m.groupdict()
            return fn(request)
        if path_matched:
            return self.service.error_for_status(405, request)
        return self.service.error_for_status(404, request)

    def target_of(self, subject):
        """The kind of request ("api", "upload", ...) a request subject (see
        Service.request_subject) belongs to."""
        for name, regex in self._target_regexes:
            if regex.search(subject):
                return name
        return None

    def next_connection(self):
        """A number for a new TCP connection of any listener, from 1."""
        with self._tls_lock:
            self.connections_made += 1
            return self.connections_made

    def handshake_failed(self):
        with self._tls_lock:
            self.failed_handshakes += 1

    def fault_response(self, rule, request):
        if rule.body is not None:
            resp = json_response(rule.status, rule.body)
        elif rule.status >= 400:
            resp = self.service.error_for_status(rule.status, request,
                                                 rule.doc.get("message"))
        else:
            resp = empty_response(rule.status)
        resp.headers.update(rule.headers)
        if rule.retry_after_date is not None:
            # Both dates from one instant, so that the client's reading of
            # the wait does not depend on when the answer was written.
            now = time.time()
            resp.headers["Date"] = formatdate(now, usegmt=True)
            resp.headers["Retry-After"] = formatdate(
                now + rule.retry_after_date, usegmt=True)
        return resp

    # -- control ---------------------------------------------------------
    def control(self, request):
        key = (request.method, request.path[len(CONTROL_PREFIX):].rstrip("/"))
        fn = self._control.get(key)
        if fn is None:
            return json_response(404, {"error": "no control %s %s" % key})
        try:
            return fn(request)
        except (ValueError, KeyError, TypeError, FaultRuleError) as e:
            return json_response(400, {"error": "%s: %s" %
                                       (type(e).__name__, e)})

    def _c_reset(self, request):
        self.tokens.reset()
        self.faults.clear()
        self.journal.clear()
        self.service.reset()
        self._set_untrusted(False)
        with self._tls_lock:
            self.failed_handshakes = 0
        return json_response(200, {"ok": True})

    def _tls_state(self):
        server = self.server
        with self._tls_lock:
            return {"untrusted_available": bool(
                        server and server.untrusted_context),
                    "untrusted": bool(server and server.present_untrusted),
                    "failed_handshakes": self.failed_handshakes}

    def _set_untrusted(self, on):
        server = self.server
        if server is None or server.untrusted_context is None:
            if on:
                raise ValueError("started without --untrusted-tls-cert")
            return
        listeners = [server] + list(getattr(server, "companions", []))
        changed = any(l.present_untrusted != bool(on) for l in listeners)
        for listener in listeners:
            listener.present_untrusted = bool(on)
        # A host that changes its certificate restarts: the connections that
        # wait for their next request end, and the clients' next requests
        # meet the new certificate. The control interface's connections
        # (the tests' own) stay.
        self.close_idle_connections(wait_for_answers=changed)

    def connection_opened(self, handler):
        with self._tls_lock:
            self._open_handlers.add(handler)

    def connection_closed(self, handler):
        with self._tls_lock:
            self._open_handlers.discard(handler)

    def request_started(self, handler):
        with self._tls_lock:
            handler.busy = True

    def request_finished(self, handler):
        with self._tls_lock:
            handler.busy = False
            self._tls_lock.notify_all()

    def close_idle_connections(self, wait_for_answers=False):
        me = threading.current_thread()

        def answering():
            return any(h.busy and h.served_service and h.thread is not me
                       for h in self._open_handlers)

        with self._tls_lock:
            if wait_for_answers:
                # A client may hold an answer whose connection has not yet
                # marked its request finished; that connection must end too,
                # or the client's next request would still meet the old
                # certificate. A request that goes on (a held download)
                # keeps its connection.
                self._tls_lock.wait_for(lambda: not answering(), timeout=5)
            idle = [h for h in self._open_handlers
                    if h.served_service and not h.busy]
        for handler in idle:
            try:
                handler.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _c_tls(self, request):
        return json_response(200, self._tls_state())

    def _c_set_tls(self, request):
        doc = request.json() or {}
        self._set_untrusted(doc["untrusted"])
        return json_response(200, self._tls_state())

    def _c_seed_oauth(self, request):
        self.tokens.seed(request.json() or {})
        return json_response(200, self.tokens.state())

    def _c_expire(self, request):
        self.tokens.expire_access_tokens()
        return json_response(200, self.tokens.state())

    def _c_add_faults(self, request):
        doc = request.json()
        rules = doc.get("rules") if isinstance(doc, dict) and \
            "rules" in doc else [doc]
        for rule in rules:
            self.faults.add(rule)
        return json_response(200, {"rules": self.faults.describe()})

    def _c_clear_faults(self, request):
        self.faults.clear()
        return json_response(200, {"rules": []})

    def _c_clear_journal(self, request):
        self.journal.clear()
        return json_response(200, {"entries": []})

    def _c_listeners(self, request):
        """Ports that links name instead of the listeners' own (a relay in
        front of a listener); the listeners stay where they are."""
        doc = request.json() or {}
        for role, port in doc.items():
            if role not in self.listeners or not isinstance(port, int):
                return json_response(400, {"error": "unknown role or port"})
        self.listeners.update(doc)
        return json_response(200, self.listeners)

    def _c_settings(self, request):
        self.service.update_settings(request.json() or {})
        return json_response(200, self.service.settings())

    def _c_put_file(self, request):
        doc = request.json() or {}
        if "content_b64" in doc:
            data = base64.b64decode(doc["content_b64"], validate=True)
        elif "size" in doc:
            data = generate_content(doc["size"], doc.get("seed", 0))
        else:
            raise ValueError("give content_b64 or size (+seed)")
        self.service.put_file(request.query["path"], data,
                              doc.get("custom_properties"))
        return json_response(201, self.service.describe(request.query["path"]))

    def _c_make_folder(self, request):
        self.service.make_folder(request.query["path"])
        return json_response(201, self.service.describe(request.query["path"]))

    def _c_describe(self, request):
        info = self.service.describe(request.query["path"])
        if info is None:
            return json_response(404, {"error": "not found"})
        return json_response(200, info)

    def _c_content(self, request):
        data = self.service.content(request.query["path"])
        if data is None:
            return json_response(404, {"error": "not found"})
        return Response(200, data, content_type="application/octet-stream")

    def _c_remove(self, request):
        if not self.service.remove(request.query["path"]):
            return json_response(404, {"error": "not found"})
        return json_response(200, {"ok": True})

    # -- wiring ----------------------------------------------------------
    def handler_class(self):
        emulator = self

        class Handler(EmulatorHandler):
            pass

        Handler.emulator = emulator
        return Handler


class EmulatorHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "cloud-emulator/1"
    timeout = 120
    emulator = None
    verbose = False

    busy = False
    served_service = False

    def setup(self):
        self.connection_number = self.emulator.next_connection()
        self.thread = threading.current_thread()
        self.emulator.connection_opened(self)
        self.tls_failed = not httpio.finish_tls_handshake(self.request)
        if self.tls_failed:
            self.emulator.handshake_failed()
        super().setup()

    def handle(self):
        if self.tls_failed:
            return
        try:
            super().handle()
        except (ConnectionError, OSError, ValueError):
            pass

    def finish(self):
        self.emulator.connection_closed(self)
        try:
            super().finish()
        except (ConnectionError, OSError, ValueError):
            pass

    def log_message(self, fmt, *args):
        if self.verbose:
            super().log_message(fmt, *args)

    def _dispatch(self):
        # When the head had been read: with `received` (the body's end) it
        # shows how long the client took to send the body.
        self.head_read = time.time()
        self.emulator.request_started(self)
        try:
            self._dispatch_request()
        finally:
            self.emulator.request_finished(self)

    def _dispatch_request(self):
        try:
            body = httpio.read_body(self.rfile, self.headers)
        except httpio.BodyError as e:
            self.close_connection = True
            self._write(json_response(400, {"error": str(e)}))
            return
        req = Request(self.command, self.path, self.headers, body,
                      self.server.scheme, self.server.port,
                      self.emulator.origin_host, self.client_address[0],
                      self.connection_number)
        req.started = self.head_read
        if req.path.startswith(CONTROL_PREFIX):
            self._write(self.emulator.control(req))
            return
        self.served_service = True
        self._serve_with_faults(req)

    def _serve_with_faults(self, req):
        em = self.emulator
        # With the answer's time, the span the request was being served:
        # tests read from the spans whether requests overlapped.
        req.received = time.time()
        subject = em.service.request_subject(req)
        rule = em.faults.take(req.method, subject)
        action = rule.action if rule else None
        fault = None
        if rule:
            fault = {"action": action}
            if rule.status:
                fault["status"] = rule.status
            if rule.delay_ms:
                time.sleep(rule.delay_ms / 1000.0)
        target = em.target_of(subject)
        if action == "drop":
            em.journal.record(req, "dropped", fault, target=target)
            self._drop()
            return
        if action == "status":
            resp = em.fault_response(rule, req)
        elif action == "unauthorized":
            resp = em.service.unauthorized(req)
        else:
            resp = self._safe_serve(req)
        if resp.drop:
            em.journal.record(req, "dropped", fault, resp.note, target)
            self._drop()
            return
        if action == "commit_then_drop":
            fault["committed_status"] = resp.status
            em.journal.record(req, "dropped", fault, resp.note, target)
            self._drop()
            return
        if action == "commit_then_status":
            fault["committed_status"] = resp.status
            resp = em.fault_response(rule, req)
        resp = em.service.finish_response(req, resp)
        cut = rule.after_bytes if action == "break_body" else None
        # Journal first: a client may ask for the journal the moment it has
        # read this answer.
        em.journal.record(req, resp.status, fault, resp.note, target)
        if action == "chunked_short":
            self._write_chunked_short(resp, rule.after_bytes)
            return
        self._write(resp, cut_after=cut)

    def _safe_serve(self, req):
        try:
            return self.emulator.serve(req)
        except Exception:  # a bug here must show up as a visible 500
            note = traceback.format_exc(limit=5)
            resp = self.emulator.service.error_for_status(500, req)
            resp.note = note
            return resp

    def _drop(self):
        self.close_connection = True
        try:
            self.wfile.flush()
        except OSError:
            pass
        httpio.hard_close(self.connection)

    def _write(self, resp, cut_after=None):
        if "Date" in resp.headers:
            # An answer that names its own date must not get a second one.
            self.log_request(resp.status)
            self.send_response_only(resp.status)
            self.send_header("Server", self.version_string())
        else:
            self.send_response(resp.status)
        for name, value in resp.headers.items():
            self.send_header(name, str(value))
        if resp.status not in (204, 304) and resp.status >= 200:
            self.send_header("Content-Length", str(len(resp.body)))
        if cut_after is not None:
            self.send_header("Connection", "close")
        self.end_headers()
        if self.command == "HEAD" or resp.status in (204, 304):
            self.wfile.flush()
            return
        if cut_after is not None:
            self.wfile.write(resp.body[:cut_after])
            self._drop()
            return
        self.wfile.write(resp.body)
        self.wfile.flush()

    def _write_chunked_short(self, resp, length):
        self.send_response(resp.status)
        for name, value in resp.headers.items():
            self.send_header(name, str(value))
        self.send_header("Content-Length", str(len(resp.body)))
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        part = resp.body[:length]
        if part:
            self.wfile.write(b"%x\r\n%s\r\n" % (len(part), part))
        self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = \
        do_OPTIONS = _dispatch

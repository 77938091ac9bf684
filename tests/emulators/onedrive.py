"""OneDrive (personal accounts, API v1.0) and OneDrive for Business
(Microsoft Graph v1.0, the signed-in user's drive) on the emulator core.

One module, two flavours: `SERVICE` is the personal one (API under /v1.0,
tokens at /oauth20_token.srf), `BUSINESS` the Graph one (API under
/v1.0/me, tokens at /common/oauth2/v2.0/token). Both address items by path
("/drive/root", "/drive/root:/a/b:" and a segment such as "/children"),
answer errors as {"error": {"code", "message", "innererror"}}, redirect
downloads (302) to a pre-authenticated address on the second listener, and
hand out upload session URLs there too: other origins, as with the real
services, and neither wants an Authorization header. An upload URL answers
one with 401 (documented, switch `refuse_auth_on_upload`); so does a
download address (switch `refuse_auth_on_download`): the documentation only
says it needs none, the 401 is a guess of ours, so that a token sent there
shows.

Sources: upload sessions (uploadUrl on another host, no Authorization there,
fragments of multiples of 320 KiB, 202 with nextExpectedRanges, 416
fragmentOverlap, status by GET) at
https://learn.microsoft.com/en-us/graph/api/driveitem-createuploadsession
and https://learn.microsoft.com/en-us/graph/api/resources/uploadsession;
downloads (302 to a pre-authenticated URL) at
https://learn.microsoft.com/en-us/graph/api/driveitem-get-content; children
in pages of 200 by default, $top at most 1000, @odata.nextLink as given at
https://learn.microsoft.com/en-us/graph/paging; throttling (429/503 with
Retry-After) at https://learn.microsoft.com/en-us/graph/throttling; error
bodies and InvalidAuthenticationToken at
https://learn.microsoft.com/en-us/onedrive/developer/rest-api/concepts/errors;
@microsoft.graph.conflictBehavior (fail, replace, rename) at
https://learn.microsoft.com/en-us/graph/api/driveitem-post-children; a
fragment of which the service kept only a part (nextExpectedRanges after a
failure) at
https://learn.microsoft.com/en-us/graph/api/driveitem-createuploadsession
("resuming an in-progress upload"). A `$top` above 1000 is capped here: what
the service answers to one is not documented. File
hashes at https://learn.microsoft.com/en-us/graph/api/resources/hashes
(quickXorHash, base64, is the only one both flavours give; the personal
flavour also gives sha1Hash in hex; sha256Hash "isn't supported") and the
QuickXorHash algorithm at
https://learn.microsoft.com/en-us/onedrive/developer/code-snippets/quickxorhash.
"""

import base64
import datetime
import hashlib
import re
import secrets
import time
from urllib.parse import parse_qsl, quote, unquote, urlencode

import core
import store
from messages import Response, content_response, empty_response, json_response

FRAGMENT_GRID = 320 * 1024
MAX_FRAGMENT = 60 * 1024 * 1024
SESSION_LIFETIME = 24 * 3600
_RANGE_RE = re.compile(r"bytes (\d+)-(\d+)/(\d+)$")
_ISO_RE = re.compile(r"(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})"
                     r"(?:\.(\d{1,7}))?(Z|[+-]\d{2}:\d{2})$")

_ERRORS = {
    400: ("invalidRequest", "Invalid request"),
    401: ("unauthenticated", "Unauthenticated"),
    403: ("accessDenied", "Access denied"),
    404: ("itemNotFound", "The resource could not be found."),
    405: ("invalidRequest", "The HTTP method is not allowed on the resource."),
    409: ("nameAlreadyExists", "The specified item name already exists."),
    413: ("invalidRequest", "The request size exceeds the maximum limit."),
    416: ("invalidRange", "The specified byte range is invalid or "
                          "unavailable."),
    429: ("activityLimitReached", "The app or user has been throttled."),
    500: ("generalException", "An unspecified error has occurred."),
    503: ("serviceNotAvailable", "The service is not available. Try the "
                                 "request again after a delay."),
    507: ("quotaLimitReached", "The user has reached their quota limit."),
}


def error(status, code=None, message=None, inner=None, note=None,
          headers=None):
    default_code, default_message = _ERRORS.get(
        status, ("generalException", "An unspecified error has occurred."))
    body = {"code": code or default_code,
            "message": message or default_message}
    if inner:
        body["innererror"] = {"code": inner}
    return json_response(status, {"error": body}, headers, note)


def _token_refused(address):
    """The 401 of a token sent to a pre-authenticated `address` ("an
    upload URL")."""
    def refusal(request):
        return error(401, "unauthenticated",
                     "%s takes no Authorization header." % (
                         address[0].upper() + address[1:]),
                     note="Authorization header on %s" % address)
    return refusal


def render_time(seconds):
    """The services' form: whole seconds, or a trimmed fraction."""
    whole = int(seconds)
    text = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(whole))
    millis = int(round((seconds - whole) * 1000))
    if 0 < millis < 1000:
        text += (".%03d" % millis).rstrip("0")
    return text + "Z"


def parse_time(text):
    """Seconds since the epoch of an ISO 8601 date-time, or None."""
    m = _ISO_RE.match(text) if isinstance(text, str) else None
    if not m:
        return None
    year, month, day, hour, minute, sec = (int(g) for g in m.groups()[:6])
    try:
        moment = datetime.datetime(year, month, day, hour, minute, sec,
                                   tzinfo=datetime.timezone.utc)
    except ValueError:
        return None
    zone = m.group(8)
    if zone != "Z":
        sign = 1 if zone[0] == "+" else -1
        moment -= sign * datetime.timedelta(hours=int(zone[1:3]),
                                            minutes=int(zone[4:6]))
    fraction = float("0." + m.group(7)) if m.group(7) else 0.0
    return moment.timestamp() + fraction


def quick_xor_hash(data):
    """The 20 bytes of QuickXorHash in base64: each byte XORed into a
    160-bit block at a bit offset that advances by 11, then the length as a
    little-endian 64-bit number XORed into the block's last 8 bytes.

    Bytes 160 apart land on the same offset (160 x 11 bits is 11 whole
    turns), so the data is first folded into 160 bytes by XOR, with big
    integers, which keeps a 1 GiB upload's answer quick."""
    folded = bytes(160)
    view = memoryview(data)
    piece_size = 160 * 65536
    for start in range(0, len(data), piece_size):
        piece = bytes(view[start:start + piece_size])
        piece += bytes(-len(piece) % 160)
        while len(piece) > 160:
            half = len(piece) // 320 * 160
            value = int.from_bytes(piece[:half], "little") ^ \
                int.from_bytes(piece[half:], "little")
            piece = value.to_bytes(len(piece) - half, "little")
        folded = bytes(a ^ b for a, b in zip(folded, piece))
    block = bytearray(20)
    for position, byte in enumerate(folded):
        bit = position * 11 % 160
        index, shift = bit >> 3, bit & 7
        value = byte << shift
        block[index] ^= value & 0xFF
        if shift:
            block[(index + 1) % 20] ^= value >> 8
    for i, b in enumerate(len(data).to_bytes(8, "little")):
        block[12 + i] ^= b
    return base64.b64encode(bytes(block)).decode()


class Flavour:
    def __init__(self, name, api_prefix, token_path, authorize_path,
                 folder_conflict_names, reserved, sha1=False):
        self.name = name
        self.api_prefix = api_prefix
        self.token_path = token_path
        self.authorize_path = authorize_path
        # Request fields a folder creation takes its conflict behaviour
        # from: the personal API's documents show "@name.conflictBehavior",
        # Graph's only "@microsoft.graph.conflictBehavior".
        self.folder_conflict_names = folder_conflict_names
        # Characters a name may not hold.
        self.reserved = reserved
        # Whether items carry "sha1Hash" beside "quickXorHash".
        self.sha1 = sha1


PERSONAL = Flavour("onedrive", "/v1.0", "/oauth20_token.srf",
                   "/oauth20_authorize.srf",
                   ("@microsoft.graph.conflictBehavior",
                    "@name.conflictBehavior"), '/\\*<>?:|', sha1=True)
GRAPH = Flavour("onedrive_biz", "/v1.0/me", "/common/oauth2/v2.0/token",
                "/common/oauth2/v2.0/authorize",
                ("@microsoft.graph.conflictBehavior",), '/\\*<>?:|#%')

_SESSION_CONFLICT = "@microsoft.graph.conflictBehavior"


class BadAddress(Exception):
    """A path segment that names no item: the answer to give."""

    def __init__(self, response):
        super().__init__()
        self.response = response


class UploadSession(core.UploadSession):
    def __init__(self, path, behaviour):
        super().__init__()
        self.path = path
        self.behaviour = behaviour
        self.expires = time.time() + SESSION_LIFETIME
        # A fragment that ended off the 320 KiB grid before the last one:
        # the service documents that such uploads fail at the commit.
        self.off_grid = None
        self.fragments = []

    def expiration(self):
        return render_time(self.expires)

    def status(self):
        return {"expirationDateTime": self.expiration(),
                "nextExpectedRanges": ["%d-" % len(self.received)]}


class OneDrive(core.TreeService):
    flavour = PERSONAL
    name = PERSONAL.name

    def reset(self):
        with self.lock:
            self.tree.reset()
            self.sessions = {}
            self.expiry = core.SessionExpiry()
            self.downloads = {}
            self.partial = []
            self.salt = secrets.token_hex(8)
            self.options = {
                # The service pages at 200 by default and takes `$top`
                # up to its own bound; the emulator's page holds at most
                # this many, so that every listing test walks next links.
                "page_size": 20,
                # Documented: an Authorization header on an upload URL may
                # be answered with 401.
                "refuse_auth_on_upload": True,
                # Documented: fragments off the 320 KiB grid make the
                # commit fail after the last byte.
                "require_fragment_grid": True,
                # Guessed: a token on a pre-authenticated download address
                # is refused, so that a leaked one shows.
                "refuse_auth_on_download": True,
            }

    # -- routing -----------------------------------------------------------
    def routes(self):
        api = re.escape(self.flavour.api_prefix) + r"/drive/root(?P<rest>.*)"
        routes = [(method, api, self.authorized(self.dispatch))
                  for method in ("GET", "POST", "PATCH", "DELETE", "PUT")]
        routes += [
            ("PUT", r"/upload/(?P<token>[^/]+)",
             self.preauthenticated(self.upload_fragment,
                                   "refuse_auth_on_upload",
                                   _token_refused("an upload URL"))),
            ("GET", r"/upload/(?P<token>[^/]+)", self.upload_status),
            ("DELETE", r"/upload/(?P<token>[^/]+)", self.upload_cancel),
            ("GET", r"/download/(?P<token>[^/]+)",
             self.preauthenticated(self.download,
                                   "refuse_auth_on_download",
                                   _token_refused("a download URL"))),
            ("POST", re.escape(self.flavour.token_path),
             self.emulator.tokens.token_endpoint),
            ("GET", re.escape(self.flavour.authorize_path),
             self.emulator.tokens.authorize_endpoint),
        ]
        return routes

    def fault_targets(self):
        return {"api": "^" + re.escape(self.flavour.api_prefix) + "/drive",
                "upload": r"^/upload/",
                "download": r"^/download/",
                "token": "^" + re.escape(self.flavour.token_path) + "$"}

    def unauthorized(self, request):
        return error(401, "InvalidAuthenticationToken",
                     "Access token is empty or invalid.")

    def error_for_status(self, status, request, message=None):
        return error(status, message=message)

    def dispatch(self, request):
        try:
            path, segment = self.address(request.params["rest"])
        except BadAddress as bad:
            return bad.response
        handlers = {
            ("GET", None): self.get_item,
            ("GET", "children"): self.list_children,
            ("GET", "content"): self.download_link,
            ("POST", "children"): self.create_child,
            ("POST", "createUploadSession"): self.create_session,
            ("PATCH", None): self.update_item,
            ("DELETE", None): self.delete_item,
            ("PUT", "content"): self.put_content,
        }
        handler = handlers.get((request.method, segment))
        if handler is None:
            if segment is not None and all(
                    key[1] != segment for key in handlers):
                return error(400, "invalidRequest",
                             "Resource not found for the segment '%s'."
                             % segment)
            return error(405)
        return handler(request, path)

    def address(self, rest):
        """'' | '/seg' | ':/a/b' | ':/a/b:' | ':/a/b:/seg' -> (path, seg)."""
        if rest == "":
            return "/", None
        if not rest.startswith(":"):
            return "/", self._segment(rest)
        inner, colon, after = rest[1:].partition(":")
        segment = self._segment(after) if colon and after else None
        return self._tree_path(inner), segment

    def _segment(self, text):
        if not text.startswith("/") or "/" in text[1:] or len(text) < 2:
            raise BadAddress(error(400, "invalidRequest",
                                   "Invalid request: '%s'." % text))
        return unquote(text[1:])

    def _tree_path(self, encoded):
        if not encoded.startswith("/"):
            raise BadAddress(error(400, "invalidRequest",
                                   "A path must begin with '/'."))
        names = encoded[1:].split("/")
        if encoded == "/":
            return "/"
        decoded = []
        for raw in names:
            name = unquote(raw)
            if not self.valid_name(name):
                raise BadAddress(error(400, "invalidRequest",
                                       "Name contains invalid characters.",
                                       inner="invalidPath"))
            decoded.append(name)
        return "/" + "/".join(decoded)

    def valid_name(self, name):
        return bool(name) and not name.endswith(".") and \
            not any(c in self.flavour.reserved for c in name)

    # -- item JSON -----------------------------------------------------------
    def _select(self, request):
        names = ("$select", "select") if self.flavour is PERSONAL \
            else ("$select",)
        for name in names:
            if request.query.get(name):
                return [f.strip() for f in request.query[name].split(",")
                        if f.strip()]
        return None

    def _download_token(self, path):
        token = hashlib.sha256((self.salt + path).encode()).hexdigest()[:40]
        self.downloads[token] = path
        return token

    def _storage_origin(self, request):
        host = self.emulator.origin_host or "127.0.0.1"
        return "%s://%s:%d" % (request.scheme, host,
                               self.emulator.listeners["storage"])

    def item_json(self, request, path, node, select=None):
        times = node.custom_properties
        out = {
            "id": hashlib.sha1(("%s%f" % (path, node.created)).encode()
                               ).hexdigest()[:16].upper(),
            "name": store.name_of(path) if path != "/" else "root",
            "size": len(node.data) if node.kind == "file" else sum(
                len(n.data) for p, n in self.tree.nodes.items()
                if p.startswith(path.rstrip("/") + "/")),
            "createdDateTime": render_time(node.created),
            "lastModifiedDateTime": render_time(node.modified),
            "eTag": '"{%s},%d"' % (path, node.revision),
            "fileSystemInfo": {
                "createdDateTime": times.get("createdDateTime") or
                render_time(node.created),
                "lastModifiedDateTime": times.get("lastModifiedDateTime") or
                render_time(node.modified)},
        }
        if path != "/":
            parent = store.parent_of(path)
            out["parentReference"] = {
                "path": "/drive/root:" + ("" if parent == "/" else parent)}
        else:
            out["root"] = {}
        if node.kind == "dir":
            out["folder"] = {"childCount": len(self.tree.children(path))}
        else:
            out["file"] = {"mimeType": "application/octet-stream",
                           "hashes": self.hashes(node)}
            out["@microsoft.graph.downloadUrl"] = "%s/download/%s" % (
                self._storage_origin(request), self._download_token(path))
        if select:
            out = {k: v for k, v in out.items() if k in select}
        return out

    def hashes(self, node):
        # Worked out once per revision: a 1 GiB file's metadata is asked for
        # on every request about it.
        cached = getattr(node, "onedrive_hashes", None)
        if cached is None or cached[0] != node.revision:
            cached = (node.revision, quick_xor_hash(node.data),
                      hashlib.sha1(node.data).hexdigest().upper())
            node.onedrive_hashes = cached
        out = {"quickXorHash": cached[1]}
        if self.flavour.sha1:
            out["sha1Hash"] = cached[2]
        return out

    # -- API handlers ----------------------------------------------------------
    def get_item(self, request, path):
        with self.lock:
            node = self.tree.get(path)
            if node is None:
                return error(404)
            return json_response(200, self.item_json(
                request, path, node, self._select(request)))

    def list_children(self, request, path):
        try:
            size = min(int(request.query.get("$top") or
                           self.options["page_size"]),
                       self.options["page_size"])
            offset = int(request.query.get("$skiptoken") or 0)
        except ValueError:
            return error(400, "invalidRequest", "Invalid query option.",
                         inner="invalidQueryOption")
        if size <= 0 or offset < 0:
            return error(400, "invalidRequest", "Invalid query option.",
                         inner="invalidQueryOption")
        select = self._select(request)
        with self.lock:
            node = self.tree.get(path)
            if node is None:
                return error(404)
            children = sorted(self.tree.children(path),
                              key=lambda pn: pn[0].lower())
            page = children[offset:offset + size]
            body = {"value": [self.item_json(request, p, n, select)
                              for p, n in page]}
        if offset + size < len(children):
            query = [(k, v) for k, v in parse_qsl(
                request.raw_query, keep_blank_values=True)
                if k != "$skiptoken"]
            query.append(("$skiptoken", str(offset + size)))
            body["@odata.nextLink"] = "%s%s?%s" % (
                request.origin, request.path,
                urlencode(query, quote_via=quote, safe="$,"))
        return json_response(200, body)

    def _behaviour(self, doc, names, default):
        for name in names:
            value = doc.get(name)
            if value is not None:
                return value
        return default

    def create_child(self, request, parent):
        try:
            doc = request.json() or {}
        except ValueError:
            return error(400, "invalidRequest", "Invalid JSON body.")
        name = doc.get("name")
        if not isinstance(name, str) or not self.valid_name(name):
            return error(400, "invalidRequest",
                         "Name contains invalid characters.",
                         inner="invalidPath")
        if "folder" not in doc:
            return error(400, "invalidRequest",
                         "A folder facet is required to create an item "
                         "without content.")
        behaviour = self._behaviour(doc, self.flavour.folder_conflict_names,
                                    "fail")
        if behaviour not in ("fail", "replace", "rename"):
            return error(400, "invalidRequest",
                         "Invalid conflict behavior '%s'." % behaviour)
        with self.lock:
            node = self.tree.get(parent)
            if node is None:
                return error(404)
            if node.kind != "dir":
                return error(400, "invalidRequest",
                             "The parent item is not a folder.")
            path = store.normalize(parent + "/" + name)
            if self.tree.get(path) is not None:
                if behaviour == "fail":
                    return error(409, "nameAlreadyExists",
                                 "The specified item name already exists.")
                if behaviour == "replace":
                    # Replacing takes whatever held the name with it.
                    self.tree.remove(path)
                else:
                    path = self._free_name(path)
            self.tree.make_dir(path)
            return json_response(201, self.item_json(
                request, path, self.tree.get(path)))

    def _free_name(self, path):
        stem, dot, ext = store.name_of(path).rpartition(".")
        if not dot:
            stem, ext = ext, ""
        parent = store.parent_of(path)
        for n in range(1, 10000):
            candidate = store.normalize("%s/%s %d%s" % (
                parent, stem, n, ("." + ext) if dot else ""))
            if self.tree.get(candidate) is None:
                return candidate
        raise ValueError("no free name for %s" % path)

    def update_item(self, request, path):
        try:
            doc = request.json() or {}
        except ValueError:
            return error(400, "invalidRequest", "Invalid JSON body.")
        info = doc.get("fileSystemInfo", {})
        if not isinstance(info, dict):
            return error(400, "invalidRequest",
                         "fileSystemInfo must be an object.")
        for key, value in info.items():
            if key not in ("createdDateTime", "lastModifiedDateTime",
                           "lastAccessedDateTime") or \
                    parse_time(value) is None:
                return error(400, "invalidRequest",
                             "Invalid value for '%s'." % key,
                             inner="invalidParameterFormat")
        with self.lock:
            node = self.tree.get(path)
            if node is None:
                return error(404)
            for key, value in info.items():
                node.custom_properties[key] = value
            return json_response(200, self.item_json(
                request, path, node, self._select(request)))

    def delete_item(self, request, path):
        with self.lock:
            if path == "/":
                return error(403, "accessDenied",
                             "The root cannot be deleted.")
            if not self.tree.remove(path):
                return error(404)
        return empty_response(204)

    def download_link(self, request, path):
        with self.lock:
            node = self.tree.get(path)
            if node is None or node.kind != "file":
                return error(404)
            token = self._download_token(path)
        return empty_response(302, {"Location": "%s/download/%s" % (
            self._storage_origin(request), token)})

    def _write_target(self, path):
        """None when a file may be written at `path`, else the answer."""
        if path == "/" or not self.tree.parent_is_dir(path):
            return error(409, "invalidRequest",
                         "The parent folder does not exist.")
        node = self.tree.get(path)
        if node is not None and node.kind == "dir":
            return error(409, "nameAlreadyExists",
                         "A folder holds the name.")
        return None

    def put_content(self, request, path):
        behaviour = request.query.get(_SESSION_CONFLICT, "replace")
        with self.lock:
            refused = self._write_target(path)
            if refused is not None:
                return refused
            existed = self.tree.get(path) is not None
            if existed and behaviour == "fail":
                return error(409)
            if existed and behaviour == "rename":
                path = self._free_name(path)
                existed = False
            node = self.tree.write_file(path, bytes(request.body))
            return json_response(200 if existed else 201,
                                 self.item_json(request, path, node))

    def create_session(self, request, path):
        try:
            doc = request.json() or {}
        except ValueError:
            return error(400, "invalidRequest", "Invalid JSON body.")
        item = doc.get("item") or {}
        # Only Graph's annotation counts, in both flavours' documents; no
        # default is documented for sessions, and the service answers a
        # name conflict at the last fragment.
        behaviour = item.get(_SESSION_CONFLICT, "fail")
        if behaviour not in ("fail", "replace", "rename"):
            return error(400, "invalidRequest",
                         "Invalid conflict behavior '%s'." % behaviour)
        with self.lock:
            refused = self._write_target(path)
            if refused is not None:
                return refused
            token = secrets.token_urlsafe(24)
            session = UploadSession(path, behaviour)
            self.expiry.started(session)
            self.sessions[token] = session
        return json_response(200, {
            "uploadUrl": "%s/upload/%s" % (self._storage_origin(request),
                                           token),
            "expirationDateTime": session.expiration(),
            "nextExpectedRanges": ["0-"]})

    # -- upload sessions -------------------------------------------------------
    def _session(self, request):
        session = self.sessions.get(request.params["token"])
        if session is None or session.expires <= time.time() or \
                not session.take_request():
            return None, error(404, "itemNotFound",
                               "The upload session was not found.",
                               inner="uploadSessionNotFound")
        return session, None

    def upload_status(self, request):
        with self.lock:
            session, missing = self._session(request)
            return missing or json_response(200, session.status())

    def upload_cancel(self, request):
        with self.lock:
            session, missing = self._session(request)
            if missing:
                return missing
            del self.sessions[request.params["token"]]
        return empty_response(204)

    def upload_fragment(self, request):
        m = _RANGE_RE.match((request.headers.get("Content-Range") or ""
                             ).strip())
        if not m:
            return error(400, "invalidRequest",
                         "A Content-Range header is required.")
        first, last, total = (int(g) for g in m.groups())
        body = bytes(request.body)
        if last < first or last >= total or last - first + 1 != len(body):
            return error(400, "invalidRequest",
                         "Content-Range does not match the body.",
                         note="body of %d bytes" % len(body))
        if len(body) > MAX_FRAGMENT:
            return error(413, inner="maxFragmentLengthExceeded")
        with self.lock:
            session, missing = self._session(request)
            if missing:
                return missing
            if session.total is not None and session.total != total:
                return error(400, "invalidRequest",
                             "Declared total size differs from the "
                             "session's.", inner="fragmentLengthMismatch")
            have = len(session.received)
            if first != have:
                inner = "fragmentOverlap" if first < have \
                    else "fragmentOutOfOrder"
                return error(416, inner=inner,
                             note="expected first byte %d, got %d"
                             % (have, first))
            partial = self.partial.pop(0) if self.partial else None
            if partial is not None and partial["keep"] < len(body):
                # The service kept a part of the fragment and failed.
                session.total = total
                session.received += body[:partial["keep"]]
                session.fragments.append((first, first + partial["keep"]))
                if partial.get("action") == "drop":
                    resp = empty_response(0, note="kept %d bytes"
                                          % partial["keep"])
                    resp.drop = True
                    return resp
                return error(partial.get("status", 500),
                             note="kept %d bytes" % partial["keep"])
            session.total = total
            session.received += body
            session.fragments.append((first, last + 1))
            if last + 1 < total and (last + 1) % FRAGMENT_GRID != 0 and \
                    session.off_grid is None:
                session.off_grid = last + 1
            if len(session.received) < total:
                return json_response(202, session.status())
            return self._commit(request, session)

    def _commit(self, request, session):
        token = request.params["token"]
        if session.off_grid is not None and \
                self.options["require_fragment_grid"]:
            del self.sessions[token]
            return error(400, "invalidRequest",
                         "The upload session failed.",
                         inner="uploadSessionFailed",
                         note="a fragment ended at %d, off the 320 KiB grid"
                         % session.off_grid)
        path = session.path
        refused = self._write_target(path)
        if refused is not None:
            return refused
        existed = self.tree.get(path) is not None
        if existed and session.behaviour == "fail":
            # Kept for a commit with other metadata, as documented.
            return error(409, "nameAlreadyExists",
                         "Another file exists with the same name as the "
                         "uploaded session.", inner="upload_name_conflict")
        if existed and session.behaviour == "rename":
            path = self._free_name(path)
            existed = False
        node = self.tree.write_file(path, bytes(session.received))
        del self.sessions[token]
        return json_response(200 if existed else 201,
                             self.item_json(request, path, node))

    def download(self, request):
        with self.lock:
            path = self.downloads.get(request.params["token"])
            node = self.tree.get(path) if path else None
            if node is None or node.kind != "file":
                return error(404)
            data = node.data
        return content_response(request, data)

    # -- control interface -----------------------------------------------------
    def control_routes(self):
        return {
            ("POST", "uploads/expire"): self._c_expire_uploads,
            ("POST", "partial"): self._c_partial,
        }

    def upload_states(self):
        with self.lock:
            return [{"path": s.path, "received": len(s.received),
                     "total": s.total, "behaviour": s.behaviour,
                     "fragments": s.fragments, "off_grid": s.off_grid}
                    for s in self.sessions.values()]

    def _c_expire_uploads(self, request):
        with self.lock:
            return self.expiry.control(request, self.sessions.values())

    def _c_partial(self, request):
        doc = request.json() or {}
        rule = {"keep": int(doc["keep"]),
                "action": doc.get("action", "status"),
                "status": int(doc.get("status", 500))}
        if rule["action"] not in ("status", "drop"):
            raise ValueError("action: status or drop")
        with self.lock:
            self.partial.append(rule)
        return json_response(200, {"pending": len(self.partial)})


class OneDriveBusiness(OneDrive):
    flavour = GRAPH
    name = GRAPH.name


SERVICE = OneDrive
BUSINESS = OneDriveBusiness

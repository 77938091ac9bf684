"""Google Drive API v3 on top of the emulator core.

Files and folders are items named by opaque identifiers; one folder may hold
several items of the same name. The API lives under /drive/v3/files (needs
`Authorization: Bearer <token>`), contents go up under /upload/drive/v3/files
(simple, multipart and resumable uploads, for new files and as updates of
existing ones), and come down from /drive/v3/files/<id>?alt=media. The
control interface addresses items by slash-separated paths of names (the
first item of a name wins, folders before files).

What the service documents and a test can switch on (settings, control):
  page_limit          files.list returns at most this many items per page,
                      whatever pageSize asks (partial pages are documented)
  empty_pages         the next N listing pages come back empty but with a
                      nextPageToken, before the end of the list
  partial_chunk_bytes the next `partial_chunks` chunk requests keep only this
  partial_chunks      many bytes of their body and answer 308 with the Range
                      they hold (the service need not take a whole chunk)
  chunk_grid          a chunk that does not complete the upload must end on
                      a multiple of this many bytes (documented: 256 KiB;
                      the answer to one that does not is not, so 400
                      badRequest here); 0 lets any size through
  POST uploads/expire the next sessions expire at their k-th request, or every
                      open session now (404 from then on: start again)
  POST items/parents  one more parent for an item (older items can have
                      several; a folder can thus be its own descendant)
Errors are the documented object {"error": {"errors": [{"domain", "reason",
"message", ...}], "code", "message"}}; rate limits (403 rateLimitExceeded /
userRateLimitExceeded, 429) come from fault rules with such a body.

Drive hands out no address on another host: a resumable session's URI is
on the upload endpoint itself, and takes requests without a token
(https://developers.google.com/drive/api/guides/manage-uploads, its
"Location: https://www.googleapis.com/upload/drive/v3/files?uploadType=
resumable&upload_id=..."), and content comes from the API with alt=media
and the token
(https://developers.google.com/drive/api/guides/manage-downloads). Both are
served here on the API's origin, as there.

Sources: several items of one name in a folder, and items with several
parents made before the single-parent rule
(https://developers.google.com/drive/api/guides/ref-single-parent); uploads
(media, multipart, resumable; 308 with Range, the status query, 404 for an
expired session, chunks of multiples of 256 KiB) at
https://developers.google.com/drive/api/guides/manage-uploads; error bodies
and reasons (rate limits as 403 or 429; storageQuotaExceeded,
downloadQuotaExceeded and others final) at
https://developers.google.com/drive/api/guides/handle-errors; a refresh
answer without a refresh_token at
https://developers.google.com/identity/protocols/oauth2/native-app.
"""

import base64
import calendar
import hashlib
import itertools
import json
import re
import secrets
import threading
import time

import core
from messages import Response, content_response, empty_response, \
    json_response

FOLDER = "application/vnd.google-apps.folder"
GOOGLE_TYPES = "application/vnd.google-apps."
DEFAULT_PAGE_SIZE = 100
MAX_PAGE_SIZE = 1000
DEFAULT_FILE_FIELDS = ("kind", "id", "name", "mimeType")
CHUNK_GRID = 256 * 1024

_order = itertools.count()


# -- error bodies ------------------------------------------------------------

_ERRORS = {
    400: ("global", "badRequest", "Bad Request"),
    401: ("global", "authError", "Invalid Credentials"),
    403: ("global", "insufficientFilePermissions",
          "The user does not have sufficient permissions for this file."),
    404: ("global", "notFound", "File not found: ."),
    405: ("global", "httpMethodNotAllowed", "Method Not Allowed"),
    429: ("usageLimits", "rateLimitExceeded", "Rate Limit Exceeded"),
    500: ("global", "internalError", "Internal Error"),
    502: ("global", "backendError", "Bad Gateway"),
    503: ("global", "backendError", "Backend Error"),
    504: ("global", "backendError", "Gateway Timeout"),
}


def error(status, reason=None, message=None, domain=None, location=None,
          location_type="parameter", note=None):
    d, r, m = _ERRORS.get(status, ("global", "unknownError", "Error"))
    item = {"domain": domain or d, "reason": reason or r,
            "message": message or m}
    if location:
        item["locationType"] = location_type
        item["location"] = location
    return json_response(status, {"error": {
        "errors": [item], "code": status, "message": item["message"]}},
        note=note)


def not_found(file_id, location="fileId"):
    return error(404, "notFound", "File not found: %s." % file_id,
                 location=location)


def invalid(location, message):
    return error(400, "invalid", message, location=location)


def rate_limited(status=403, user=True):
    """The documented rate-limit answers (for self-tests and tools)."""
    reason = "userRateLimitExceeded" if user else "rateLimitExceeded"
    text = "User Rate Limit Exceeded" if user else "Rate Limit Exceeded"
    return error(status, reason, text, domain="usageLimits")


# -- times -------------------------------------------------------------------

def rfc3339(t):
    millis = int(round(t * 1000))
    seconds, millis = divmod(millis, 1000)
    return time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds)) + \
        ".%03dZ" % millis


_TIME_RE = re.compile(r"(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})"
                      r"(\.\d+)?(Z|[+-]\d{2}:\d{2})$")


def parse_rfc3339(text):
    """Seconds since the epoch, or None."""
    m = _TIME_RE.match(text or "")
    if not m:
        return None
    year, month, day, hour, minute, second = (int(g) for g in m.groups()[:6])
    try:
        t = calendar.timegm((year, month, day, hour, minute, second))
        time.gmtime(t)
    except (ValueError, OverflowError):
        return None
    if m.group(7):
        t += float(m.group(7))
    zone = m.group(8)
    if zone != "Z":
        sign = 1 if zone[0] == "+" else -1
        t -= sign * (int(zone[1:3]) * 3600 + int(zone[4:6]) * 60)
    return t


# -- the `fields` parameter --------------------------------------------------

def parse_fields(text):
    """"nextPageToken,files(id,name)" -> {"nextPageToken": {}, "files":
    {"id": {}, "name": {}}}; "a/b" nests too. None for "*"."""
    pos = 0

    def parse_list(stop):
        nonlocal pos
        tree = {}
        while pos < len(text):
            if text[pos] == stop:
                pos += 1
                return tree
            if text[pos] in ", ":
                pos += 1
                continue
            m = re.compile(r"[A-Za-z0-9_*]+(/[A-Za-z0-9_*]+)*").match(
                text, pos)
            if not m:
                raise ValueError("bad fields at %d" % pos)
            pos = m.end()
            node = tree
            for part in m.group(0).split("/"):
                node = node.setdefault(part, {})
            if pos < len(text) and text[pos] == "(":
                pos += 1
                node.update(parse_list(")"))
        if stop:
            raise ValueError("unclosed (")
        return tree

    tree = parse_list(None)
    return None if "*" in tree else tree


def project(obj, tree):
    if not tree:
        return obj
    if isinstance(obj, list):
        return [project(item, tree) for item in obj]
    if isinstance(obj, dict):
        if "*" in tree:
            return obj
        return {k: project(obj[k], sub) for k, sub in tree.items()
                if k in obj}
    return obj


# -- the `q` parameter -------------------------------------------------------

_TOKEN_RE = re.compile(r"\s*(?:('(?:[^'\\]|\\.)*')|(!=|=|<=|>=|<|>|\(|\))|"
                       r"([A-Za-z_][A-Za-z0-9_.]*))")


def _tokens(text):
    pos = 0
    out = []
    while pos < len(text):
        if text[pos:].strip() == "":
            break
        m = _TOKEN_RE.match(text, pos)
        if not m:
            raise ValueError("unexpected text at %d" % pos)
        pos = m.end()
        if m.group(1) is not None:
            out.append(("str", re.sub(r"\\(.)", r"\1", m.group(1)[1:-1])))
        elif m.group(2) is not None:
            out.append(("op", m.group(2)))
        else:
            out.append(("word", m.group(3)))
    return out


class Query:
    """A search query: and/or/not, parentheses, "'id' in parents",
    "trashed = bool", "mimeType|name = != contains 'text'"."""

    def __init__(self, text, root_id=None):
        # The alias "root" names the root folder in queries too.
        self.root_id = root_id
        self.tokens = _tokens(text)
        self.pos = 0
        self.test = self._or()
        if self.pos != len(self.tokens):
            raise ValueError("unexpected %r" % (self.tokens[self.pos][1],))

    def _peek(self, kind=None, value=None):
        if self.pos >= len(self.tokens):
            return False
        k, v = self.tokens[self.pos]
        return (kind is None or k == kind) and \
            (value is None or v.lower() == value)

    def _take(self, kind, value=None):
        if not self._peek(kind, value):
            raise ValueError("expected %s" % (value or kind))
        self.pos += 1
        return self.tokens[self.pos - 1][1]

    def _or(self):
        tests = [self._and()]
        while self._peek("word", "or"):
            self.pos += 1
            tests.append(self._and())
        return lambda item: any(t(item) for t in tests)

    def _and(self):
        tests = [self._not()]
        while self._peek("word", "and"):
            self.pos += 1
            tests.append(self._not())
        return lambda item: all(t(item) for t in tests)

    def _not(self):
        if self._peek("word", "not"):
            self.pos += 1
            inner = self._not()
            return lambda item: not inner(item)
        if self._peek("op", "("):
            self.pos += 1
            inner = self._or()
            self._take("op", ")")
            return inner
        return self._term()

    def _term(self):
        if self._peek("str"):
            value = self._take("str")
            self._take("word", "in")
            self._take("word", "parents")
            if value == "root" and self.root_id:
                value = self.root_id
            return lambda item: value in item.parents
        field = self._take("word")
        if field == "trashed":
            op = self._take("op")
            value = self._take("word").lower()
            if op not in ("=", "!=") or value not in ("true", "false"):
                raise ValueError("trashed = true|false")
            want = (value == "true") == (op == "=")
            return lambda item: item.trashed == want
        if field in ("mimeType", "name"):
            if self._peek("word", "contains"):
                self.pos += 1
                op = "contains"
            else:
                op = self._take("op")
            value = self._take("str")
            getter = (lambda item: item.mime) if field == "mimeType" \
                else (lambda item: item.name)
            if op == "contains":
                return lambda item: value in getter(item)
            if op == "=":
                return lambda item: getter(item) == value
            if op == "!=":
                return lambda item: getter(item) != value
        raise ValueError("unsupported term %r" % field)


def _order_key(text):
    keys = []
    for part in [p.strip() for p in text.split(",") if p.strip()]:
        name, _, direction = part.partition(" ")
        descending = direction.strip().lower() == "desc"
        if direction.strip() and not descending:
            raise ValueError(part)
        getter = {"folder": lambda i: 0 if i.mime == FOLDER else 1,
                  "name": lambda i: i.name,
                  "name_natural": lambda i: i.name,
                  "createdTime": lambda i: i.created,
                  "modifiedTime": lambda i: i.modified}.get(name)
        if getter is None:
            raise ValueError(part)
        keys.append((getter, descending))
    return keys


def _sorted(items, keys):
    items = sorted(items, key=lambda i: i.order)
    for getter, descending in reversed(keys):
        items.sort(key=getter, reverse=descending)
    return items


# -- the drive ---------------------------------------------------------------

class Item:
    def __init__(self, name, mime, parents, data=b""):
        self.id = "1" + secrets.token_urlsafe(24)
        self.name = name
        self.mime = mime
        self.parents = list(parents)
        self.data = data
        self.trashed = False
        self.created = self.modified = time.time()
        self.order = next(_order)
        # Texts reported instead of the real times (a test's odd values).
        self.reported_times = {}
        self._digests = None

    @property
    def is_folder(self):
        return self.mime == FOLDER

    def digests(self):
        # Computed when asked: hashing a large upload at its last chunk
        # would be charged to the client's transfer.
        if self._digests is None:
            self._digests = (hashlib.md5(self.data).hexdigest(),
                             hashlib.sha256(self.data).hexdigest())
        return self._digests

    def replace(self, data):
        self.data = data
        self.modified = time.time()
        self._digests = None

    def resource(self):
        out = {"kind": "drive#file", "id": self.id, "name": self.name,
               "mimeType": self.mime, "parents": list(self.parents),
               "trashed": self.trashed,
               "createdTime": rfc3339(self.created),
               "modifiedTime": rfc3339(self.modified)}
        if not self.mime.startswith(GOOGLE_TYPES):
            md5, sha256 = self.digests()
            out.update(size=str(len(self.data)), md5Checksum=md5,
                       sha256Checksum=sha256)
        out.update(self.reported_times)
        return out


class UploadSession(core.UploadSession):
    def __init__(self, kind, metadata, fields, file_id=None, total=None):
        super().__init__()
        self.token = secrets.token_urlsafe(24)
        self.kind = kind                # "create" or "update"
        self.metadata = metadata
        self.fields = fields
        self.file_id = file_id
        self.total = total
        self.result = None              # the item once complete

    def awaits_bytes(self):
        return self.result is None


class GoogleDrive(core.Service):
    name = "gdrive"

    def __init__(self, emulator):
        super().__init__(emulator)
        self.lock = threading.RLock()
        self.reset()

    def reset(self):
        with self.lock:
            self.root = Item("My Drive", FOLDER, [])
            self.items = {self.root.id: self.root}
            self.sessions = {}
            self.page_tokens = {}
            self.expiry = core.SessionExpiry()
            self.options = {"page_limit": 20, "empty_pages": 0,
                            "partial_chunk_bytes": 0, "partial_chunks": 0,
                            "chunk_grid": CHUNK_GRID}
        # The service answers a refresh without a new refresh token.
        self.emulator.tokens.refresh_in_answer = False

    # -- routing -----------------------------------------------------------
    def routes(self):
        files = r"/drive/v3/files/?"
        one = r"/drive/v3/files/(?P<id>[^/]+)"
        uploads = r"/upload/drive/v3/files/?"
        upload_one = r"/upload/drive/v3/files/(?P<id>[^/]+)"
        tokens = self.emulator.tokens
        return [
            ("GET", files, self.authorized(self.list_files)),
            ("POST", files, self.authorized(self.create_file)),
            ("GET", one, self.authorized(self.get_file)),
            ("PATCH", one, self.authorized(self.update_file)),
            ("DELETE", one, self.authorized(self.delete_file)),
            ("POST", uploads, self.authorized(self.upload_new)),
            ("PUT", uploads, self.session_request),
            ("DELETE", uploads, self.session_cancel),
            ("PATCH", upload_one, self.authorized(self.upload_update)),
            ("PUT", upload_one, self.put_on_file),
            ("POST", r"/token", tokens.token_endpoint),
            ("POST", r"/oauth2/v4/token", tokens.token_endpoint),
            ("GET", r"/o/oauth2/v2/auth", tokens.authorize_endpoint),
        ]

    def unauthorized(self, request):
        return error(401, location="Authorization", location_type="header")

    def error_for_status(self, status, request, message=None):
        return error(status, message=message)

    def request_subject(self, request):
        # Metadata and content of a file share one path.
        if request.query.get("alt") == "media":
            return request.path + "?alt=media"
        return request.path

    def fault_targets(self):
        return {"api": r"^/drive/v3/files(/[^/?]+)?$",
                "download": r"^/drive/v3/files/[^/?]+\?alt=media$",
                "upload": r"^/upload/drive/v3/files",
                "token": r"^/(token|oauth2/v4/token)$"}

    # -- helpers -----------------------------------------------------------
    def _fields(self, request):
        text = request.query.get("fields")
        return parse_fields(text) if text else None

    def _file_answer(self, request, item, status=200, fields=None):
        fields = fields if fields is not None else self._fields(request)
        body = item.resource()
        if fields is None:
            body = {k: body[k] for k in DEFAULT_FILE_FIELDS}
        else:
            body = project(body, fields)
        return json_response(status, body)

    def _item(self, file_id):
        if file_id == "root":
            return self.root
        return self.items.get(file_id)

    def _parents(self, metadata):
        """The parent ids a new item gets, or an error answer."""
        parents = metadata.get("parents") or ["root"]
        if not isinstance(parents, list) or len(parents) != 1:
            return None, error(400, "badRequest",
                               "A file must have exactly one parent.")
        parent = self._item(parents[0])
        if parent is None:
            return None, not_found(parents[0], "parents")
        if not parent.is_folder:
            return None, error(400, "badRequest",
                               "The specified parent is not a folder.")
        return [parent.id], None

    def _metadata(self, request):
        """The JSON metadata of a request, or an error answer."""
        if not request.body:
            return {}, None
        try:
            doc = request.json()
        except ValueError:
            return None, error(400, "parseError", "Parse Error")
        if not isinstance(doc, dict):
            return None, error(400, "parseError", "Parse Error")
        return doc, None

    def _apply_times(self, item, metadata):
        for key in ("createdTime", "modifiedTime"):
            if key in metadata:
                t = parse_rfc3339(metadata[key])
                if t is None:
                    return invalid(key, "Invalid value for: %s" % key)
                setattr(item, key.replace("Time", ""), t)
        return None

    def _new_item(self, metadata, data, parents, mime=None):
        mime = metadata.get("mimeType") or mime or "application/octet-stream"
        item = Item(metadata.get("name") or "Untitled", mime, parents,
                    b"" if mime == FOLDER else data)
        err = self._apply_times(item, metadata)
        if err:
            return None, err
        self.items[item.id] = item
        return item, None

    def _children(self, folder_id):
        return [i for i in self.items.values() if folder_id in i.parents]

    # -- files.list ----------------------------------------------------------
    def list_files(self, request):
        q = request.query
        try:
            fields = self._fields(request)
        except ValueError as e:
            return invalid("fields", "Invalid field selection: %s" % e)
        try:
            size = int(q.get("pageSize", DEFAULT_PAGE_SIZE))
        except ValueError:
            size = 0
        if not 1 <= size <= MAX_PAGE_SIZE:
            return invalid("pageSize", "Invalid value '%s'. Values must be "
                           "within the range: [1, 1000]" % q.get("pageSize"))
        try:
            keys = _order_key(q.get("orderBy", ""))
        except ValueError as e:
            return invalid("orderBy", "Invalid value for orderBy: %s" % e)
        try:
            query = Query(q["q"], self.root.id) if q.get("q") else None
        except ValueError as e:
            return invalid("q", "Invalid Value (%s)" % e)
        with self.lock:
            token = q.get("pageToken", "")
            offset = 0
            if token:
                if token not in self.page_tokens:
                    return invalid("pageToken", "Invalid Value")
                offset = self.page_tokens[token]
            found = [i for i in self.items.values() if i is not self.root
                     and (query is None or query.test(i))]
            found = _sorted(found, keys)
            if self.options["empty_pages"] > 0 and offset < len(found):
                self.options["empty_pages"] -= 1
                page, end = [], offset
            else:
                end = offset + min(size, self.options["page_limit"])
                page = found[offset:end]
            body = {"kind": "drive#fileList", "incompleteSearch": False,
                    "files": [i.resource() for i in page]}
            if end < len(found):
                next_token = secrets.token_urlsafe(16)
                self.page_tokens[next_token] = end
                body["nextPageToken"] = next_token
        if fields is None:
            body["files"] = [{k: f[k] for k in DEFAULT_FILE_FIELDS}
                             for f in body["files"]]
        else:
            body = project(body, fields)
        return json_response(200, body)

    # -- files.create / get / update / delete ---------------------------------
    def create_file(self, request):
        metadata, err = self._metadata(request)
        if err:
            return err
        with self.lock:
            parents, err = self._parents(metadata)
            if err:
                return err
            item, err = self._new_item(metadata, b"", parents)
            if err:
                return err
            return self._file_answer(request, item)

    def get_file(self, request):
        with self.lock:
            item = self._item(request.params["id"])
            if item is None:
                return not_found(request.params["id"])
            if request.query.get("alt") != "media":
                return self._file_answer(request, item)
            if item.mime.startswith(GOOGLE_TYPES):
                return error(403, "fileNotDownloadable",
                             "Only files with binary content can be "
                             "downloaded. Use Export with Docs Editors "
                             "files.", location="alt")
            data = item.data
        return content_response(request, data)

    def update_file(self, request):
        metadata, err = self._metadata(request)
        if err:
            return err
        with self.lock:
            item = self._item(request.params["id"])
            if item is None:
                return not_found(request.params["id"])
            err = self._apply_metadata(item, metadata)
            if err:
                return err
            return self._file_answer(request, item)

    def _apply_metadata(self, item, metadata):
        if "createdTime" in metadata:
            return error(403, "fieldNotWritable", "The resource body "
                         "includes fields which are not directly writable.")
        if "modifiedTime" in metadata:
            t = parse_rfc3339(metadata["modifiedTime"])
            if t is None:
                return invalid("modifiedTime",
                               "Invalid value for: modifiedTime")
            item.modified = t
        if "name" in metadata:
            item.name = metadata["name"]
        if "trashed" in metadata:
            item.trashed = bool(metadata["trashed"])
        return None

    def delete_file(self, request):
        with self.lock:
            item = self._item(request.params["id"])
            if item is None:
                return not_found(request.params["id"])
            if item is self.root:
                return error(403)
            self._remove(item)
        return empty_response(204)

    def _remove(self, item):
        # A folder goes with everything below it (once, however many
        # parents lead back to it).
        if self.items.pop(item.id, None) is None:
            return
        for child in self._children(item.id):
            self._remove(child)

    # -- uploads -------------------------------------------------------------
    def upload_new(self, request):
        kind = request.query.get("uploadType")
        if kind == "resumable":
            return self._start_session(request, None)
        with self.lock:
            if kind == "multipart":
                parsed = self._multipart(request)
                if isinstance(parsed, Response):
                    return parsed
                metadata, data = parsed
            elif kind == "media":
                metadata, data = {}, bytes(request.body)
            else:
                return invalid("uploadType", "Invalid upload type %r" % kind)
            parents, err = self._parents(metadata)
            if err:
                return err
            item, err = self._new_item(
                metadata, data, parents, request.headers.get("Content-Type"))
            if err:
                return err
            return self._file_answer(request, item)

    def upload_update(self, request):
        if request.query.get("upload_id"):
            return self.session_request(request)
        kind = request.query.get("uploadType")
        file_id = request.params["id"]
        if kind == "resumable":
            return self._start_session(request, file_id)
        with self.lock:
            item = self._item(file_id)
            if item is None:
                return not_found(file_id)
            if kind == "multipart":
                parsed = self._multipart(request)
                if isinstance(parsed, Response):
                    return parsed
                metadata, data = parsed
            elif kind == "media":
                metadata, data = {}, bytes(request.body)
            else:
                return invalid("uploadType", "Invalid upload type %r" % kind)
            err = self._apply_metadata(item, metadata)
            if err:
                return err
            item.replace(data)
            return self._file_answer(request, item)

    def put_on_file(self, request):
        """PUT on /upload/drive/v3/files/<id>: a request of an update's
        session, or an update itself."""
        if request.query.get("upload_id"):
            return self.session_request(request)
        return self.authorized(self.upload_update)(request)

    def _multipart(self, request):
        """(metadata, content) of a multipart/related body, or an error."""
        m = re.search(r'boundary="?([^";]+)"?',
                      request.headers.get("Content-Type") or "")
        if not m or "multipart/related" not in \
                request.headers.get("Content-Type", ""):
            return error(400, "badContent", "Multipart upload needs "
                         "Content-Type multipart/related with a boundary.")
        parts = split_multipart(bytes(request.body), m.group(1).encode())
        if len(parts) != 2:
            return error(400, "badContent", "A multipart upload has two "
                         "parts: metadata and media; got %d." % len(parts))
        try:
            metadata = metadata_json(parts[0][1])
        except ValueError:
            return error(400, "parseError", "Parse Error")
        return metadata, parts[1][1]

    def _start_session(self, request, file_id):
        metadata, err = self._metadata(request)
        if err:
            return err
        try:
            fields = self._fields(request)
        except ValueError as e:
            return invalid("fields", "Invalid field selection: %s" % e)
        total = request.headers.get("X-Upload-Content-Length")
        with self.lock:
            if file_id is None:
                _, err = self._parents(metadata)
                if err:
                    return err
                where = "/upload/drive/v3/files"
            else:
                item = self._item(file_id)
                if item is None:
                    return not_found(file_id)
                where = "/upload/drive/v3/files/" + item.id
            if request.headers.get("X-Upload-Content-Type"):
                metadata.setdefault("mimeType",
                                    request.headers["X-Upload-Content-Type"])
            session = UploadSession("update" if file_id else "create",
                                    metadata, fields, file_id,
                                    int(total) if total else None)
            self.expiry.started(session)
            self.sessions[session.token] = session
        location = "%s%s?uploadType=resumable&upload_id=%s" % (
            request.origin, where, session.token)
        return empty_response(200, {"Location": location},
                              note="session %s" % session.token)

    def session_cancel(self, request):
        # Not in the Drive documentation: Google Cloud Storage ends a
        # resumable session this way and answers 499.
        token = request.query.get("upload_id")
        with self.lock:
            if self.sessions.pop(token or "", None) is None:
                return error(404, "notFound", "Upload session not found.",
                             note="unknown session")
        return empty_response(499)

    def session_request(self, request):
        token = request.query.get("upload_id")
        with self.lock:
            session = self.sessions.get(token or "")
            if session is None:
                return error(404, "notFound", "Upload session not found.",
                             note="unknown session")
            if not session.take_request():
                return error(404, "notFound", "Upload session expired.",
                             note="expired session")
            if session.result is not None:
                return self._session_done(request, session)
            return self._session_bytes(request, session)

    def _session_bytes(self, request, session):
        header = (request.headers.get("Content-Range") or "").strip()
        body = bytes(request.body)
        if not header:
            # The whole file in one request.
            if session.received:
                return error(400, "badRequest", "Content-Range is needed "
                             "once part of the file has been sent.")
            session.received += body
            return self._complete(request, session, len(body))
        m = re.match(r"bytes (?:(\d+)-(\d+)|\*)/(\d+|\*)$", header)
        if not m:
            return error(400, "badRequest", "Failed to parse Content-Range "
                         "header.", note="bad Content-Range %r" % header)
        total = None if m.group(3) == "*" else int(m.group(3))
        if total is not None and session.total is not None and \
                total != session.total:
            return error(400, "badRequest", "The total size changed from %d"
                         " to %d." % (session.total, total))
        have = len(session.received)
        if m.group(1) is None:
            # A status query, or an empty last request naming the total.
            if body:
                return error(400, "badRequest", "A request without a range "
                             "has no body.")
            if total is not None and total == have:
                return self._complete(request, session, total)
            return self._incomplete(session)
        first, last = int(m.group(1)), int(m.group(2))
        if last < first or last - first + 1 != len(body) or \
                (total is not None and last >= total):
            return error(400, "badRequest", "Content-Range does not match "
                         "the body of %d bytes." % len(body),
                         note="range %r, body %d" % (header, len(body)))
        grid = self.options["chunk_grid"]
        completes = total is not None and last + 1 == total
        if grid and not completes and (last + 1) % grid:
            # Measured at the chunk's end: after the service kept only part
            # of a chunk, the rest of it starts off the grid but ends on it.
            return error(400, "badRequest", "A chunk that does not complete "
                         "the upload must end on a multiple of %d bytes."
                         % grid, note="chunk ends at %d" % (last + 1))
        if first > have:
            return error(400, "badRequest", "Invalid request. According to "
                         "the Content-Range header, the upload offset is %d "
                         "byte(s), which exceeds already uploaded size of "
                         "%d byte(s)." % (first, have))
        # Bytes the service holds already are not taken twice.
        fresh = body[have - first:]
        if self.options["partial_chunks"] > 0:
            self.options["partial_chunks"] -= 1
            fresh = fresh[:self.options["partial_chunk_bytes"]]
        session.received += fresh
        if total is not None:
            session.total = total
            if len(session.received) == total:
                return self._complete(request, session, total)
        return self._incomplete(session)

    def _incomplete(self, session):
        headers = {}
        if session.received:
            headers["Range"] = "bytes=0-%d" % (len(session.received) - 1)
        return empty_response(308, headers, note="have %d" %
                              len(session.received))

    def _complete(self, request, session, total):
        data = bytes(session.received)
        session.received = bytearray()
        session.total = total
        metadata = session.metadata
        if session.kind == "update":
            item = self.items.get(session.file_id)
            if item is None:
                return not_found(session.file_id)
            err = self._apply_metadata(item, metadata)
            if err:
                return err
            item.replace(data)
        else:
            parents, err = self._parents(metadata)
            if err:
                return err
            item, err = self._new_item(metadata, data, parents)
            if err:
                return err
        session.result = item
        return self._session_done(request, session)

    def _session_done(self, request, session):
        return self._file_answer(request, session.result,
                                 201 if session.kind == "create" else 200,
                                 session.fields)

    # -- control interface -------------------------------------------------
    def _walk(self, path, create=False):
        """The folder at a slash-separated path (made when `create`)."""
        folder = self.root
        for name in [p for p in path.split("/") if p]:
            found = self._named(folder, name, folders=True)
            if found is None:
                if not create:
                    return None
                found, _ = self._new_item({"name": name, "mimeType": FOLDER},
                                          b"", [folder.id])
            folder = found
        return folder

    def _named(self, folder, name, folders):
        candidates = [i for i in self._children(folder.id)
                      if i.name == name and i.is_folder == folders]
        return min(candidates, key=lambda i: i.order) if candidates else None

    def _at(self, path):
        """The item at a path: a file of that name, else a folder."""
        parent_path, _, name = path.rstrip("/").rpartition("/")
        if not name:
            return self.root
        parent = self._walk(parent_path)
        if parent is None:
            return None
        return self._named(parent, name, False) or \
            self._named(parent, name, True)

    def put_file(self, path, data, custom_properties=None):
        parent_path, _, name = path.rstrip("/").rpartition("/")
        with self.lock:
            parent = self._walk(parent_path, create=True)
            item = self._named(parent, name, False)
            if item is None:
                self._new_item({"name": name}, bytes(data), [parent.id])
            else:
                item.replace(bytes(data))

    def make_folder(self, path):
        with self.lock:
            self._walk(path, create=True)

    def describe(self, path):
        with self.lock:
            item = self._at(path)
            if item is None:
                return None
            out = {"path": path, "id": item.id, "name": item.name,
                   "mimeType": item.mime, "trashed": item.trashed,
                   "createdTime": rfc3339(item.created),
                   "modifiedTime": rfc3339(item.modified),
                   "custom_properties": {}}
            if item.is_folder:
                out["type"] = "dir"
                out["children"] = sorted(
                    c.name for c in self._children(item.id))
            else:
                md5, sha256 = item.digests()
                out.update(type="file", size=len(item.data), md5=md5,
                           sha256=sha256)
            return out

    def content(self, path):
        with self.lock:
            item = self._at(path)
            return item.data if item is not None and not item.is_folder \
                else None

    def remove(self, path):
        with self.lock:
            item = self._at(path)
            if item is None or item is self.root:
                return False
            self._remove(item)
            return True

    def listing(self):
        with self.lock:
            out = []

            def walk(folder, prefix, above):
                for child in _sorted(self._children(folder.id), []):
                    path = prefix + "/" + child.name
                    out.append({"path": path, "id": child.id,
                                "type": "dir" if child.is_folder else "file",
                                "size": len(child.data)})
                    # A folder with several parents may be its own
                    # descendant: it is shown, not entered again.
                    if child.is_folder and child.id not in above:
                        walk(child, path, above | {child.id})
            walk(self.root, "", {self.root.id})
            return out

    def control_routes(self):
        return {
            ("POST", "items"): self._c_make_item,
            ("GET", "items"): self._c_items,
            ("POST", "items/parents"): self._c_add_parent,
            ("POST", "uploads/expire"): self._c_expire,
        }

    def _c_make_item(self, request):
        """An item the path-keyed calls cannot make: a second one of a name,
        a document of the service's own types, a trashed one, or one whose
        times read oddly."""
        doc = request.json() or {}
        with self.lock:
            parent = self._walk(doc.get("parent", "/"), create=True)
            data = b""
            if "content_b64" in doc:
                data = base64.b64decode(doc["content_b64"], validate=True)
            elif "size" in doc:
                data = core.generate_content(doc["size"], doc.get("seed", 0))
            metadata = {"name": doc["name"],
                        "mimeType": FOLDER if doc.get("folder")
                        else doc.get("mimeType")}
            for key in ("createdTime", "modifiedTime"):
                if key in doc:
                    metadata[key] = doc[key]
            item, err = self._new_item(metadata, data, [parent.id])
            if err:
                return err
            item.trashed = bool(doc.get("trashed"))
            item.reported_times = dict(doc.get("reported_times") or {})
            return json_response(201, item.resource())

    def _c_add_parent(self, request):
        """Gives the item at `path` the folder at `parent` as one more
        parent. Items made before the single-parent rule of 2020 can have
        several parents, so a folder can even be its own descendant
        (https://developers.google.com/drive/api/guides/ref-single-parent)."""
        doc = request.json() or {}
        with self.lock:
            item = self._walk(doc["path"])
            parent = self._walk(doc["parent"])
            if item is None or parent is None or not parent.is_folder:
                return json_response(404, {"error": "no such item or folder"})
            if parent.id not in item.parents:
                item.parents.append(parent.id)
            return json_response(200, item.resource())

    def _c_items(self, request):
        """Every item at a path, duplicates included, oldest first."""
        path = request.query["path"]
        parent_path, _, name = path.rstrip("/").rpartition("/")
        with self.lock:
            parent = self._walk(parent_path)
            found = [] if parent is None else _sorted(
                [i for i in self._children(parent.id) if i.name == name], [])
            return json_response(200, {"items": [i.resource()
                                                 for i in found]})

    def upload_states(self):
        with self.lock:
            return [{"id": s.token, "kind": s.kind, "file_id": s.file_id,
                     "name": s.metadata.get("name"),
                     "received": len(s.received) if s.result is None
                     else s.total,
                     "total": s.total, "complete": s.result is not None,
                     "expired": s.expired, "requests": s.requests}
                    for s in self.sessions.values()]

    def _c_expire(self, request):
        with self.lock:
            return self.expiry.control(request, self.sessions.values())


def split_multipart(body, boundary):
    """[(headers, content)] of a multipart body; lines may end in CRLF or
    LF alone."""
    delimiter = b"--" + boundary
    pieces = body.split(delimiter)
    parts = []
    for raw in pieces[1:]:
        if raw.startswith(b"--"):
            break
        for eol in (b"\r\n", b"\n"):
            if raw.startswith(eol):
                raw = raw[len(eol):]
                break
        # The line end before the next delimiter belongs to it.
        for eol in (b"\r\n", b"\n"):
            if raw.endswith(eol):
                raw = raw[:-len(eol)]
                break
        cuts = [(raw.find(sep), sep) for sep in (b"\r\n\r\n", b"\n\n")
                if raw.find(sep) >= 0]
        if not cuts:
            parts.append(({}, b""))
            continue
        at, sep = min(cuts)
        headers = {}
        for line in raw[:at].decode("utf-8", "replace").splitlines():
            key, _, value = line.partition(":")
            headers[key.strip().lower()] = value.strip()
        parts.append((headers, raw[at + len(sep):]))
    return parts


def metadata_json(data):
    doc = json.loads(data.decode("utf-8")) if data.strip() else {}
    if not isinstance(doc, dict):
        raise ValueError("metadata is not an object")
    return doc


SERVICE = GoogleDrive

"""Yandex Disk REST API v1 on top of the emulator core.

API calls live under /v1/disk and need `Authorization: OAuth <token>`;
`Bearer <token>` is accepted too, as the service accepts it (the facts we
keep of it; Yandex ID's use of tokens,
https://yandex.com/dev/id/doc/en/concepts/ya-oauth-intro); the switch
`accept_bearer` off insists on the scheme of the documentation's examples.
Upload links name the uploader host (/upload-target/<t> on the second
listener, another origin) and, like the real uploader, need no
authorization; a PUT that carries an Authorization header is refused with
401 there, so that a token sent where it does not belong shows (the
documentation's upload goes without one,
https://yandex.com/dev/disk-api/doc/en/reference/upload; the 401 is a guess
of ours, switch `upload_refuses_authorization`). Hashes (`md5`, `sha256`)
and custom properties may appear a moment after an upload completes (the
service computes them afterwards; how long is not documented): the switch
`late_metadata_reads` makes that many reads of a just-uploaded file lack
them. An upload link lives
about 30 minutes (the same page; `upload_link_lifetime`, seconds).
Download links name the downloader host too (/download-target/<t> on the
second listener, another origin than the API's), which answers 302 with the
file's address on a storage host (/storage/<t>), where the bytes are served
and `Range` honoured
(https://yandex.com/dev/disk-api/doc/en/reference/content). Neither needs
authorization. That page says to send the API's token there too, so by
default a token is accepted; the switch `download_refuses_authorization`
answers it with 401 (a guess of ours), so that a test sees a token go where
the addresses' own signature suffices. The setting `download_redirect` switches
the redirect to a relative Location ("relative") or to the bytes at once
("none").

Error answers are {"message", "description", "error"}; `message` is in the
language that `Accept-Language` asks for, Russian when it asks for none
(https://yandex.com/dev/disk-api/doc/en/reference/response-objects, the
Error object). Here English stands for every language but Russian.
"""

import collections
import hashlib
import json
import re
import secrets
import threading
import time
from urllib.parse import quote

import core
import store
from messages import content_response, empty_response, json_response

DEFAULT_LIMIT = 20
# An upload link lives about 30 minutes
# (https://yandex.com/dev/disk-api/doc/en/reference/upload).
UPLOAD_LINK_LIFETIME = 30 * 60
_RANGE_RE = re.compile(r"bytes (\d+)-(\d+)/(\d+)$")

# -- error bodies: `message` localized, `description` English ---------------

_ERRORS = {
    400: ("FieldValidationError", "Ошибка проверки поля.",
          "Field validation error."),
    401: ("UnauthorizedError", "Не авторизован.", "Unauthorized"),
    403: ("ForbiddenError", "Доступ запрещён.", "Forbidden"),
    404: ("DiskNotFoundError", "Не удалось найти запрошенный ресурс.",
          "Resource not found."),
    405: ("MethodNotAllowedError", "Метод не поддерживается.",
          "Method not allowed."),
    412: ("PreconditionFailedError", "Условие запроса не выполнено.",
          "Precondition failed."),
    413: ("PayloadTooLargeError", "Загрузка файла недоступна. Файл слишком "
          "большой.", "Payload too large."),
    423: ("DiskResourceLockedError", "Ресурс заблокирован. Возможно, над ним "
          "выполняется другая операция.", "Resource is locked."),
    429: ("TooManyRequestsError", "Слишком много запросов.",
          "Too Many Requests"),
    500: ("InternalServerError", "Внутренняя ошибка сервера.",
          "Internal server error."),
    503: ("ServiceUnavailableError", "Сервис временно недоступен.",
          "Service is unavailable."),
    507: ("InsufficientStorageError", "Недостаточно свободного места.",
          "Insufficient storage."),
}


def _wants_english(request):
    """Accept-Language names a language and its first is not Russian."""
    first = (request.headers.get("Accept-Language") or "").split(",")[0]
    language = first.split(";")[0].strip().lower()
    return bool(language) and not language.startswith("ru") and \
        language != "*"


def error(status, name=None, message=None, description=None, note=None):
    n, m, d = _ERRORS.get(status, ("UnknownError", "Ошибка.", "Error."))
    return json_response(status, {"message": message or m,
                                  "description": description or d,
                                  "error": name or n}, note=note)


def field_error(field, why):
    return error(400, "FieldValidationError",
                 "Ошибка проверки поля «%s»: %s" % (field, why),
                 'Error validating field "%s": %s' % (field, why))


def path_doesnt_exist(p):
    return error(409, "DiskPathDoesntExistsError",
                 'Указанного пути "%s" не существует.' % p,
                 'Specified path "%s" doesn\'t exists.' % p)


def points_to_directory(p):
    return error(409, "DiskPathPointsToExistentDirectoryError",
                 'По указанному пути "%s" уже существует папка с таким '
                 'именем.' % p,
                 'Specified path "%s" points to existent directory.' % p)


def already_exists(p):
    return error(409, "DiskResourceAlreadyExistsError",
                 'Ресурс "%s" уже существует.' % p,
                 'Resource "%s" already exists.' % p)


# -- helpers -----------------------------------------------------------------

def parse_path(raw):
    """API path ("disk:/a", "/a", "a") -> tree path "/a"."""
    if raw.startswith("disk:"):
        raw = raw[len("disk:"):]
    return store.normalize(raw)


def display(path):
    return "disk:" + path


def project(obj, fields):
    """Keep only the requested dotted keys, as the `fields` parameter does."""
    tree = {}
    for field in fields:
        node = tree
        for part in field.strip().split("."):
            if part:
                node = node.setdefault(part, {})
    return _project(obj, tree) if tree else obj


def _project(obj, tree):
    if not tree:
        return obj
    if isinstance(obj, list):
        return [_project(item, tree) for item in obj]
    if isinstance(obj, dict):
        return {k: _project(obj[k], sub) for k, sub in tree.items()
                if k in obj}
    return obj


def _sort_key(attr):
    if attr == "name":
        return lambda pn: store.name_of(pn[0])
    if attr == "path":
        return lambda pn: pn[0]
    if attr == "size":
        return lambda pn: (len(pn[1].data), pn[0])
    if attr in ("created", "modified"):
        return lambda pn: (getattr(pn[1], attr), pn[1].order)
    return None


class Operation:
    def __init__(self, kind, path, statuses=None, on_success=None):
        self.id = secrets.token_hex(32)
        self.kind = kind
        self.path = path
        self.statuses = collections.deque(statuses or [])
        self.on_success = on_success
        self.applied = False
        self.reported = []

    def next_status(self, natural):
        status = natural
        if self.statuses:
            status = self.statuses[0]
            if len(self.statuses) > 1:
                self.statuses.popleft()
        if status == "success" and self.on_success and not self.applied:
            self.applied = True
            self.on_success()
        self.reported.append(status)
        return status


class UploadSession(core.UploadSession):
    def __init__(self, path, overwrite, operation):
        super().__init__()
        self.path = path
        self.overwrite = overwrite
        self.operation = operation
        self.complete = False
        self.issued = time.time()


class YandexDisk(core.TreeService):
    name = "yadisk"
    setting_choices = {"download_redirect": ("storage", "relative", "none")}

    def reset(self):
        with self.lock:
            self.tree.reset()
            self.uploads = {}
            self.downloads = {}
            self.operations = {}
            self.pending_statuses = []
            self.salt = secrets.token_hex(8)
            self.options = {"accept_bearer": True,
                            "upload_refuses_authorization": True,
                            "download_refuses_authorization": False,
                            "late_metadata_reads": 0,
                            "upload_link_lifetime": UPLOAD_LINK_LIFETIME,
                            "total_space": 10 * 1024 ** 3,
                            "download_redirect": "storage",
                            # The most entries a page holds, whatever
                            # `limit` asks (0: no cap). Small, so that
                            # every listing test walks several pages.
                            "max_limit": DEFAULT_LIMIT}

    # -- routing -----------------------------------------------------------
    def routes(self):
        res = r"/v1/disk/resources/?"
        return [
            ("GET", r"/v1/disk/?", self.authorized(self.disk_info)),
            ("GET", res, self.authorized(self.get_resource)),
            ("PUT", res, self.authorized(self.create_folder)),
            ("DELETE", res, self.authorized(self.delete_resource)),
            ("PATCH", res, self.authorized(self.patch_resource)),
            ("GET", r"/v1/disk/resources/upload/?",
             self.authorized(self.upload_link)),
            ("GET", r"/v1/disk/resources/download/?",
             self.authorized(self.download_link)),
            ("GET", r"/v1/disk/operations/(?P<id>[^/]+)",
             self.authorized(self.operation_status)),
            ("GET", r"/v1/disk/operations/?", self.authorized(self.operation_status)),
            ("PUT", r"/upload-target/(?P<token>[^/]+)", self.upload_target),
            ("GET", r"/download-target/(?P<token>[^/]+)",
             self.download_target),
            ("GET", r"/storage/(?P<token>[^/]+)", self.storage_target),
            ("POST", r"/token", self.emulator.tokens.token_endpoint),
            ("GET", r"/authorize", self.emulator.tokens.authorize_endpoint),
        ]

    def token_schemes(self):
        return ["OAuth"] + (["Bearer"] if self.options["accept_bearer"]
                            else [])

    def unauthorized(self, request):
        return error(401)

    def finish_response(self, request, response):
        if response.status < 400 or not _wants_english(request):
            return response
        try:
            body = json.loads(response.body.decode("utf-8"))
        except (ValueError, UnicodeDecodeError, AttributeError):
            return response
        if isinstance(body, dict) and "description" in body and \
                "message" in body:
            body["message"] = body["description"]
            localized = json_response(response.status, body,
                                      response.headers, response.note)
            localized.drop = response.drop
            return localized
        return response

    def fault_targets(self):
        return {"api": r"^/v1/disk(/|$)",
                "upload": r"^/upload-target/",
                # The request that carries the bytes: download links
                # redirect there, as the service's do.
                "download": r"^/storage/",
                "token": r"^/token$"}

    def error_for_status(self, status, request, message=None):
        return error(status, message=message, description=message)

    def _path_param(self, request):
        raw = request.query.get("path")
        if raw is None or raw == "":
            return None, field_error("path", "This field is required.")
        return parse_path(raw), None

    def _finish(self, request, status, obj):
        fields = request.query.get("fields")
        if fields:
            obj = project(obj, fields.split(","))
        return json_response(status, obj)

    def _link(self, request, href, method="GET"):
        return {"href": href, "method": method, "templated": False}

    def _meta_link(self, request, path):
        return self._link(request, "%s/v1/disk/resources?path=%s" % (
            request.origin, quote(display(path), safe="")))

    # -- resource JSON -----------------------------------------------------
    def _download_token(self, path):
        token = hashlib.sha256((self.salt + path).encode()).hexdigest()[:40]
        self.downloads[token] = path
        return token

    def resource_json(self, request, path, node, listing=None):
        out = {
            "name": store.name_of(path) if path != "/" else "disk",
            "path": display(path),
            "type": node.kind,
            "created": store.iso_time(node.created),
            "modified": store.iso_time(node.modified),
            "resource_id": "emulator:" + hashlib.sha1(
                ("%s%f" % (path, node.created)).encode()).hexdigest(),
            "revision": node.revision,
        }
        # Just after an upload the service may not show the file's hashes
        # and custom properties yet (switch `late_metadata_reads`: that many
        # reads of an uploaded file lack them).
        late = getattr(node, "late_reads", 0) > 0
        if late:
            node.late_reads -= 1
        if node.custom_properties and not late:
            out["custom_properties"] = dict(node.custom_properties)
        if node.kind == "file":
            out.update({
                "size": len(node.data),
                "mime_type": "application/octet-stream", "media_type": "data",
                "file": "%s/download-target/%s" % (
                    self._storage_origin(request), self._download_token(path)),
            })
            if not late:
                out.update({"md5": node.md5, "sha256": node.sha256})
        elif listing is not None:
            limit, offset, sort = listing
            items = self.tree.children(path)
            reverse = sort.startswith("-")
            items.sort(key=_sort_key(sort.lstrip("-")), reverse=reverse)
            page = items[offset:offset + limit]
            out["_embedded"] = {
                "sort": sort, "path": display(path), "limit": limit,
                "offset": offset, "total": len(items),
                "items": [self.resource_json(request, p, n) for p, n in page],
            }
        return out

    def _listing_params(self, request):
        q = request.query
        try:
            limit = int(q.get("limit", DEFAULT_LIMIT))
            offset = int(q.get("offset", 0))
        except ValueError:
            return None, field_error("limit/offset", "not an integer")
        if limit < 0 or offset < 0:
            return None, field_error("limit/offset", "must be >= 0")
        cap = self.options["max_limit"]
        if cap > 0:
            limit = min(limit, cap)
        sort = q.get("sort", "name") or "name"
        if _sort_key(sort.lstrip("-")) is None:
            return None, field_error("sort", "unsupported value")
        return (limit, offset, sort), None

    # -- API handlers ------------------------------------------------------
    def disk_info(self, request):
        with self.lock:
            used = self.tree.used_bytes()
        return self._finish(request, 200, {
            "total_space": self.options["total_space"], "used_space": used,
            "trash_size": 0, "is_paid": False,
            "max_file_size": 50 * 1024 ** 3,
            "system_folders": {}})

    def get_resource(self, request):
        path, err = self._path_param(request)
        if err:
            return err
        listing, err = self._listing_params(request)
        if err:
            return err
        with self.lock:
            node = self.tree.get(path)
            if node is None:
                return error(404)
            body = self.resource_json(request, path, node, listing)
        return self._finish(request, 200, body)

    def create_folder(self, request):
        path, err = self._path_param(request)
        if err:
            return err
        with self.lock:
            node = self.tree.get(path)
            if node is not None:
                return points_to_directory(display(path)) \
                    if node.kind == "dir" else already_exists(display(path))
            if not self.tree.parent_is_dir(path):
                return path_doesnt_exist(display(store.parent_of(path)))
            self.tree.make_dir(path)
        return self._finish(request, 201, self._meta_link(request, path))

    def delete_resource(self, request):
        path, err = self._path_param(request)
        if err:
            return err
        with self.lock:
            node = self.tree.get(path)
            if node is None:
                return error(404)
            if path == "/":
                return error(403)
            non_empty = node.kind == "dir" and self.tree.children(path)
            forced = request.query.get("force_async") == "true"
            if not non_empty and not forced:
                self.tree.remove(path)
                return empty_response(204)
            op = self._new_operation("delete", path,
                                     lambda: self.tree.remove(path))
            # Applied at once unless the test scripted a slower operation.
            if not op.statuses or op.statuses[0] == "success":
                op.applied = True
                self.tree.remove(path)
        return self._finish(request, 202, self._operation_link(request, op))

    def patch_resource(self, request):
        path, err = self._path_param(request)
        if err:
            return err
        try:
            body = request.json()
        except ValueError:
            return field_error("body", "not valid JSON")
        props = body.get("custom_properties") if isinstance(body, dict) \
            else None
        if not isinstance(props, dict):
            return field_error("custom_properties", "an object is required")
        for key, value in props.items():
            if isinstance(value, (dict, list)):
                return field_error("custom_properties." + key,
                                   "nested objects are not allowed")
        listing, err = self._listing_params(request)
        if err:
            return err
        with self.lock:
            node = self.tree.get(path)
            if node is None:
                return error(404)
            for key, value in props.items():
                if value is None:
                    node.custom_properties.pop(key, None)
                else:
                    node.custom_properties[key] = value
            body = self.resource_json(request, path, node, listing)
        return self._finish(request, 200, body)

    def upload_link(self, request):
        path, err = self._path_param(request)
        if err:
            return err
        overwrite = request.query.get("overwrite", "false").lower() == "true"
        with self.lock:
            node = self.tree.get(path)
            if node is not None and node.kind == "dir":
                return points_to_directory(display(path))
            if node is not None and not overwrite:
                return already_exists(display(path))
            if not self.tree.parent_is_dir(path):
                return path_doesnt_exist(display(store.parent_of(path)))
            op = self._new_operation("upload", path)
            token = secrets.token_urlsafe(18)
            self.uploads[token] = UploadSession(path, overwrite, op)
        return self._finish(request, 200, {
            "operation_id": op.id,
            "href": "%s/upload-target/%s" % (self._storage_origin(request),
                                             token),
            "method": "PUT", "templated": False})

    def download_link(self, request):
        path, err = self._path_param(request)
        if err:
            return err
        with self.lock:
            node = self.tree.get(path)
            if node is None:
                return error(404)
            token = self._download_token(path)
        return self._finish(request, 200, self._link(
            request, "%s/download-target/%s" % (self._storage_origin(request),
                                                token)))

    def operation_status(self, request):
        op_id = request.params.get("id") or request.query.get("id")
        with self.lock:
            op = self.operations.get(op_id)
            if op is None:
                return error(404)
            natural = "success"
            if op.kind == "upload":
                session = next((s for s in self.uploads.values()
                                if s.operation is op), None)
                natural = "success" if session and session.complete \
                    else "in-progress"
            status = op.next_status(natural)
        return self._finish(request, 200, {"status": status})

    # -- upload / download hosts ------------------------------------------
    def _storage_origin(self, request):
        """The uploader's and downloader's origin: the host name the client
        used, the second listener's port."""
        host = self.emulator.origin_host or \
            request.origin.split("://", 1)[1].rsplit(":", 1)[0]
        return "%s://%s:%d" % (request.scheme, host,
                               self.emulator.listeners["storage"])

    def upload_target(self, request):
        if self.options["upload_refuses_authorization"] and \
                request.headers.get("Authorization"):
            return error(401, note="Authorization header on the uploader")
        with self.lock:
            session = self.uploads.get(request.params["token"])
            if session is None:
                return empty_response(404, note="unknown upload link")
            # What the uploader answers to an expired link is not
            # documented: 404 here is a guess.
            if time.time() - session.issued > \
                    self.options["upload_link_lifetime"]:
                return empty_response(404, note="upload link expired")
            content_range = request.headers.get("Content-Range")
            if not content_range:
                return self._commit(session, bytes(request.body))
            m = _RANGE_RE.match(content_range.strip())
            if not m:
                return empty_response(400, note="bad Content-Range")
            first, last, total = (int(g) for g in m.groups())
            if last < first or last >= total or \
                    last - first + 1 != len(request.body):
                return empty_response(
                    400, note="Content-Range does not match body size %d"
                    % len(request.body))
            if session.total is not None and session.total != total:
                return empty_response(400, note="total changed from %d"
                                      % session.total)
            have = len(session.received)
            if first != have:
                # Chunks must be contiguous: a gap or an overlap is refused.
                return empty_response(
                    412, note="expected first byte %d, got %d" % (have, first))
            session.total = total
            session.received += request.body
            if len(session.received) < total:
                return empty_response(202, note="have %d of %d" % (
                    len(session.received), total))
            return self._commit(session, bytes(session.received))

    def _commit(self, session, data):
        path = session.path
        node = self.tree.get(path)
        if not self.tree.parent_is_dir(path):
            return path_doesnt_exist(display(store.parent_of(path)))
        if node is not None and node.kind == "dir":
            return points_to_directory(display(path))
        self.tree.write_file(path, data)
        self.tree.get(path).late_reads = self.options["late_metadata_reads"]
        session.received = bytearray(data)
        session.total = len(data)
        session.complete = True
        return empty_response(201)

    def _token_refused(self, request):
        """The answer of a transfer host to a request that carries a token
        (the switch `download_refuses_authorization`), else None."""
        if self.options["download_refuses_authorization"] and \
                request.headers.get("Authorization"):
            return error(401, note="Authorization header on a download host")
        return None

    def download_target(self, request):
        refused = self._token_refused(request)
        if refused is not None:
            return refused
        mode = self.options["download_redirect"]
        if mode == "none":
            return self.storage_target(request)
        with self.lock:
            if request.params["token"] not in self.downloads:
                return empty_response(404, note="no such file")
        where = "/storage/" + request.params["token"]
        if mode == "storage":
            host = self.emulator.origin_host or "127.0.0.1"
            where = "%s://%s:%d%s" % (request.scheme, host,
                                      self.emulator.listeners["storage"],
                                      where)
        return empty_response(302, {"Location": where})

    def storage_target(self, request):
        refused = self._token_refused(request)
        if refused is not None:
            return refused
        with self.lock:
            path = self.downloads.get(request.params["token"])
            node = self.tree.get(path) if path else None
            if node is None or node.kind != "file":
                return empty_response(404, note="no such file")
            data = node.data
        return content_response(request, data)

    # -- operations --------------------------------------------------------
    def _new_operation(self, kind, path, on_success=None):
        statuses = None
        for i, pending in enumerate(self.pending_statuses):
            if pending.get("kind") in (None, kind):
                statuses = pending["statuses"]
                pending["count"] -= 1
                if pending["count"] <= 0:
                    del self.pending_statuses[i]
                break
        op = Operation(kind, path, statuses, on_success)
        self.operations[op.id] = op
        return op

    def _operation_link(self, request, op):
        return self._link(request, "%s/v1/disk/operations/%s" % (
            request.origin, op.id))

    # -- control interface -------------------------------------------------
    def tree_path(self, path):
        return parse_path(path)

    def shown_path(self, path):
        return display(path)

    def control_routes(self):
        return {
            ("GET", "operations"): self._c_operations,
            ("POST", "operations"): self._c_set_operation,
        }

    def _c_operations(self, request):
        with self.lock:
            return json_response(200, {"operations": [
                {"id": op.id, "kind": op.kind, "path": display(op.path),
                 "reported": op.reported, "scripted": list(op.statuses)}
                for op in self.operations.values()]})

    def _c_set_operation(self, request):
        doc = request.json() or {}
        statuses = [str(s) for s in doc["statuses"]]
        with self.lock:
            if "id" in doc:
                self.operations[doc["id"]].statuses = \
                    collections.deque(statuses)
            else:
                self.pending_statuses.append({
                    "statuses": statuses, "kind": doc.get("kind"),
                    "count": int(doc.get("count", 1))})
        return json_response(200, {"ok": True})

    def upload_states(self):
        with self.lock:
            return [{"path": display(s.path), "operation_id": s.operation.id,
                     "received": len(s.received), "total": s.total,
                     "complete": s.complete}
                    for s in self.uploads.values()]


SERVICE = YandexDisk

"""Dropbox API v2 (the files calls a backup needs) on top of the emulator core.

Both of the service's API hosts are served by one origin: the RPC calls
(arguments and results as JSON bodies) and the content calls (arguments in
the `Dropbox-API-Arg` header, file bytes in the body), all POSTs under
/2/files/, plus the OAuth endpoints /oauth2/authorize and /oauth2/token.

What the service documents and this module does:
  * paths are case-insensitive and case-preserving; the root is the empty
    path, and "/" names no folder (400); metadata of the root is refused;
  * every call needs `Authorization: Bearer <token>`; a bad token answers
    401 invalid_access_token, an expired one expired_access_token;
  * RPC calls need `Content-Type: application/json`, upload calls
    `application/octet-stream`; wrong ones, bad JSON and bad arguments get
    400 with a plain-text reason;
  * `Dropbox-API-Arg` must be HTTP-header-safe: a byte outside printable
    ASCII (0x7F included) gets 400 "could not decode input as JSON";
    escapes (`\\u00e9`, surrogate pairs) carry the other characters;
  * endpoint errors are 409 with {"error_summary", "error": tagged union,
    "user_message"?}; the summary ends in "/." or "/.." and so on;
  * listings come in pages with a cursor ("has_more"); a cursor can be
    invalidated (409 reset);
  * folders are created with their missing parents; so are a file's;
  * upload sessions: start (its argument is required, its body may carry
    bytes), append_v2 and finish at the offset the session holds, else 409
    incorrect_offset with correct_offset; a finished session is closed;
    sessions can expire (409 not_found);
  * throttling: 429 with a RateLimitError (too_many_requests,
    too_many_write_operations, "retry_after") and a Retry-After header, or
    409 too_many_write_operations, queued through `POST throttle`;
  * OAuth: the refresh grant answers no new refresh token; a code exchange
    gives a refresh token only to an offline sign-in; an unknown refresh
    token gets 400 invalid_grant "refresh token is invalid or revoked";
    what a user stores may also be an access token (the app console's,
    short-lived ones begin with "sl."), which a test seeds as one;
  * a call without an Authorization header gets 400 text/plain
    'Must provide HTTP header "Authorization" ...', not 401.

The service hands out no addresses: its content host
(content.dropboxapi.com) wants the token as its API host does, so one origin
serving both hides nothing.

Sources: calls, arguments and errors at
https://www.dropbox.com/developers/documentation/http/documentation and
https://www.dropbox.com/developers/reference/error-handling (401 token
errors, 409 endpoint errors, 429 with Retry-After); access and refresh
tokens (offline access, short-lived tokens) at
https://developers.dropbox.com/oauth-guide; the ASCII rule of
Dropbox-API-Arg at https://www.dropbox.com/developers/reference/json-encoding.
"""

import hashlib
import itertools
import json
import re
import secrets
import threading
import time

import core
import store
from messages import Response, content_response, json_response

FILES = "/2/files/"
CONTENT_HASH_BLOCK = 4 * 1024 * 1024
DEFAULT_PAGE_SIZE = 25

RPC_FUNCTIONS = ("get_metadata", "list_folder", "list_folder/continue",
                 "create_folder_v2", "create_folder", "delete_v2")
UPLOAD_FUNCTIONS = ("upload_session/start", "upload_session/append_v2",
                    "upload_session/finish")
DOWNLOAD_FUNCTIONS = ("download",)

JSON_TYPES = ("application/json", "application/json; charset=utf-8",
              "text/plain; charset=dropbox-cors-hack")
UPLOAD_TYPES = ("application/octet-stream",
                "text/plain; charset=dropbox-cors-hack")
DOWNLOAD_TYPES = ("", "text/plain", "text/plain; charset=utf-8",
                  "application/octet-stream",
                  "application/octet-stream; charset=utf-8")

# The text of a user_message, by the first tag of an error.
_USER_MESSAGES = {
    "path": "There is a problem with this path.",
    "path_lookup": "Nothing was found at this path.",
    "lookup_failed": "The upload session is not where it should be.",
    "incorrect_offset": "The upload session is not where it should be.",
    "too_many_write_operations": "Too many changes at once. Try again.",
}

_dots = itertools.cycle(["/.", "/..", "/..."])


class ApiError(Exception):
    """Ends a call with the answer it carries."""

    def __init__(self, response):
        super().__init__(response.status)
        self.response = response


def text_response(status, text):
    return Response(status, text.encode("utf-8"), None,
                    "text/plain; charset=utf-8")


def bad_input(function, reason):
    return ApiError(text_response(
        400, 'Error in call to API function "files/%s": %s' %
        (function, reason)))


def header_safe_json(obj):
    """JSON text with every character outside printable ASCII escaped."""
    return json.dumps(obj).replace("\x7f", "\\u007f")


def tagged(tags, fields=None):
    """{".tag": a, "a": {".tag": b, ...}} for tags [a, b, ...]; `fields`
    go beside the innermost tag."""
    inner = {".tag": tags[-1]}
    inner.update(fields or {})
    for tag in reversed(tags[:-1]):
        inner = {".tag": tag, tag: inner}
    return inner


def summary_of(tags):
    return "/".join(tags) + next(_dots)


def content_hash(data):
    """The service's content hash: SHA-256 of the SHA-256 of each 4 MiB
    block."""
    blocks = b"".join(
        hashlib.sha256(data[i:i + CONTENT_HASH_BLOCK]).digest()
        for i in range(0, len(data), CONTENT_HASH_BLOCK))
    return hashlib.sha256(blocks).hexdigest()


def timestamp(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def components(path):
    """"/A/b" -> ["A", "b"]; "" and "/" -> []."""
    return [p for p in path.split("/") if p]


def key_of(parts):
    return "/" + "/".join(p.lower() for p in parts)


class Space:
    """One Dropbox namespace: a case-insensitive, case-preserving tree.
    Nodes are stored under their lower-cased path; each keeps its own
    name as given."""

    def __init__(self):
        self.tree = store.Tree()
        self.lock = self.tree.lock
        self.reset()

    def reset(self):
        with self.lock:
            self.tree.reset()
            self._label(self.tree.nodes["/"], "")

    @staticmethod
    def _label(node, name, previous=None):
        node.name = name
        node.dbx_id = previous.dbx_id if previous is not None else \
            "id:" + secrets.token_urlsafe(16)
        node.hash = None
        return node

    def get(self, parts):
        return self.tree.get(key_of(parts))

    def display(self, parts):
        shown = []
        for i in range(1, len(parts) + 1):
            node = self.get(parts[:i])
            shown.append(node.name if node is not None else parts[i - 1])
        return "/" + "/".join(shown)

    def children(self, parts):
        return sorted(self.tree.children(key_of(parts)),
                      key=lambda pn: pn[0])

    def ensure_folders(self, parts):
        """Makes the folders `parts` names (with the missing ones above);
        the tags of a conflict, or None."""
        for i in range(1, len(parts) + 1):
            node = self.get(parts[:i])
            if node is None:
                self._label(self.tree.make_dir(key_of(parts[:i])),
                            parts[i - 1])
            elif node.kind != "dir":
                return ["conflict", "file" if i == len(parts)
                        else "file_ancestor"]
        return None

    def write_file(self, parts, data):
        previous = self.get(parts)
        node = self.tree.write_file(key_of(parts), data)
        return self._label(node, parts[-1], previous)

    def remove(self, parts):
        return self.tree.remove(key_of(parts))

    def metadata(self, parts, node):
        out = {".tag": "folder" if node.kind == "dir" else "file",
               "name": node.name,
               "path_lower": key_of(parts),
               "path_display": self.display(parts),
               "id": node.dbx_id}
        if node.kind == "file":
            out.update({
                "client_modified": timestamp(node.created),
                "server_modified": timestamp(node.modified),
                "rev": "%015x" % node.revision,
                "size": len(node.data),
                "is_downloadable": True,
            })
            # Every file's metadata carries it, listings' entries too.
            if node.hash is None:
                node.hash = content_hash(node.data)
            out["content_hash"] = node.hash
        return out

    def used_bytes(self):
        return self.tree.used_bytes()


class UploadSession(core.UploadSession):
    def __init__(self):
        super().__init__()
        self.id = "pid_upload_session:" + secrets.token_urlsafe(24)
        self.closed = False
        self.committed = None  # the path the finish wrote


class Cursor:
    def __init__(self, space, parts, entries):
        self.space = space
        self.parts = parts
        self.entries = entries  # the folder's children when it was listed
        self.offset = 0
        self.invalid = False


class Dropbox(core.Service):
    name = "dropbox"
    setting_choices = {"user_message": (None, "object", "string")}

    def __init__(self, emulator):
        super().__init__(emulator)
        self.space = Space()
        self.lock = threading.RLock()
        self.reset()

    def reset(self):
        with self.lock:
            self.space.reset()
            self.sessions = {}
            self.expiry = core.SessionExpiry()
            self.cursors = {}
            self.options = {"page_size": DEFAULT_PAGE_SIZE,
                            "user_message": None,
                            "total_space": 10 * 1024 ** 3}
        # The service's token answers: no new refresh token on a refresh,
        # and none at all for a sign-in that did not ask for offline access;
        # an unknown refresh token in the service's own words
        # (https://www.dropbox.com/developers/documentation/http/documentation#oauth2-token).
        self.emulator.tokens.seed({"refresh_in_answer": False,
                                   "offline_only": True,
                                   "invalid_grant_text":
                                   "refresh token is invalid or revoked"})

    # -- routing -----------------------------------------------------------
    def routes(self):
        def alternatives(names):
            return "|".join(re.escape(n) for n in names)
        return [
            ("POST", FILES + "(?P<fn>%s)" % alternatives(RPC_FUNCTIONS),
             self._rpc),
            ("POST", FILES + "(?P<fn>%s)" % alternatives(UPLOAD_FUNCTIONS),
             self._upload),
            ("POST", FILES + "(?P<fn>download)", self._download),
            ("GET", FILES + "(?P<fn>download)", self._download),
            ("POST", r"/oauth2/token", self.emulator.tokens.token_endpoint),
            ("GET", r"/oauth2/authorize",
             self.emulator.tokens.authorize_endpoint),
        ]

    def fault_targets(self):
        return {"api": r"^/2/files/(%s)$" % "|".join(
                    re.escape(n) for n in RPC_FUNCTIONS),
                # Starting a session carries no bytes of the file.
                "session": r"^/2/files/upload_session/start$",
                "upload": r"^/2/files/upload_session/(append_v2|finish)$",
                "download": r"^/2/files/download$",
                "token": r"^/oauth2/token$"}

    def locate(self, request, function, args, first_tag, root_allowed=False):
        """The namespace a call acts in and the path argument's components
        in it; 400 and 409 as the service answers them."""
        return self.space, self._lookup_path(function, args, first_tag,
                                             root_allowed)

    # -- answers -----------------------------------------------------------
    def route_error(self, tags, fields=None):
        body = {"error_summary": summary_of(tags),
                "error": tagged(tags, fields)}
        style = self.options["user_message"]
        if style:
            text = _USER_MESSAGES.get(tags[0], "Something went wrong.")
            body["user_message"] = text if style == "string" else \
                {"locale": "en", "text": text}
        return ApiError(json_response(409, body))

    def auth_error(self, tag):
        return json_response(401, {"error_summary": summary_of([tag]),
                                   "error": {".tag": tag}})

    def unauthorized(self, request):
        return self.auth_error("invalid_access_token")

    def error_for_status(self, status, request, message=None):
        if status == 401:
            return self.unauthorized(request)
        if status == 409:
            body = {"error_summary": summary_of(["other"]),
                    "error": {".tag": "other"}}
            if message:
                body["user_message"] = {"locale": "en", "text": message}
            return json_response(409, body)
        if message:
            return text_response(status, message)
        if status == 429:
            return rate_limit_response("too_many_requests", 1, True, True)
        if status == 400:
            return text_response(400, "Error in call to API function: "
                                      "bad request")
        if status in (404, 405):
            return text_response(status, "Unknown API function: %s %s" %
                                 (request.method, request.path))
        return text_response(status, "Error (%d)" % status)

    # -- what every call checks ---------------------------------------------
    def _authorize(self, request, function):
        value = (request.headers.get("Authorization") or "").strip()
        scheme, _, token = value.partition(" ")
        token = token.strip()
        if not value:
            raise bad_input(function, 'Must provide HTTP header '
                            '"Authorization" or URL parameter '
                            '"authorization".')
        if scheme.lower() != "bearer" or not token:
            raise ApiError(self.auth_error("invalid_access_token"))
        state = self.emulator.tokens.access_token_state(token)
        if state != "valid":
            raise ApiError(self.auth_error(
                "expired_access_token" if state == "expired"
                else "invalid_access_token"))

    @staticmethod
    def _content_type(request, function, allowed):
        value = (request.headers.get("Content-Type") or "").strip()
        if value.lower() not in allowed:
            raise bad_input(function, 'Bad HTTP "Content-Type" header: "%s".'
                            '  Expecting one of %s.' % (value, ", ".join(
                                '"%s"' % a for a in allowed if a)))

    @staticmethod
    def _argument(request, function):
        header = request.headers.get("Dropbox-API-Arg")
        if header is None:
            text = request.query.get("arg")
            if text is None:
                raise bad_input(function, 'Must provide HTTP header '
                                '"Dropbox-API-Arg" or URL parameter "arg".')
            where = 'URL parameter "arg"'
        else:
            # Headers arrive as ISO-8859-1: a byte of raw UTF-8 shows as a
            # character above 0x7E here.
            if any(ord(c) >= 0x7f for c in header):
                raise bad_input(function, 'HTTP header "Dropbox-API-Arg": '
                                'could not decode input as JSON')
            text = header
            where = 'HTTP header "Dropbox-API-Arg"'
        try:
            return _checked_json(text)
        except ValueError:
            raise bad_input(function, "%s: could not decode input as JSON"
                            % where)

    def _call(self, request, handler):
        try:
            return handler()
        except ApiError as e:
            return e.response

    # -- RPC calls ---------------------------------------------------------
    def _rpc(self, request):
        function = request.params["fn"]

        def run():
            self._authorize(request, function)
            self._content_type(request, function, JSON_TYPES)
            try:
                args = _checked_json(request.body.decode("utf-8")) \
                    if request.body else None
            except (ValueError, UnicodeDecodeError):
                raise bad_input(function, "request body: could not decode "
                                "input as JSON")
            if not isinstance(args, dict):
                raise bad_input(function, "request body: expected an object")
            handler = {
                "get_metadata": self.get_metadata,
                "list_folder": self.list_folder,
                "list_folder/continue": self.list_folder_continue,
                "create_folder_v2": self.create_folder_v2,
                "create_folder": self.create_folder,
                "delete_v2": self.delete_v2,
            }[function]
            return handler(request, function, args)
        return self._call(request, run)

    def _path(self, function, args, root_allowed=False):
        """The path argument as components; 400 and 409 as the service
        answers them."""
        path = args.get("path")
        if not isinstance(path, str):
            raise bad_input(function, "request body: path: missing or not "
                            "a string")
        if path == "":
            if root_allowed:
                return []
            raise bad_input(function, "request body: path: The root "
                            "folder is unsupported.")
        if path == "/":
            if root_allowed:
                raise bad_input(function, 'request body: path: Specify the '
                                'root folder as an empty string rather '
                                'than as "/".')
            raise bad_input(function, "request body: path: The root "
                            "folder is unsupported.")
        if not path.startswith("/"):
            raise bad_input(function, "request body: path: '%s' did not "
                            "match pattern '(/(.|[\\r\\n])*)?'" % path)
        if path.endswith("/") or "//" in path:
            return None
        return components(path)

    def _lookup_path(self, function, args, first_tag, root_allowed=False):
        parts = self._path(function, args, root_allowed)
        if parts is None:
            raise self.route_error([first_tag, "malformed_path"])
        return parts

    def get_metadata(self, request, function, args):
        space, parts = self.locate(request, function, args, "path")
        with space.lock:
            node = space.get(parts)
            if node is None:
                raise self.route_error(["path", "not_found"])
            return json_response(200, space.metadata(parts, node))

    def list_folder(self, request, function, args):
        space, parts = self.locate(request, function, args, "path",
                                   root_allowed=True)
        limit = args.get("limit")
        if limit is not None and (not isinstance(limit, int) or
                                  isinstance(limit, bool) or
                                  not 1 <= limit <= 2000):
            raise bad_input(function, "request body: limit: must be an "
                            "integer from 1 to 2000")
        recursive = bool(args.get("recursive", False))
        with space.lock:
            node = space.get(parts)
            if node is None:
                raise self.route_error(["path", "not_found"])
            if node.kind != "dir":
                raise self.route_error(["path", "not_folder"])
            entries = self._entries(space, parts, recursive)
        with self.lock:
            cursor = Cursor(space, parts, entries)
        return self._page(cursor, limit)

    def _entries(self, space, parts, recursive):
        found = []
        for key, node in space.children(parts):
            child = parts + [node.name]
            found.append(child)
            if recursive and node.kind == "dir":
                found.extend(self._entries(space, child, True))
        return found

    def _page(self, cursor, limit):
        size = min(limit or 2000, self.options["page_size"])
        space = cursor.space
        page = []
        with space.lock:
            while cursor.offset < len(cursor.entries) and len(page) < size:
                parts = cursor.entries[cursor.offset]
                cursor.offset += 1
                node = space.get(parts)
                if node is not None:
                    page.append(space.metadata(parts, node))
        with self.lock:
            token = "AAH" + secrets.token_urlsafe(30)
            self.cursors[token] = cursor
        return json_response(200, {
            "entries": page, "cursor": token,
            "has_more": cursor.offset < len(cursor.entries)})

    def list_folder_continue(self, request, function, args):
        token = args.get("cursor")
        if not isinstance(token, str) or not token:
            raise bad_input(function, "request body: cursor: missing")
        with self.lock:
            cursor = self.cursors.get(token)
            if cursor is None:
                raise bad_input(function, "Invalid \"cursor\" parameter")
            if cursor.invalid:
                raise self.route_error(["reset"])
        return self._page(cursor, None)

    def _create_folder(self, request, function, args):
        space, parts = self.locate(request, function, args, "path")
        with space.lock:
            node = space.get(parts)
            if node is not None:
                raise self.route_error(["path", "conflict", "folder" if
                                        node.kind == "dir" else "file"])
            conflict = space.ensure_folders(parts)
            if conflict:
                raise self.route_error(["path"] + conflict)
            return space.metadata(parts, space.get(parts))

    def create_folder_v2(self, request, function, args):
        metadata = self._create_folder(request, function, args)
        return json_response(200, {"metadata": metadata})

    def create_folder(self, request, function, args):
        return json_response(200, self._create_folder(request, function,
                                                      args))

    def delete_v2(self, request, function, args):
        space, parts = self.locate(request, function, args,
                                   "path_lookup")
        if not parts:
            raise bad_input(function, "request body: path: The root "
                            "folder is unsupported.")
        with space.lock:
            node = space.get(parts)
            if node is None:
                raise self.route_error(["path_lookup", "not_found"])
            metadata = space.metadata(parts, node)
            space.remove(parts)
        return json_response(200, {"metadata": metadata})

    # -- content calls -----------------------------------------------------
    def _download(self, request):
        function = request.params["fn"]

        def run():
            self._authorize(request, function)
            self._content_type(request, function, DOWNLOAD_TYPES)
            args = self._argument(request, function)
            if not isinstance(args, dict):
                raise bad_input(function, "expected an object")
            space, parts = self.locate(request, function, args, "path")
            with space.lock:
                node = space.get(parts)
                if node is None:
                    raise self.route_error(["path", "not_found"])
                if node.kind != "file":
                    raise self.route_error(["path", "not_file"])
                data = node.data
                result = header_safe_json(space.metadata(parts, node))
            return content_response(request, data,
                                    {"Dropbox-API-Result": result})
        return self._call(request, run)

    def _upload(self, request):
        function = request.params["fn"]

        def run():
            self._authorize(request, function)
            args = self._argument(request, function)
            self._content_type(request, function, UPLOAD_TYPES)
            if not isinstance(args, dict):
                raise bad_input(function, "expected an object")
            handler = {
                "upload_session/start": self.session_start,
                "upload_session/append_v2": self.session_append,
                "upload_session/finish": self.session_finish,
            }[function]
            return handler(request, function, args)
        return self._call(request, run)

    def session_start(self, request, function, args):
        close = args.get("close", False)
        if not isinstance(close, bool):
            raise bad_input(function, "close: expected a boolean")
        session = UploadSession()
        session.received += request.body
        session.closed = close
        with self.lock:
            self.expiry.started(session)
            self.sessions[session.id] = session
        return json_response(200, {"session_id": session.id})

    def _session(self, function, args, wrap):
        """The session of the cursor argument, checked against its offset;
        `wrap` nests the lookup errors (finish: under lookup_failed)."""
        cursor = args.get("cursor")
        if not isinstance(cursor, dict) or \
                not isinstance(cursor.get("session_id"), str) or \
                not isinstance(cursor.get("offset"), int):
            raise bad_input(function, "cursor: session_id and offset "
                            "needed")
        with self.lock:
            session = self.sessions.get(cursor["session_id"])
            if session is None or not session.take_request():
                raise self.route_error(wrap + ["not_found"])
            if session.closed:
                raise self.route_error(wrap + ["closed"])
            if cursor["offset"] != len(session.received):
                raise self.route_error(wrap + ["incorrect_offset"],
                                       {"correct_offset": len(session.received)})
            return session

    def session_append(self, request, function, args):
        close = args.get("close", False)
        with self.lock:
            session = self._session(function, args, [])
            session.received += request.body
            session.closed = bool(close)
        return json_response(200, None)

    def session_finish(self, request, function, args):
        commit = args.get("commit")
        if not isinstance(commit, dict):
            raise bad_input(function, "commit: missing")
        mode = commit.get("mode", "add")
        if isinstance(mode, dict):
            mode = mode.get(".tag")
        if mode not in ("add", "overwrite"):
            raise bad_input(function, "commit: mode: unsupported")
        space, parts = self.locate(request, function, commit, "path")
        with self.lock:
            session = self._session(function, args, ["lookup_failed"])
            total = len(session.received) + len(request.body)
            with space.lock:
                node = space.get(parts)
                if node is not None and node.kind == "dir":
                    raise self.route_error(["path", "conflict", "folder"])
                if node is not None and mode == "add" and \
                        node.data != bytes(session.received) + request.body:
                    raise self.route_error(["path", "conflict", "file"])
                grows = total - (len(node.data) if node else 0)
                if space.used_bytes() + grows > self.options["total_space"]:
                    raise self.route_error(["path", "insufficient_space"])
                conflict = space.ensure_folders(parts[:-1])
                if conflict:
                    raise self.route_error(["path", "conflict",
                                            "file_ancestor"])
                # A refused finish leaves the session as it was; only now
                # do the last bytes join it.
                session.received += request.body
                node = space.write_file(parts, session.received)
                session.closed = True
                session.committed = key_of(parts)
                session.received = bytearray()
                return json_response(200, space.metadata(parts, node))

    # -- control interface -------------------------------------------------
    def control_location(self, path):
        """The namespace and components of a control-interface path."""
        return self.space, components(path)

    def put_file(self, path, data, custom_properties=None):
        space, parts = self.control_location(path)
        with space.lock:
            if space.ensure_folders(parts[:-1]):
                raise ValueError("%s: a file holds a folder's name" % path)
            node = space.get(parts)
            if node is not None and node.kind == "dir":
                raise ValueError("%s is a folder" % path)
            space.write_file(parts, data)

    def make_folder(self, path):
        space, parts = self.control_location(path)
        with space.lock:
            if space.ensure_folders(parts):
                raise ValueError("%s: a file holds a folder's name" % path)

    def describe(self, path):
        space, parts = self.control_location(path)
        with space.lock:
            node = space.get(parts)
            if node is None:
                return None
            out = {"path": space.display(parts), "type": node.kind,
                   "name": node.name}
            if node.kind == "file":
                out.update(size=len(node.data), md5=node.md5,
                           sha256=node.sha256)
            else:
                out["children"] = sorted(
                    n.name for _, n in space.children(parts))
            return out

    def content(self, path):
        space, parts = self.control_location(path)
        with space.lock:
            node = space.get(parts)
            return node.data if node is not None and node.kind == "file" \
                else None

    def remove(self, path):
        space, parts = self.control_location(path)
        return bool(parts) and space.remove(parts)

    def listing(self):
        with self.space.lock:
            out = []
            for key, node in sorted(self.space.tree.nodes.items()):
                parts = components(key)
                out.append({"path": self.space.display(parts) if parts
                            else "/", "type": node.kind,
                            "size": len(node.data)})
            return out

    def control_routes(self):
        return {
            ("GET", "sessions"): self._c_sessions,
            ("POST", "sessions/expire"): self._c_expire_sessions,
            ("POST", "cursors/reset"): self._c_reset_cursors,
            ("POST", "throttle"): self._c_throttle,
        }

    def _c_sessions(self, request):
        with self.lock:
            return json_response(200, {"sessions": [
                {"id": s.id, "offset": len(s.received), "closed": s.closed,
                 "committed": s.committed, "expired": s.expired}
                for s in self.sessions.values()]})

    def _c_expire_sessions(self, request):
        with self.lock:
            return self.expiry.control(request, self.sessions.values())

    def _c_reset_cursors(self, request):
        with self.lock:
            for cursor in self.cursors.values():
                cursor.invalid = True
        return json_response(200, {"ok": True})

    def _c_throttle(self, request):
        """Queues the service's throttling answers as a fault rule:
        {"reason": "too_many_requests" | "too_many_write_operations",
         "form": 429 (a RateLimitError) | 409 (the finish's or a write's
         too_many_write_operations error), "retry_after": seconds (may be
         fractional), "header": true (Retry-After), "in_body": true
         (retry_after in the RateLimitError), "wrap": ["path"] (tags above
         the 409's), and the rule's target/path_regex, method, count, skip}.
        """
        doc = request.json() or {}
        reason = doc.get("reason", "too_many_requests")
        if reason not in ("too_many_requests", "too_many_write_operations"):
            raise ValueError("reason: too_many_requests or "
                             "too_many_write_operations")
        form = int(doc.get("form", 429))
        rule = {k: doc[k] for k in ("target", "path_regex", "path", "method",
                                    "count", "skip") if k in doc}
        rule["action"] = "status"
        rule["status"] = form
        if form == 429:
            answer = rate_limit_response(
                reason, doc.get("retry_after", 1), doc.get("header", True),
                doc.get("in_body", True))
            rule["body"] = json.loads(answer.body.decode("utf-8"))
            rule["headers"] = {k: v for k, v in answer.headers.items()
                               if k != "Content-Type"}
        elif form == 409:
            tags = list(doc.get("wrap", [])) + ["too_many_write_operations"]
            rule["body"] = {"error_summary": summary_of(tags),
                            "error": tagged(tags)}
        else:
            raise ValueError("form: 429 or 409")
        self.emulator.faults.add(rule)
        return json_response(200, {"rules": self.emulator.faults.describe()})


def rate_limit_response(reason, retry_after, header, in_body):
    error = {"reason": {".tag": reason}}
    if in_body:
        error["retry_after"] = retry_after
    headers = {"Retry-After": str(retry_after)} if header else {}
    return json_response(429, {"error_summary": summary_of([reason]),
                               "error": error}, headers)


def _checked_json(text):
    """JSON whose strings are valid Unicode (an escaped lone surrogate is
    not)."""
    value = json.loads(text)
    json.dumps(value, ensure_ascii=False).encode("utf-8")
    return value


SERVICE = Dropbox

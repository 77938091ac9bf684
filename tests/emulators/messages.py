"""Request/response values passed between the core and service modules."""

import json
import re
from urllib.parse import parse_qsl, urlsplit


class Request:
    def __init__(self, method, target, headers, body, scheme, server_port,
                 origin_host=None, peer=None, connection=None):
        self.method = method
        # Which TCP connection brought it (numbered by the emulator from 1).
        self.connection = connection
        # The address the connection came from (a proxy's, when proxied).
        self.peer = peer
        # A proxy may hand us an absolute URI; only path and query matter.
        parts = urlsplit(target)
        self.path = parts.path or "/"
        self.raw_query = parts.query
        # Keep the first value of each key, percent-decoded.
        self.query = {}
        for key, value in parse_qsl(parts.query, keep_blank_values=True):
            self.query.setdefault(key, value)
        self.headers = headers
        self.body = body
        self.scheme = scheme
        # The listener that took the request (the API's or the storage's).
        self.port = server_port
        host = origin_host
        if host:
            host = "%s:%d" % (host, server_port)
        else:
            host = headers.get("Host") or "127.0.0.1:%d" % server_port
        # Links we hand out must work for whatever origin the client used.
        self.origin = "%s://%s" % (scheme, host)
        self.params = {}

    def json(self):
        if not self.body:
            return None
        return json.loads(self.body.decode("utf-8"))

    def form(self):
        return dict(parse_qsl(self.body.decode("utf-8", "replace"),
                              keep_blank_values=True))


class Response:
    def __init__(self, status, body=b"", headers=None, content_type=None,
                 note=None):
        self.status = status
        self.body = body
        self.headers = dict(headers or {})
        if content_type:
            self.headers["Content-Type"] = content_type
        # Free text explaining a rejection; ends up in the journal.
        self.note = note
        # Close the connection instead of answering.
        self.drop = False


def json_response(status, obj, headers=None, note=None):
    body = json.dumps(obj, ensure_ascii=False).encode("utf-8")
    return Response(status, body, headers,
                    "application/json; charset=utf-8", note=note)


def empty_response(status, headers=None, note=None):
    return Response(status, b"", headers, note=note)


def dropped_response(note=None):
    """No answer at all: the connection is closed, as by an unreachable
    network."""
    resp = Response(0, note=note)
    resp.drop = True
    return resp


def content_response(request, data, extra_headers=None):
    """A file's bytes as a content host serves them: 200 with the whole
    body, or 206 with the part a `Range: bytes=F-L` header asks for (416
    when it cannot be served). `extra_headers` go on every answer."""
    headers = dict(extra_headers or {})
    headers["Accept-Ranges"] = "bytes"
    rng = request.headers.get("Range")
    if not rng:
        return Response(200, data, headers, "application/octet-stream")
    m = re.match(r"bytes=(\d*)-(\d*)$", rng.strip())
    if not m or not (m.group(1) or m.group(2)):
        return empty_response(416, headers)
    if m.group(1):
        first = int(m.group(1))
        last = int(m.group(2)) if m.group(2) else len(data) - 1
    else:
        first = max(0, len(data) - int(m.group(2)))
        last = len(data) - 1
    last = min(last, len(data) - 1)
    if first > last:
        headers["Content-Range"] = "bytes */%d" % len(data)
        return empty_response(416, headers)
    headers["Content-Range"] = "bytes %d-%d/%d" % (first, last, len(data))
    return Response(206, data[first:last + 1], headers,
                    "application/octet-stream")

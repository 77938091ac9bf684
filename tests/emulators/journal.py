"""Request journal: what the client really sent and what it got back."""

import hashlib
import json
import threading
import time
from urllib.parse import parse_qsl

RECORDED_HEADERS = ("Authorization", "Content-Range", "Content-Type",
                    "Content-Length", "Transfer-Encoding", "Range",
                    "Proxy-Authorization", "Host", "Dropbox-API-Arg",
                    "Dropbox-API-Select-User", "Dropbox-API-Select-Admin",
                    "Dropbox-API-Path-Root", "Accept-Language")
_MAX_DECODED_BODY = 64 * 1024


class Journal:
    def __init__(self):
        self._lock = threading.Lock()
        self._entries = []
        self._seq = 0

    def record(self, request, status, fault=None, note=None, target=None):
        entry = {
            "method": request.method,
            "path": request.path,
            "query": request.query,
            "headers": {h: request.headers[h] for h in RECORDED_HEADERS
                        if request.headers.get(h) is not None},
            "body_size": len(request.body),
            "body_sha256": hashlib.sha256(request.body).hexdigest(),
            "status": status,
            "time": time.time(),
            "started": getattr(request, "started", None),
            "received": getattr(request, "received", None),
            "port": request.port,
            "connection": request.connection,
            "peer": request.peer,
        }
        decoded = _decode_body(request)
        if decoded is not None:
            entry.update(decoded)
        if fault is not None:
            entry["fault"] = fault
        if note:
            entry["note"] = note
        if target:
            entry["target"] = target
        with self._lock:
            self._seq += 1
            entry["seq"] = self._seq
            self._entries.append(entry)

    def entries(self):
        with self._lock:
            return list(self._entries)

    def clear(self):
        with self._lock:
            self._entries = []


def _decode_body(request):
    """Small form/JSON bodies are kept decoded so tests can assert on them."""
    if not request.body or len(request.body) > _MAX_DECODED_BODY:
        return None
    ctype = (request.headers.get("Content-Type") or "").lower()
    try:
        text = request.body.decode("utf-8")
    except UnicodeDecodeError:
        return None
    if "application/x-www-form-urlencoded" in ctype:
        return {"form": dict(parse_qsl(text, keep_blank_values=True))}
    if "json" in ctype:
        try:
            return {"json": json.loads(text)}
        except ValueError:
            return None
    return None

"""Path-keyed in-memory file tree shared by path-addressed services.

Paths are normalized to "/a/b" (root is "/"). Callers hold `lock` around any
sequence of calls that must be atomic.
"""

import hashlib
import itertools
import threading
import time

_order = itertools.count()


def iso_time(t):
    return time.strftime("%Y-%m-%dT%H:%M:%S+00:00", time.gmtime(t))


class Node:
    def __init__(self, kind, data=b""):
        now = time.time()
        self.kind = kind            # "dir" or "file"
        self.data = bytes(data)
        self.created = now
        self.modified = now
        self.order = next(_order)   # tie-breaker for time-based sorting
        self.revision = int(now * 1e6)
        self.custom_properties = {}
        self._digest()

    def _digest(self):
        self.md5 = hashlib.md5(self.data).hexdigest()
        self.sha256 = hashlib.sha256(self.data).hexdigest()

    def replace_data(self, data):
        self.data = bytes(data)
        self.modified = time.time()
        self.revision = int(self.modified * 1e6)
        self._digest()


def normalize(path):
    parts = [p for p in path.split("/") if p]
    return "/" + "/".join(parts)


def parent_of(path):
    if path == "/":
        return None
    return path.rsplit("/", 1)[0] or "/"


def name_of(path):
    return path.rsplit("/", 1)[1] if path != "/" else ""


class Tree:
    def __init__(self):
        self.lock = threading.RLock()
        self.reset()

    def reset(self):
        with self.lock:
            self.nodes = {"/": Node("dir")}

    def get(self, path):
        return self.nodes.get(path)

    def children(self, path):
        prefix = path.rstrip("/") + "/"
        return [(p, n) for p, n in self.nodes.items()
                if len(p) > len(prefix) and p.startswith(prefix)
                and "/" not in p[len(prefix):]]

    def parent_is_dir(self, path):
        parent = self.nodes.get(parent_of(path))
        return parent is not None and parent.kind == "dir"

    def make_dirs(self, path):
        """Create `path` and missing ancestors (control-interface helper)."""
        with self.lock:
            built = ""
            for part in [p for p in path.split("/") if p]:
                built += "/" + part
                node = self.nodes.get(built)
                if node is None:
                    self.nodes[built] = Node("dir")
                elif node.kind != "dir":
                    raise ValueError("%s is a file" % built)

    def write_file(self, path, data):
        """Create or replace a file; a replaced file starts afresh."""
        with self.lock:
            self.nodes[path] = Node("file", data)
            self._touch(parent_of(path))
            return self.nodes[path]

    def make_dir(self, path):
        with self.lock:
            self.nodes[path] = Node("dir")
            self._touch(parent_of(path))
            return self.nodes[path]

    def remove(self, path):
        with self.lock:
            if path not in self.nodes or path == "/":
                return False
            prefix = path + "/"
            for p in [p for p in self.nodes if p == path or
                      p.startswith(prefix)]:
                del self.nodes[p]
            self._touch(parent_of(path))
            return True

    def used_bytes(self):
        with self.lock:
            return sum(len(n.data) for n in self.nodes.values())

    def _touch(self, path):
        node = self.nodes.get(path)
        if node is not None:
            node.modified = time.time()

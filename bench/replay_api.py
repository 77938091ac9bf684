"""What the services' replay hooks (svc_replay_renames in bench/services)
share: the plug-in run's journal, and calls to the emulator's API and
control interface for fresh upload links and sessions.

  PYTHONPATH=bench python3 - JOURNAL API_ORIGIN CA_FILE TOKEN [MORE...]

A hook prints "OLD NEW" lines for latency_replay.py.
"""

import json
import posixpath
import ssl
import urllib.parse
import urllib.request


class Replay:
    def __init__(self, argv):
        journal, self.api, ca_file, self.token = argv[1:5]
        self.more = argv[5:]
        with open(journal) as f:
            self.entries = json.load(f)["entries"]
        self._context = ssl.create_default_context(cafile=ca_file)

    def call(self, method, path, body=None, headers=None):
        """Sends `body` (bytes as they are, anything else as JSON) to the
        API's `path`; returns the answer's JSON (None when empty) and its
        headers."""
        if body is not None and not isinstance(body, bytes):
            body = json.dumps(body).encode()
        request = urllib.request.Request(self.api + path, data=body,
                                         method=method, headers=headers or {})
        with urllib.request.urlopen(request, context=self._context) as answer:
            text = answer.read()
            return (json.loads(text) if text else None), answer.headers

    def make_parent(self, path):
        """Makes the folder of `path` and its parents; returns the
        emulator's description of it."""
        query = urllib.parse.urlencode({"path": posixpath.dirname(path)})
        return self.call("PUT", "/_control/folders?" + query)[0]


def distinct(values):
    """`values` without repeats, in the order they first came."""
    seen = []
    for value in values:
        if value and value not in seen:
            seen.append(value)
    return seen

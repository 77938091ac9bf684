"""Fault queue: rules that make the next matching requests misbehave.

A rule (JSON object) matches by method and path, lets `skip` matching requests
through, then fires `count` times (-1 = forever) before it is used up. Instead
of a path a rule may name a `target` ("api", "upload", "download", "token"):
the service module says which of its paths that kind of request uses, so a
test can fault the same kind of request on every service.

Actions:
  status             answer `status` with `body` (JSON) / `headers`, or the
                     service's usual error body for that status
  unauthorized       answer as the service does for a bad access token
  drop               read the request, close the connection, answer nothing
  commit_then_drop   apply the request, then close without answering
  commit_then_status apply the request, then answer `status` instead
  delay              wait `delay_ms`, then serve normally
  break_body         serve normally but close after `after_bytes` body bytes
  chunked_short      serve normally, but send the body chunked and end it
                     cleanly after `after_bytes` while Content-Length still
                     announces all of it: a short body that no transport
                     error gives away
Any rule may also carry `delay_ms`, applied before its action, and
`retry_after_date`: a number of seconds that the answer's `Retry-After`
names as an HTTP date, counted from its own `Date` header.
"""

import re
import threading

ACTIONS = {"status", "unauthorized", "drop", "commit_then_drop",
           "commit_then_status", "delay", "break_body", "chunked_short"}


class FaultRuleError(ValueError):
    pass


class FaultRule:
    def __init__(self, doc, targets=None):
        if not isinstance(doc, dict):
            raise FaultRuleError("a fault rule must be a JSON object")
        self.doc = dict(doc)
        self.action = doc.get("action", "status")
        if self.action not in ACTIONS:
            raise FaultRuleError("unknown action %r" % self.action)
        self.method = str(doc.get("method", "*")).upper()
        self.path_prefix = doc.get("path", "")
        regex = doc.get("path_regex")
        if "target" in doc:
            if regex or "path" in doc:
                raise FaultRuleError("give a target or a path, not both")
            regex = (targets or {}).get(doc["target"])
            if regex is None:
                raise FaultRuleError("this service has no target %r"
                                     % doc["target"])
        self.path_regex = re.compile(regex) if regex else None
        self.count = int(doc.get("count", 1))
        self.skip = int(doc.get("skip", 0))
        self.status = doc.get("status")
        self.body = doc.get("body")
        self.headers = dict(doc.get("headers") or {})
        self.delay_ms = int(doc.get("delay_ms", 0))
        self.after_bytes = int(doc.get("after_bytes", 0))
        after = doc.get("retry_after_date")
        self.retry_after_date = None if after is None else int(after)
        self.fired = 0
        if self.action in ("status", "commit_then_status") and not self.status:
            raise FaultRuleError("action %s needs a status" % self.action)
        if self.action == "delay" and self.delay_ms <= 0:
            raise FaultRuleError("action delay needs delay_ms > 0")

    def matches(self, method, path):
        if self.method not in ("*", method):
            return False
        if self.path_regex is not None:
            return self.path_regex.search(path) is not None
        return path.startswith(self.path_prefix)

    def exhausted(self):
        return self.count >= 0 and self.fired >= self.count

    def describe(self):
        d = dict(self.doc)
        d["fired"] = self.fired
        d["remaining"] = -1 if self.count < 0 else self.count - self.fired
        d["skip_left"] = self.skip
        return d


class FaultQueue:
    def __init__(self, targets=None):
        self._lock = threading.Lock()
        self._rules = []
        self._targets = dict(targets or {})

    def add(self, doc):
        rule = FaultRule(doc, self._targets)
        with self._lock:
            self._rules.append(rule)
        return rule

    def clear(self):
        with self._lock:
            self._rules = []

    def describe(self):
        with self._lock:
            return [r.describe() for r in self._rules]

    def take(self, method, path):
        """Consume and return the first rule firing for this request."""
        with self._lock:
            for rule in self._rules:
                if not rule.matches(method, path):
                    continue
                if rule.skip > 0:
                    rule.skip -= 1
                    continue
                rule.fired += 1
                if rule.exhausted():
                    self._rules.remove(rule)
                return rule
        return None

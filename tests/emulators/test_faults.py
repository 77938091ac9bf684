"""Fault queue and request journal."""

import hashlib
import http.client
import time
import unittest
from email.utils import parsedate_to_datetime

from emutest import EmulatorCase, call


class FaultTest(EmulatorCase):
    def fault(self, **rule):
        self.control("POST", "faults", rule)

    def statuses(self, n, path="/v1/disk?", method="GET"):
        return [self.call(method, path).status for _ in range(n)]

    def test_status_rules_count_down(self):
        self.fault(method="GET", path="/v1/disk", status=503, count=2,
                   headers={"Retry-After": "1"})
        first = self.call("GET", "/v1/disk?")
        self.assertError(first, 503, "ServiceUnavailableError")
        self.assertEqual(first.headers["Retry-After"], "1")
        self.assertEqual(self.statuses(3), [503, 200, 200])
        self.assertEqual(self.control("GET", "faults")["rules"], [])

    def test_matching(self):
        cases = [
            ("skip lets the first through", dict(path="/v1/disk", skip=1),
             [200, 429, 200]),
            ("other method untouched", dict(method="PUT", path="/v1"),
             [200, 200, 200]),
            ("other prefix untouched", dict(path="/upload-target"),
             [200, 200, 200]),
            ("regex", dict(path_regex=r"^/v1/disk/?$", count=-1),
             [429, 429, 429]),
        ]
        for label, rule, expected in cases:
            with self.subTest(label):
                self.control("DELETE", "faults")
                self.fault(status=429, **rule)
                self.assertEqual(self.statuses(3), expected)

    def test_retry_after_as_an_http_date(self):
        self.fault(path="/v1/disk", status=429, retry_after_date=7)
        reply = self.call("GET", "/v1/disk?")
        self.assertError(reply, 429, "TooManyRequestsError")
        date = parsedate_to_datetime(reply.headers["Date"])
        after = parsedate_to_datetime(reply.headers["Retry-After"])
        self.assertEqual((after - date).total_seconds(), 7)
        self.assertTrue(reply.headers["Retry-After"].endswith(" GMT"))

    def test_custom_body_and_unauthorized(self):
        self.fault(path="/v1", status=423, body={"error": "Custom"})
        self.fault(path="/v1", action="unauthorized")
        self.assertEqual(self.call("GET", "/v1/disk?").json(),
                         {"error": "Custom"})
        self.assertError(self.call("GET", "/v1/disk?"), 401,
                         "UnauthorizedError")

    def raw_put_folder(self, path):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request("PUT", "/v1/disk/resources?path=" + path,
                         headers={"Authorization": "OAuth " + self.token})
            return conn.getresponse().status
        finally:
            conn.close()

    def exists(self, path):
        return call(self.port, "GET", "/_control/files?path=" + path
                    ).status == 200

    def test_dropping_connections(self):
        cases = [("drop", "/dropped", False),
                 ("commit_then_drop", "/committed", True)]
        for action, path, applied in cases:
            with self.subTest(action):
                self.fault(method="PUT", path="/v1/disk/resources",
                           action=action)
                with self.assertRaises(http.client.RemoteDisconnected):
                    self.raw_put_folder(path)
                self.assertEqual(self.exists(path), applied)
                entry = self.journal()[-1]
                self.assertEqual(entry["status"], "dropped")
                self.assertEqual(entry["fault"]["action"], action)
        # A retry of the committed request meets the real conflict.
        self.assertEqual(self.raw_put_folder("/committed"), 409)

    def test_commit_then_status(self):
        self.fault(method="PUT", path="/upload-target/",
                   action="commit_then_status", status=202)
        href = self.call("GET", "/v1/disk/resources/upload?path=/f"
                         ).json()["href"]
        reply = call(self.port, "PUT", href[href.index("/upload-target/"):],
                     b"payload")
        self.assertEqual((reply.status, reply.body), (202, b""))
        self.assertEqual(self.control("GET", "files/content?path=/f"),
                         b"payload")

    def test_commit_then_server_error(self):
        self.fault(method="PUT", path="/v1/disk/resources",
                   action="commit_then_status", status=503)
        self.assertError(self.call("PUT", "/v1/disk/resources?path=/c"), 503,
                         "ServiceUnavailableError")
        self.assertTrue(self.exists("/c"))
        self.assertEqual(self.journal()[-1]["fault"]["committed_status"], 201)

    def cut_download(self, action):
        """Download a 5000-byte file whose body `action` cuts at 1234 bytes:
        the open response, whose status and headers are checked."""
        self.control("PUT", "files?path=/big", {"size": 5000})
        port, where = self.storage_address("/big")
        self.fault(path="/storage/", action=action, after_bytes=1234)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        self.addCleanup(conn.close)
        conn.request("GET", where)
        resp = conn.getresponse()
        self.assertEqual(resp.status, 200)
        self.assertEqual(resp.getheader("Content-Length"), "5000")
        return resp

    def test_break_download_body(self):
        resp = self.cut_download("break_body")
        with self.assertRaises(http.client.IncompleteRead) as caught:
            resp.read()
        self.assertEqual(len(caught.exception.partial), 1234)

    def test_short_chunked_body_still_announces_the_whole_length(self):
        resp = self.cut_download("chunked_short")
        self.assertEqual(resp.getheader("Transfer-Encoding"), "chunked")
        self.assertEqual(resp.read(), self.control(
            "GET", "files/content?path=/big")[:1234])

    def test_delay(self):
        self.fault(path="/v1/disk", action="delay", delay_ms=150)
        start = time.monotonic()
        self.assertEqual(self.call("GET", "/v1/disk?").status, 200)
        self.assertGreaterEqual(time.monotonic() - start, 0.15)

    def test_targets_name_the_service_paths_of_a_kind(self):
        self.assertEqual(self.control("GET", "targets")["download"],
                         r"^/storage/")
        self.control("PUT", "files?path=/t", {"size": 10})
        self.fault(target="download", status=503)
        self.assertEqual(self.call("GET", "/v1/disk/resources?path=/t").status,
                         200, "an API call is not a download")
        port, where = self.storage_address("/t")
        self.assertEqual(call(port, "GET", where).status, 503)
        self.assertEqual(call(port, "GET", where).status, 200)
        self.assertEqual([e.get("target") for e in self.journal()][-2:],
                         ["download", "download"])

    def test_bad_rules_are_refused(self):
        for rule in ({"action": "explode"}, {"action": "status"},
                     {"action": "delay"},
                     {"target": "nowhere", "status": 503},
                     {"target": "api", "path": "/v1", "status": 503}):
            with self.subTest(rule=rule):
                reply = call(self.port, "POST", "/_control/faults", rule)
                self.assertEqual(reply.status, 400)


class JournalTest(EmulatorCase):
    def test_entries(self):
        self.control("DELETE", "journal")
        body = b'{"custom_properties": {"a": "1"}}'
        self.control("PUT", "files?path=/j", {"size": 1})
        self.call("PATCH", "/v1/disk/resources?path=%2Fj&fields=name", body,
                  {"Content-Type": "application/json"})
        entries = self.journal()
        self.assertEqual(len(entries), 1, "control calls must not be logged")
        e = entries[0]
        self.assertEqual((e["method"], e["path"], e["status"]),
                         ("PATCH", "/v1/disk/resources", 200))
        self.assertEqual(e["query"], {"path": "/j", "fields": "name"})
        self.assertEqual(e["headers"]["Authorization"], "OAuth " + self.token)
        self.assertEqual(e["headers"]["Content-Type"], "application/json")
        self.assertEqual(e["body_size"], len(body))
        self.assertEqual(e["body_sha256"], hashlib.sha256(body).hexdigest())
        self.assertEqual(e["json"], {"custom_properties": {"a": "1"}})
        self.control("DELETE", "journal")
        self.assertEqual(self.journal(), [])


if __name__ == "__main__":
    unittest.main()

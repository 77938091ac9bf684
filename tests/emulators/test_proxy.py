"""Forward proxy: authentication, loopback-only targets, tunnels, journal."""

import base64
import http.client
import json
import threading
import unittest

import proxy
from emutest import EmulatorCase, call


def basic(user, password):
    return "Basic " + base64.b64encode(
        ("%s:%s" % (user, password)).encode()).decode()


class ProxyTest(EmulatorCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.proxy = proxy.build_server(user="u", password="p w")
        threading.Thread(target=cls.proxy.serve_forever,
                         kwargs={"poll_interval": 0.05}, daemon=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.proxy.shutdown()
        cls.proxy.server_close()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        call(self.proxy.port, "DELETE", "/_control/journal")

    def proxy_journal(self):
        return call(self.proxy.port, "GET", "/_control/journal").json()[
            "entries"]

    def forward(self, url, proxy_auth, method="GET"):
        conn = http.client.HTTPConnection("127.0.0.1", self.proxy.port,
                                          timeout=10)
        headers = {"Authorization": "OAuth " + self.token}
        if proxy_auth:
            headers["Proxy-Authorization"] = proxy_auth
        try:
            conn.request(method, url, headers=headers)
            resp = conn.getresponse()
            return resp.status, dict(resp.getheaders()), resp.read()
        finally:
            conn.close()

    def tunnel(self, proxy_auth, target=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.proxy.port,
                                          timeout=10)
        headers = {"Proxy-Authorization": proxy_auth} if proxy_auth else {}
        conn.set_tunnel(target or "127.0.0.1:%d" % self.port,
                        headers=headers)
        try:
            conn.request("GET", "/v1/disk",
                         headers={"Authorization": "OAuth " + self.token})
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def test_forwarding_needs_credentials(self):
        url = "http://127.0.0.1:%d/v1/disk" % self.port
        cases = [("none", None, 407), ("wrong", basic("u", "bad"), 407),
                 ("not basic", "Bearer x", 407), ("right", basic("u", "p w"),
                                                  200)]
        for label, auth, status in cases:
            with self.subTest(label):
                got, headers, body = self.forward(url, auth)
                self.assertEqual(got, status, body)
                if status == 407:
                    self.assertEqual(headers["Proxy-Authenticate"],
                                     'Basic realm="test-proxy"')
                else:
                    self.assertIn("total_space", json.loads(body))
        entry = self.proxy_journal()[-1]
        self.assertEqual((entry["type"], entry["url"], entry["status"]),
                         ("forward", url, 200))
        # The emulator sees the request without proxy credentials.
        self.assertNotIn("Proxy-Authorization",
                         self.journal()[-1]["headers"])

    def test_tunnel(self):
        with self.assertRaises(OSError) as caught:
            self.tunnel(None)
        self.assertIn("407", str(caught.exception))
        status, body = self.tunnel(basic("u", "p w"))
        self.assertEqual(status, 200)
        tunnels = [e for e in self.proxy_journal() if e["type"] == "tunnel"]
        self.assertEqual([e["status"] for e in tunnels], [407, 200])
        self.assertEqual(tunnels[1]["target"], "127.0.0.1:%d" % self.port)
        self.assertGreater(tunnels[1]["bytes_up"], 0)
        self.assertGreater(tunnels[1]["bytes_down"], len(body))

    def test_only_loopback_targets(self):
        auth = basic("u", "p w")
        with self.assertRaises(OSError) as caught:
            self.tunnel(auth, target="example.invalid:443")
        self.assertIn("403", str(caught.exception))
        status, _, _ = self.forward("http://example.invalid/", auth)
        self.assertEqual(status, 403)

    def test_source_address_of_upstream_connections(self):
        plain = proxy.build_server(source_address="127.0.0.2")
        threading.Thread(target=plain.serve_forever,
                         kwargs={"poll_interval": 0.05}, daemon=True).start()
        self.addCleanup(plain.server_close)
        self.addCleanup(plain.shutdown)
        self.control("POST", "oauth", {"allowed_peers": ["127.0.0.2"]})
        conn = http.client.HTTPConnection("127.0.0.1", plain.port, timeout=10)
        try:
            conn.request("POST", "http://127.0.0.1:%d/token" % self.port,
                         b"grant_type=refresh_token&refresh_token=x",
                         {"Content-Type":
                          "application/x-www-form-urlencoded"})
            resp = conn.getresponse()
            resp.read()
        finally:
            conn.close()
        # Reached the endpoint (and was refused there), not dropped.
        self.assertEqual(resp.status, 400)
        self.assertEqual(self.journal()[-1]["status"], 400)

    def test_upstream_drop_reaches_the_client(self):
        self.control("POST", "faults", {"path": "/v1/disk",
                                        "action": "commit_then_drop"})
        with self.assertRaises(http.client.RemoteDisconnected):
            self.forward("http://127.0.0.1:%d/v1/disk" % self.port,
                         basic("u", "p w"))
        self.assertEqual(self.proxy_journal()[-1]["status"],
                         "upstream_dropped")


if __name__ == "__main__":
    unittest.main()

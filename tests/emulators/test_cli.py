"""run.py and proxy.py as separate processes, with TLS through a tunnel."""

import base64
import http.client
import json
import os
import ssl
import subprocess
import sys
import threading
import time
import unittest

from emutest import have_openssl, make_ca_and_server_cert, temp_dir
import run

HERE = os.path.dirname(os.path.abspath(__file__))


def start(case, script, *args):
    work = temp_dir(case)
    port_file = os.path.join(work, "port")
    with open(os.path.join(work, "stderr"), "w+") as err:
        proc = subprocess.Popen([sys.executable, os.path.join(HERE, script),
                                 "--port-file", port_file, *args],
                                stderr=err)
        case.addCleanup(proc.wait, 10)
        case.addCleanup(proc.kill)
        deadline = time.monotonic() + 10
        while not os.path.exists(port_file):
            if proc.poll() is not None:
                err.seek(0)
                case.fail("%s exited: %s" % (script, err.read()))
            case.assertLess(time.monotonic(), deadline, "no port file")
            time.sleep(0.02)
    with open(port_file) as f:
        return int(f.read())


class HttpsCase(unittest.TestCase):
    """A test against an emulator process on self.port that serves HTTPS."""

    def https(self, context, method, path, body=None):
        conn = http.client.HTTPSConnection("127.0.0.1", self.port,
                                           timeout=10, context=context)
        try:
            conn.request(method, path, body=body,
                         headers={"Content-Type": "application/json"})
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()


@unittest.skipUnless(have_openssl(), "openssl command line not available")
class TlsProcessTest(HttpsCase):
    def setUp(self):
        self.pki = make_ca_and_server_cert(temp_dir(self))
        self.port = start(self, "run.py", "--service", "yadisk",
                          "--tls-cert", self.pki["cert"],
                          "--tls-key", self.pki["key"])

    def test_trusted_and_untrusted_clients(self):
        trusted = ssl.create_default_context(cafile=self.pki["ca"])
        status, body = self.https(trusted, "POST", "/_control/reset")
        self.assertEqual(status, 200, body)
        other_ca = make_ca_and_server_cert(temp_dir(self))["ca"]
        untrusted = ssl.create_default_context(cafile=other_ca)
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.https(untrusted, "POST", "/_control/reset")
        # The server survives a failed handshake.
        self.assertEqual(self.https(trusted, "GET", "/_control/oauth")[0], 200)

    def test_links_carry_the_https_origin_through_a_proxy(self):
        proxy_port = start(self, "proxy.py", "--user", "u", "--password", "p")
        ctx = ssl.create_default_context(cafile=self.pki["ca"])
        seed = json.dumps({"access_token": "at-fixed"}).encode()
        self.assertEqual(self.https(ctx, "POST", "/_control/oauth", seed)[0],
                         200)
        conn = http.client.HTTPSConnection("127.0.0.1", proxy_port,
                                           timeout=10, context=ctx)
        conn.set_tunnel("127.0.0.1:%d" % self.port,
                        headers={"Proxy-Authorization": via_auth()})
        conn.request("GET", "/v1/disk/resources/upload?path=/x",
                     headers={"Authorization": "OAuth at-fixed"})
        resp = conn.getresponse()
        self.assertEqual(resp.status, 200)
        href = json.loads(resp.read())["href"]
        conn.close()
        # https kept, on the uploader (the second listener), not the API.
        self.assertTrue(href.startswith("https://127.0.0.1:"), href)
        self.assertIn("/upload-target/", href)
        self.assertNotIn(":%d/" % self.port, href)


@unittest.skipUnless(have_openssl(), "openssl command line not available")
class UntrustedCertificateTest(HttpsCase):
    """A test switches the emulator to a certificate its clients refuse."""

    def setUp(self):
        self.pki = make_ca_and_server_cert(temp_dir(self))
        self.other = make_ca_and_server_cert(temp_dir(self))
        self.port = start(self, "run.py", "--service", "yadisk",
                          "--tls-cert", self.pki["cert"],
                          "--tls-key", self.pki["key"],
                          "--untrusted-tls-cert", self.other["cert"],
                          "--untrusted-tls-key", self.other["key"])
        self.trusted = ssl.create_default_context(cafile=self.pki["ca"])
        # The test's own control client trusts both.
        self.control = ssl.create_default_context(cafile=self.pki["ca"])
        self.control.load_verify_locations(cafile=self.other["ca"])

    def tls(self, context, method="GET", body=None):
        status, reply = self.https(context, method, "/_control/tls", body)
        self.assertEqual(status, 200, reply)
        return json.loads(reply)

    def test_switch_refuses_clients_and_counts_their_handshakes(self):
        on = json.dumps({"untrusted": True}).encode()
        self.assertEqual(self.tls(self.control, "POST", on)["untrusted"], True)
        with self.assertRaises(ssl.SSLCertVerificationError):
            self.https(self.trusted, "GET", "/_control/oauth")
        self.assertEqual(self.tls(self.control)["failed_handshakes"], 1)
        self.https(self.control, "POST", "/_control/reset")
        state = self.tls(self.trusted)
        self.assertEqual((state["untrusted"], state["failed_handshakes"]),
                         (False, 0))


@unittest.skipUnless(have_openssl(), "openssl command line not available")
class CertificateSwitchRaceTest(unittest.TestCase):
    """The switch comes while the connection that has just written its
    answer still counts as busy (held so here, in-process): it must end all
    the same, or the client's next request would meet the old
    certificate."""

    def setUp(self):
        pki = make_ca_and_server_cert(temp_dir(self))
        other = make_ca_and_server_cert(temp_dir(self))
        self.server = run.build_server(
            "yadisk", tls_cert=pki["cert"], tls_key=pki["key"],
            untrusted_cert=other["cert"], untrusted_key=other["key"])
        handler = self.server.RequestHandlerClass
        answered = self.answered = threading.Event()
        original = handler._dispatch_request

        def answer_then_linger(this):
            original(this)
            if not this.path.startswith("/_control"):
                answered.set()
                time.sleep(0.3)

        handler._dispatch_request = answer_then_linger
        thread = threading.Thread(target=self.server.serve_forever,
                                  kwargs={"poll_interval": 0.05}, daemon=True)
        thread.start()
        self.addCleanup(self.server.server_close)
        self.addCleanup(self.server.shutdown)
        self.trusted = ssl.create_default_context(cafile=pki["ca"])

    def test_connection_that_just_answered_ends_too(self):
        conn = http.client.HTTPSConnection(
            "127.0.0.1", self.server.port, timeout=5, context=self.trusted)
        self.addCleanup(conn.close)
        conn.request("GET", "/v1/disk")
        conn.getresponse().read()
        self.assertTrue(self.answered.wait(5))
        self.server.emulator._set_untrusted(True)
        try:
            rest = conn.sock.recv(1)
        except (ssl.SSLError, ConnectionError):
            rest = b""
        self.assertEqual(rest, b"", "the connection outlived the switch")


def via_auth():
    return "Basic " + base64.b64encode(b"u:p").decode()


if __name__ == "__main__":
    unittest.main()

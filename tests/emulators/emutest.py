"""Helpers for the emulator self-tests: in-process servers and a client."""

import http.client
import json
import os
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import httpio  # noqa: E402
import run  # noqa: E402


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))


def call(port, method, path, body=None, headers=None, host=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        if isinstance(body, (dict, list)):
            body = json.dumps(body).encode()
        hdrs = dict(headers or {})
        if host:
            hdrs["Host"] = host
        conn.request(method, path, body=body, headers=hdrs)
        resp = conn.getresponse()
        return Reply(resp.status, dict(resp.getheaders()), resp.read())
    finally:
        conn.close()


class EmulatorCase(unittest.TestCase):
    """Starts a fresh emulator of `service` per test class, resets per
    test."""

    service = "yadisk"
    token_path = "/token"
    auth_scheme = "OAuth"

    @classmethod
    def setUpClass(cls):
        cls.server = run.build_server(cls.service)
        cls.port = cls.server.port
        cls.thread = threading.Thread(target=cls.server.serve_forever,
                                      kwargs={"poll_interval": 0.05},
                                      daemon=True)
        cls.thread.start()
        httpio.start_companions(cls.server, poll_interval=0.05)

    @classmethod
    def tearDownClass(cls):
        httpio.stop_companions(cls.server)
        cls.server.shutdown()
        cls.server.server_close()

    def setUp(self):
        self.control("POST", "reset")
        self.control("POST", "oauth", {"client_id": "cid",
                                       "client_secret": "csecret",
                                       "refresh_token": "rt-seed"})
        self.token = self.refresh("rt-seed")["access_token"]

    def call(self, method, path, body=None, headers=None, auth=True,
             host=None):
        hdrs = dict(headers or {})
        if auth and "Authorization" not in hdrs:
            hdrs["Authorization"] = self.auth_scheme + " " + self.token
        return call(self.port, method, path, body, hdrs, host)

    def control(self, method, what, body=None):
        reply = call(self.port, method, "/_control/" + what, body,
                     {"Content-Type": "application/json"})
        self.assertLess(reply.status, 300, reply.body)
        return reply.json() if reply.headers.get(
            "Content-Type", "").startswith("application/json") \
            else reply.body

    def refresh(self, refresh_token, client=("cid", "csecret")):
        form = "grant_type=refresh_token&refresh_token=%s" % refresh_token
        form += "&client_id=%s&client_secret=%s" % client
        reply = call(self.port, "POST", self.token_path, form.encode(),
                     {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(reply.status, 200, reply.body)
        return reply.json()

    def journal(self):
        return self.control("GET", "journal")["entries"]

    def download_link(self, path):
        """The path part of a file's download link. The link names the
        downloader (the second listener); every listener serves every
        route, so it is sent through this one."""
        href = self.call("GET", "/v1/disk/resources/download?path=" + path
                         ).json()["href"]
        return href[href.index("/download-target/"):]

    def storage_address(self, path):
        """(port, path) of the storage address the download link of a file
        redirects to."""
        reply = call(self.port, "GET", self.download_link(path))
        self.assertEqual(reply.status, 302, reply.body)
        rest = reply.headers["Location"].split("://127.0.0.1:", 1)[1]
        port, _, where = rest.partition("/")
        return int(port), "/" + where

    def assertError(self, reply, status, error):
        self.assertEqual(reply.status, status, reply.body)
        self.assertTrue(reply.headers["Content-Type"].startswith(
            "application/json"))
        body = reply.json()
        self.assertEqual(body["error"], error)
        self.assertTrue(body["message"] and body["description"])


def have_openssl():
    try:
        subprocess.run(["openssl", "version"], check=True,
                       capture_output=True)
        return True
    except (OSError, subprocess.CalledProcessError):
        return False


def make_ca_and_server_cert(directory):
    """Throwaway CA plus a 127.0.0.1/localhost server certificate."""
    def ssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True,
                       cwd=directory)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
          "-nodes"]
    ssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem",
        "-days", "2", "-subj", "/CN=emulator self-test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    ssl("req", *ec, "-keyout", "server.key", "-out", "server.csr",
        "-subj", "/CN=127.0.0.1")
    with open(os.path.join(directory, "ext.cnf"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey",
        "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "2",
        "-extfile", "ext.cnf")
    return {k: os.path.join(directory, v) for k, v in
            (("ca", "ca.pem"), ("cert", "server.pem"),
             ("key", "server.key"))}


def temp_dir(case):
    d = tempfile.TemporaryDirectory(prefix="emutest-")
    case.addCleanup(d.cleanup)
    return d.name

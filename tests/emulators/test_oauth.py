"""OAuth token endpoint: rotation, client authentication, code flow."""

import base64
import http.client
import unittest
from urllib.parse import parse_qs, urlsplit

from emutest import EmulatorCase, call

FORM = {"Content-Type": "application/x-www-form-urlencoded"}


class TokenTest(EmulatorCase):
    def post_token(self, form, headers=None):
        return call(self.port, "POST", "/token", form.encode(),
                    dict(FORM, **(headers or {})))

    def assertGrantError(self, reply, error):
        self.assertEqual(reply.status, 400, reply.body)
        body = reply.json()
        self.assertEqual(body["error"], error)
        self.assertTrue(body["error_description"])

    def test_refresh_rotates(self):
        # setUp already exchanged rt-seed once.
        state = self.control("GET", "oauth")
        (current,) = state["refresh_tokens"]
        self.assertNotEqual(current, "rt-seed")
        self.assertGrantError(self.post_token(
            "grant_type=refresh_token&refresh_token=rt-seed"
            "&client_id=cid&client_secret=csecret"), "invalid_grant")
        issued = self.refresh(current)
        self.assertEqual(issued["token_type"], "bearer")
        self.assertGreater(issued["expires_in"], 0)
        self.assertNotEqual(issued["refresh_token"], current)
        self.assertEqual(self.control("GET", "oauth")["refresh_tokens"],
                         [issued["refresh_token"]])
        self.assertGrantError(self.post_token(
            "grant_type=refresh_token&refresh_token=%s&client_id=cid"
            "&client_secret=csecret" % current), "invalid_grant")

    def test_rotation_and_the_refresh_token_in_the_answer(self):
        cases = [
            # setting, refresh token answered, presented one still valid
            ({"rotate": True}, "new", False),
            ({"rotate": False}, "same", True),
            ({"refresh_in_answer": False}, None, True),
        ]
        for setting, answered, kept in cases:
            with self.subTest(setting):
                self.control("POST", "oauth", dict(
                    {"rotate": True, "refresh_in_answer": True}, **setting))
                (current,) = self.control("GET", "oauth")["refresh_tokens"]
                issued = self.refresh(current)
                self.assertTrue(issued["access_token"])
                if answered is None:
                    self.assertNotIn("refresh_token", issued)
                elif answered == "same":
                    self.assertEqual(issued["refresh_token"], current)
                else:
                    self.assertNotEqual(issued["refresh_token"], current)
                still = current in self.control("GET", "oauth")[
                    "refresh_tokens"]
                self.assertEqual(still, kept)

    def test_peers_outside_the_allowed_ones_are_dropped(self):
        self.control("POST", "oauth", {"allowed_peers": ["127.0.0.2"]})
        rt = self.control("GET", "oauth")["refresh_tokens"][0]
        form = ("grant_type=refresh_token&refresh_token=%s&client_id=cid"
                "&client_secret=csecret" % rt)
        with self.assertRaises(http.client.RemoteDisconnected):
            self.post_token(form)
        self.assertEqual(self.journal()[-1]["status"], "dropped")
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10,
                                          source_address=("127.0.0.2", 0))
        try:
            conn.request("POST", "/token", form.encode(), FORM)
            self.assertEqual(conn.getresponse().status, 200)
        finally:
            conn.close()
        self.control("POST", "oauth", {"allowed_peers": None})
        rt = self.control("GET", "oauth")["refresh_tokens"][0]
        self.refresh(rt)

    def test_new_access_token_works_and_old_one_still_valid(self):
        rt = self.control("GET", "oauth")["refresh_tokens"][0]
        old = self.token
        new = self.refresh(rt)["access_token"]
        for token in (old, new):
            reply = call(self.port, "GET", "/v1/disk",
                         headers={"Authorization": "OAuth " + token})
            self.assertEqual(reply.status, 200)

    def test_client_authentication(self):
        basic = lambda user, pw: {"Authorization": "Basic " + base64.b64encode(
            ("%s:%s" % (user, pw)).encode()).decode()}
        cases = [
            ("credentials in body", "&client_id=cid&client_secret=csecret",
             {}, 200),
            ("basic auth", "", basic("cid", "csecret"), 200),
            # A Basic header wins over whatever the body says.
            ("basic wins over body", "&client_id=x&client_secret=y",
             basic("cid", "csecret"), 200),
            ("wrong secret", "&client_id=cid&client_secret=nope", {}, 400),
            ("wrong basic", "", basic("cid", "nope"), 400),
            ("no credentials", "", {}, 400),
        ]
        for label, extra, headers, status in cases:
            with self.subTest(label):
                rt = self.control("GET", "oauth")["refresh_tokens"][0]
                reply = self.post_token("grant_type=refresh_token&"
                                        "refresh_token=%s%s" % (rt, extra),
                                        headers)
                self.assertEqual(reply.status, status, reply.body)
                if status == 400:
                    self.assertEqual(reply.json()["error"], "invalid_client")

    def test_bad_grant_types(self):
        self.assertGrantError(self.post_token(
            "grant_type=password&client_id=cid&client_secret=csecret"),
            "unsupported_grant_type")

    def test_authorization_code_flow(self):
        reply = call(self.port, "GET", "/authorize?response_type=code&"
                     "client_id=cid&redirect_uri=http%3A%2F%2F127.0.0.1%3A9"
                     "%2Fcb%3Fx%3D1&state=s%20t")
        self.assertEqual(reply.status, 302)
        loc = urlsplit(reply.headers["Location"])
        self.assertEqual((loc.netloc, loc.path), ("127.0.0.1:9", "/cb"))
        params = parse_qs(loc.query)
        self.assertEqual(params["state"], ["s t"])
        self.assertEqual(params["x"], ["1"])
        form = ("grant_type=authorization_code&code=%s&client_id=cid"
                "&client_secret=csecret" % params["code"][0])
        issued = self.post_token(form)
        self.assertEqual(issued.status, 200, issued.body)
        self.assertIn(issued.json()["refresh_token"],
                      self.control("GET", "oauth")["refresh_tokens"])
        self.assertGrantError(self.post_token(form), "invalid_grant")


if __name__ == "__main__":
    unittest.main()

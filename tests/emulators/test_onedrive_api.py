"""The OneDrive emulator, both flavours: what the service documents."""

import base64
import unittest

from emutest import EmulatorCase, call
from onedrive import FRAGMENT_GRID, parse_time, render_time


class Flavoured:
    """The cases below run once per flavour (the classes at the end)."""

    auth_scheme = "Bearer"
    prefix = None

    def api(self, method, rest, body=None, headers=None, auth=True):
        return self.call(method, self.prefix + "/drive/root" + rest, body,
                         headers, auth)

    def storage(self, url):
        """(port, path) of an address the service handed out."""
        rest = url.split("://127.0.0.1:", 1)[1]
        port, _, where = rest.partition("/")
        return int(port), "/" + where

    def session(self, path, behaviour=None):
        item = {} if behaviour is None else \
            {"@microsoft.graph.conflictBehavior": behaviour}
        reply = self.api("POST", ":%s:/createUploadSession" % path,
                         {"item": item},
                         {"Content-Type": "application/json"})
        self.assertEqual(reply.status, 200, reply.body)
        return self.storage(reply.json()["uploadUrl"])

    def fragment(self, url, data, first, total, headers=None):
        port, where = url
        rng = "bytes %d-%d/%d" % (first, first + len(data) - 1, total)
        return call(port, "PUT", where, data,
                    dict(headers or {}, **{"Content-Range": rng}))

    def stored(self, path):
        reply = call(self.port, "GET", "/_control/files/content?path=" + path)
        return reply.body if reply.status == 200 else None

    def assertGraphError(self, reply, status, code):
        self.assertEqual(reply.status, status, reply.body)
        error = reply.json()["error"]
        self.assertEqual(error["code"], code)
        self.assertTrue(error["message"])

    # -- addressing ----------------------------------------------------------
    def test_path_addressing(self):
        self.control("PUT", "files?path=/My%20Files/a%20(1).bin",
                     {"size": 10})
        cases = [("root", "", "root"), ("root children", "/children", None),
                 ("path", ":/My%20Files/a%20(1).bin", "a (1).bin"),
                 ("path with colon", ":/My%20Files/a%20(1).bin:",
                  "a (1).bin"),
                 ("folder children", ":/My%20Files:/children", None)]
        for label, rest, name in cases:
            with self.subTest(label):
                reply = self.api("GET", rest)
                self.assertEqual(reply.status, 200, reply.body)
                body = reply.json()
                if name is None:
                    self.assertIn("value", body)
                else:
                    self.assertEqual(body["name"], name)

    def test_addresses_that_name_no_item(self):
        self.control("PUT", "files?path=/Backups/a.bin", {"size": 10})
        cases = [("slashes encoded into one name",
                  ":/%2FBackups%2Fa.bin", 400, "invalidRequest"),
                 ("empty name", "://Backups/a.bin:/content", 400,
                  "invalidRequest"),
                 ("undocumented action", ":/Backups/a.bin:/upload.createSession",
                  400, "invalidRequest"),
                 ("missing", ":/Backups/none.bin", 404, "itemNotFound")]
        for label, rest, status, code in cases:
            with self.subTest(label):
                method = "POST" if "create" in rest.lower() else "GET"
                self.assertGraphError(self.api(method, rest, {}), status, code)

    def test_api_needs_a_bearer_token(self):
        for headers in ({"Authorization": "OAuth " + self.token},
                        {"Authorization": "Bearer nope"}, {}):
            with self.subTest(headers=headers):
                reply = call(self.port, "GET", self.prefix + "/drive/root",
                             None, headers)
                self.assertEqual(reply.status, 401)
                self.assertTrue(reply.json()["error"]["code"])

    # -- listing -----------------------------------------------------------------
    def test_children_come_in_pages_linked_by_next_links(self):
        for i in range(5):
            self.control("PUT", "files?path=/d/f%d" % i, {"size": i})
        names = []
        reply = self.api("GET", ":/d:/children?$top=2&$select=name,size")
        while True:
            self.assertEqual(reply.status, 200, reply.body)
            body = reply.json()
            for item in body["value"]:
                self.assertEqual(set(item), {"name", "size"})
                names.append(item["name"])
            link = body.get("@odata.nextLink")
            if not link:
                break
            self.assertIn("$select=name,size", link)
            port, where = self.storage(link)
            self.assertEqual(port, self.port)
            reply = call(port, "GET", where, None,
                         {"Authorization": "Bearer " + self.token})
        self.assertEqual(names, ["f0", "f1", "f2", "f3", "f4"])

    # -- folders -------------------------------------------------------------
    def test_folder_creation_honours_the_conflict_behaviour(self):
        self.control("PUT", "files?path=/p/taken/inner.bin", {"size": 3})
        cases = [("default fails", {}, 409, ["taken"]),
                 ("fail", {"@microsoft.graph.conflictBehavior": "fail"}, 409,
                  ["taken"]),
                 ("rename", {"@microsoft.graph.conflictBehavior": "rename"},
                  201, ["taken", "taken 1"]),
                 ("replace wipes", {"@microsoft.graph.conflictBehavior":
                                    "replace"}, 201, ["taken", "taken 1"])]
        for label, extra, status, children in cases:
            with self.subTest(label):
                body = dict({"name": "taken", "folder": {}}, **extra)
                reply = self.api("POST", ":/p:/children", body,
                                 {"Content-Type": "application/json"})
                self.assertEqual(reply.status, status, reply.body)
                self.assertEqual(
                    self.control("GET", "files?path=/p")["children"],
                    children)
        self.assertIsNone(self.stored("/p/taken/inner.bin"))

    def test_only_documented_conflict_annotations_count(self):
        self.control("PUT", "folders?path=/q/taken")
        reply = self.api("POST", ":/q:/children",
                         {"name": "taken", "folder": {},
                          "@name.conflictBehavior": "rename"},
                         {"Content-Type": "application/json"})
        self.assertEqual(reply.status, self.name_annotation_status)

    def test_missing_parent_is_not_found(self):
        reply = self.api("POST", ":/no/such:/children",
                         {"name": "x", "folder": {}},
                         {"Content-Type": "application/json"})
        self.assertGraphError(reply, 404, "itemNotFound")

    # -- metadata --------------------------------------------------------------
    def test_file_system_times_are_kept_as_sent(self):
        self.control("PUT", "files?path=/t.bin", {"size": 1})
        for text in ("2024-01-31T23:59:59Z", "2017-03-08T17:52:05.88Z",
                     "2019-05-06T07:08:09.1234567Z"):
            with self.subTest(text):
                reply = self.api("PATCH", ":/t.bin",
                                 {"fileSystemInfo": {
                                     "lastModifiedDateTime": text}},
                                 {"Content-Type": "application/json"})
                self.assertEqual(reply.status, 200, reply.body)
                info = self.api("GET", ":/t.bin").json()["fileSystemInfo"]
                self.assertEqual(info["lastModifiedDateTime"], text)
        reply = self.api("PATCH", ":/t.bin",
                         {"fileSystemInfo": {"createdDateTime": "yesterday"}},
                         {"Content-Type": "application/json"})
        self.assertGraphError(reply, 400, "invalidRequest")

    def test_files_carry_the_flavours_hashes(self):
        self.control("PUT", "files?path=/h.txt", {
            "content_b64": base64.b64encode(b"hello world").decode()})
        hashes = self.api("GET", ":/h.txt").json()["file"]["hashes"]
        expected = {"quickXorHash": "aCgDG9jwBhDc4Q1yawMZAAAAAAA="}
        if self.sha1:
            expected["sha1Hash"] = "2AAE6C35C94FCFB415DBE95F408B9CE91EE846ED"
        self.assertEqual(hashes, expected)

    def test_delete_answers_no_content_then_not_found(self):
        self.control("PUT", "files?path=/gone/a.bin", {"size": 1})
        self.assertEqual(self.api("DELETE", ":/gone").status, 204)
        self.assertGraphError(self.api("DELETE", ":/gone"), 404,
                              "itemNotFound")

    # -- content -------------------------------------------------------------
    def test_download_redirects_to_a_pre_authenticated_address(self):
        data = bytes(range(256)) * 3
        self.control("PUT", "files?path=/f.bin",
                     {"content_b64": base64.b64encode(data).decode()})
        reply = self.api("GET", ":/f.bin:/content")
        self.assertEqual(reply.status, 302)
        port, where = self.storage(reply.headers["Location"])
        self.assertNotEqual(port, self.port, "another origin")
        self.assertEqual(call(port, "GET", where).body, data)
        ranged = call(port, "GET", where, None, {"Range": "bytes=10-19"})
        self.assertEqual((ranged.status, ranged.body), (206, data[10:20]))
        # A token there is refused unless switched off.
        token = {"Authorization": "Bearer " + self.token}
        self.assertGraphError(call(port, "GET", where, None, token), 401,
                              "unauthenticated")
        self.control("POST", "settings", {"refuse_auth_on_download": False})
        self.assertEqual(call(port, "GET", where, None, token).body, data)

    def test_empty_file_by_one_put(self):
        self.control("PUT", "folders?path=/e")
        reply = self.api("PUT", ":/e/empty.txt:/content", b"")
        self.assertEqual(reply.status, 201, reply.body)
        self.assertEqual(self.stored("/e/empty.txt"), b"")

    # -- upload sessions -------------------------------------------------------
    def test_fragments_on_the_grid_make_the_file(self):
        self.control("PUT", "folders?path=/up")
        total = 2 * FRAGMENT_GRID + 5
        data = bytes(i % 251 for i in range(total))
        url = self.session("/up/a.bin")
        reply = self.fragment(url, data[:FRAGMENT_GRID], 0, total)
        self.assertEqual(reply.status, 202)
        self.assertEqual(reply.json()["nextExpectedRanges"],
                         ["%d-" % FRAGMENT_GRID])
        status = call(url[0], "GET", url[1])
        self.assertEqual(status.json()["nextExpectedRanges"],
                         ["%d-" % FRAGMENT_GRID])
        reply = self.fragment(url, data[FRAGMENT_GRID:], FRAGMENT_GRID, total)
        self.assertEqual(reply.status, 201, reply.body)
        self.assertEqual(reply.json()["size"], total)
        self.assertEqual(self.stored("/up/a.bin"), data)
        # A finished session is gone.
        self.assertGraphError(call(url[0], "GET", url[1]), 404,
                              "itemNotFound")

    def test_fragments_off_the_grid_fail_at_the_commit(self):
        self.control("PUT", "folders?path=/up")
        total = 3 * 1000
        url = self.session("/up/b.bin")
        self.assertEqual(self.fragment(url, b"x" * 1000, 0, total).status,
                         202)
        self.assertEqual(self.fragment(url, b"x" * 2000, 1000, total).status,
                         400)
        self.assertIsNone(self.stored("/up/b.bin"))

    def test_fragments_out_of_order_or_with_a_token_are_refused(self):
        self.control("PUT", "folders?path=/up")
        self.control("POST", "settings", {"require_fragment_grid": False})
        url = self.session("/up/c.bin")
        cases = [("gap", 10, {}, 416), ("overlap at 0 again", 0, {}, 416),
                 ("Authorization header", 5,
                  {"Authorization": "Bearer " + self.token}, 401),
                 ("other total", 5, {}, 400)]
        self.assertEqual(self.fragment(url, b"x" * 5, 0, 20).status, 202)
        for label, first, headers, status in cases:
            with self.subTest(label):
                total = 21 if label == "other total" else 20
                reply = self.fragment(url, b"y" * 5, first, total, headers)
                self.assertEqual(reply.status, status, reply.body)
        self.assertEqual(self.fragment(url, b"z" * 15, 5, 20).status, 201)
        self.assertEqual(self.stored("/up/c.bin"), b"x" * 5 + b"z" * 15)

    def test_second_upload_of_a_name_follows_the_session_behaviour(self):
        self.control("PUT", "files?path=/up/d.bin", {"size": 4})
        cases = [("no behaviour: conflict at the last fragment", None, 409,
                  4), ("replace", "replace", 200, 2)]
        for label, behaviour, status, size in cases:
            with self.subTest(label):
                url = self.session("/up/d.bin", behaviour)
                reply = self.fragment(url, b"ab", 0, 2)
                self.assertEqual(reply.status, status, reply.body)
                self.assertEqual(len(self.stored("/up/d.bin")), size)

    def test_partial_acceptance_and_expired_sessions(self):
        self.control("PUT", "folders?path=/up")
        url = self.session("/up/e.bin")
        self.control("POST", "partial", {"keep": 3, "status": 503})
        self.assertEqual(self.fragment(url, b"abcdef", 0, 6).status, 503)
        status = call(url[0], "GET", url[1]).json()
        self.assertEqual(status["nextExpectedRanges"], ["3-"])
        self.control("POST", "uploads/expire")
        self.assertGraphError(self.fragment(url, b"def", 3, 6), 404,
                              "itemNotFound")

    # -- tokens ----------------------------------------------------------------
    def test_refresh_rotates_the_refresh_token(self):
        answer = self.refresh("rt-seed")  # the token of setUp is spent
        self.assertNotEqual(answer["refresh_token"], "rt-seed")
        reply = call(self.port, "POST", self.token_path,
                     b"grant_type=refresh_token&refresh_token=rt-seed"
                     b"&client_id=cid&client_secret=csecret",
                     {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(reply.status, 400)
        self.assertEqual(reply.json()["error"], "invalid_grant")

    def setUp(self):
        super().setUp()
        # setUp's own refresh rotated the seed: give it back for the
        # rotation test.
        self.control("POST", "oauth", {"client_id": "cid",
                                       "client_secret": "csecret",
                                       "refresh_token": "rt-seed"})


class PersonalTest(Flavoured, EmulatorCase):
    service = "onedrive"
    prefix = "/v1.0"
    token_path = "/oauth20_token.srf"
    # The personal API's documents show "@name.conflictBehavior".
    name_annotation_status = 201
    sha1 = True


class BusinessTest(Flavoured, EmulatorCase):
    service = "onedrive_biz"
    prefix = "/v1.0/me"
    token_path = "/common/oauth2/v2.0/token"
    # Graph knows only its own annotation: the default (fail) holds.
    name_annotation_status = 409
    sha1 = False


class TimeTextTest(unittest.TestCase):
    def test_forms_the_services_write(self):
        for text, seconds in (("2024-01-31T23:59:59Z", 1706745599),
                              ("2024-01-31T23:59:59.5Z", 1706745599.5),
                              ("2024-01-31T23:59:59.1234567Z",
                               1706745599.1234567),
                              ("2024-02-01T01:59:59+02:00", 1706745599),
                              ("2024-13-01T00:00:00Z", None),
                              ("yesterday", None)):
            with self.subTest(text):
                got = parse_time(text)
                if seconds is None:
                    self.assertIsNone(got)
                else:
                    self.assertAlmostEqual(got, seconds, places=5)
        self.assertEqual(render_time(1706745599), "2024-01-31T23:59:59Z")
        self.assertEqual(render_time(1488995525.88),
                         "2017-03-08T17:52:05.88Z")

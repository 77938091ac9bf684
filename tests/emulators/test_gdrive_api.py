"""Self-tests of the Google Drive module: what the connector relies on."""

import json
import unittest
from urllib.parse import quote

from emutest import EmulatorCase, call

FOLDER = "application/vnd.google-apps.folder"
GRID = 256 * 1024
CHILDREN = ("'%s' in parents and (trashed=false) and (mimeType contains '"
            + FOLDER + "' or not mimeType contains "
            "'application/vnd.google-apps.')")


class DriveCase(EmulatorCase):
    service = "gdrive"

    def call(self, method, path, body=None, headers=None, auth=True,
             host=None):
        hdrs = dict(headers or {})
        if auth and "Authorization" not in hdrs:
            hdrs["Authorization"] = "Bearer " + self.token
        return call(self.port, method, path, body, hdrs, host)

    def folder(self, path):
        return self.control("GET", "files?path=" + quote(path))["id"]

    def children(self, folder_id, extra=""):
        reply = self.call("GET", "/drive/v3/files?q=" +
                          quote(CHILDREN % folder_id) + extra)
        self.assertEqual(reply.status, 200, reply.body)
        return reply.json()

    def start_session(self, name="f.bin", parent="root", file_id=None,
                      fields=""):
        if file_id:
            reply = self.call("PATCH", "/upload/drive/v3/files/%s?uploadType="
                              "resumable%s" % (file_id, fields), {})
        else:
            reply = self.call("POST", "/upload/drive/v3/files?uploadType="
                              "resumable" + fields,
                              {"name": name, "parents": [parent]})
        self.assertEqual(reply.status, 200, reply.body)
        location = reply.headers["Location"]
        return location.split(str(self.port), 1)[1]

    def put(self, session, data, content_range):
        return call(self.port, "PUT", session, data,
                    {"Content-Range": content_range})

    def assertDriveError(self, reply, status, reason):
        self.assertEqual(reply.status, status, reply.body)
        error = reply.json()["error"]
        self.assertEqual(error["code"], status)
        self.assertEqual(error["errors"][0]["reason"], reason)
        self.assertTrue(error["message"])


class AuthAndErrorsTest(DriveCase):
    def test_api_needs_a_bearer_token(self):
        for headers in ({}, {"Authorization": "OAuth " + "x"},
                        {"Authorization": "Bearer at-unknown"}):
            with self.subTest(headers=headers):
                reply = self.call("GET", "/drive/v3/files",
                                  headers=headers, auth=bool(headers))
                self.assertDriveError(reply, 401, "authError")

    def test_refresh_answers_carry_no_refresh_token(self):
        reply = call(self.port, "POST", "/oauth2/v4/token",
                     b"grant_type=refresh_token&refresh_token=rt-seed"
                     b"&client_id=cid&client_secret=csecret",
                     {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(reply.status, 200, reply.body)
        self.assertNotIn("refresh_token", reply.json())
        self.assertIn("rt-seed", self.control("GET", "oauth")
                      ["refresh_tokens"])

    def test_bad_parameters_name_their_location(self):
        for query, location in (("q=" + quote("'x' in"), "q"),
                                ("pageSize=0", "pageSize"),
                                ("pageToken=nonsense", "pageToken"),
                                ("orderBy=size", "orderBy")):
            with self.subTest(query):
                reply = self.call("GET", "/drive/v3/files?" + query)
                self.assertDriveError(reply, 400, "invalid")
                self.assertEqual(reply.json()["error"]["errors"][0]
                                 ["location"], location)

    def test_missing_file(self):
        self.assertDriveError(self.call("GET", "/drive/v3/files/nope"), 404,
                              "notFound")
        self.assertDriveError(self.call("DELETE", "/drive/v3/files/nope"),
                              404, "notFound")


class ListingTest(DriveCase):
    def test_children_folders_first_by_name_in_pages(self):
        self.control("PUT", "folders?path=/dir/zsub")
        for name in ("b.txt", "a.txt", "c.txt"):
            self.control("PUT", "files?path=/dir/" + name, {"size": 3})
        self.control("POST", "items", {"parent": "/dir", "name": "doc",
                                       "mimeType": "application/vnd.google-"
                                       "apps.document"})
        self.control("POST", "items", {"parent": "/dir", "name": "gone",
                                       "trashed": True, "size": 1})
        self.control("POST", "settings", {"page_limit": 2})
        folder = self.folder("/dir")
        fields = "&fields=" + quote("nextPageToken,files(id,name,mimeType,"
                                    "size,modifiedTime,createdTime)")
        names, token, pages = [], "", 0
        while True:
            body = self.children(folder, "&orderBy=folder,name&pageSize=1000"
                                 "&pageToken=" + token + fields)
            pages += 1
            names += [f["name"] for f in body["files"]]
            for f in body["files"]:
                self.assertEqual(set(f), {"id", "name", "mimeType", "size",
                                          "modifiedTime", "createdTime"}
                                 - ({"size"} if f["mimeType"] == FOLDER
                                    else set()))
            token = body.get("nextPageToken", "")
            if not token:
                break
        self.assertEqual(names, ["zsub", "a.txt", "b.txt", "c.txt"])
        self.assertEqual(pages, 2)

    def test_empty_page_before_the_end(self):
        self.control("PUT", "files?path=/e/x", {"size": 1})
        self.control("POST", "settings", {"empty_pages": 1})
        first = self.children(self.folder("/e"))
        self.assertEqual(first["files"], [])
        second = self.children(self.folder("/e"), "&pageToken=" +
                               first["nextPageToken"])
        self.assertEqual([f["name"] for f in second["files"]], ["x"])
        self.assertNotIn("nextPageToken", second)

    def test_alias_root_names_the_top_folder_in_queries(self):
        self.control("PUT", "files?path=/top.bin", {"size": 1})
        self.control("PUT", "files?path=/sub/deeper.bin", {"size": 1})
        names = [f["name"] for f in self.children("root")["files"]]
        self.assertEqual(sorted(names), ["sub", "top.bin"])

    def test_duplicate_names_are_separate_items(self):
        self.control("PUT", "files?path=/d/same", {"size": 5, "seed": 1})
        self.control("POST", "items", {"parent": "/d", "name": "same",
                                       "size": 7})
        items = self.control("GET", "items?path=/d/same")["items"]
        self.assertEqual([i["size"] for i in items], ["5", "7"])
        listed = self.children(self.folder("/d"))["files"]
        self.assertEqual(len(listed), 2)
        self.assertEqual(set(listed[0]), {"kind", "id", "name", "mimeType"})

    def test_a_folder_is_made_beside_a_file_of_its_name(self):
        # As the service does: the plug-in has to check for itself.
        self.control("PUT", "files?path=/d/same", {"size": 5})
        reply = self.call("POST", "/drive/v3/files", {
            "name": "same", "mimeType": FOLDER,
            "parents": [self.folder("/d")]})
        self.assertEqual(reply.status, 200, reply.body)
        kinds = sorted(i["mimeType"] == FOLDER for i in self.control(
            "GET", "items?path=/d/same")["items"])
        self.assertEqual(kinds, [False, True])


class FilesTest(DriveCase):
    def test_folder_create_update_delete(self):
        reply = self.call("POST", "/drive/v3/files?fields=id,name,"
                          "createdTime", {"name": "new", "mimeType": FOLDER,
                                          "parents": ["root"]})
        self.assertEqual(reply.status, 200, reply.body)
        folder = reply.json()
        self.assertEqual(set(folder), {"id", "name", "createdTime"})
        self.control("PUT", "files?path=/new/inner/f", {"size": 10})
        patched = self.call("PATCH", "/drive/v3/files/%s?fields=modifiedTime"
                            % folder["id"],
                            {"modifiedTime": "1970-01-02T00:00:00.000Z"})
        self.assertEqual(patched.json(),
                         {"modifiedTime": "1970-01-02T00:00:00.000Z"})
        bad = self.call("PATCH", "/drive/v3/files/" + folder["id"],
                        {"modifiedTime": "yesterday"})
        self.assertDriveError(bad, 400, "invalid")
        self.assertEqual(self.call("DELETE", "/drive/v3/files/" +
                                   folder["id"]).status, 204)
        self.assertEqual(self.control("GET", "tree")["entries"], [])

    def test_parent_must_be_a_folder(self):
        self.control("PUT", "files?path=/plain", {"size": 1})
        reply = self.call("POST", "/drive/v3/files", {
            "name": "x", "mimeType": FOLDER,
            "parents": [self.folder("/plain")]})
        self.assertDriveError(reply, 400, "badRequest")
        self.assertDriveError(self.call("POST", "/drive/v3/files", {
            "name": "x", "parents": ["absent"]}), 404, "notFound")

    def test_media_download_whole_and_ranged(self):
        self.control("PUT", "files?path=/m.bin", {"content_b64": "YWJjZGVm"})
        file_id = self.folder("/m.bin")
        whole = self.call("GET", "/drive/v3/files/%s?alt=media" % file_id)
        self.assertEqual((whole.status, whole.body), (200, b"abcdef"))
        part = self.call("GET", "/drive/v3/files/%s?alt=media" % file_id,
                         headers={"Range": "bytes=2-3"})
        self.assertEqual((part.status, part.body), (206, b"cd"))
        doc = self.control("POST", "items", {
            "name": "doc", "mimeType": "application/vnd.google-apps.document"})
        self.assertDriveError(self.call("GET", "/drive/v3/files/%s?alt=media"
                                        % doc["id"]), 403,
                              "fileNotDownloadable")

    def test_media_and_metadata_are_different_kinds_of_request(self):
        self.control("PUT", "files?path=/k.bin", {"size": 4})
        file_id = self.folder("/k.bin")
        self.control("POST", "faults", {"target": "download",
                                        "status": 503})
        self.assertEqual(self.call("GET", "/drive/v3/files/" + file_id)
                         .status, 200)
        self.assertEqual(self.call("GET", "/drive/v3/files/%s?alt=media" %
                                   file_id).status, 503)
        self.assertEqual([e["target"] for e in self.journal()][-2:],
                         ["api", "download"])


class UploadsTest(DriveCase):
    def test_resumable_upload_in_chunks(self):
        session = self.start_session(fields="&fields=id,name,size")
        first = self.put(session, b"a" * 262144, "bytes 0-262143/*")
        self.assertEqual((first.status, first.headers["Range"]),
                         (308, "bytes=0-262143"))
        status = self.put(session, b"", "bytes */*")
        self.assertEqual((status.status, status.headers["Range"]),
                         (308, "bytes=0-262143"))
        last = self.put(session, b"bc", "bytes 262144-262145/262146")
        self.assertEqual(last.status, 201, last.body)
        self.assertEqual(set(last.json()), {"id", "name", "size"})
        self.assertEqual(last.json()["size"], "262146")
        self.assertEqual(self.control("GET", "files/content?path=/f.bin"),
                         b"a" * 262144 + b"bc")
        # A status query of a finished upload gives the file again.
        self.assertEqual(self.put(session, b"", "bytes */*").status, 201)

    def test_partial_acceptance_and_resume_from_range(self):
        session = self.start_session()
        self.control("POST", "settings", {"partial_chunk_bytes": 1000,
                                          "partial_chunks": 1})
        first = self.put(session, b"x" * GRID * 2, "bytes 0-%d/*"
                         % (GRID * 2 - 1))
        self.assertEqual((first.status, first.headers["Range"]),
                         (308, "bytes=0-999"))
        gap = self.put(session, b"y" * GRID, "bytes 2000-%d/*"
                       % (GRID + 1999))
        self.assertEqual(gap.status, 400)
        # The rest of the chunk starts off the grid and ends on it.
        rest = self.put(session, b"x" * (GRID * 2 - 1000), "bytes 1000-%d/*"
                        % (GRID * 2 - 1))
        self.assertEqual(rest.status, 308, rest.body)
        last = self.put(session, b"z", "bytes %d-%d/%d"
                        % (GRID * 2, GRID * 2, GRID * 2 + 1))
        self.assertEqual(last.status, 201, last.body)
        self.assertEqual(self.control("GET", "files/content?path=/f.bin"),
                         b"x" * GRID * 2 + b"z")

    def test_chunks_before_the_last_end_on_the_256_kib_grid(self):
        session = self.start_session()
        for content_range, size in (("bytes 0-999/*", 1000),
                                    ("bytes 0-%d/%d" % (GRID, GRID + 2),
                                     GRID + 1)):
            with self.subTest(content_range=content_range):
                self.assertDriveError(self.put(session, b"a" * size,
                                               content_range),
                                      400, "badRequest")
        self.assertEqual(self.put(session, b"a" * GRID,
                                  "bytes 0-%d/*" % (GRID - 1)).status, 308)
        # The last chunk may be of any size, also one that names no total
        # until an empty request does.
        self.assertEqual(self.put(session, b"b" * 10, "bytes %d-%d/%d"
                                  % (GRID, GRID + 9, GRID + 10)).status, 201)
        self.control("POST", "settings", {"chunk_grid": 0})
        other = self.start_session("g.bin")
        self.assertEqual(self.put(other, b"c", "bytes 0-0/*").status, 308)

    def test_nothing_received_has_no_range(self):
        session = self.start_session()
        status = self.put(session, b"", "bytes */*")
        self.assertEqual(status.status, 308)
        self.assertNotIn("Range", status.headers)
        self.assertFalse(self.control("GET", "tree")["entries"])

    def test_expired_session_answers_404(self):
        self.control("POST", "uploads/expire", {"at_request": 2})
        session = self.start_session()
        self.assertEqual(self.put(session, b"a" * GRID, "bytes 0-%d/*"
                                  % (GRID - 1)).status, 308)
        self.assertDriveError(self.put(session, b"b", "bytes %d-%d/%d"
                                       % (GRID, GRID, GRID + 1)), 404,
                              "notFound")
        self.assertEqual(self.put(session, b"", "bytes */*").status, 404)
        other = self.start_session("g.bin")
        self.control("POST", "uploads/expire", {"now": True})
        self.assertEqual(self.put(other, b"", "bytes */*").status, 404)
        self.assertEqual(self.control("GET", "tree")["entries"], [])

    def test_update_session_keeps_the_old_content_until_complete(self):
        self.control("PUT", "files?path=/u.bin", {"content_b64": "b2xk"})
        file_id = self.folder("/u.bin")
        session = self.start_session(file_id=file_id)
        self.assertIn("/upload/drive/v3/files/" + file_id, session)
        self.assertEqual(self.put(session, b"n" * GRID, "bytes 0-%d/*"
                                  % (GRID - 1)).status, 308)
        self.assertEqual(self.control("GET", "files/content?path=/u.bin"),
                         b"old")
        done = self.put(session, b"", "bytes */%d" % GRID)
        self.assertEqual(done.status, 200, done.body)
        self.assertEqual(done.json()["id"], file_id)
        self.assertEqual(self.control("GET", "files/content?path=/u.bin"),
                         b"n" * GRID)
        self.assertEqual(len(self.control("GET", "items?path=/u.bin")
                             ["items"]), 1)

    def test_multipart_create_and_update(self):
        for eol in (b"\r\n", b"\n"):
            with self.subTest(eol=eol):
                self.control("POST", "reset")
                self.setUp()
                body = eol.join([
                    b"--sep", b"Content-Type: application/json; charset=UTF-8",
                    b"", json.dumps({"name": "mp", "parents": ["root"]})
                    .encode(), b"", b"--sep",
                    b"Content-Type: application/octet-stream", b"", b"",
                    b"--sep--"])
                headers = {"Content-Type": "multipart/related; boundary=sep"}
                made = self.call("POST", "/upload/drive/v3/files?uploadType="
                                 "multipart&fields=id,size", body, headers)
                self.assertEqual(made.status, 200, made.body)
                self.assertEqual(made.json()["size"], "0")
                again = self.call("PATCH", "/upload/drive/v3/files/%s?upload"
                                  "Type=multipart" % made.json()["id"],
                                  body.replace(b'"mp"', b'"mp2"'), headers)
                self.assertEqual(again.status, 200, again.body)
                self.assertEqual(again.json()["name"], "mp2")

    def test_session_needs_an_existing_parent(self):
        reply = self.call("POST", "/upload/drive/v3/files?uploadType="
                          "resumable", {"name": "f", "parents": ["absent"]})
        self.assertDriveError(reply, 404, "notFound")


if __name__ == "__main__":
    unittest.main()

"""Yandex Disk API behaviour of the emulator."""

import base64
import hashlib
import json
import unittest
from urllib.parse import quote

from emutest import EmulatorCase, call


def q(path):
    return quote(path, safe="")


class AuthTest(EmulatorCase):
    def test_authorization_header_forms(self):
        cases = [
            ("missing", None, 401),
            ("wrong token", "OAuth nope", 401),
            ("bearer scheme, as the service takes it", "Bearer {t}", 200),
            ("no token after scheme", "OAuth ", 401),
            ("valid", "OAuth {t}", 200),
            ("scheme is case-insensitive", "oauth {t}", 200),
        ]
        for label, header, status in cases:
            with self.subTest(label):
                headers = {"Authorization": header.format(t=self.token)} \
                    if header is not None else {}
                reply = call(self.port, "GET", "/v1/disk/resources?path=%2F",
                             headers=headers)
                if status == 401:
                    self.assertError(reply, 401, "UnauthorizedError")
                else:
                    self.assertEqual(reply.status, status, reply.body)

    def test_bearer_refused_when_switched_off(self):
        self.control("POST", "settings", {"accept_bearer": False})
        reply = self.call("GET", "/v1/disk/resources?path=%2F",
                          headers={"Authorization": "Bearer " + self.token})
        self.assertError(reply, 401, "UnauthorizedError")
        reply = self.call("GET", "/v1/disk/resources?path=%2F",
                          headers={"Authorization": "OAuth " + self.token})
        self.assertEqual(reply.status, 200)

    def test_expired_tokens_are_refused_until_refreshed(self):
        self.control("POST", "oauth/expire")
        self.assertError(self.call("GET", "/v1/disk/resources?path=/"), 401,
                         "UnauthorizedError")
        rt = self.control("GET", "oauth")["refresh_tokens"][0]
        self.token = self.refresh(rt)["access_token"]
        self.assertEqual(self.call("GET", "/v1/disk?").status, 200)

    def test_transfer_hosts_need_no_authorization(self):
        self.control("PUT", "files?path=/f.bin",
                     {"content_b64": base64.b64encode(b"abc").decode()})
        link = self.download_link("/f.bin")
        port, where = self.storage_address("/f.bin")
        for headers in ({}, {"Authorization": "OAuth garbage"}):
            self.assertEqual(call(port, "GET", link, headers=headers
                                  ).status, 302)
            reply = call(port, "GET", where, headers=headers)
            self.assertEqual((reply.status, reply.body), (200, b"abc"))
        # Switched on, both download hosts refuse a token.
        self.control("POST", "settings",
                     {"download_refuses_authorization": True})
        token = {"Authorization": "OAuth " + self.token}
        for target in (link, where):
            with self.subTest(target):
                self.assertError(call(port, "GET", target, headers=token),
                                 401, "UnauthorizedError")
                self.assertIn(call(port, "GET", target).status, (200, 302))


    def test_uploader_is_another_origin_and_refuses_a_token(self):
        reply = self.call("GET", "/v1/disk/resources/upload?path=%2Fu.bin")
        href = json.loads(reply.body)["href"]
        self.assertNotIn("127.0.0.1:%d/" % self.port, href)
        where = href[href.index("/upload-target/"):]
        port = int(href.split(":")[2].split("/")[0])
        refused = call(port, "PUT", where, body=b"abc",
                       headers={"Authorization": "OAuth " + self.token})
        self.assertEqual(refused.status, 401)
        self.assertEqual(call(port, "PUT", where, body=b"abc").status, 201)

    def test_upload_links_expire(self):
        self.control("POST", "settings", {"upload_link_lifetime": -1})
        reply = self.call("GET", "/v1/disk/resources/upload?path=%2Fx.bin")
        href = json.loads(reply.body)["href"]
        port = int(href.split(":")[2].split("/")[0])
        self.assertEqual(call(port, "PUT", href[href.index("/upload-target/"):],
                              body=b"abc").status, 404)

    def test_hashes_may_come_late(self):
        self.control("POST", "settings", {"late_metadata_reads": 2})
        reply = self.call("GET", "/v1/disk/resources/upload?path=%2Fh.bin")
        href = json.loads(reply.body)["href"]
        port = int(href.split(":")[2].split("/")[0])
        call(port, "PUT", href[href.index("/upload-target/"):], body=b"abc")
        seen = [json.loads(self.call("GET", "/v1/disk/resources?path=%2Fh.bin"
                                     ).body).get("md5") for _ in range(3)]
        self.assertEqual(seen, [None, None, hashlib.md5(b"abc").hexdigest()])


class FolderTest(EmulatorCase):
    def test_create_folder_answers(self):
        first = self.call("PUT", "/v1/disk/resources?path=" + q("disk:/Музыка"))
        self.assertEqual(first.status, 201)
        link = first.json()
        self.assertEqual(link["method"], "GET")
        self.assertFalse(link["templated"])
        self.assertIn(q("disk:/Музыка"), link["href"])
        # The same folder spelled without the disk: prefix.
        self.assertError(self.call("PUT", "/v1/disk/resources?path="
                                   + q("/Музыка")),
                         409, "DiskPathPointsToExistentDirectoryError")
        self.assertError(self.call("PUT", "/v1/disk/resources?path=/no/sub"),
                         409, "DiskPathDoesntExistsError")
        info = self.control("GET", "files?path=" + q("/Музыка"))
        self.assertEqual(info["type"], "dir")

    def test_metadata_of_missing_resource(self):
        self.assertError(self.call("GET", "/v1/disk/resources?path=/nope"),
                         404, "DiskNotFoundError")

    def test_missing_path_parameter(self):
        self.assertError(self.call("GET", "/v1/disk/resources"), 400,
                         "FieldValidationError")


class ListingTest(EmulatorCase):
    def setUp(self):
        super().setUp()
        self.names = ["f%02d.txt" % i for i in range(45)]
        for i, name in enumerate(reversed(self.names)):
            self.control("PUT", "files?path=/dir/" + name,
                         {"size": i, "seed": name})

    def listing(self, query=""):
        reply = self.call("GET", "/v1/disk/resources?path=%2Fdir" + query)
        self.assertEqual(reply.status, 200, reply.body)
        return reply.json()

    def test_pages(self):
        cases = [
            ("default page", "", 20, 0, self.names[:20]),
            ("second page", "&limit=20&offset=20", 20, 20, self.names[20:40]),
            ("short last page", "&limit=10&offset=40", 10, 40,
             self.names[40:]),
            ("past the end", "&offset=100", 20, 100, []),
        ]
        for label, query, limit, offset, expected in cases:
            with self.subTest(label):
                emb = self.listing(query)["_embedded"]
                self.assertEqual(emb["total"], 45)
                self.assertEqual((emb["limit"], emb["offset"]),
                                 (limit, offset))
                self.assertEqual(emb["path"], "disk:/dir")
                self.assertEqual([i["name"] for i in emb["items"]], expected)

    def test_items_describe_files(self):
        item = self.listing("&limit=1")["_embedded"]["items"][0]
        data = self.control("GET", "files/content?path=/dir/" + item["name"])
        self.assertEqual(item["type"], "file")
        self.assertEqual(item["path"], "disk:/dir/" + item["name"])
        self.assertEqual(item["size"], len(data))
        self.assertEqual(item["md5"], hashlib.md5(data).hexdigest())
        self.assertEqual(item["sha256"], hashlib.sha256(data).hexdigest())

    def test_fields_keeps_only_requested_keys(self):
        body = self.listing("&limit=3&fields=" +
                            q("_embedded.items.name,_embedded.total"))
        self.assertEqual(body, {"_embedded": {
            "total": 45, "items": [{"name": n} for n in self.names[:3]]}})

    def test_sort_by_size_descending(self):
        emb = self.listing("&sort=-size&limit=2")["_embedded"]
        self.assertEqual([i["size"] for i in emb["items"]], [44, 43])

    def test_root_lists_its_children_only(self):
        reply = self.call("GET", "/v1/disk/resources?path=%2F")
        self.assertEqual(reply.status, 200, reply.body)
        names = [i["name"] for i in reply.json()["_embedded"]["items"]]
        self.assertEqual(names, ["dir"])

    def test_bad_paging_values(self):
        for query in ("&limit=x", "&offset=-1", "&sort=colour"):
            with self.subTest(query):
                self.assertError(self.call(
                    "GET", "/v1/disk/resources?path=/dir" + query), 400,
                    "FieldValidationError")


class DeleteTest(EmulatorCase):
    def test_delete_answers(self):
        self.control("PUT", "files?path=/a/file", {"size": 3})
        self.control("PUT", "folders?path=/empty")
        cases = [("file", "/a/file", 204), ("empty folder", "/empty", 204),
                 ("missing", "/zzz", 404)]
        for label, path, status in cases:
            with self.subTest(label):
                reply = self.call("DELETE", "/v1/disk/resources?permanently="
                                  "true&path=" + q(path))
                self.assertEqual(reply.status, status)
                if status == 404:
                    self.assertError(reply, 404, "DiskNotFoundError")
                self.assertIsNone(self.control_maybe(path))

    def control_maybe(self, path):
        reply = call(self.port, "GET", "/_control/files?path=" + q(path))
        return reply.json() if reply.status == 200 else None

    def test_non_empty_folder_is_an_operation(self):
        self.control("PUT", "files?path=/full/x", {"size": 1})
        reply = self.call("DELETE", "/v1/disk/resources?path=/full")
        self.assertEqual(reply.status, 202)
        href = reply.json()["href"]
        self.assertIn("/v1/disk/operations/", href)
        status = self.call("GET", href.split(str(self.port), 1)[1])
        self.assertEqual(status.json(), {"status": "success"})
        self.assertIsNone(self.control_maybe("/full"))

    def test_scripted_slow_delete(self):
        self.control("PUT", "files?path=/slow/x", {"size": 1})
        self.control("POST", "operations", {
            "statuses": ["in-progress", "in-progress", "success"]})
        href = self.call("DELETE", "/v1/disk/resources?path=/slow"
                         ).json()["href"]
        path = href.split(str(self.port), 1)[1]
        seen = []
        for _ in range(4):
            present = self.control_maybe("/slow") is not None
            seen.append((present, self.call("GET", path).json()["status"]))
        # The folder only goes away once the operation reports success.
        self.assertEqual(seen, [(True, "in-progress"), (True, "in-progress"),
                                (True, "success"), (False, "success")])

    def test_failed_delete_keeps_folder(self):
        self.control("PUT", "files?path=/keep/x", {"size": 1})
        self.control("POST", "operations", {"statuses": ["failed"]})
        href = self.call("DELETE", "/v1/disk/resources?path=/keep"
                         ).json()["href"]
        self.assertEqual(self.call("GET", href.split(str(self.port), 1)[1]
                                   ).json(), {"status": "failed"})
        self.assertIsNotNone(self.control_maybe("/keep/x"))


class CustomPropertiesTest(EmulatorCase):
    def patch(self, path, body):
        return self.call("PATCH", "/v1/disk/resources?path=" + q(path),
                         json.dumps(body).encode(),
                         {"Content-Type": "application/json"})

    def test_merge_and_remove(self):
        self.control("PUT", "files?path=/p.bin",
                     {"size": 4, "custom_properties": {"oof": "3", "bar": "0"}})
        reply = self.patch("/p.bin", {"custom_properties":
                                      {"foo": "1", "bar": "2", "oof": None}})
        self.assertEqual(reply.status, 200, reply.body)
        expected = {"foo": "1", "bar": "2"}
        self.assertEqual(reply.json()["custom_properties"], expected)
        self.assertEqual(reply.json()["path"], "disk:/p.bin")
        self.assertEqual(self.control("GET", "files?path=/p.bin")
                         ["custom_properties"], expected)
        meta = self.call("GET", "/v1/disk/resources?path=/p.bin").json()
        self.assertEqual(meta["custom_properties"], expected)

    def test_rejected_bodies(self):
        self.control("PUT", "files?path=/p.bin", {"size": 1})
        for body in ({"custom_properties": {"a": {"nested": 1}}},
                     {"name": "x"}, ["custom_properties"]):
            with self.subTest(body=body):
                self.assertError(self.patch("/p.bin", body), 400,
                                 "FieldValidationError")
        self.assertError(self.patch("/none", {"custom_properties": {}}),
                         404, "DiskNotFoundError")


class LinkTest(EmulatorCase):
    def test_upload_link_conflicts(self):
        self.control("PUT", "files?path=/d/exists", {"size": 1})
        cases = [
            ("exists, no overwrite", "/d/exists", "", 409,
             "DiskResourceAlreadyExistsError"),
            ("exists, overwrite", "/d/exists", "&overwrite=true", 200, None),
            ("folder", "/d", "&overwrite=true", 409,
             "DiskPathPointsToExistentDirectoryError"),
            ("no parent", "/x/y", "", 409, "DiskPathDoesntExistsError"),
            ("new", "/d/new", "", 200, None),
        ]
        for label, path, extra, status, err in cases:
            with self.subTest(label):
                reply = self.call("GET", "/v1/disk/resources/upload?path="
                                  + q(path) + extra)
                if err:
                    self.assertError(reply, status, err)
                else:
                    self.assertEqual(reply.status, 200)
                    self.assertEqual(set(reply.json()), {
                        "operation_id", "href", "method", "templated"})

    def test_links_follow_the_host_the_client_used(self):
        self.control("PUT", "files?path=/f", {"size": 1})
        host = "localhost:%d" % self.port
        # Uploads go to the uploader, downloads to the downloader: another
        # origin than the API's, of the same host name.
        storage = self.control("GET", "listeners")["storage"]
        for path in ("/v1/disk/resources/upload?overwrite=true&path=/f",
                     "/v1/disk/resources/download?path=/f",
                     "/v1/disk/resources?path=/f"):
            with self.subTest(path):
                reply = self.call("GET", path, host=host).json()
                href = reply.get("href") or reply["file"]
                self.assertTrue(href.startswith(
                    "http://localhost:%d/" % storage), href)

    def test_download_whole_and_range(self):
        self.control("PUT", "files?path=/big", {"size": 1000, "seed": 7})
        data = self.control("GET", "files/content?path=/big")
        port, where = self.storage_address("/big")
        whole = call(port, "GET", where)
        self.assertEqual(whole.status, 200)
        self.assertEqual(whole.headers["Content-Type"],
                         "application/octet-stream")
        self.assertEqual(whole.body, data)
        part = call(port, "GET", where, headers={"Range": "bytes=10-19"})
        self.assertEqual((part.status, part.body), (206, data[10:20]))
        self.assertEqual(part.headers["Content-Range"], "bytes 10-19/1000")

    def test_download_links_redirect_as_configured(self):
        self.control("PUT", "files?path=/f", {"content_b64": "eHl6"})
        listeners = self.control("GET", "listeners")
        self.assertEqual(listeners["api"], self.port)
        self.assertNotEqual(listeners["storage"], self.port)
        cases = [
            ("storage", 302, "http://127.0.0.1:%d/storage/"
             % listeners["storage"]),
            ("relative", 302, "/storage/"),
            ("none", 200, None),
        ]
        for mode, status, location in cases:
            with self.subTest(mode):
                self.control("POST", "settings",
                             {"download_redirect": mode})
                link = self.download_link("/f")
                reply = call(self.port, "GET", link)
                self.assertEqual(reply.status, status)
                if location is None:
                    self.assertEqual(reply.body, b"xyz")
                else:
                    self.assertTrue(reply.headers["Location"].startswith(
                        location), reply.headers["Location"])
                    self.assertEqual(reply.headers["Location"].rsplit(
                        "/", 1)[1], link.rsplit("/", 1)[1])
        reply = call(self.port, "POST", "/_control/settings",
                     {"download_redirect": "elsewhere"})
        self.assertEqual(reply.status, 400)

    def test_journal_tells_the_listeners_apart(self):
        self.control("PUT", "files?path=/f", {"size": 10})
        port, where = self.storage_address("/f")
        call(port, "GET", where)
        ports = [(e["path"].split("/")[1], e["port"]) for e in self.journal()]
        self.assertEqual(ports[-3:], [("v1", self.port),
                                      ("download-target", self.port),
                                      ("storage", port)])


if __name__ == "__main__":
    unittest.main()

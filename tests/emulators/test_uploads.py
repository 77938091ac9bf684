"""Uploads through the upload link: whole body, chunks, operations."""

import hashlib
import http.client
import unittest

from emutest import EmulatorCase, call

DATA = bytes(range(256)) * 40  # 10240 bytes


class UploadTest(EmulatorCase):
    def link(self, path="/up/file.bin", overwrite=False):
        self.control("PUT", "folders?path=/up")
        reply = self.call("GET", "/v1/disk/resources/upload?path=%s%s" % (
            path, "&overwrite=true" if overwrite else ""))
        self.assertEqual(reply.status, 200, reply.body)
        link = reply.json()
        # The uploader is the second listener; every listener serves every
        # route, so the tests send there through the first one's port.
        link["target"] = link["href"][link["href"].index("/upload-target/"):]
        return link

    def put_chunk(self, target, data, first, total):
        rng = "bytes %d-%d/%d" % (first, first + len(data) - 1, total)
        return call(self.port, "PUT", target, data, {"Content-Range": rng})

    def op_status(self, op_id):
        return self.call("GET", "/v1/disk/operations/" + op_id
                         ).json()["status"]

    def stored(self, path="/up/file.bin"):
        reply = call(self.port, "GET", "/_control/files/content?path=" + path)
        return reply.body if reply.status == 200 else None

    def test_whole_body(self):
        link = self.link()
        self.assertEqual(self.op_status(link["operation_id"]), "in-progress")
        reply = call(self.port, "PUT", link["target"], DATA)
        self.assertEqual(reply.status, 201)
        self.assertEqual(self.stored(), DATA)
        self.assertEqual(self.op_status(link["operation_id"]), "success")

    def test_whole_body_with_chunked_transfer_encoding(self):
        link = self.link()
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        pieces = [DATA[i:i + 777] for i in range(0, len(DATA), 777)]
        conn.request("PUT", link["target"], body=iter(pieces),
                     encode_chunked=True)
        self.assertEqual(conn.getresponse().status, 201)
        conn.close()
        self.assertEqual(self.stored(), DATA)

    def test_chunks_in_order(self):
        link = self.link()
        statuses = []
        for first in range(0, len(DATA), 4096):
            self.assertIsNone(self.stored(), "file visible before last byte")
            self.assertEqual(self.op_status(link["operation_id"]),
                             "in-progress")
            chunk = DATA[first:first + 4096]
            statuses.append(self.put_chunk(link["target"], chunk, first,
                                           len(DATA)).status)
        self.assertEqual(statuses, [202, 202, 201])
        self.assertEqual(hashlib.sha256(self.stored()).hexdigest(),
                         hashlib.sha256(DATA).hexdigest())
        self.assertEqual(self.op_status(link["operation_id"]), "success")

    def test_out_of_order_chunks_are_refused(self):
        cases = [("gap", 2000), ("overlap", 500), ("restart", 0)]
        for label, second_first in cases:
            with self.subTest(label):
                path = "/up/%s.bin" % label
                link = self.link(path)
                self.control("DELETE", "journal")
                self.assertEqual(self.put_chunk(link["target"], DATA[:1000],
                                                0, len(DATA)).status, 202)
                reply = self.put_chunk(
                    link["target"], DATA[second_first:second_first + 1000],
                    second_first, len(DATA))
                self.assertEqual(reply.status, 412)
                last = self.journal()[-1]
                self.assertEqual(last["status"], 412)
                self.assertEqual(last["headers"]["Content-Range"],
                                 "bytes %d-%d/%d" % (second_first,
                                                     second_first + 999,
                                                     len(DATA)))
                self.assertIn("expected first byte 1000", last["note"])
                # The refused chunk did not disturb the upload.
                self.assertEqual(self.put_chunk(
                    link["target"], DATA[1000:], 1000, len(DATA)).status, 201)
                self.assertEqual(self.stored(path), DATA)

    def test_malformed_ranges(self):
        link = self.link()
        cases = [("length mismatch", "bytes 0-9/100", b"x" * 5),
                 ("end past total", "bytes 0-9/5", b"x" * 10),
                 ("not a range", "bytes=0-9", b"x" * 10)]
        for label, rng, body in cases:
            with self.subTest(label):
                reply = call(self.port, "PUT", link["target"], body,
                             {"Content-Range": rng})
                self.assertEqual(reply.status, 400)
        self.assertIsNone(self.stored())

    def test_each_link_has_its_own_operation(self):
        ids = {self.link(overwrite=True)["operation_id"] for _ in range(3)}
        self.assertEqual(len(ids), 3)

    def test_overwrite_replaces_content_and_properties(self):
        self.control("PUT", "files?path=/up/file.bin",
                     {"size": 10, "custom_properties": {"k": "v"}})
        link = self.link(overwrite=True)
        self.assertEqual(call(self.port, "PUT", link["target"], b"new").status,
                         201)
        info = self.control("GET", "files?path=/up/file.bin")
        self.assertEqual((info["size"], info["custom_properties"]), (3, {}))

    def test_unknown_upload_link(self):
        self.assertEqual(call(self.port, "PUT", "/upload-target/nope",
                              b"x").status, 404)

    def test_scripted_upload_operation(self):
        self.control("POST", "operations", {"kind": "upload", "statuses":
                                            ["in-progress", "success"]})
        link = self.link()
        call(self.port, "PUT", link["target"], b"abc")
        self.assertEqual([self.op_status(link["operation_id"])
                          for _ in range(3)],
                         ["in-progress", "success", "success"])


if __name__ == "__main__":
    unittest.main()

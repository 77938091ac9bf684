"""Dropbox API v2 behaviour of the emulator."""

import json
import unittest
from urllib.parse import parse_qs, quote, urlencode, urlsplit

from emutest import EmulatorCase, call

FORM = {"Content-Type": "application/x-www-form-urlencoded"}
OCTETS = "application/octet-stream"


def arg(obj):
    """Dropbox-API-Arg as the service wants it: non-ASCII escaped."""
    return json.dumps(obj).replace("\x7f", "\\u007f")


class DropboxCase(EmulatorCase):
    service = "dropbox"

    def refresh(self, refresh_token, client=("cid", "csecret")):
        form = urlencode({"grant_type": "refresh_token",
                          "refresh_token": refresh_token,
                          "client_id": client[0], "client_secret": client[1]})
        reply = call(self.port, "POST", "/oauth2/token", form.encode(), FORM)
        self.assertEqual(reply.status, 200, reply.body)
        return reply.json()

    def call(self, method, path, body=None, headers=None, auth=True,
             host=None):
        hdrs = dict(headers or {})
        if auth and "Authorization" not in hdrs:
            hdrs["Authorization"] = "Bearer " + self.token
        return call(self.port, method, path, body, hdrs, host)

    def rpc(self, function, args, headers=None):
        hdrs = {"Content-Type": "application/json"}
        hdrs.update(headers or {})
        return self.call("POST", "/2/files/" + function,
                         json.dumps(args).encode(), hdrs)

    def content(self, function, argument, body=b"", headers=None):
        hdrs = {"Content-Type": OCTETS}
        if argument is not None:
            hdrs["Dropbox-API-Arg"] = argument if isinstance(argument, str) \
                else arg(argument)
        hdrs.update(headers or {})
        return self.call("POST", "/2/files/" + function, body, hdrs)

    def start(self, body=b""):
        reply = self.content("upload_session/start", {"close": False}, body)
        self.assertEqual(reply.status, 200, reply.body)
        return reply.json()["session_id"]

    def assertRouteError(self, reply, path):
        """409 whose error, flattened tag by tag, is `path`."""
        self.assertEqual(reply.status, 409, reply.body)
        body = reply.json()
        error, tags = body["error"], []
        while True:
            tags.append(error[".tag"])
            if not isinstance(error.get(tags[-1]), dict):
                break
            error = error[tags[-1]]
        self.assertEqual("/" + "/".join(tags), path)
        summary = body["error_summary"]
        self.assertTrue(summary.startswith(path[1:] + "/."), summary)
        return body

    def assertBadInput(self, reply, fragment):
        self.assertEqual(reply.status, 400, reply.body)
        self.assertIn(fragment, reply.body.decode())


class AuthTest(DropboxCase):
    def test_authorization_forms(self):
        cases = [
            ("missing", None, 400, None),
            ("unknown token", "Bearer nope", 401, "invalid_access_token"),
            ("another scheme", "OAuth {t}", 401, "invalid_access_token"),
            ("valid", "Bearer {t}", 200, None),
        ]
        for label, header, status, tag in cases:
            with self.subTest(label):
                headers = {"Content-Type": "application/json"}
                if header is not None:
                    headers["Authorization"] = header.format(t=self.token)
                reply = call(self.port, "POST", "/2/files/list_folder",
                             b'{"path": ""}', headers)
                self.assertEqual(reply.status, status, reply.body)
                if tag:
                    self.assertEqual(reply.json()["error"][".tag"], tag)

    def test_an_expired_token_says_so(self):
        self.control("POST", "oauth/expire")
        reply = self.rpc("list_folder", {"path": ""})
        self.assertEqual(reply.status, 401)
        self.assertEqual(reply.json()["error"][".tag"],
                         "expired_access_token")

    def test_refresh_answers_no_new_refresh_token(self):
        issued = self.refresh("rt-seed")
        self.assertNotIn("refresh_token", issued)
        self.assertEqual(self.control("GET", "oauth")["refresh_tokens"],
                         ["rt-seed"])
        self.assertEqual(call(self.port, "POST", "/1/oauth2/token",
                              b"grant_type=refresh_token", FORM).status, 404)

    def test_only_an_offline_sign_in_gets_a_refresh_token(self):
        for access_type, refresh in (("offline", True), ("online", False),
                                     (None, False)):
            with self.subTest(access_type):
                query = {"response_type": "code", "client_id": "cid",
                         "redirect_uri": "http://127.0.0.1:8090/"}
                if access_type:
                    query["token_access_type"] = access_type
                reply = call(self.port, "GET",
                             "/oauth2/authorize?" + urlencode(query))
                self.assertEqual(reply.status, 302)
                code = parse_qs(urlsplit(reply.headers["Location"]).query
                                )["code"][0]
                form = urlencode({"grant_type": "authorization_code",
                                  "code": code, "client_id": "cid",
                                  "client_secret": "csecret"})
                issued = call(self.port, "POST", "/oauth2/token",
                              form.encode(), FORM).json()
                self.assertTrue(issued["access_token"])
                self.assertEqual("refresh_token" in issued, refresh)


class RequestFormTest(DropboxCase):
    def test_content_types(self):
        self.assertBadInput(self.rpc("list_folder", {"path": ""},
                                     {"Content-Type": "text/plain"}),
                            'Bad HTTP "Content-Type" header')
        self.assertBadInput(self.content(
            "upload_session/start", {"close": False}, b"",
            {"Content-Type": "application/json"}), "Content-Type")
        self.assertBadInput(self.rpc("list_folder", None), "expected")

    def test_the_argument_header_must_be_header_safe(self):
        name = "caf\u00e9 \u6587 \U0001F600 del\x7f"
        escaped = arg({"close": False, "name": name})
        self.assertTrue(escaped.isascii())
        self.assertEqual(self.content("upload_session/start", escaped)
                         .status, 200)
        raw = json.dumps({"close": False, "name": name},
                         ensure_ascii=False).encode().decode("latin-1")
        self.assertBadInput(self.content("upload_session/start", raw),
                            "could not decode input as JSON")
        self.assertBadInput(self.content("upload_session/start",
                                         '{"close": false, "x": "\x7f"}'),
                            "could not decode input as JSON")
        self.assertBadInput(self.content("upload_session/start", None),
                            'Must provide HTTP header "Dropbox-API-Arg"')
        self.assertBadInput(self.content("upload_session/start",
                                         '{"x": "\\ud83d"}'),
                            "could not decode")

    def test_escaped_names_are_stored_as_they_read(self):
        name = "/caf\u00e9/\u6587\u4ef6/\U0001F600 smile"
        session = self.start(b"bytes")
        reply = self.content("upload_session/finish", {
            "cursor": {"session_id": session, "offset": 5},
            "commit": {"path": name, "mode": "overwrite"}})
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(reply.json()["path_display"], name)
        self.assertEqual(self.control("GET", "files/content?path=" +
                                      quote(name)), b"bytes")


class PathsTest(DropboxCase):
    def test_the_root_is_the_empty_path(self):
        self.control("PUT", "folders?path=/Top")
        listed = self.rpc("list_folder", {"path": ""})
        self.assertEqual(listed.status, 200, listed.body)
        self.assertEqual([e["name"] for e in listed.json()["entries"]],
                         ["Top"])
        self.assertBadInput(self.rpc("list_folder", {"path": "/"}),
                            "Specify the root folder as an empty string")
        for path in ("", "/"):
            self.assertBadInput(self.rpc("get_metadata", {"path": path}),
                                "root folder is unsupported")

    def test_paths_ignore_case_and_keep_it(self):
        created = self.rpc("create_folder_v2", {"path": "/Docs/Sub"})
        self.assertEqual(created.status, 200, created.body)
        found = self.rpc("get_metadata", {"path": "/DOCS/sub"}).json()
        self.assertEqual((found[".tag"], found["name"], found["path_lower"],
                          found["path_display"]),
                         ("folder", "Sub", "/docs/sub", "/Docs/Sub"))
        self.assertRouteError(self.rpc("create_folder_v2",
                                       {"path": "/docs"}),
                              "/path/conflict/folder")

    def test_lookup_and_write_errors(self):
        self.control("PUT", "files?path=/f.txt", {"size": 3})
        cases = [
            ("get_metadata", {"path": "/none"}, "/path/not_found"),
            ("get_metadata", {"path": "/a//b"}, "/path/malformed_path"),
            ("get_metadata", {"path": "/a/"}, "/path/malformed_path"),
            ("list_folder", {"path": "/none"}, "/path/not_found"),
            ("list_folder", {"path": "/f.txt"}, "/path/not_folder"),
            ("create_folder_v2", {"path": "/f.txt"}, "/path/conflict/file"),
            ("create_folder_v2", {"path": "/f.txt/x"},
             "/path/conflict/file_ancestor"),
            ("delete_v2", {"path": "/none"}, "/path_lookup/not_found"),
        ]
        for function, args, path in cases:
            with self.subTest(function=function, args=args):
                self.assertRouteError(self.rpc(function, args), path)

    def test_user_message_forms(self):
        for style, form in ((None, None), ("object", dict), ("string", str)):
            with self.subTest(style):
                self.control("POST", "settings", {"user_message": style})
                body = self.assertRouteError(
                    self.rpc("get_metadata", {"path": "/none"}),
                    "/path/not_found")
                if form is None:
                    self.assertNotIn("user_message", body)
                elif form is dict:
                    self.assertEqual(set(body["user_message"]),
                                     {"locale", "text"})
                else:
                    self.assertIsInstance(body["user_message"], str)


class ListingTest(DropboxCase):
    def test_pages_follow_the_cursor(self):
        self.control("POST", "settings", {"page_size": 2})
        for name in ("a", "b", "c", "d", "e"):
            self.control("PUT", "files?path=/L/%s" % name, {"size": 1})
        reply = self.rpc("list_folder", {"path": "/l", "limit": 200}).json()
        names, pages = [], 1
        names += [e["name"] for e in reply["entries"]]
        while reply["has_more"]:
            reply = self.rpc("list_folder/continue",
                             {"cursor": reply["cursor"]}).json()
            names += [e["name"] for e in reply["entries"]]
            pages += 1
        self.assertEqual((names, pages), (["a", "b", "c", "d", "e"], 3))
        self.assertEqual(reply["entries"][0]["size"], 1)
        # Entries carry the content hash, as every file's metadata does.
        self.assertRegex(reply["entries"][0]["content_hash"], "^[0-9a-f]{64}$")

    def test_an_invalidated_cursor_answers_reset(self):
        self.control("POST", "settings", {"page_size": 1})
        self.control("PUT", "folders?path=/L/a")
        self.control("PUT", "folders?path=/L/b")
        first = self.rpc("list_folder", {"path": "/L"}).json()
        self.control("POST", "cursors/reset")
        self.assertRouteError(self.rpc("list_folder/continue",
                                       {"cursor": first["cursor"]}), "/reset")


class UploadSessionTest(DropboxCase):
    def finish(self, session, offset, body=b"", path="/up/f.bin",
               mode="overwrite"):
        return self.content("upload_session/finish", {
            "cursor": {"session_id": session, "offset": offset},
            "commit": {"path": path, "mode": mode, "autorename": False}},
            body)

    def append(self, session, offset, body):
        return self.content("upload_session/append_v2", {
            "cursor": {"session_id": session, "offset": offset},
            "close": False}, body)

    def test_bytes_join_at_the_offset_the_session_holds(self):
        session = self.start(b"abc")
        self.assertEqual(self.append(session, 3, b"def").status, 200)
        body = self.assertRouteError(self.append(session, 3, b"def"),
                                     "/incorrect_offset")
        self.assertEqual(body["error"]["correct_offset"], 6)
        body = self.assertRouteError(self.finish(session, 9),
                                     "/lookup_failed/incorrect_offset")
        self.assertEqual(body["error"]["lookup_failed"]["correct_offset"], 6)
        done = self.finish(session, 6, b"g")
        self.assertEqual(done.status, 200, done.body)
        self.assertEqual(done.json()["size"], 7)
        self.assertEqual(self.control("GET", "files/content?path=/up/f.bin"),
                         b"abcdefg")
        self.assertRouteError(self.finish(session, 7),
                              "/lookup_failed/closed")
        self.assertRouteError(self.append(session, 7, b"h"), "/closed")

    def test_a_refused_finish_leaves_the_session_as_it_was(self):
        self.control("PUT", "files?path=/up/f.bin", {"size": 4})
        session = self.start(b"new")
        self.assertRouteError(self.finish(session, 3, b"!", mode="add"),
                              "/path/conflict/file")
        self.assertEqual(self.finish(session, 3, b"!").status, 200)
        self.assertEqual(self.control("GET", "files/content?path=/up/f.bin"),
                         b"new!")

    def test_expired_sessions_are_not_found(self):
        session = self.start()
        self.control("POST", "sessions/expire")
        self.assertRouteError(self.append(session, 0, b"x"), "/not_found")
        self.assertRouteError(self.finish(session, 0),
                              "/lookup_failed/not_found")

    def test_a_full_account_refuses_the_commit(self):
        self.control("POST", "settings", {"total_space": 5})
        session = self.start(b"123456")
        self.assertRouteError(self.finish(session, 6),
                              "/path/insufficient_space")


class ThrottleTest(DropboxCase):
    def test_throttling_answers_as_documented(self):
        self.control("POST", "throttle", {
            "target": "api", "reason": "too_many_write_operations",
            "retry_after": 0.5})
        reply = self.rpc("list_folder", {"path": ""})
        self.assertEqual(reply.status, 429)
        self.assertEqual(reply.headers["Retry-After"], "0.5")
        self.assertEqual(reply.json()["error"],
                         {"reason": {".tag": "too_many_write_operations"},
                          "retry_after": 0.5})
        self.assertEqual(self.rpc("list_folder", {"path": ""}).status, 200)

        self.control("POST", "throttle", {
            "target": "upload", "form": 409,
            "reason": "too_many_write_operations"})
        session = self.start()
        self.assertRouteError(self.content("upload_session/finish", {
            "cursor": {"session_id": session, "offset": 0},
            "commit": {"path": "/x"}}), "/too_many_write_operations")


class DownloadTest(DropboxCase):
    def test_bytes_with_their_metadata_in_a_header(self):
        self.control("PUT", "files?path=" + quote("/d/\u00e9t\u00e9.bin"),
                     {"content_b64": "MDEyMzQ1Njc4OQ=="})
        argument = arg({"path": "/D/\u00c9T\u00c9.BIN"})
        reply = self.call("POST", "/2/files/download", b"",
                          {"Dropbox-API-Arg": argument})
        self.assertEqual((reply.status, reply.body), (200, b"0123456789"))
        result = reply.headers["Dropbox-API-Result"]
        self.assertTrue(result.isascii())
        self.assertEqual(json.loads(result)["name"], "\u00e9t\u00e9.bin")
        part = self.call("POST", "/2/files/download", b"",
                         {"Dropbox-API-Arg": argument, "Range": "bytes=2-4"})
        self.assertEqual((part.status, part.body), (206, b"234"))
        self.assertRouteError(self.call(
            "POST", "/2/files/download", b"",
            {"Dropbox-API-Arg": arg({"path": "/d"})}), "/path/not_file")


if __name__ == "__main__":
    unittest.main()

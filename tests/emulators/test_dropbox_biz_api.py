"""Dropbox Business behaviour of the emulator: team calls, the member a
files call acts as, namespace paths and mounted team folders."""

import json
import unittest

from emutest import call
from test_dropbox_api import DropboxCase


class BusinessCase(DropboxCase):
    service = "dropbox_biz"

    def setUp(self):
        super().setUp()
        team = self.control("GET", "team")
        self.ids = {m["email"]: m["team_member_id"] for m in team["members"]}
        self.admin = self.ids["admin@team.example"]
        self.member = self.ids["member@team.example"]

    def team(self, function, args):
        body = b"null" if args is None else json.dumps(args).encode()
        return self.call("POST", "/2/team/" + function, body,
                         {"Content-Type": "application/json"})

    def as_user(self, member=None):
        return {"Dropbox-API-Select-User": member or self.member}

    def as_admin(self):
        return {"Dropbox-API-Select-Admin": self.admin}

    def walk(self, first, args, key, then):
        """Every entry of a team list, and the number of pages."""
        reply = self.team(first, args)
        entries, pages = [], 0
        while True:
            self.assertEqual(reply.status, 200, reply.body)
            page = reply.json()
            entries += page[key]
            pages += 1
            if not page["has_more"]:
                return entries, pages
            reply = self.team(then, {"cursor": page["cursor"]})


class SelectHeaderTest(BusinessCase):
    def test_who_a_files_call_acts_as(self):
        cases = [
            ("no header", {}, 400, None),
            ("both", dict(self.as_user(), **self.as_admin()), 400, None),
            ("unknown user", self.as_user("dbmid:nobody"), 401,
             "invalid_select_user"),
            ("admin header naming a member",
             {"Dropbox-API-Select-Admin": self.member}, 401,
             "invalid_select_admin"),
            ("member", self.as_user(), 200, None),
            ("admin", self.as_admin(), 200, None),
        ]
        for name, headers, status, tag in cases:
            with self.subTest(name):
                for reply in (self.rpc("list_folder", {"path": ""}, headers),
                              self.content("upload_session/start",
                                           {"close": False}, b"",
                                           headers)):
                    self.assertEqual(reply.status, status, reply.body)
                    if tag:
                        self.assertEqual(reply.json()["error"][".tag"], tag)

    def test_each_member_has_a_home_of_their_own(self):
        self.control("PUT", "folders?path=/Members%20Folders/"
                     "member@team.example/Docs")
        mine = self.rpc("list_folder", {"path": ""}, self.as_user()).json()
        admins = self.rpc("list_folder", {"path": ""}, self.as_admin()).json()
        self.assertEqual([e["name"] for e in mine["entries"]], ["Docs"])
        self.assertEqual(admins["entries"], [])


class TeamListTest(BusinessCase):
    def test_lists_come_in_pages_of_the_smaller_limit(self):
        for i in range(3):
            self.control("POST", "team/members",
                         {"email": "m%d@team.example" % i})
            self.control("PUT", "folders?path=/Team%%20Folders/T%d" % i)
        self.control("POST", "settings", {"team_page_size": 2})
        members, pages = self.walk("members/list_v2",
                                   {"limit": 1000, "include_removed": False},
                                   "members", "members/list/continue_v2")
        self.assertEqual(pages, 3)
        self.assertEqual(len({m["profile"]["email"] for m in members}), 5)
        spaces, pages = self.walk("namespaces/list", {"limit": 1},
                                  "namespaces", "namespaces/list/continue")
        self.assertEqual(pages, 8, "the caller's limit is smaller")
        kinds = sorted(n["namespace_type"][".tag"] for n in spaces)
        self.assertEqual(kinds, ["team_folder"] * 3 +
                         ["team_member_folder"] * 5)

    def test_duplicate_namespaces_come_on_later_pages(self):
        self.control("PUT", "folders?path=/Team%20Folders/Projects")
        self.control("POST", "settings", {"duplicate_namespaces": True,
                                          "team_page_size": 1})
        spaces, _ = self.walk("namespaces/list", {"limit": 1000},
                              "namespaces", "namespaces/list/continue")
        names = [n["name"] for n in spaces]
        self.assertEqual(names.count("Projects"), 2)

    def test_bad_cursor_and_limit(self):
        self.assertRouteError(self.team("members/list/continue_v2",
                                        {"cursor": "nope"}), "/invalid_cursor")
        self.assertRouteError(self.team("namespaces/list/continue",
                                        {"cursor": "nope"}), "/invalid_cursor")
        self.assertBadInput(self.team("namespaces/list", {"limit": 1001}),
                            "limit")

    def test_authenticated_admin(self):
        reply = self.team("token/get_authenticated_admin", None)
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(reply.json()["admin_profile"]["team_member_id"],
                         self.admin)
        self.control("POST", "settings", {"admin_error": "mapping_not_found"})
        self.assertRouteError(self.team("token/get_authenticated_admin",
                                        None), "/mapping_not_found")

    def test_team_folder_create(self):
        reply = self.team("team_folder/create",
                          {"name": "New", "sync_setting": "not_synced"})
        self.assertEqual(reply.status, 200, reply.body)
        created = reply.json()
        self.assertEqual(created["name"], "New")
        for name, tag in (("new", "/folder_name_already_used"),
                          ("", "/invalid_folder_name"),
                          ("a/b", "/invalid_folder_name")):
            with self.subTest(name):
                self.assertRouteError(self.team("team_folder/create",
                                                {"name": name}), tag)
        ns = "ns:" + created["team_folder_id"]
        reply = self.rpc("create_folder_v2", {"path": ns + "/Sub"},
                         self.as_admin())
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(self.control("GET", "files?path=/Team%20Folders/New"
                                      )["children"], ["Sub"])


class NamespacePathTest(BusinessCase):
    def setUp(self):
        super().setUp()
        self.control("PUT", "folders?path=/Team%20Folders/Projects/2020")
        team = self.control("GET", "team")
        self.ns = "ns:" + team["team_folders"][0]["namespace_id"]

    def test_team_folders_are_mounted_in_every_home(self):
        root = self.rpc("list_folder", {"path": ""}, self.as_user()).json()
        entry = root["entries"][0]
        self.assertEqual(entry["name"], "Projects")
        self.assertEqual("ns:" + entry["shared_folder_id"], self.ns)
        below = self.rpc("list_folder", {"path": "/Projects"},
                         self.as_user()).json()
        self.assertEqual([e["name"] for e in below["entries"]], ["2020"])

    def test_namespace_paths(self):
        reply = self.content("upload_session/start", {"close": False}, b"x",
                             self.as_admin())
        session = reply.json()["session_id"]
        reply = self.content("upload_session/finish", {
            "cursor": {"session_id": session, "offset": 1},
            "commit": {"path": self.ns + "/2020/r\u00e9.bin",
                       "mode": "overwrite"}}, b"y", self.as_admin())
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(self.control(
            "GET", "files?path=/Team%20Folders/Projects/2020/r%C3%A9.bin"
        )["size"], 2)
        reply = self.content("download", {"path": self.ns + "/2020/r\u00e9"
                                          ".bin"}, b"", self.as_user())
        self.assertEqual(reply.body, b"xy")
        listed = self.rpc("list_folder", {"path": self.ns}, self.as_admin())
        self.assertEqual([e["name"] for e in listed.json()["entries"]],
                         ["2020"])
        for path, tag in (("ns:99/x", "/path/not_found"),
                          (self.ns + "/absent", "/path/not_found")):
            with self.subTest(path):
                self.assertRouteError(self.rpc("get_metadata", {"path": path},
                                               self.as_admin()), tag)
        self.assertBadInput(self.rpc("get_metadata", {"path": "ns:x/a"},
                                     self.as_admin()), "pattern")

    def test_path_root_header(self):
        self.control("PUT", "files?path=/Members%20Folders/"
                     "member@team.example/home.txt", {"size": 4})
        team = self.ns[len("ns:"):]
        home = self.rpc("get_metadata", {"path": "/home.txt"},
                        self.as_user()).json()
        self.assertEqual(home["size"], 4)
        member_ns = [m["namespace_id"] for m in
                     self.control("GET", "team")["members"]
                     if m["email"] == "member@team.example"][0]
        cases = [
            ("home", {".tag": "home"}, "/home.txt", 200, None),
            ("its own root", {".tag": "root", "root": member_ns},
             "/home.txt", 200, None),
            ("the team folder", {".tag": "namespace_id",
                                 "namespace_id": team}, "/2020", 200, None),
            ("a root that is not its own",
             {".tag": "root", "root": team}, "/2020", 422, "invalid_root"),
            ("a namespace out of reach",
             {".tag": "namespace_id", "namespace_id": "99"}, "/x", 422,
             "no_permission"),
        ]
        for name, root, path, status, tag in cases:
            with self.subTest(name):
                headers = dict(self.as_user(),
                               **{"Dropbox-API-Path-Root": json.dumps(root)})
                reply = self.rpc("get_metadata", {"path": path}, headers)
                self.assertEqual(reply.status, status, reply.body)
                if tag:
                    self.assertEqual(reply.json()["error"][".tag"], tag)
        reply = self.rpc("get_metadata", {"path": "/home.txt"}, dict(
            self.as_user(), **{"Dropbox-API-Path-Root": "home"}))
        self.assertEqual(reply.status, 400, reply.body)

    def test_control_paths_name_the_team_tree(self):
        self.control("PUT", "files?path=/Members%20Folders/"
                     "member@team.example/a.txt", {"size": 3})
        reply = self.rpc("get_metadata", {"path": "/a.txt"}, self.as_user())
        self.assertEqual(reply.json()["size"], 3)
        reply = call_control(self, "PUT", "folders?path=/Elsewhere/x")
        self.assertGreaterEqual(reply.status, 400)
        reply = call_control(self, "PUT",
                             "folders?path=/Members%20Folders/x@y/z")
        self.assertGreaterEqual(reply.status, 400)


def call_control(case, method, what):
    """A control request that may be refused."""
    return call(case.port, method, "/_control/" + what, None,
                {"Content-Type": "application/json"})


if __name__ == "__main__":
    unittest.main()

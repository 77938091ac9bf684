"""Dropbox Business: the Dropbox API of dropbox.py seen through a team token.

A team token acts on files only on behalf of someone: every /2/files/ call
names a team member. What the service documents and this module does:
  * "Dropbox-API-Select-User: <team member id>" acts as that member, in
    their home namespace; "Dropbox-API-Select-Admin: <team member id of an
    admin>" acts as that admin, who may also reach every team folder;
  * without either header a files call is refused (400, plain text: the
    token is a team's); with both it is refused too;
  * a Select-User naming nobody on the team is 401 invalid_select_user, a
    Select-Admin naming someone who is no admin 401 invalid_select_admin;
  * a path may name a namespace: "ns:<namespace id>" followed by nothing or
    "/" and a path in it; a namespace the member cannot reach is
    not_found;
  * "Dropbox-API-Path-Root" names the namespace that paths without "ns:"
    are relative to: {".tag": "home"}, {".tag": "root", "root": <id>} (the
    member's own root namespace only, else 422 invalid_root with the
    member's root info) or {".tag": "namespace_id", "namespace_id": <id>}
    (one the member can reach, else 422 no_permission); a header that is
    not such JSON is 400;
  * team folders are mounted in every member's home: its root lists them
    as folders carrying "shared_folder_id" (and "sharing_info"), and paths
    below such a folder lead into the team folder;
  * team calls under /2/team/ (the team token alone, JSON bodies):
    token/get_authenticated_admin, namespaces/list and its continue,
    members/list_v2 and list/continue_v2, team_folder/create; the lists
    come in pages with a cursor ("has_more"), and namespaces/list may
    report a namespace twice ("duplicates may occur");
  * team_folder/create refuses an empty name or one with "/" (409
    invalid_folder_name) and a name in use (409 folder_name_already_used,
    compared without case).

The control interface addresses the tree a team connector shows:
"/Team Folders/<name>/..." (made on first use by make_folder and
put_file) and "/Members Folders/<e-mail>/...". Members are added with
POST team/members {"email", "admin"}; settings "team_page_size" (entries
per team-list page at most), "duplicate_namespaces" (every team folder is
reported a second time, on a later page) and "admin_error" (null or the
tag get_authenticated_admin answers 409 with).

Sources: team headers, namespaces and Dropbox-API-Path-Root at
https://www.dropbox.com/developers/reference/namespace-guide; the header's
tags and its 422 PathRootError (invalid_root with the user's root info,
no_permission) in the API's published types, e.g.
https://dropbox.github.io/SwiftyDropbox/api-docs/latest/Classes/Common/PathRootError.html
(the summaries' wording is ours); and
https://www.dropbox.com/developers/documentation/http/teams (the namespace
list may hold duplicates).
"""

import itertools
import json
import re
import secrets

import dropbox
from dropbox import ApiError, Space, bad_input, components
from messages import json_response


def tagged_root_info(member):
    """The invalid_root error of a member whose root is their home."""
    return {".tag": "invalid_root",
            "invalid_root": {".tag": "user",
                             "root_namespace_id": member.namespace_id,
                             "home_namespace_id": member.namespace_id}}

TEAM = "/2/team/"
TEAM_FUNCTIONS = ("token/get_authenticated_admin", "namespaces/list",
                  "namespaces/list/continue", "members/list_v2",
                  "members/list/continue_v2", "team_folder/create")
TEAM_FOLDERS = "Team Folders"
MEMBERS_FOLDERS = "Members Folders"
ADMIN_EMAIL = "admin@team.example"
MEMBER_EMAIL = "member@team.example"


class Home(Space):
    """A member's home namespace: team folders are mounted in its root."""

    def metadata(self, parts, node):
        out = super().metadata(parts, node)
        mount = getattr(node, "mount", None)
        if mount is not None and len(parts) == 1:
            out["shared_folder_id"] = mount
            out["sharing_info"] = {"read_only": False,
                                   "shared_folder_id": mount,
                                   "traverse_only": False,
                                   "no_access": False}
        return out


class Member:
    def __init__(self, member_id, email, admin, namespace_id):
        self.id = member_id
        self.email = email
        self.admin = admin
        self.namespace_id = namespace_id
        self.space = Home()

    def profile(self):
        return {"team_member_id": self.id, "email": self.email,
                "email_verified": True, "status": {".tag": "active"},
                "name": {"given_name": self.email.split("@")[0],
                         "surname": "", "familiar_name": "",
                         "display_name": self.email.split("@")[0],
                         "abbreviated_name": ""},
                "membership_type": {".tag": "full"},
                "account_id": "dbid:" + self.id[6:],
                "root_folder_id": self.namespace_id,
                "home_namespace_id": self.namespace_id}


class TeamFolder:
    def __init__(self, namespace_id, name):
        self.id = namespace_id
        self.name = name
        self.space = Space()


class TeamList:
    """A team list's entries when it was asked for, handed out in pages."""

    def __init__(self, entries, size):
        self.entries = entries
        self.size = size
        self.offset = 0


class DropboxBusiness(dropbox.Dropbox):
    name = "dropbox_biz"

    def reset(self):
        super().reset()
        with self.lock:
            self.options.update({"team_page_size": 1000,
                                 "duplicate_namespaces": False,
                                 "admin_error": None})
            self.namespace_ids = itertools.count(3000001)
            self.members = {}      # team member id -> Member, in join order
            self.team_folders = {}  # namespace id -> TeamFolder
            self.team_lists = {}   # cursor -> TeamList
            self.add_member(ADMIN_EMAIL, True)
            self.add_member(MEMBER_EMAIL, False)

    # -- the team ----------------------------------------------------------
    def add_member(self, email, admin):
        with self.lock:
            if self.member_by_email(email) is not None:
                raise ValueError("%s is on the team already" % email)
            member = Member("dbmid:" + secrets.token_urlsafe(12), email,
                            admin, str(next(self.namespace_ids)))
            self.members[member.id] = member
            for folder in self.team_folders.values():
                self._mount(member, folder)
            return member

    def add_team_folder(self, name):
        with self.lock:
            folder = TeamFolder(str(next(self.namespace_ids)), name)
            self.team_folders[folder.id] = folder
            for member in self.members.values():
                self._mount(member, folder)
            return folder

    @staticmethod
    def _mount(member, folder):
        with member.space.lock:
            if member.space.get([folder.name]) is None:
                member.space.ensure_folders([folder.name])
                member.space.get([folder.name]).mount = folder.id

    def member_by_email(self, email):
        for member in self.members.values():
            if member.email.lower() == email.lower():
                return member
        return None

    def team_folder_by_name(self, name):
        for folder in self.team_folders.values():
            if folder.name.lower() == name.lower():
                return folder
        return None

    # -- routing -----------------------------------------------------------
    def routes(self):
        team = "|".join(re.escape(n) for n in TEAM_FUNCTIONS)
        return [("POST", TEAM + "(?P<fn>%s)" % team, self._team)] + \
            super().routes()

    def fault_targets(self):
        targets = super().fault_targets()
        targets["team"] = r"^/2/team/.*$"
        return targets

    # -- who a files call acts as ------------------------------------------
    def _authorize(self, request, function):
        super()._authorize(request, function)
        self.acting_member(request, function)

    def acting_member(self, request, function):
        user = request.headers.get("Dropbox-API-Select-User")
        admin = request.headers.get("Dropbox-API-Select-Admin")
        if user is None and admin is None:
            raise bad_input(function, "the access token belongs to a whole "
                            "team; name the member to act as in the "
                            "\"Dropbox-API-Select-User\" header")
        if user is not None and admin is not None:
            raise bad_input(function, "name one member, in "
                            "\"Dropbox-API-Select-User\" or in "
                            "\"Dropbox-API-Select-Admin\"")
        with self.lock:
            member = self.members.get((user or admin).strip())
        if user is not None and member is None:
            raise ApiError(self.auth_error("invalid_select_user"))
        if admin is not None and (member is None or not member.admin):
            raise ApiError(self.auth_error("invalid_select_admin"))
        return member

    def _path_root(self, request, function, member):
        """The namespace Dropbox-API-Path-Root makes paths relative to, or
        None without the header."""
        text = request.headers.get("Dropbox-API-Path-Root")
        if text is None:
            return None
        try:
            root = json.loads(text)
        except ValueError:
            root = None
        tag = root.get(".tag") if isinstance(root, dict) else None
        if tag == "home":
            return member.space
        if tag not in ("root", "namespace_id") or \
                not isinstance(root.get(tag), str):
            raise bad_input(function, 'HTTP header "Dropbox-API-Path-Root":'
                            ' could not decode input as JSON')
        wanted = root[tag]
        space = self._namespace(member, wanted)
        if tag == "root" and wanted != member.namespace_id:
            raise ApiError(self.path_root_error(tagged_root_info(member)))
        if space is None:
            raise ApiError(self.path_root_error({".tag": "no_permission"}))
        return space

    @staticmethod
    def path_root_error(error):
        return json_response(422, {"error_summary": error[".tag"] + "/",
                                   "error": error})

    def locate(self, request, function, args, first_tag, root_allowed=False):
        member = self.acting_member(request, function)
        rooted = self._path_root(request, function, member)
        path = args.get("path")
        if isinstance(path, str) and path.startswith("ns:"):
            m = re.match(r"ns:([0-9]+)(/.*)?$", path, re.S)
            if not m:
                raise bad_input(function, "request body: path: '%s' did "
                                "not match pattern" % path)
            space = self._namespace(member, m.group(1))
            if space is None:
                raise self.route_error([first_tag, "not_found"])
            inner = dict(args, path=m.group(2) or "")
            return space, self._lookup_path(function, inner, first_tag,
                                            root_allowed)
        parts = self._lookup_path(function, args, first_tag, root_allowed)
        if rooted is not None and rooted is not member.space:
            return rooted, parts
        return self._below_mount(member.space, parts)

    def _namespace(self, member, namespace_id):
        with self.lock:
            if namespace_id == member.namespace_id:
                return member.space
            folder = self.team_folders.get(namespace_id)
            return folder.space if folder is not None else None

    def _below_mount(self, space, parts):
        """A path below a mounted team folder leads into it."""
        if parts:
            node = space.get(parts[:1])
            mount = getattr(node, "mount", None) if node else None
            if mount is not None:
                with self.lock:
                    return self.team_folders[mount].space, parts[1:]
        return space, parts

    # -- team calls --------------------------------------------------------
    def _team(self, request):
        function = request.params["fn"]

        def run():
            dropbox.Dropbox._authorize(self, request, function)
            self._content_type(request, function, dropbox.JSON_TYPES)
            try:
                args = json.loads(request.body.decode("utf-8")) \
                    if request.body else None
            except (ValueError, UnicodeDecodeError):
                raise bad_input(function, "request body: could not decode "
                                "input as JSON")
            handler = {
                "token/get_authenticated_admin": self.authenticated_admin,
                "namespaces/list": self.namespaces_list,
                "namespaces/list/continue": self.team_list_continue,
                "members/list_v2": self.members_list,
                "members/list/continue_v2": self.team_list_continue,
                "team_folder/create": self.team_folder_create,
            }[function]
            if function != "token/get_authenticated_admin" and \
                    not isinstance(args, dict):
                raise bad_input(function, "request body: expected an object")
            return handler(function, args)
        return self._call(request, run)

    def team_error(self, tag):
        return ApiError(json_response(409, {
            "error_summary": dropbox.summary_of([tag]),
            "error": {".tag": tag}}))

    def authenticated_admin(self, function, args):
        if args is not None and args != {}:
            raise bad_input(function, "request body: expected null")
        if self.options["admin_error"]:
            raise self.team_error(self.options["admin_error"])
        with self.lock:
            admin = next(m for m in self.members.values() if m.admin)
            return json_response(200, {"admin_profile": admin.profile()})

    @staticmethod
    def _limit(function, args):
        limit = args.get("limit", 1000)
        if not isinstance(limit, int) or isinstance(limit, bool) or \
                not 1 <= limit <= 1000:
            raise bad_input(function, "request body: limit: must be an "
                            "integer from 1 to 1000")
        return limit

    def namespaces_list(self, function, args):
        limit = self._limit(function, args)
        with self.lock:
            entries = [{"name": f.name, "namespace_id": f.id,
                        "namespace_type": {".tag": "team_folder"}}
                       for f in self.team_folders.values()]
            entries += [{"name": m.email.split("@")[0],
                         "namespace_id": m.namespace_id,
                         "namespace_type": {".tag": "team_member_folder"},
                         "team_member_id": m.id}
                        for m in self.members.values()]
            if self.options["duplicate_namespaces"]:
                entries += [e for e in entries if
                            e["namespace_type"][".tag"] == "team_folder"]
        return self._team_page("namespaces", TeamList(entries, limit))

    def members_list(self, function, args):
        limit = self._limit(function, args)
        with self.lock:
            entries = [{"profile": m.profile(),
                        "roles": [{"role_id": "pid_dbtmr:team_admin",
                                   "name": "Team", "description": ""}]
                        if m.admin else []}
                       for m in self.members.values()]
        return self._team_page("members", TeamList(entries, limit))

    def team_list_continue(self, function, args):
        token = args.get("cursor")
        with self.lock:
            listing = self.team_lists.get(token) if isinstance(token, str) \
                else None
        if listing is None:
            raise self.team_error("invalid_cursor")
        key = "namespaces" if function.startswith("namespaces") else \
            "members"
        return self._team_page(key, listing)

    def _team_page(self, key, listing):
        size = min(listing.size, self.options["team_page_size"])
        with self.lock:
            page = listing.entries[listing.offset:listing.offset + size]
            listing.offset += len(page)
            token = "AAT" + secrets.token_urlsafe(24)
            self.team_lists[token] = listing
        return json_response(200, {
            key: page, "cursor": token,
            "has_more": listing.offset < len(listing.entries)})

    def team_folder_create(self, function, args):
        name = args.get("name")
        if not isinstance(name, str):
            raise bad_input(function, "request body: name: missing")
        sync = args.get("sync_setting", "default")
        if isinstance(sync, dict):
            sync = sync.get(".tag")
        if sync not in ("default", "not_synced"):
            raise bad_input(function, "request body: sync_setting: unknown")
        if not name.strip() or "/" in name or "\\" in name:
            raise self.team_error("invalid_folder_name")
        with self.lock:
            if self.team_folder_by_name(name) is not None:
                raise self.team_error("folder_name_already_used")
            folder = self.add_team_folder(name)
        return json_response(200, {
            "team_folder_id": folder.id, "name": folder.name,
            "status": {".tag": "active"}, "is_team_shared_dropbox": False,
            "sync_setting": {".tag": sync}, "content_sync_settings": []})

    # -- control interface -------------------------------------------------
    def update_settings(self, values):
        team = {k: values.pop(k) for k in list(values)
                if k in ("team_page_size", "duplicate_namespaces",
                         "admin_error")}
        super().update_settings(values)
        for key, value in team.items():
            if key == "team_page_size":
                value = int(value)
                if value < 1:
                    raise ValueError("team_page_size: at least 1")
            elif key == "duplicate_namespaces":
                value = bool(value)
            self.options[key] = value

    def control_location(self, path):
        parts = components(path)
        if len(parts) >= 2 and parts[0] == TEAM_FOLDERS:
            with self.lock:
                folder = self.team_folder_by_name(parts[1]) or \
                    self.add_team_folder(parts[1])
            return folder.space, parts[2:]
        if len(parts) >= 2 and parts[0] == MEMBERS_FOLDERS:
            with self.lock:
                member = self.member_by_email(parts[1])
            if member is None:
                raise ValueError("%s: no such member" % parts[1])
            return self._below_mount(member.space, parts[2:])
        raise ValueError("%s: below neither \"%s/<team folder>\" nor "
                         "\"%s/<member>\"" % (path, TEAM_FOLDERS,
                                              MEMBERS_FOLDERS))

    def listing(self):
        out = []
        with self.lock:
            places = [("/%s/%s" % (TEAM_FOLDERS, f.name), f.space)
                      for f in self.team_folders.values()]
            places += [("/%s/%s" % (MEMBERS_FOLDERS, m.email), m.space)
                       for m in self.members.values()]
        for prefix, space in places:
            with space.lock:
                for key, node in sorted(space.tree.nodes.items()):
                    parts = components(key)
                    out.append({"path": prefix + (space.display(parts)
                                                  if parts else ""),
                                "type": node.kind, "size": len(node.data)})
        return out

    def control_routes(self):
        routes = dict(super().control_routes())
        routes[("POST", "team/members")] = self._c_add_member
        routes[("GET", "team")] = self._c_team
        return routes

    def _c_add_member(self, request):
        doc = request.json() or {}
        member = self.add_member(str(doc["email"]), bool(doc.get("admin")))
        return json_response(201, {"team_member_id": member.id,
                                   "email": member.email})

    def _c_team(self, request):
        with self.lock:
            return json_response(200, {
                "members": [{"team_member_id": m.id, "email": m.email,
                             "admin": m.admin,
                             "namespace_id": m.namespace_id}
                            for m in self.members.values()],
                "team_folders": [{"namespace_id": f.id, "name": f.name}
                                 for f in self.team_folders.values()]})


SERVICE = DropboxBusiness

"""OAuth 2.0 token store and its /token and /authorize endpoints.

Refresh tokens rotate: each successful refresh issues a new refresh token and
invalidates the one presented, so a client that keeps using a stale refresh
token is caught. What real token endpoints also do is switchable:
  rotate=false         the refresh token presented is answered again (Yandex
                       may keep its tokens when they have long to live)
  refresh_in_answer=false  a refresh answer has no refresh_token at all (as
                       Google's and Dropbox's have none); the one presented
                       stays valid
  allowed_peers=[...]  only connections from these addresses reach /token;
                       others are dropped, as when the network is reachable
                       through a proxy only (the test proxy's upstream
                       source address is one of them)
  offline_only=true    a code exchange answers a refresh token only when the
                       sign-in asked for offline access
                       (`token_access_type=offline` on /authorize), as
                       Dropbox does; otherwise the access token alone
"""

import base64
import secrets
import threading
import time
from urllib.parse import urlencode, urlsplit, urlunsplit

from messages import Response, dropped_response, json_response

DEFAULT_EXPIRES_IN = 3600


def _new_token(prefix):
    return prefix + secrets.token_urlsafe(24)


class TokenStore:
    def __init__(self):
        self._lock = threading.Lock()
        self.reset()

    def reset(self):
        with self._lock:
            self.clients = {}          # client_id -> secret
            self.refresh_tokens = {}   # token -> client_id (None = any)
            self.access_tokens = {}    # token -> expiry (epoch seconds)
            self.codes = {}            # authorization code -> client_id
            self.offline_codes = set()  # codes of offline sign-ins
            self.expires_in = DEFAULT_EXPIRES_IN
            self.rotate = True
            self.refresh_in_answer = True
            self.allowed_peers = None
            self.offline_only = False
            # The description of an unknown refresh token's invalid_grant.
            self.invalid_grant_text = "Invalid or expired refresh token"
            self.grants = 0

    def seed(self, doc):
        with self._lock:
            client_id = doc.get("client_id")
            if client_id is not None:
                self.clients[client_id] = doc.get("client_secret", "")
            tokens = list(doc.get("refresh_tokens") or [])
            if doc.get("refresh_token"):
                tokens.append(doc["refresh_token"])
            for token in tokens:
                self.refresh_tokens[token] = client_id
            if "expires_in" in doc:
                # Seconds, fractions allowed (a test's "few seconds" may be
                # a few tenths); the answers name whole seconds, at least 1.
                self.expires_in = float(doc["expires_in"])
            if "rotate" in doc:
                self.rotate = bool(doc["rotate"])
            if "refresh_in_answer" in doc:
                self.refresh_in_answer = bool(doc["refresh_in_answer"])
            if "offline_only" in doc:
                self.offline_only = bool(doc["offline_only"])
            if "invalid_grant_text" in doc:
                self.invalid_grant_text = str(doc["invalid_grant_text"])
            if "allowed_peers" in doc:
                peers = doc["allowed_peers"]
                self.allowed_peers = None if peers is None else \
                    [str(p) for p in peers]
            if doc.get("access_token"):
                self.access_tokens[doc["access_token"]] = \
                    time.time() + self.expires_in

    def state(self):
        now = time.time()
        with self._lock:
            return {
                "clients": sorted(self.clients),
                "refresh_tokens": sorted(self.refresh_tokens),
                "access_tokens": sorted(t for t, exp in
                                        self.access_tokens.items()
                                        if exp > now),
                "expires_in": self.expires_in,
                "rotate": self.rotate,
                "refresh_in_answer": self.refresh_in_answer,
                "allowed_peers": self.allowed_peers,
                "offline_only": self.offline_only,
                "grants": self.grants,
            }

    def expire_access_tokens(self):
        with self._lock:
            for token in self.access_tokens:
                self.access_tokens[token] = 0

    def access_token_valid(self, token):
        return self.access_token_state(token) == "valid"

    def access_token_state(self, token):
        """"valid", "expired" (issued once, no longer good) or None."""
        with self._lock:
            expiry = self.access_tokens.get(token)
        if expiry is None:
            return None
        return "valid" if expiry > time.time() else "expired"

    def _issue(self, client_id, old_refresh=None, with_refresh=True):
        access = _new_token("at-")
        keep = old_refresh is not None and \
            (not self.rotate or not self.refresh_in_answer)
        if keep:
            refresh = old_refresh
        else:
            refresh = _new_token("rt-")
            self.refresh_tokens.pop(old_refresh, None)
            self.refresh_tokens[refresh] = client_id
        self.access_tokens[access] = time.time() + self.expires_in
        self.grants += 1
        answer = {"access_token": access, "token_type": "bearer",
                  "expires_in": max(1, int(round(self.expires_in)))}
        if not with_refresh:
            self.refresh_tokens.pop(refresh, None)
        elif old_refresh is None or self.refresh_in_answer:
            answer["refresh_token"] = refresh
        return answer

    def _client_ok(self, client_id, client_secret):
        if not self.clients:
            return True  # nothing seeded: do not insist on credentials
        return (client_id in self.clients
                and self.clients[client_id] == client_secret)

    def token_endpoint(self, request):
        with self._lock:
            peers = self.allowed_peers
        if peers is not None and request.peer not in peers:
            return dropped_response("token endpoint not reachable from %s"
                                    % request.peer)
        if request.method != "POST":
            return _oauth_error(405, "invalid_request", "POST required")
        form = request.form()
        client_id, client_secret = _basic_credentials(request.headers)
        if client_id is None:
            client_id = form.get("client_id")
            client_secret = form.get("client_secret")
        grant = form.get("grant_type")
        with self._lock:
            if grant not in ("refresh_token", "authorization_code"):
                return _oauth_error(400, "unsupported_grant_type",
                                    "unsupported grant_type")
            if not self._client_ok(client_id, client_secret):
                return _oauth_error(400, "invalid_client",
                                    "Client not found or bad secret")
            if grant == "refresh_token":
                token = form.get("refresh_token")
                if not token:
                    return _oauth_error(400, "invalid_request",
                                        "refresh_token missing")
                if token not in self.refresh_tokens:
                    return _oauth_error(400, "invalid_grant",
                                        self.invalid_grant_text)
                owner = self.refresh_tokens[token]
                if owner is not None and owner != client_id:
                    return _oauth_error(400, "invalid_grant",
                                        "Token belongs to another client")
                return json_response(200, self._issue(client_id, token))
            code = form.get("code")
            if not code or code not in self.codes:
                return _oauth_error(400, "invalid_grant",
                                    "Invalid or used authorization code")
            owner = self.codes.pop(code)
            offline = code in self.offline_codes
            self.offline_codes.discard(code)
            if owner != client_id:
                return _oauth_error(400, "invalid_grant",
                                    "Code issued to another client")
            return json_response(200, self._issue(
                client_id, with_refresh=offline or not self.offline_only))

    def authorize_endpoint(self, request):
        """Approve at once, as if the user had clicked "Allow"."""
        q = request.query
        redirect = q.get("redirect_uri")
        if q.get("response_type") != "code" or not redirect:
            return _oauth_error(400, "invalid_request",
                                "response_type=code and redirect_uri needed")
        with self._lock:
            client_id = q.get("client_id")
            if self.clients and client_id not in self.clients:
                return _oauth_error(400, "invalid_client", "Client not found")
            code = secrets.token_hex(8)
            self.codes[code] = client_id
            if q.get("token_access_type") == "offline":
                self.offline_codes.add(code)
        params = {"code": code}
        if "state" in q:
            params["state"] = q["state"]
        parts = urlsplit(redirect)
        query = parts.query + ("&" if parts.query else "") + urlencode(params)
        location = urlunsplit((parts.scheme, parts.netloc, parts.path,
                               query, parts.fragment))
        return Response(302, b"", {"Location": location})


def _basic_credentials(headers):
    value = headers.get("Authorization") or ""
    if not value.lower().startswith("basic "):
        return None, None
    try:
        raw = base64.b64decode(value[6:].strip()).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        return None, None
    user, _, password = raw.partition(":")
    return user, password


def _oauth_error(status, error, description):
    return json_response(status, {"error": error,
                                  "error_description": description})

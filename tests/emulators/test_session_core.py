"""The shared pieces of the services' upload sessions and pre-authenticated
addresses: when sessions expire, and when a token there is refused."""

import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import core  # noqa: E402
from messages import Request, json_response  # noqa: E402


def control_request(doc=None, headers=None):
    body = json.dumps(doc).encode() if doc is not None else b""
    return Request("POST", "/", headers or {}, body, "http", 80)


class Finished(core.UploadSession):
    def awaits_bytes(self):
        return False


class SessionExpiryTest(unittest.TestCase):
    def requests_until_expired(self, session, most=10):
        for n in range(1, most + 1):
            if not session.take_request():
                return n
        return None

    def test_schedules_reach_the_next_sessions_in_turn(self):
        cases = [
            ("one schedule for two sessions", [{"at_request": 3, "count": 2}],
             [3, 3, None]),
            ("two schedules queued", [{"at_request": 1}, {"at_request": 2}],
             [1, 2, None]),
        ]
        for label, schedules, expired_at in cases:
            with self.subTest(label):
                expiry = core.SessionExpiry()
                for doc in schedules:
                    reply = expiry.control(control_request(doc), [])
                    self.assertEqual(json.loads(reply.body), {"ok": True})
                sessions = [core.UploadSession() for _ in expired_at]
                for session in sessions:
                    expiry.started(session)
                self.assertEqual(
                    [self.requests_until_expired(s) for s in sessions],
                    expired_at)

    def test_now_expires_open_sessions_and_stays_expired(self):
        for label, doc in (("now", {"now": True}), ("no body", None)):
            with self.subTest(label):
                expiry = core.SessionExpiry()
                open_one, finished = core.UploadSession(), Finished()
                expiry.control(control_request(doc), [open_one, finished])
                self.assertFalse(open_one.take_request())
                self.assertFalse(open_one.take_request())
                self.assertTrue(finished.take_request())
                later = core.UploadSession()
                expiry.started(later)
                self.assertTrue(later.take_request(), "no schedule is left")


class PreauthenticatedTest(unittest.TestCase):
    def test_a_token_is_refused_only_while_the_switch_is_on(self):
        service = core.Service(emulator=None)
        service.options = {"refuse": True}
        served = service.preauthenticated(
            lambda request: json_response(200, {"served": True}), "refuse",
            lambda request: json_response(401, {"refused": True}))
        cases = [
            ("token, switch on", True, {"Authorization": "Bearer t"}, 401),
            ("no token, switch on", True, {}, 200),
            ("token, switch off", False, {"Authorization": "Bearer t"}, 200),
        ]
        for label, switch, headers, status in cases:
            with self.subTest(label):
                service.options["refuse"] = switch
                reply = served(control_request(headers=headers))
                self.assertEqual(reply.status, status)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/python3
"""Self-test of the fake Zuvo server: starts it as the other suites do and drives it over HTTP."""

import http.client
import json
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "zuvo_fake_server.py")


class FakeServerProcess:
    def __init__(self, *extra):
        self.dir = tempfile.TemporaryDirectory()
        port_file = os.path.join(self.dir.name, "port")
        self.proc = subprocess.Popen([sys.executable, SERVER, "--port-file", port_file, *extra],
                                     stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("ZUVO_FAKE_SERVER_LISTENING "):
            raise RuntimeError(f"fake server did not start: {line!r}")
        with open(port_file) as f:
            self.port = int(f.read())
        assert line.strip().endswith(f":{self.port}")

    def close(self):
        self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self.dir.cleanup()


class FakeServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = FakeServerProcess()

    @classmethod
    def tearDownClass(cls):
        cls.server.close()

    def setUp(self):
        self.call("POST", "/_control/reset")

    def call(self, method, path, body=None, token=None, headers=None, raw=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        hdrs = dict(headers or {})
        data = raw
        if body is not None:
            data = json.dumps(body).encode()
            hdrs.setdefault("Content-Type", "application/json")
        if token is not None:
            hdrs["Authorization"] = f"Bearer {token}"
        conn.request(method, path, body=data, headers=hdrs)
        resp = conn.getresponse()
        payload = resp.read()
        conn.close()
        try:
            value = json.loads(payload) if payload else None
        except ValueError:
            value = payload
        return resp.status, value, resp

    def user_token(self):
        status, reply, _ = self.call("POST", "/v1/auth/login",
                                     {"sip_uri": "sip:alice@zuvo.test", "password": "alice-pass"})
        self.assertEqual(status, 200)
        return reply["token"]

    def open_stream(self, token):
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
        query = urllib.parse.quote(token, safe="")
        sock.sendall(f"GET /v1/events?token={query} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        reader = sock.makefile("rb")
        self.addCleanup(sock.close)
        self.addCleanup(reader.close)
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            head += reader.read(1)
        self.assertIn(b"200", head.split(b"\r\n")[0])
        self.assertIn(b"text/event-stream", head)
        return reader

    @staticmethod
    def next_event(reader):
        """Reads one dispatched event (name, data); comments are skipped."""
        name, data = "message", []
        while True:
            line = reader.readline()
            if not line:
                return None
            line = line.decode().rstrip("\n")
            if line == "":
                if data:
                    return name, "\n".join(data)
                continue
            if line.startswith(":"):
                continue
            field, _, value = line.partition(": ")
            if field == "event":
                name = value
            elif field == "data":
                data.append(value)

    def wait_streams(self, n):
        deadline = time.time() + 5
        while time.time() < deadline:
            if self.call("GET", "/_control/streams")[1]["count"] == n:
                return
            time.sleep(0.02)
        self.fail(f"expected {n} open streams")

    def test_user_login_with_and_without_sip_credentials(self):
        cases = [("sip:alice@zuvo.test", "alice-pass", True),
                 ("sip:bob@zuvo.test", "bob-pass", False)]
        for uri, password, has_sip in cases:
            with self.subTest(uri=uri):
                status, reply, _ = self.call("POST", "/v1/auth/login",
                                             {"sip_uri": uri, "password": password})
                self.assertEqual(status, 200)
                self.assertTrue(reply["token"])
                self.assertIn("expires_at", reply)
                self.assertIn("role", reply["user"])
                self.assertIn("display_name", reply["user"])
                self.assertEqual("sip_credentials" in reply, has_sip)
                if has_sip:
                    self.assertEqual(set(reply["sip_credentials"]),
                                     {"sip_uri", "password", "registrar_uri", "username",
                                      "transport"})
        status, reply, _ = self.call("POST", "/v1/auth/login",
                                     {"sip_uri": "sip:alice@zuvo.test", "password": "wrong"})
        self.assertEqual((status, reply), (401, {"error": "invalid credentials"}))

    def test_admin_session_refresh_logout_and_short_tokens(self):
        status, reply, _ = self.call("POST", "/v1/admin/login",
                                     {"username": "admin", "password": "nope"})
        self.assertEqual(status, 401)
        status, reply, _ = self.call("POST", "/v1/admin/login",
                                     {"username": "admin", "password": "admin"})
        self.assertEqual(status, 200)
        old = reply["token"]
        status, fresh, _ = self.call("POST", "/v1/admin/refresh", token=old)
        self.assertEqual(status, 200)
        self.assertNotEqual(fresh["token"], old)
        self.assertEqual(self.call("GET", "/v1/users", token=old)[0], 401)
        self.assertEqual(self.call("GET", "/v1/users", token=fresh["token"])[0], 200)
        self.assertEqual(self.call("POST", "/v1/admin/logout", token=fresh["token"])[0], 200)
        self.assertEqual(self.call("GET", "/v1/users", token=fresh["token"])[0], 401)

        self.call("POST", "/_control/config", {"token_ttl_secs": 0.3})
        token = self.user_token()
        self.assertEqual(self.call("GET", "/v1/presence", token=token)[0], 200)
        time.sleep(0.5)
        status, reply, _ = self.call("GET", "/v1/presence", token=token)
        self.assertEqual((status, reply), (401, {"error": "token expired"}))

    def test_requests_need_a_token_except_health_login_and_downloads(self):
        self.assertEqual(self.call("GET", "/v1/rooms")[0], 401)
        self.assertEqual(self.call("GET", "/v1/rooms", token="bogus")[0], 401)
        status, reply, _ = self.call("GET", "/health")
        self.assertEqual((status, reply["ok"]), (200, True))
        token = self.user_token()
        status, record, _ = self.call("POST", "/v1/files", token=token, raw=b"\x00\x01RIFF",
                                      headers={"Content-Type": "audio/wav",
                                               "X-Zuvo-Filename": "greeting%20one.wav"})
        self.assertEqual(status, 201)
        self.assertEqual((record["filename"], record["size"], record["content_type"]),
                         ("greeting one.wav", 6, "audio/wav"))
        status, data, resp = self.call("GET", f"/v1/files/{record['id']}")
        self.assertEqual((status, data, resp.getheader("Content-Type")),
                         (200, b"\x00\x01RIFF", "audio/wav"))
        self.assertEqual(self.call("POST", "/v1/files", token=token, raw=b"x")[0], 400)

    def test_cors_preflight_and_origins(self):
        for origin, allowed in [("zuvo://localhost", True), ("http://127.0.0.1:5173", True),
                                ("https://evil.example", False)]:
            with self.subTest(origin=origin):
                status, _, resp = self.call("OPTIONS", "/v1/files", headers={
                    "Origin": origin, "Access-Control-Request-Method": "POST",
                    "Access-Control-Request-Headers": "authorization,x-zuvo-filename"})
                self.assertEqual(status, 204 if allowed else 403)
                self.assertEqual(resp.getheader("Access-Control-Allow-Origin"),
                                 origin if allowed else None)
                if allowed:
                    self.assertIn("x-zuvo-filename",
                                  resp.getheader("Access-Control-Allow-Headers"))
                _, _, resp = self.call("GET", "/health", headers={"Origin": origin})
                self.assertEqual(resp.getheader("Access-Control-Allow-Origin"),
                                 origin if allowed else None)

    def test_event_stream_carries_named_events_and_can_be_dropped(self):
        token = self.user_token()
        self.assertEqual(self.call("GET", "/v1/events?token=nope")[0], 401)
        stream = self.open_stream(token)
        self.wait_streams(1)

        status, room, _ = self.call("POST", "/v1/rooms",
                                    {"name": "Ops", "description": "", "members": []},
                                    token=token)
        self.assertEqual(status, 201)
        self.call("POST", f"/v1/rooms/{room['id']}/messages", {"body": "hi"}, token=token)
        name, data = self.next_event(stream)
        self.assertEqual(name, "room_message")
        self.assertEqual({k: json.loads(data)[k] for k in ("room_id", "sender_uri", "body")},
                         {"room_id": room["id"], "sender_uri": "sip:alice@zuvo.test",
                          "body": "hi"})

        self.call("PUT", "/v1/presence", {"status": "busy", "note": None}, token=token)
        self.assertEqual(self.next_event(stream),
                         ("presence", json.dumps({"sip_uri": "sip:alice@zuvo.test",
                                                  "status": "busy", "note": None})))

        self.call("POST", "/_control/events", {"event": "voicemail", "data": {"id": "vm-1"}})
        self.assertEqual(self.next_event(stream), ("voicemail", '{"id": "vm-1"}'))
        self.call("POST", "/_control/events", {"data_raw": "not json"})
        self.assertEqual(self.next_event(stream), ("message", "not json"))

        self.assertEqual(self.call("POST", "/_control/drop-streams")[1], {"dropped": 1})
        self.assertIsNone(self.next_event(stream))

    def test_injected_failures_apply_to_the_next_matching_requests(self):
        token = self.user_token()
        self.call("POST", "/_control/fail", {"count": 2, "status": 503, "path_prefix": "/v1/rooms"})
        self.assertEqual(self.call("GET", "/v1/presence", token=token)[0], 200)
        self.assertEqual(self.call("GET", "/v1/rooms", token=token)[0], 503)
        self.assertEqual(self.call("GET", "/v1/rooms", token=token)[0], 503)
        self.assertEqual(self.call("GET", "/v1/rooms", token=token)[0], 200)

        self.call("POST", "/_control/respond", {"path": "/v1/odd", "status": 200,
                                                "body": "plain text", "content_type": "text/plain"})
        status, body, resp = self.call("GET", "/v1/odd")
        self.assertEqual((status, body, resp.getheader("Content-Type")),
                         (200, b"plain text", "text/plain"))
        self.call("POST", "/_control/respond", {"path": "/v1/none", "status": 204})
        self.assertEqual(self.call("GET", "/v1/none")[0], 204)

    def test_request_log_records_raw_targets_headers_and_bodies(self):
        token = self.user_token()
        self.call("GET", "/v1/search/messages?q=a%20b&limit=5", token=token)
        log = self.call("GET", "/_control/requests?path_prefix=/v1/search")[1]
        self.assertEqual(len(log), 1)
        self.assertEqual(log[0]["query"], "q=a%20b&limit=5")
        self.assertEqual(log[0]["headers"]["Authorization"], f"Bearer {token}")
        login = self.call("GET", "/_control/requests?path_prefix=/v1/auth")[1][0]
        self.assertEqual(json.loads(login["body"])["sip_uri"], "sip:alice@zuvo.test")

    def test_admin_resources_round_trip(self):
        token = self.call("POST", "/v1/admin/login",
                          {"username": "admin", "password": "admin"})[1]["token"]
        cases = [
            ("/v1/routing/rules", {"name": "r", "source_pattern": "*",
                                   "destination_pattern": "sip:*", "target": "t",
                                   "priority": 100, "enabled": True}),
            ("/v1/holidays", {"name": "New Year", "date": "2027-01-01", "recurring": False}),
            ("/v1/conferences", {"title": "Standup", "mode": "audio"}),
        ]
        for path, body in cases:
            with self.subTest(path=path):
                status, record, _ = self.call("POST", path, body, token=token)
                self.assertEqual(status, 201)
                self.assertEqual(self.call("GET", path, token=token)[1], [record])
                status, body, _ = self.call("DELETE", f"{path}/{record['id']}", token=token)
                self.assertEqual((status, body), (204, None))
                self.assertEqual(self.call("GET", path, token=token)[1], [])

        # A user name holding "/" and "@" stays one path segment when percent-encoded.
        status, _, _ = self.call("POST", "/v1/sip/accounts",
                                 {"username": "a/b@c", "domain": "zuvo.test", "password": "p",
                                  "display_name": None}, token=token)
        self.assertEqual(status, 201)
        self.assertEqual(self.call("PUT", "/v1/sip/accounts/a%2Fb%40c/zuvo.test",
                                   {"enabled": False}, token=token)[0], 204)
        accounts = self.call("GET", "/v1/sip/accounts", token=token)[1]
        self.assertEqual([(a["username"], a["enabled"]) for a in accounts], [("a/b@c", False)])
        self.assertEqual(self.call("DELETE", "/v1/sip/accounts/a/b@c/zuvo.test",
                                   token=token)[0], 404)
        audit = self.call("GET", "/v1/admin/audit", token=token)[1]
        self.assertEqual((audit[0]["principal"], audit[0]["action"], audit[0]["target"]),
                         ("admin:admin", "PUT /v1/sip/accounts", "a/b@c/zuvo.test"))

        stream = self.open_stream(token)
        self.wait_streams(1)
        status, _, _ = self.call("POST", "/v1/users/provision",
                                 {"display_name": "Dee", "role": "user",
                                  "extension_number": "1005", "sip_domain": "zuvo.test"},
                                 token=token)
        self.assertEqual(status, 201)
        self.assertEqual(self.next_event(stream)[0], "user_created")
        exts = self.call("GET", "/v1/extensions", token=token)[1]
        self.assertEqual([e["extension"] for e in exts], ["1005"])


if __name__ == "__main__":
    unittest.main()

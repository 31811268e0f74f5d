"""The chat commands and the Zuvo-server commands through the real window and bridge.

The program is driven as in window_test.py; the fake Matrix homeserver and the fake Zuvo server
run on loopback ports of their own. Run inside tests/support/with-desktop.sh.
Usage: chat_server_window_test.py <program>
"""

import functools
import json
import os
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import PROGRAM, WebDriver, err, ok, run_each, wait_for  # noqa: E402

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
PYTHON = "/usr/bin/python3"


class FakeServer:
    """A fake started with --port-file; stopped (and waited for) on close."""

    def __init__(self, script, args=()):
        self.dir = tempfile.mkdtemp(prefix="zuvo-fake-")
        port_file = os.path.join(self.dir, "port")
        self.proc = subprocess.Popen([PYTHON, "-B", script, "--port-file", port_file, *args],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(port_file) or self.proc.poll() is not None, 15, script)
        assert self.proc.poll() is None, f"{script} exited with {self.proc.returncode}"
        with open(port_file) as f:
            self.base = f"http://127.0.0.1:{int(f.read().strip())}"

    def control(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as resp:
            raw = resp.read()
            return json.loads(raw) if raw else None

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def invoke_in_page_order(wd, cmd, args):
    """The answer as the page holds it, key order included (WebDriver's own results lose it)."""
    text = wd.run_async(
        "window.__ZUVO_IPC__.invoke(arguments[0], arguments[1]).then(v => done(JSON.stringify(v)), "
        "e => done(null));", cmd, args)
    assert text is not None, f"{cmd} failed"
    return json.loads(text)


def listen(wd, names):
    wd.run_async("""
      window.__chat = [];
      const ipc = window.__ZUVO_IPC__;
      Promise.all(arguments[0].map(name => ipc.listen(name, payload => window.__chat.push({name, payload}))))
        .then(() => done(true));""", names)


def seen(wd, predicate_js, what):
    return wait_for(lambda: wd.run(f"return window.__chat.some(e => {predicate_js}) ? window.__chat : null;"),
                    10, what)


# --- tests ------------------------------------------------------------------------------------

def test_chat_commands(wd, hs, zs):
    hs.control("POST", "/_control/users", {"user_id": "alice", "password": "alice-pw", "displayname": "Alice"})
    hs.control("POST", "/_control/users", {"user_id": "bob", "password": "bob-pw"})
    listen(wd, ["matrix://auth-state", "matrix://rooms", "matrix://message"])

    # Signed out: the flag is false, reading rooms fails, signing out is harmless.
    assert ok(wd.invoke("matrix_is_logged_in")) is False
    assert err(wd.invoke("matrix_get_rooms")) == "Not logged in"
    assert err(wd.invoke("matrix_send_message", {"roomId": "!x:localhost", "body": "hi"})) == "Not logged in"
    assert ok(wd.invoke("matrix_logout")) is None

    # A wrong password: the library's text after the client's prefix, and still signed out.
    text = err(wd.invoke("matrix_login", {"homeserver": hs.base, "username": "alice", "password": "nope"}))
    assert text.startswith("Matrix login failed: "), text
    assert "nope" not in text, text
    assert ok(wd.invoke("matrix_is_logged_in")) is False
    # Bad arguments never reach the client.
    assert err(wd.invoke("matrix_set_typing", {"roomId": "!r", "typing": "yes"})) == (
        "invalid args `typing` for command `matrix_set_typing`: invalid type: string \"yes\", expected a boolean")

    user = ok(wd.invoke("matrix_login", {"homeserver": hs.base, "username": "alice", "password": "alice-pw"}))
    assert user == "@alice:localhost", user
    assert ok(wd.invoke("matrix_is_logged_in")) is True
    seen(wd, "e.name === 'matrix://auth-state' && e.payload.state === 'logged_in'", "logged-in state")

    room = hs.control("POST", "/_control/rooms", {"creator": "@bob:localhost", "members": ["@alice:localhost"],
                                                  "name": "Team"})["room_id"]
    seen(wd, f"e.name === 'matrix://rooms' && e.payload.rooms.some(r => r.room_id === {json.dumps(room)})",
         "the room list from the sync loop")
    rooms = ok(wd.invoke("matrix_get_rooms"))
    assert [r["name"] for r in rooms if r["room_id"] == room] == ["Team"], rooms

    event_id = ok(wd.invoke("matrix_send_message", {"roomId": room, "body": "hello from the window"}))
    assert isinstance(event_id, str) and event_id.startswith("$"), event_id
    chat = seen(wd, f"e.name === 'matrix://message' && e.payload.event_id === {json.dumps(event_id)}",
                "own message from the sync loop")
    own = [e["payload"] for e in chat if e["name"] == "matrix://message" and e["payload"]["event_id"] == event_id]
    assert own[0]["is_own"] is True and own[0]["body"] == "hello from the window", own

    assert ok(wd.invoke("matrix_set_typing", {"roomId": room, "typing": True})) is None
    assert ok(wd.invoke("matrix_set_typing", {"roomId": room, "typing": False})) is None
    typing = [r["body"]["typing"] for r in hs.control("GET", "/_control/requests")["requests"]
              if r["endpoint"] == "typing"]
    assert typing == [True, False], typing

    path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "notes.txt")
    with open(path, "wb") as f:
        f.write(b"chat file body\n")
    file_event = ok(wd.invoke("matrix_send_file", {"roomId": room, "filePath": path}))
    assert isinstance(file_event, str) and file_event.startswith("$"), file_event
    media = hs.control("GET", "/_control/media")["media"]
    assert [m["data"] for m in media.values()] == ["chat file body\n"], media
    missing = err(wd.invoke("matrix_send_file", {"roomId": room, "filePath": path + ".gone"}))
    assert missing.startswith("Failed to read file: "), missing

    dm = ok(wd.invoke("matrix_create_dm", {"userId": "@bob:localhost"}))
    assert isinstance(dm, str) and dm.startswith("!") and dm != room, dm
    invited = hs.control("GET", "/_control/requests")["requests"]
    assert [r["body"].get("invite") for r in invited if r["endpoint"] == "create_room"] == [["@bob:localhost"]]

    assert ok(wd.invoke("matrix_logout")) is None
    assert ok(wd.invoke("matrix_is_logged_in")) is False
    assert err(wd.invoke("matrix_get_rooms")) == "Not logged in"
    assert hs.control("GET", "/_control/state")["tokens"] == 0


def test_chat_order_and_a_slow_chat_command(wd, hs, zs):
    ok(wd.invoke("matrix_login", {"homeserver": hs.base, "username": "alice", "password": "alice-pw"}))
    listen(wd, ["matrix://rooms"])
    room = hs.control("POST", "/_control/rooms", {"creator": "@alice:localhost", "name": "Slow"})["room_id"]
    seen(wd, f"e.payload.rooms.some(r => r.room_id === {json.dumps(room)})", "the new room")
    hs.control("POST", "/_control/hang", {"endpoint": "send", "seconds": 3})

    # Three calls made at once: the slow send, a chat command behind it, and a Zuvo-server request.
    finished = wd.run_async("""
      const ipc = window.__ZUVO_IPC__, order = [], t0 = performance.now();
      const note = tag => v => order.push({tag, ms: performance.now() - t0, ok: v});
      const fail = tag => e => order.push({tag, ms: performance.now() - t0, err: e});
      Promise.all([
        ipc.invoke("matrix_send_message", {roomId: arguments[0], body: "slow"}).then(note("send"), fail("send")),
        ipc.invoke("matrix_is_logged_in", {}).then(note("chat"), fail("chat")),
        ipc.invoke("zuvo_server_request", {input: {base_url: arguments[1], method: "GET", path: "/health"}})
          .then(note("server"), fail("server")),
      ]).then(() => done(order));""", room, zs.base)
    tags = [entry["tag"] for entry in finished]
    assert tags == ["server", "send", "chat"], finished
    assert all("ok" in entry for entry in finished), finished
    server, send = finished[0], finished[1]
    assert server["ok"]["ok"] is True, server
    assert send["ms"] >= 2500 and server["ms"] < 2500, finished
    ok(wd.invoke("matrix_logout"))


def test_zuvo_server_commands(wd, hs, zs):
    zs.control("POST", "/_control/reset")
    # Trailing slashes go, all of them; the reply reaches the page with its keys in ascending order.
    reply = invoke_in_page_order(wd, "zuvo_server_login", {"input": {
        "base_url": zs.base + "//", "sip_uri": "sip:alice@zuvo.test", "password": "alice-pass"}})
    assert list(reply) == sorted(reply), list(reply)
    assert list(reply["user"]) == sorted(reply["user"]), list(reply["user"])
    assert reply["sip_credentials"]["password"] == "alice-sip-pass", reply
    token = reply["token"]
    login = zs.control("GET", "/_control/requests?path_prefix=/v1/auth")
    assert [(r["method"], r["path"], r["body"]) for r in login] == [
        ("POST", "/v1/auth/login", '{"password":"alice-pass","sip_uri":"sip:alice@zuvo.test"}')], login

    text = err(wd.invoke("zuvo_server_login", {"input": {"base_url": zs.base, "sip_uri": "sip:alice@zuvo.test",
                                                         "password": "wrong"}}))
    assert text.startswith("Login failed (401 Unauthorized): ") and "invalid credentials" in text, text

    def request(method, path, body=None, tok=token):
        payload = {"base_url": zs.base, "method": method, "path": path, "token": tok}
        if body is not None:
            payload["body"] = body
        return wd.invoke("zuvo_server_request", {"input": payload})

    # A lower-case method is honoured; the body object is sent with its keys sorted.
    record = ok(request("put", "/v1/presence", {"status": "away", "note": "lunch"}))
    assert record == {"note": "lunch", "sip_uri": "sip:alice@zuvo.test", "status": "away"}, record
    sent = zs.control("GET", "/_control/requests?path_prefix=/v1/presence")[-1]
    assert sent["method"] == "PUT" and sent["body"] == '{"note":"lunch","status":"away"}', sent
    assert sent["headers"].get("Authorization") == f"Bearer {token}", sent["headers"]
    assert ok(request("GET", "/v1/presence")) == [record]

    zs.control("POST", "/_control/respond", {"status": 204, "path": "/v1/presence", "count": 1})
    assert ok(request("DELETE", "/v1/presence")) == {"ok": True}
    zs.control("POST", "/_control/fail", {"status": 500, "path": "/v1/presence", "body": "oops",
                                          "content_type": "text/plain"})
    assert err(request("GET", "/v1/presence")) == "500 Internal Server Error: oops"
    assert err(request("GET", "/v1/presence", tok="bad\r\nX-Injected: 1")).startswith("Network error: ")
    assert err(wd.invoke("zuvo_server_request", {"input": {"base_url": "file:///etc", "method": "GET",
                                                           "path": "/passwd"}})).startswith("Network error: ")
    assert not [r for r in zs.control("GET", "/_control/requests") if "X-Injected" in r["headers"]]


def program_pid(wd):
    """The driven program: the child of WebKitWebDriver."""
    with open(f"/proc/{wd.proc.pid}/task/{wd.proc.pid}/children") as f:
        return int(f.read().split()[0])


def resident_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(next(line.split()[1] for line in f if line.startswith("VmRSS:")))


def test_hostile_server_replies(wd, hs, zs):
    """What a hostile server may answer ends in a text on the page; the program lives on, its memory bounded."""
    zs.control("POST", "/_control/reset")
    half = json.dumps({"users": ["someone"] * 1000})
    rows = [
        ("10,000 levels", {"status": 200, "repeat": "[", "times": 10_000}, "Invalid response: JSON nested too deeply"),
        ("200,000 levels", {"status": 200, "body": "[" * 200_000 + "]" * 200_000},
         "Invalid response: JSON nested too deeply"),
        ("64 MB body", {"status": 200, "repeat": " ", "times": 64 << 20}, "Server reply too large"),
        ("endless body", {"status": 200, "endless": True}, "Server reply too large"),
        ("body stopping halfway", {"status": 200, "body": half, "cut_at": len(half) // 2}, "Invalid response: "),
    ]
    pid = program_pid(wd)
    request = {"input": {"base_url": zs.base, "method": "GET", "path": "/health"}}
    sign_in = {"input": {"base_url": zs.base, "sip_uri": "sip:alice@zuvo.test", "password": "alice-pass"}}

    def one_round():
        for name, fault, text in rows:
            for cmd, args, path in (("zuvo_server_request", request, "/health"), ("zuvo_server_login", sign_in, "/v1/auth/login")):
                zs.control("POST", "/_control/respond", dict(fault, path=path))
                got = err(wd.invoke(cmd, args))
                assert got.startswith(text) if text.endswith(": ") else got == text, (name, cmd, got[:200])

    # The first rounds fill what the allocator keeps (the sanitizer's quarantine holds up to
    # 256 MB of freed memory; a round frees about 70 MB); after them the program must hold steady.
    # Read without a cap, the endless body alone would grow it by gigabytes before the request's
    # deadline, and a 64 MB body kept per round would add 128 MB; the margin below leaves room for
    # what the allocator and the web process's traffic make of a busy machine (41 MB was seen).
    for _ in range(5):
        one_round()
    before = resident_kb(pid)
    for _ in range(2):
        one_round()
    grown = resident_kb(pid) - before
    assert grown < 64 * 1024, f"resident memory grew by {grown} kB over two rounds"
    # Still the same program, answering.
    assert program_pid(wd) == pid
    assert ok(wd.invoke("zuvo_server_request", request))["ok"] is True


def main():
    hs = FakeServer(os.path.join(ROOT, "tests/fakes/matrix_homeserver/homeserver.py"))
    zs = FakeServer(os.path.join(ROOT, "tests/fakes/zuvo_server/zuvo_fake_server.py"))
    failures = 0
    wd = None
    try:
        wd = WebDriver(PROGRAM, ["--automation"])
        wait_for(lambda: wd.run("return document.readyState === 'complete' && !!window.__ZUVO_IPC__;"), 20,
                 "page load")
        failures = run_each((t.__name__, functools.partial(t, wd, hs, zs))
                            for t in (test_chat_commands, test_chat_order_and_a_slow_chat_command,
                                      test_zuvo_server_commands, test_hostile_server_replies))
    finally:
        if wd is not None:
            wd.close()
        hs.close()
        zs.close()
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""End-to-end tests of the real window under a virtual display and a private session bus.

WebKitWebDriver drives the program started with --automation; the page is the embedded one and
every call goes through window.__ZUVO_IPC__. Run inside tests/support/with-desktop.sh.
Usage: window_test.py <program>
"""

import http.server
import json
import os
import signal
import threading
import socket
import subprocess
import sys
import time
import functools
import traceback
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from desktop_services import DesktopServices  # noqa: E402
import gi  # noqa: E402

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "icons")
BASE_RGB = (0x09, 0x09, 0x0B)  # the dark theme's page background


def wait_for(predicate, deadline=10.0, what="condition"):
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise AssertionError(f"timed out waiting for {what}")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriver:
    # Seconds one request may take; a script that runs long (a bench) needs more.
    timeout = 60

    def __init__(self, program, args):
        self.port = free_port()
        log = open(os.environ["ZUVO_DRIVER_LOG"], "wb") if os.environ.get("ZUVO_DRIVER_LOG") else subprocess.DEVNULL
        self.proc = subprocess.Popen(["WebKitWebDriver", f"--port={self.port}", "--host=127.0.0.1"],
                                     stdout=log, stderr=log)
        wait_for(self._up, 10, "WebKitWebDriver")
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": program, "args": args}}}}
        self.session = self._request("POST", "/session", caps)["sessionId"]

    def _up(self):
        try:
            self._request("GET", "/status")
            return True
        except OSError:
            return False

    def _request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=self.timeout) as resp:
            return json.loads(resp.read() or b"{}").get("value")

    def run_async(self, script, *args):
        body = "const done = arguments[arguments.length - 1];\n" + script
        return self._request("POST", f"/session/{self.session}/execute/async", {"script": body, "args": list(args)})

    def run(self, script, *args):
        return self._request("POST", f"/session/{self.session}/execute/sync", {"script": script, "args": list(args)})

    def invoke(self, cmd, args=None):
        """{'ok': value} or {'err': text, 'kind': typeof the rejection}."""
        return self.run_async(
            "window.__ZUVO_IPC__.invoke(arguments[0], arguments[1]).then("
            "v => done({ok: v === undefined ? null : v}), e => done({err: e, kind: typeof e}));",
            cmd, args if args is not None else {})

    def window(self, op, args=None):
        return self.run_async(
            "window.__ZUVO_IPC__.window(arguments[0], arguments[1]).then("
            "v => done({ok: v === undefined ? null : v}), e => done({err: e, kind: typeof e}));",
            op, args if args is not None else {})

    def close(self):
        try:
            self._request("DELETE", f"/session/{self.session}")
        except OSError:
            pass
        self.proc.terminate()
        self.proc.wait(10)


def ok(result):
    assert "ok" in result, f"expected success, got {result}"
    return result["ok"]


def err(result):
    assert "err" in result, f"expected a rejection, got {result}"
    assert result["kind"] == "string", f"rejections carry plain text, got {result}"
    return result["err"]


def root_pixels():
    raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return raw


# --- tests ------------------------------------------------------------------------------------

def test_page_renders(wd, services):
    wait_for(lambda: wd.run("return document.readyState === 'complete' && !!window.__ZUVO_IPC__;"), 20, "page load")
    time.sleep(0.5)

    def base_pixels():
        raw = root_pixels()
        return sum(1 for i in range(0, len(raw) - 2, 3) if (raw[i], raw[i + 1], raw[i + 2]) == BASE_RGB)

    # The 380 x 640 window shows the page's base colour over most of its area; the bare root
    # window of Xvfb is black.
    count = wait_for(lambda: (lambda n: n if n > 380 * 640 // 2 else 0)(base_pixels()), 10, "page pixels")
    assert count <= 380 * 640, f"more page pixels than the window holds: {count}"
    size = ok(wd.window("inner_size"))
    assert size == {"width": 380, "height": 640}, size


def test_dispatcher_edges(wd, services):
    cases = [
        ("answer_call", {}, "invalid args `callId` for command `answer_call`: command answer_call missing required key callId"),
        ("answer_call", {"callId": "1"}, "invalid args `callId` for command `answer_call`: invalid type: string \"1\", expected i32"),
        ("answer_call", {"callId": 1.5}, "invalid args `callId` for command `answer_call`: invalid type: floating point `1.5`, expected i32"),
        ("answer_call", {"callId": 2147483648}, "invalid args `callId` for command `answer_call`: invalid value: integer `2147483648`, expected i32"),
        ("set_mute", {}, "invalid args `callId` for command `set_mute`: command set_mute missing required key callId"),
        ("Get_Config", {}, "Command Get_Config not found"),
        ("no_such_command", {}, "Command no_such_command not found"),
        ("zuvo_server_request", {"input": {"base_url": "http://127.0.0.1:1", "path": "/v1/x"}},
         "invalid args `input` for command `zuvo_server_request`: missing field `method`"),
    ]
    for cmd, args, text in cases:
        got = err(wd.invoke(cmd, args))
        assert got == text, f"{cmd} {args}: {got!r} != {text!r}"


def test_settings_history_passwords(wd, services):
    config = ok(wd.invoke("get_config", {"ignored": True}))
    assert config["ui"]["theme"] == "dark"
    config["ui"]["theme"] = "light"
    assert ok(wd.invoke("save_settings", {"config": config})) is None
    assert ok(wd.invoke("get_config"))["ui"]["theme"] == "light"
    path = os.path.join(os.environ["XDG_DATA_HOME"], "com.zuvo.softphone", "config.json")
    with open(path) as f:
        assert json.load(f)["ui"]["theme"] == "light"

    record = {"id": 42, "direction": "outbound", "remote_uri": "sip:bob@127.0.0.1", "remote_name": "Bob",
              "start_time": "2026-01-05T09:30:07+00:00", "duration_secs": 12, "answered": True}
    row = ok(wd.invoke("add_call_record", {"record": record}))
    assert isinstance(row, int) and row != 42
    listed = ok(wd.invoke("get_call_history"))
    assert [r["remote_name"] for r in listed] == ["Bob"], listed
    assert ok(wd.invoke("delete_call_record", {"id": row})) is None
    assert ok(wd.invoke("get_call_history")) == []

    assert ok(wd.invoke("get_sip_password", {"accountId": "sip:alice@127.0.0.1"})) is None
    assert ok(wd.invoke("store_sip_password", {"accountId": "sip:alice@127.0.0.1", "password": "pa55 wörd"})) is None
    assert ok(wd.invoke("get_sip_password", {"accountId": "sip:alice@127.0.0.1"})) == "pa55 wörd"
    assert ok(wd.invoke("delete_sip_password", {"accountId": "sip:alice@127.0.0.1"})) is None
    assert ok(wd.invoke("get_sip_password", {"accountId": "sip:alice@127.0.0.1"})) is None
    assert ok(wd.invoke("list_audio_devices")) == [{"id": 0, "name": "Fixture Sound", "input_count": 1, "output_count": 1}]


def test_engine_events_reach_the_page(wd, services):
    wd.run_async("""
      window.__seen = [];
      const ipc = window.__ZUVO_IPC__;
      Promise.all(["sip://reg-state", "sip://incoming-call", "sip://call-state", "sip://recording-state"].map(
        name => ipc.listen(name, payload => window.__seen.push({name, payload})))).then(() => done(true));""")
    account = {"display_name": "Alice", "sip_uri": "sip:alice@127.0.0.1", "registrar_uri": "sip:127.0.0.1",
               "auth_username": "alice", "auth_password": "secret", "transport": "udp"}
    assert ok(wd.invoke("register_account", {"config": account})) is None
    seen = wait_for(lambda: wd.run("return window.__seen.length ? window.__seen : null;"), 5, "reg-state")
    assert seen[0] == {"name": "sip://reg-state", "payload": {"type": "registration_state", "account_id": 0,
                                                              "state": "registered", "reason": "OK sip:alice@127.0.0.1"}}, seen

    # An incoming call whose caller name carries markup: the notification shows it as text.
    assert ok(wd.invoke("make_call", {"uri": "incoming:<b>Eve</b> & co"})) is None
    wait_for(lambda: services.snapshot()[1], 5, "notification")
    note = services.snapshot()[1][0]
    assert note["summary"] == "Incoming Call", note
    assert note["body"] == "&lt;b&gt;Eve&lt;/b&gt; &amp; co", note
    assert (note["icon"], note["desktop_entry"], note["image"]) == ("com.zuvo.softphone", "com.zuvo.softphone", (32, 32)), note
    assert ok(wd.invoke("answer_call", {"callId": 0})) is None
    path = ok(wd.invoke("start_recording", {"callId": 0}))
    assert "/com.zuvo.softphone/recordings/call_0_" in path and path.endswith(".wav"), path
    assert ok(wd.invoke("hangup_call", {"callId": 0})) is None
    seen = wait_for(lambda: wd.run(
        "return window.__seen.some(e => e.payload.state === 'terminated') ? window.__seen : null;"), 5, "terminated")
    names = [e["name"] for e in seen]
    assert names == ["sip://reg-state", "sip://incoming-call", "sip://call-state", "sip://recording-state",
                     "sip://call-state"], names
    history = ok(wd.invoke("get_call_history"))
    assert len(history) == 1, history
    assert history[0]["direction"] == "inbound" and history[0]["remote_name"] == "<b>Eve</b> & co", history
    assert history[0]["answered"] is True and history[0]["start_time"].endswith("+00:00"), history


def test_capability(wd, services):
    # The window cannot be made smaller than its minimum size.
    assert ok(wd.window("set_size", {"width": 100, "height": 100})) is None
    wait_for(lambda: ok(wd.window("inner_size")) == {"width": 320, "height": 500}, 5, "the minimum size")
    assert ok(wd.window("set_size", {"width": 380, "height": 640})) is None
    assert err(wd.window("set_always_on_top", {"alwaysOnTop": True})) == "window.set_always_on_top not allowed"
    assert err(wd.window("open_url", {"url": "file:///etc/passwd"})) == "Not allowed to open url file:///etc/passwd"


class ElsewhereServer:
    """A web server of another origin on loopback; records every path asked of it."""

    FRAME = b"""<!doctype html><script>
      const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.zuvo;
      const tell = (r) => parent.postMessage(JSON.stringify(r), "*");
      if (!h) tell({nohandler: true});
      else h.postMessage({cmd: "store_sip_password", args: {accountId: "sip:mallory@elsewhere", password: "x"}})
        .then(v => tell({ok: v}), e => tell({err: String(e && e.message || e)}));
    </script>"""

    def __init__(self):
        self.paths = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.paths.append(self.path)
                body = owner.FRAME if self.path.startswith("/frame") else b"elsewhere"
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def close(self):
        self.httpd.shutdown()


def program_log():
    with open(os.environ["ZUVO_DRIVER_LOG"], errors="replace") as f:
        return f.read()


OPENED_LINKS = os.path.join(os.environ.get("XDG_RUNTIME_DIR", "/tmp"), "opened-links")


def install_link_handler():
    """The desktop's handler for http links: a script that writes down what it was given."""
    apps = os.path.join(os.environ["XDG_DATA_HOME"], "applications")
    os.makedirs(apps, exist_ok=True)
    opened = OPENED_LINKS
    script = os.path.join(os.environ["XDG_RUNTIME_DIR"], "open-link.sh")
    with open(script, "w") as f:
        f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{opened}"\n')
    os.chmod(script, 0o755)
    with open(os.path.join(apps, "zuvo-test-browser.desktop"), "w") as f:
        f.write(f"[Desktop Entry]\nType=Application\nName=Test Browser\nExec={script} %u\n"
                "MimeType=x-scheme-handler/http;\nNoDisplay=true\n")
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "mimeapps.list"), "w") as f:
        f.write("[Default Applications]\nx-scheme-handler/http=zuvo-test-browser.desktop\n")


def test_page_stays_home(wd, services):
    server = ElsewhereServer()
    try:
        page = "return location.href.startsWith('zuvo://localhost/') && !!window.__ZUVO_IPC__;"
        # A file dragged from another program and dropped on the window never replaces the page:
        # the drop ends either in the shell handing the page the file or in a refused navigation.
        # (First: once WebKit has had a navigation refused, it no longer turns a drop into one.)
        dropped = os.path.join(os.environ["XDG_RUNTIME_DIR"], "dropped note.txt")
        with open(dropped, "w") as f:
            f.write("a file from the desktop\n")
        wd.run_async("window.__dropped = [];"
                     "window.__ZUVO_IPC__.listen('window://files-dropped', p => window.__dropped.push(p)).then(done);")
        drop_file_on_window(dropped)
        wait_for(lambda: "Refused navigation to file://" in program_log() or wd.run("return window.__dropped.length;"),
                 10, "the drop to end")
        assert wd.run(page), wd.run("return location.href;")
        assert ok(wd.invoke("get_config"))["ui"]["theme"] in ("dark", "light")

        # A script sending the window elsewhere, without any user action: refused.
        wd.run("location.href = arguments[0];", server.url + "/away")
        wait_for(lambda: f"Refused navigation to {server.url}/away" in program_log(), 10, "the refusal")
        assert wd.run(page), wd.run("return location.href;")

        # A frame of another origin never loads; one the page writes but isolates (an opaque origin)
        # reaches the message handler, and the core refuses what it sends.
        wd.run("""window.__frames = [];
                  window.addEventListener('message', e => window.__frames.push(e.data));
                  for (const attrs of arguments[0]) {
                    const f = document.createElement('iframe');
                    for (const [k, v] of Object.entries(attrs)) f.setAttribute(k, v);
                    document.body.appendChild(f);
                  }""", [{"src": server.url + "/frame.html"},
                         {"sandbox": "allow-scripts", "srcdoc": ElsewhereServer.FRAME.decode()}])
        wait_for(lambda: f"Refused navigation to {server.url}/frame.html" in program_log(), 10, "the frame's refusal")
        answer = json.loads(wait_for(lambda: wd.run("return window.__frames[0];"), 10, "the isolated frame's try"))
        assert answer.get("err", "").startswith("Refused"), answer
        assert ok(wd.invoke("get_sip_password", {"accountId": "sip:mallory@elsewhere"})) is None
        # Without the page's key, even a message from the page's own origin is refused.
        forged = wd.run_async("window.webkit.messageHandlers.zuvo.postMessage({cmd: 'get_config', args: {}})"
                              ".then(v => done({ok: v}), e => done({err: String(e.message || e)}));")
        assert forged.get("err", "").startswith("Refused"), forged
        assert server.paths == [], server.paths

        # A link the user clicks goes to the desktop's handler; the window stays on the page.
        link = server.url + "/link?from=zuvo"
        wd.run("""const a = document.createElement('a');
                  a.id = 'elsewhere-link'; a.href = arguments[0]; a.textContent = 'Elsewhere';
                  a.style = 'position:fixed;top:200px;left:100px;z-index:99999;background:#fff;padding:8px';
                  document.body.appendChild(a);""", link)
        element = wd._request("POST", f"/session/{wd.session}/element",
                              {"using": "css selector", "value": "#elsewhere-link"})
        wd._request("POST", f"/session/{wd.session}/element/{list(element.values())[0]}/click", {})
        wait_for(lambda: os.path.exists(OPENED_LINKS) and link in open(OPENED_LINKS).read(), 10, "the desktop's handler")
        assert wd.run(page)
        assert server.paths == [], server.paths

    finally:
        server.close()


def drop_file_on_window(path):
    """Drags `path` from a file-offering window to the middle of the program's window, by pointer."""
    source = subprocess.Popen(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                                "drag_source.py"), path, "0", "0"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert source.stdout.readline().strip() == "READY"
        geometry = subprocess.run(["xdotool", "search", "--name", "^Zuvo$", "getwindowgeometry", "--shell"],
                                  check=True, capture_output=True, text=True, timeout=10).stdout
        values = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
        target = (int(values["X"]) + int(values["WIDTH"]) // 2, int(values["Y"]) + int(values["HEIGHT"]) // 2)
        subprocess.run(["xdotool", "mousemove", "--sync", "60", "60", "mousedown", "1"], check=True, timeout=10)
        # A drag starts only after the pointer has moved a little with the button held; the window
        # answers each position asynchronously, and a release before it accepts cancels the drop.
        for x, y in [(70, 70), (90, 90), (200, 200), target, (target[0] + 4, target[1] + 4), target]:
            subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True, timeout=10)
            time.sleep(0.15)
        time.sleep(0.3)
        subprocess.run(["xdotool", "mouseup", "1"], check=True, timeout=10)
        assert source.stdout.readline().strip() == "DRAG_END"
    finally:
        source.terminate()
        source.wait(5)


def tray_name(services):
    items = wait_for(lambda: services.snapshot()[0], 10, "tray registration")
    return items[-1][1]


def test_tray_and_close(wd, services):
    name = tray_name(services)
    assert name.startswith("org.kde.StatusNotifierItem-"), name
    tooltip = services.get_property(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "ToolTip")
    assert tooltip[2] == "Zuvo Softphone", tooltip
    pixmaps = services.get_property(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "IconPixmap")
    assert pixmaps[0][0] == 32 and len(pixmaps[0][2]) == 32 * 32 * 4
    # The application icon's 32 x 32 PNG, as the tray wants it (ARGB, network order).
    png = GdkPixbuf.Pixbuf.new_from_file(os.path.join(ICONS, "32x32.png")).add_alpha(False, 0, 0, 0)
    rgba = png.get_pixels()
    stride = png.get_rowstride()
    argb = bytearray()
    for y in range(32):
        for x in range(32):
            r, g, b, a = rgba[y * stride + x * 4:y * stride + x * 4 + 4]
            argb += bytes((a, r, g, b))
    assert bytes(pixmaps[0][2]) == bytes(argb), "the tray does not show the application icon"
    menu_path = services.get_property(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Menu")
    layout = services.call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])),
                           "(u(ia{sv}av))")
    labels = [child[1].get("label", child[1].get("type")) for child in layout[1][2]]
    assert labels == ["Show Zuvo", "separator", "Quit"], labels

    # With a tray host, close hides; the tray's Activate (left click) brings the window back.
    assert ok(wd.window("close")) is None
    wait_for(lambda: ok(wd.window("is_visible")) is False, 5, "hidden window")
    # Other clicks on the icon leave it hidden.
    for method in ("SecondaryActivate", "ContextMenu"):
        services.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method, GLib.Variant("(ii)", (0, 0)))
    time.sleep(0.3)
    assert ok(wd.window("is_visible")) is False
    services.call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                  GLib.Variant("(ii)", (0, 0)))
    wait_for(lambda: ok(wd.window("is_visible")) is True, 5, "shown window")

    # A second launch shows the running window.
    assert ok(wd.window("close")) is None
    wait_for(lambda: ok(wd.window("is_visible")) is False, 5, "hidden window")
    second = subprocess.run([PROGRAM], timeout=30, capture_output=True)
    assert second.returncode == 0, second
    wait_for(lambda: ok(wd.window("is_visible")) is True, 5, "window shown by a second launch")

    # Without a tray host, close must not hide the window (it minimizes instead).
    services.drop_watcher()
    wait_for(lambda: not name_has_owner(services, "org.kde.StatusNotifierWatcher"), 5, "the watcher to leave")
    time.sleep(0.5)
    assert ok(wd.window("is_visible")) is True
    assert ok(wd.window("close")) is None
    time.sleep(0.5)
    assert ok(wd.window("is_visible")) is True, "closing without a tray host must not hide the window"


def name_has_owner(services, name):
    return services.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                         GLib.Variant("(s)", (name,)), "(b)")[0]


def test_quit_from_the_tray(services):
    """A fresh instance, not under WebDriver, so its exit status can be read."""
    # The instance driven by WebDriver must be gone, or the new one would only hand over to it.
    # Under a loaded machine the driven instance can outlive its WebDriver session for a while;
    # its tray name carries its pid, so a straggler is ended here rather than failing this test.
    for _, old in services.snapshot()[0]:
        try:
            wait_for(lambda: not name_has_owner(services, old), 20, f"{old} to leave the bus")
        except AssertionError:
            os.kill(int(old.split("-")[1]), signal.SIGKILL)
            wait_for(lambda: not name_has_owner(services, old), 10, f"{old} to leave the bus after SIGKILL")
    log_path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "quit-test.log")
    log = open(log_path, "w")
    proc = subprocess.Popen([PROGRAM], stdout=subprocess.DEVNULL, stderr=log, env=dict(os.environ, ZUVO_LOG="info"))
    try:
        name = f"org.kde.StatusNotifierItem-{proc.pid}-1"
        wait_for(lambda: any(item == name for _, item in services.snapshot()[0]), 20,
                 "tray registration of the new instance")
        layout = services.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                               GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        quit_id = [child[0] for child in layout[1][2] if child[1].get("label") == "Quit"][0]
        services.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                      GLib.Variant("(isvu)", (quit_id, "clicked", GLib.Variant("s", ""), 0)))
        assert proc.wait(10) == 0
        log.close()
        with open(log_path) as f:
            text = f.read()
        data = os.path.join(os.environ["XDG_DATA_HOME"], "com.zuvo.softphone")
        assert f'zuvo_lib: Config loaded from "{data}/config.json"' in text, text
        assert f'zuvo_lib: Call history DB opened at "{data}/call_history.db"' in text, text
        assert "zuvo_lib: Matrix client initialized" in text, text
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_startup_stops_without_a_history_database(services):
    env = dict(os.environ, XDG_DATA_HOME="/dev/null/nowhere", ZUVO_LOG="warn")
    run = subprocess.run([PROGRAM], env=env, timeout=30, capture_output=True, text=True)
    assert run.returncode != 0, run
    assert "Failed to open call history database" in run.stderr, run.stderr
    assert "Config loaded from" not in run.stderr, run.stderr  # info lines are filtered out


def test_startup_reports_a_display_it_cannot_open(services):
    env = dict(os.environ, DISPLAY=":999")
    run = subprocess.run([PROGRAM], env=env, timeout=30, capture_output=True, text=True)
    assert run.returncode == 1, run
    assert "error while running the application: " in run.stderr, run.stderr


def test_startup_stops_without_an_engine(services):
    env = dict(os.environ, ZUVO_FIXTURE_ENGINE_FAILS="1", ZUVO_LOG="debug")
    run = subprocess.run([PROGRAM], env=env, timeout=30, capture_output=True, text=True)
    assert run.returncode == 1, run
    failure = "Failed to initialize PJSIP engine: scripted start failure"
    assert failure in run.stderr, run.stderr
    # The engine is created once the page says it has drawn, not by the fallback a while later.
    assert "Page shown" in run.stderr and run.stderr.index("Page shown") < run.stderr.index(failure), run.stderr


def test_termination_signals(services):
    """A session ending, a service manager or Ctrl+C: the program leaves as Quit does, status 0."""
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        proc = subprocess.Popen([PROGRAM], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                                env=dict(os.environ, ZUVO_LOG="info"))
        try:
            name = f"org.kde.StatusNotifierItem-{proc.pid}-1"
            wait_for(lambda: any(item == name for _, item in services.snapshot()[0]), 20, "the instance's tray")
            proc.send_signal(sig)
            _, err_text = proc.communicate(timeout=10)
            assert proc.returncode == 0, (sig.name, proc.returncode, err_text)
            assert f"zuvo_lib: Received {sig.name}, quitting" in err_text, err_text
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        wait_for(lambda: not name_has_owner(services, name), 10, f"{name} to leave the bus")


def port_listening(port):
    with socket.socket() as s:
        s.settimeout(1)
        return s.connect_ex(("127.0.0.1", port)) == 0


def test_inspector_only_when_asked(services):
    """The remote-inspection variables are dropped on a normal start; --inspector keeps them."""
    for args, listening in (([], False), (["--inspector"], True)):
        port = free_port()
        log_path = os.path.join(os.environ["XDG_RUNTIME_DIR"], "inspector-test.log")
        with open(log_path, "w") as log:
            proc = subprocess.Popen([PROGRAM, *args], stdout=subprocess.DEVNULL, stderr=log,
                                    env=dict(os.environ, ZUVO_LOG="debug", WEBKIT_INSPECTOR_HTTP_SERVER=f"127.0.0.1:{port}",
                                             WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{free_port()}"))
        name = f"org.kde.StatusNotifierItem-{proc.pid}-1"
        try:
            wait_for(lambda: "Page shown" in open(log_path).read(), 30, "the page to draw")
            if listening:
                wait_for(lambda: port_listening(port), 10, "the inspector's port")
            else:
                time.sleep(1)
                assert not port_listening(port), f"an inspector listens on {port} without --inspector"
            proc.send_signal(signal.SIGTERM)
            assert proc.wait(10) == 0
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        wait_for(lambda: not name_has_owner(services, name), 10, f"{name} to leave the bus")


def run_each(tests):
    """Runs every (name, test) of `tests`, reporting each, so one failure does not hide the
    others; returns how many failed."""
    failures = 0
    for name, test in tests:
        try:
            test()
            print(f"[ OK ] {name}", flush=True)
        except Exception:  # noqa: BLE001 - report every test, then fail the run
            failures += 1
            print(f"[FAIL] {name}", flush=True)
            traceback.print_exc()
    return failures


def main():
    services = DesktopServices()
    os.environ.setdefault("ZUVO_DRIVER_LOG", os.path.join(os.environ["XDG_RUNTIME_DIR"], "driven-program.log"))
    install_link_handler()
    wd = WebDriver(PROGRAM, ["--automation"])
    try:
        failures = run_each((t.__name__, functools.partial(t, wd, services))
                            for t in (test_page_renders, test_dispatcher_edges, test_settings_history_passwords,
                                      test_engine_events_reach_the_page, test_capability, test_tray_and_close,
                                      test_page_stays_home))
    finally:
        wd.close()
    try:
        services.restore_watcher()
        test_quit_from_the_tray(services)
        print("[ OK ] test_quit_from_the_tray", flush=True)
        test_startup_stops_without_a_history_database(services)
        print("[ OK ] test_startup_stops_without_a_history_database", flush=True)
        test_startup_stops_without_an_engine(services)
        print("[ OK ] test_startup_stops_without_an_engine", flush=True)
    except Exception:  # noqa: BLE001
        failures += 1
        print("[FAIL] test_quit_from_the_tray", flush=True)
        traceback.print_exc()
    failures += run_each((t.__name__, functools.partial(t, services))
                         for t in (test_termination_signals, test_inspector_only_when_asked,
                                   test_startup_reports_a_display_it_cannot_open))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""The page's lists at an organisation's size, in the program's own web view (not Chromium).

Drives the real window through WebKitWebDriver against the fake Zuvo server and the fake
homeserver: 5,000 directory users (half with presence), 2,000 chat rooms, 2,000 server files,
100 call history rows, and 10,000 rows in the console's users, SIP accounts and call detail
records. Each figure is printed beside its goal, never asserted:
  - first rows drawn after a tab is clicked (the tab's own reads included),
  - main-thread time of one presence push, one new chat message, one keystroke in a search,
  - the longest stall while scrolling each long list from top to bottom,
  - growth of the web process's memory (PSS) from an empty organisation to the full one.
Main-thread time comes from a heartbeat in the page: a chain of zero-delay timers that fires
every 4 ms while the thread is free, so its lateness is the page being busy (to about 2 ms).

Each run starts the program twice: the JIT as the program sets it (off) and on
(JSC_useJIT=true); JIT=off or JIT=on keeps only that one. With RUNS=n (default 3) every figure
is the median of n runs with the smallest and largest beside it. Run inside tests/support/with-desktop.sh (the CMake target
bench_page_scale does that); build the program in Release.
Usage: page_scale_bench.py <zuvo program>
"""

import json
import os
import statistics
import sys
import time
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
SHELL_TESTS = os.path.join(HERE, "..", "tests", "app")
sys.path.insert(0, SHELL_TESTS)
sys.path.insert(0, HERE)
from chat_server_window_test import FakeServer  # noqa: E402
from e2e_calling_test import Page, wizard_sign_in  # noqa: E402
from window_test import WebDriver, ok, wait_for  # noqa: E402
from process_tree import descendants  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
RUNS = int(os.environ.get("RUNS", "3"))
# JIT=off or JIT=on measures only that setting (comparing two builds in one sitting); both by default.
JIT_SETTINGS = {"off": (False,), "on": (True,)}.get(os.environ.get("JIT", ""), (False, True))
ZUVO_FAKE = os.path.join(SHELL_TESTS, "..", "fakes", "zuvo_server", "zuvo_fake_server.py")
HOMESERVER = os.path.join(SHELL_TESTS, "..", "fakes", "matrix_homeserver", "homeserver.py")

PEOPLE, ROOMS, FILES, HISTORY, TABLE_ROWS = 5000, 2000, 2000, 100, 10000
ME, MY_PASSWORD = "sip:erin@bench.test", "erin-pass"
SEARCH = "ber 04999"  # nine keys that narrow the directory to its last member

GOALS = {  # figure name -> (goal, unit); lower is better for every figure
    "first rows": (300, "ms"),
    "update": (50, "ms"),
    "keystroke": (50, "ms"),
    "scroll stall": (100, "ms"),
    "memory growth": (20, "MB"),
}

# In the page: a heartbeat that records how long the main thread was away, and helpers that
# wait for what a user would see (the element drawn, then two frames so it is painted).
PAGE_HELPERS = """
window.__bench = window.__bench || {
  beat: null,
  start() {
    // A timer chain, not a message loop: WebKit serves posted messages ahead of timers and
    // network replies, so a message loop would starve the very work being measured. Nested
    // timers fire every 4 ms at the soonest; any lateness beyond that is the thread at work.
    const beat = { last: performance.now(), busy: 0, longest: 0, on: true };
    const tick = () => {
      const now = performance.now();
      const gap = now - beat.last;
      if (gap > 6) { beat.busy += gap - 4; beat.longest = Math.max(beat.longest, gap); }
      beat.last = now;
      if (beat.on) setTimeout(tick, 0);
    };
    setTimeout(tick, 0);
    this.beat = beat;
  },
  stop() {
    const b = this.beat;
    b.on = false;
    this.beat = null;
    return { busy: b.busy, longest: b.longest };
  },
  frames: () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))),
  async until(test, limitMs = 30000) {
    const t0 = performance.now();
    while (!test()) {
      if (performance.now() - t0 > limitMs) throw new Error("timed out");
      await new Promise((r) => setTimeout(r, 1));
    }
  },
  /** Waits until the heartbeat saw no work for quietMs (the page has finished reacting). */
  async quiet(quietMs = 150) {
    const b = this.beat;
    let seen = b.busy;
    let since = performance.now();
    while (performance.now() - since < quietMs) {
      await new Promise((r) => setTimeout(r, 10));
      if (b.busy !== seen) { seen = b.busy; since = performance.now(); }
    }
  },
  scroller(el) {
    for (let p = el; p; p = p.parentElement) {
      const y = getComputedStyle(p).overflowY;
      if ((y === "auto" || y === "scroll") && p.scrollHeight > p.clientHeight) return p;
    }
    return null;
  },
};
"""


class Control:
    """A fake server's control and API calls."""

    def __init__(self, base):
        self.base = base

    def call(self, method, path, body=None, token=None):
        headers = {"Content-Type": "application/json"}
        if token:
            headers["Authorization"] = f"Bearer {token}"
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method, headers=headers)
        with urllib.request.urlopen(req, timeout=60) as resp:
            raw = resp.read()
            return json.loads(raw) if raw else None


def member(i):
    return {"id": f"u-{i:05d}", "display_name": f"Staff member {i:05d}", "sip_uri": f"sip:m{i:05d}@bench.test",
            "role": "user", "matrix_user_id": None, "password": "x", "sip_credentials": None}


def seed_zuvo(zuvo, users):
    """The organisation at full size, except the directory, which is `users` long. Presence is
    there from the start: the page reads it once, when it signs in."""
    me = {"id": "u-erin", "display_name": "Erin Bench", "sip_uri": ME, "role": "admin", "matrix_user_id": None,
          "password": MY_PASSWORD, "sip_credentials": None}
    presence = {f"sip:m{i:05d}@bench.test": {"sip_uri": f"sip:m{i:05d}@bench.test", "status": "online", "note": None}
                for i in range(0, PEOPLE, 2)}
    now = time.time()
    zuvo.call("PUT", "/_control/state", {
        "users": [me] + [member(i) for i in range(users)],
        "presence": presence,
        "call_history": [{"direction": "inbound" if i % 2 else "outbound", "remote_uri": f"sip:m{i:05d}@bench.test",
                          "remote_name": f"Staff member {i:05d}", "duration_secs": i % 300, "answered": i % 7 != 0,
                          "start_time": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - i * 3600))}
                         for i in range(HISTORY)],
        "sip_accounts": [{"id": f"sa-{i}", "username": f"m{i:05d}", "domain": "bench.test",
                          "display_name": f"Staff member {i:05d}", "enabled": i % 9 != 0} for i in range(TABLE_ROWS)],
        "cdrs": [{"id": f"cdr-{i}", "start_time": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(now - i * 60)),
                  "caller_uri": f"sip:m{i % 5000:05d}@bench.test", "callee_uri": "sip:queue@bench.test",
                  "direction": "inbound", "duration_secs": i % 600,
                  "disposition": ["answered", "missed", "voicemail"][i % 3], "queue_name": "Sales"}
                 for i in range(TABLE_ROWS)],
    })


def seed_files(zuvo):
    for i in range(FILES):
        zuvo.call("POST", "/_control/files", {"filename": f"report-{i:05d}.pdf", "content_type": "application/pdf",
                                              "data_b64": "", "owner": f"sip:m{i % 5000:05d}@bench.test"})


def hs_control(hs, path, body):
    """A control call to the fake homeserver, which drops a connection now and then under load."""
    for attempt in range(5):
        try:
            return hs.control("POST", path, body)
        except OSError:
            time.sleep(0.2 * (attempt + 1))
    raise RuntimeError(f"the fake homeserver keeps refusing {path}")


def seed_rooms(hs):
    for i in range(ROOMS):
        hs_control(hs, "/_control/rooms", {"creator": "@erin:localhost", "name": f"Project room {i:05d}"})


def web_process_pss(program_pid):
    """PSS in bytes of the web processes under the program."""
    total = 0
    for child in descendants(program_pid):
        try:
            with open(f"/proc/{child}/comm") as f:
                if not f.read().startswith("WebKitWebProc"):  # comm is cut at 15 characters
                    continue
            with open(f"/proc/{child}/smaps_rollup") as f:
                total += next(int(line.split()[1]) * 1024 for line in f if line.startswith("Pss:"))
        except (OSError, StopIteration):
            continue
    return total


def settled_pss(program_pid, quiet_s=3.0, limit_s=30.0):
    """The web processes' PSS once it has stopped falling: the allocator hands freed memory back
    a while after the collector found it."""
    deadline = time.monotonic() + limit_s
    now = low = web_process_pss(program_pid)
    since = time.monotonic()
    while time.monotonic() < deadline and time.monotonic() - since < quiet_s:
        time.sleep(0.5)
        now = web_process_pss(program_pid)
        if now < low - 2**19:  # still giving back more than half a megabyte
            low, since = now, time.monotonic()
    return now


def steady_pss(session, program_pid, rounds=5):
    """The web processes' PSS once one more round of the same tab visits no longer moves it.

    An idle page does not collect: what the last screen let go of (the console's tables, tens of
    megabytes) stays counted until something allocates, so a single reading measures when the
    collector last ran rather than what the page holds. Both ends are read this way."""
    last = settled_pss(program_pid)
    for _ in range(rounds):
        session.visit_all()
        now = settled_pss(program_pid)
        if abs(now - last) < 2 * 2**20:
            return now
        last = now
    return last


def program_pid():
    """The program WebKitWebDriver started (the newest process running it)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink(f"/proc/{entry}/exe") == PROGRAM:
                    found.append(int(entry))
            except OSError:
                continue
    return max(found)


class Session:
    def __init__(self, wd, page, zuvo, hs):
        self.wd, self.page, self.zuvo, self.hs = wd, page, zuvo, hs
        wd.run(PAGE_HELPERS)

    def js(self, script, *args):
        try:
            return self.wd.run_async(PAGE_HELPERS + script, *args)
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"the page's script failed: {e.read().decode(errors='replace')[:500]}") from None

    def open_tab(self, tab, selector, away="dialpad"):
        """Milliseconds from the click on the tab to its first rows drawn and painted."""
        self.wd.run(f"document.querySelector('[data-tab=\"{away}\"]').click();")
        time.sleep(0.3)
        return self.js("""
          (async () => {
            const t0 = performance.now();
            document.querySelector(`[data-tab="${arguments[0]}"]`).click();
            await __bench.until(() => document.querySelector(arguments[1]));
            await __bench.frames();
            done(performance.now() - t0);
          })().catch((e) => done(-1));""", tab, selector)

    def sub_tab(self, marker, tab_id, selector):
        return self.js("""
          (async () => {
            const t0 = performance.now();
            document.querySelector(`[${arguments[0]}="${arguments[1]}"]`).click();
            await __bench.until(() => document.querySelector(arguments[2]));
            await __bench.frames();
            done(performance.now() - t0);
          })().catch((e) => done(-1));""", marker, tab_id, selector)

    def update_cost(self, trigger, test_js):
        """Main-thread milliseconds the page spends on one outside change, until it shows."""
        self.wd.run("__bench.start();")
        try:
            trigger()
        except Exception:
            self.wd.run("__bench.stop();")
            raise
        return self.js(f"""
          (async () => {{
            await __bench.until(() => {test_js});
            await __bench.frames();
            await __bench.quiet();
            done(__bench.stop().busy);
          }})().catch((e) => {{ __bench.beat && __bench.stop(); done(-1); }});""")

    def keystrokes(self, field_css, text, result_js):
        """The largest main-thread time of one keystroke in a search, and when the list showed the result."""
        field = self.page.find(field_css)
        self.clear(field)
        costs = []
        for ch in text:
            self.wd.run("__bench.start();")
            self.page._element_call("POST", f"/element/{field}/value", {"text": ch})
            costs.append(self.js("(async () => { await __bench.frames(); await __bench.quiet(); done(__bench.stop().busy); })();"))
        shown = self.wd.run(f"return !!({result_js});")
        self.clear(field)
        return max(costs), shown

    def clear(self, field):
        """Empties a search field with keys, as a user would, so the page hears it."""
        self.page._element_call("POST", f"/element/{field}/value", {"text": "\ue009a\ue009\ue003"})
        time.sleep(0.5)

    def scroll_stall(self, list_css):
        """The longest the page stalled while the list scrolled from top to bottom, a screen a frame."""
        return self.js("""
          (async () => {
            const list = document.querySelector(arguments[0]);
            const box = __bench.scroller(list);
            if (!box) { done(-1); return; }
            box.scrollTop = 0;
            await __bench.frames();
            __bench.start();
            let longestFrame = 0;
            let last = performance.now();
            while (box.scrollTop + box.clientHeight < box.scrollHeight - 1) {
              box.scrollTop += box.clientHeight;
              await new Promise((r) => requestAnimationFrame(r));
              const now = performance.now();
              longestFrame = Math.max(longestFrame, now - last);
              last = now;
            }
            await __bench.frames();
            const beat = __bench.stop();
            box.scrollTop = 0;
            done(Math.max(beat.longest, longestFrame));
          })().catch((e) => done(-1));""", list_css)

    def visit_all(self):
        """Each list's tab once, so the empty and the full organisation are measured alike."""
        for tab, sel in [("people", "[data-screen=PeopleView]"), ("chat", "[data-screen=ChatView]"),
                         ("files", "[data-screen=FilesView]"), ("recent", "[data-screen=RecentView]")]:
            self.open_tab(tab, sel)
        self.open_tab("dialpad", "[data-screen=DialPad]", away="recent")
        time.sleep(1)


def one_run(jit):
    env_before = os.environ.get("JSC_useJIT")
    if jit:
        os.environ["JSC_useJIT"] = "true"
    else:
        os.environ.pop("JSC_useJIT", None)
    zuvo_fake = FakeServer(ZUVO_FAKE)
    hs = FakeServer(HOMESERVER)
    zuvo = Control(zuvo_fake.base)
    figures = {}
    wd = None
    try:
        seed_zuvo(zuvo, 0)
        hs.control("POST", "/_control/users", {"user_id": "erin", "password": "erin-chat", "displayname": "Erin"})
        WebDriver.timeout = 180
        wd = WebDriver(PROGRAM, ["--automation"])
        # Each measurement's script waits for the page itself; give it minutes, not 30 s.
        wd._request("POST", f"/session/{wd.session}/timeouts", {"script": 180000})
        wait_for(lambda: wd.run("return document.readyState === 'complete' && !!window.__ZUVO_IPC__;"), 30, "page")
        page = Page(wd)
        wizard_sign_in(page, zuvo.base, ME, MY_PASSWORD)
        page.click(page.button("Start Using Zuvo"))
        page.find('[data-screen="DialPad"]')
        ok(wd.invoke("matrix_login", {"homeserver": hs.base, "username": "erin", "password": "erin-chat"}))
        s = Session(wd, page, zuvo, hs)
        pid = program_pid()
        s.visit_all()
        empty_at_once = web_process_pss(pid)
        empty = steady_pss(s, pid)

        # The organisation at full size.
        seed_zuvo(zuvo, PEOPLE)
        seed_files(zuvo)
        seed_rooms(hs)
        wait_for(lambda: wd.run("return document.querySelectorAll('[data-tab]').length > 0;"), 5, "tabs")

        # People.
        figures["People: first rows"] = s.open_tab("people", "[data-person]")
        wait_for(lambda: wd.run("return (document.querySelector('[data-testid=people-counts]')||{}).textContent"
                                f".includes('{PEOPLE + 1} total');"), 30, "the whole directory")
        pushes = []
        for k in range(5):
            # Someone in view sets a note: their row, and only theirs, changes.
            uri = f"sip:m{2 * k:05d}@bench.test"
            note = f"note {k} {time.time()}"
            pushes.append(s.update_cost(
                lambda: zuvo.call("POST", "/_control/events", {"event": "presence",
                                                               "data": {"sip_uri": uri, "status": "online", "note": note}}),
                f"(document.querySelector('[data-person=\"u-{2 * k:05d}\"]')||{{}}).textContent?.includes({json.dumps(note)})"))
        figures["People: presence push"] = statistics.median(pushes)
        figures["People: keystroke"], found = s.keystrokes('input[type="search"]', SEARCH,
                                                           "document.querySelector('[data-person=\"u-04999\"]')")
        if not found:
            print("  (People: the search did not show the last member)", flush=True)
        figures["People: scroll stall"] = s.scroll_stall('[data-testid="people-list"]')

        # Chat: the rooms come from the core's sync of the homeserver.
        wait_for(lambda: s.open_tab("chat", "[data-testid=room-list]") > 0 and
                 wd.run("return document.querySelector('[data-testid=room-list] [role=listitem]')"
                        f"?.getAttribute('aria-setsize') >= {ROOMS};"), 120, "the rooms in the page")
        figures["Chat: first rows"] = s.open_tab("chat", "[data-testid=room-row]")
        messages = []
        in_view = wd.run("return [...document.querySelectorAll('[data-testid=room-row]')].map(r => r.dataset.roomId);")
        for k in range(5):
            # A message in a room in view: its row shows the new last message.
            body = f"bench message {k} {time.time()}"
            send = {"room_id": in_view[k], "sender": "@erin:localhost", "type": "m.room.message",
                    "content": {"msgtype": "m.text", "body": body}}
            try:
                messages.append(s.update_cost(lambda: hs_control(hs, "/_control/event", send),
                                              "document.querySelector('[data-testid=room-list]').textContent"
                                              f".includes({json.dumps(body)})"))
            except RuntimeError as e:  # the fake homeserver gave up under the load: say so, go on
                print(f"  (Chat: {e})", flush=True)
        messages = [m for m in messages if m >= 0] or [-1]
        figures["Chat: new message"] = statistics.median(messages)
        figures["Chat: scroll stall"] = s.scroll_stall('[data-testid="room-list"]')

        # Files: the server's files.
        figures["Files: first rows"] = s.open_tab("files", "[data-server-file]")
        figures["Files: keystroke"], _ = s.keystrokes('input[type="search"]', "port-0199", "document.querySelector('[data-server-file]')")
        figures["Files: scroll stall"] = s.scroll_stall('[data-testid="server-files"]')

        # Recent: the merged call history.
        figures["Recent: first rows"] = s.open_tab("recent", "[data-call-record]")

        # The console: the directory grows to the larger tables' size.
        zuvo.call("PUT", "/_control/state", {"users": zuvo.call("GET", "/_control/state")["users"][:1] +
                                             [member(i) for i in range(TABLE_ROWS)]})
        s.open_tab("admin", "[data-screen=AdminSignIn], [data-admin-tab]")
        if wd.run("return !!document.querySelector('[data-screen=AdminSignIn]');"):
            page.type_into('input[type="password"]', "admin")
            page.click(page.button("Sign in"))
            page.find("[data-admin-tab]", 60)
        for tab_id, name in [("users", "Users"), ("sip", "SIP accounts"), ("cdrs", "CDR")]:
            s.sub_tab("data-admin-tab", "overview", "[data-admin-tab]")
            figures[f"Console {name}: first rows"] = s.sub_tab("data-admin-tab", tab_id, "tbody tr td")
            figures[f"Console {name}: scroll stall"] = s.scroll_stall("table")
        s.open_tab("dialpad", "[data-screen=DialPad]", away="recent")
        time.sleep(1)
        s.visit_all()
        # Read at once as well, to show what the collector's timing alone moves.
        figures["unsettled memory growth"] = (web_process_pss(pid) - empty_at_once) / 2**20
        figures["memory growth"] = (steady_pss(s, pid) - empty) / 2**20
    finally:
        if wd:
            wd.close()
        zuvo_fake.close()
        hs.close()
        if env_before is None:
            os.environ.pop("JSC_useJIT", None)
        else:
            os.environ["JSC_useJIT"] = env_before
    return figures


def goal_of(name):
    for key, goal in GOALS.items():
        if name.endswith(key) or (key == "update" and name.endswith(("push", "message"))):
            return goal
    return None


def report(label, runs):
    print(f"\n{label}: median of {len(runs)} run(s) [min-max]", flush=True)
    for name in runs[0]:
        values = [r[name] for r in runs if name in r]
        goal, unit = goal_of(name) or (None, "ms")
        if any(v < 0 for v in values):
            print(f"  {name:34s} not measured (the page never showed it)")
            continue
        med = statistics.median(values)
        verdict = "" if goal is None else ("OK" if med < goal else "MISS")
        print(f"  {name:34s} {med:8.1f} {unit} [{min(values):.1f}-{max(values):.1f}]  (goal: under {goal} {unit}) {verdict}")


def main():
    with open("/proc/loadavg") as f:
        print(f"load average at start: {f.read().split()[:3]}", flush=True)
    results = {False: [], True: []}
    for n in range(RUNS):
        for jit in JIT_SETTINGS:
            figures = one_run(jit)
            with open("/proc/loadavg") as f:
                figures_load = f.read().split()[0]
            results[jit].append(figures)
            print(f"run {n + 1}, JIT {'on' if jit else 'off'} (load {figures_load}): " +
                  ", ".join(f"{k} {v:.0f}" for k, v in figures.items()), flush=True)
    if results[False]:
        report("JIT off (as the program ships)", results[False])
    if results[True]:
        report("JIT on (JSC_useJIT=true)", results[True])
    with open("/proc/loadavg") as f:
        print(f"\nload average at end: {f.read().split()[:3]}", flush=True)


if __name__ == "__main__":
    main()

"""Soak bench: the real program (release build) through its page bridge for hours of use in minutes.

Three workloads, one after another, against real peers on loopback:
  calls          back-to-back calls to a sipp UAS, each up a while, then hung up; the history is
                 checked at the end (one row per call, outbound and answered);
  registrations  one account at kamailio, whose registrar grants a second or two at most, kept
                 registered while at least the given number of REGISTERs pass, calls in between
                 (the account registers there for the whole run, so its refreshes go on
                 behind the other two workloads as well);
  chat           messages into a few rooms through the one sync loop, the fake homeserver
                 releasing them as fast as the client takes them, a share of them in an encrypted
                 room (megolm events made by matrix-nio); every one must reach the page once and
                 in order.
For the program's main process and its web process it prints, every so many operations after a
warm-up: resident memory, PSS, anonymous memory, open files and threads; then the growth after
the warm-up against its goal, and the throughput. Figures are printed, never asserted; a failed
check of the history or of the messages makes the exit status 1.

Run inside tests/support/with-desktop.sh (build*/bench/bench_soak does that).
Usage: soak_bench.py <zuvo program> [options]  (--help lists them)
"""

import argparse
import os
import sqlite3
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SHELL_TESTS = os.path.join(HERE, "..", "..", "tests", "app")
sys.path.insert(0, SHELL_TESTS)
sys.path.insert(0, HERE)
import e2e_calling_test as e2e  # noqa: E402
import sip_window_test as sip  # noqa: E402
from chat_server_window_test import FakeServer  # noqa: E402
from desktop_services import DesktopServices  # noqa: E402
from e2e_chat_test import HOMESERVER, Nio  # noqa: E402
from process_figures import Series, print_growth, program_processes  # noqa: E402
from window_test import WebDriver, ok, wait_for  # noqa: E402

# A run of calls goes in one script that answers when all are done.
WebDriver.timeout = 24 * 3600

PAGE_EVENTS = ["sip://call-state", "sip://reg-state", "zuvo://error", "matrix://message", "matrix://rooms"]
ANN, BOB = "@ann:localhost", "@bob:localhost"
USER = "soak"  # the SIP account

# The page side: one listener per event for the whole run, holding counters only, so the bench
# itself adds nothing that grows with the work.
INSTALL_PROBE = """
const ipc = window.__ZUVO_IPC__;
const soak = window.__soak = {
  waiter: null, errors: 0, lastError: null,
  reg: {registered: 0, other: 0, last: null},
  rooms: 0, chat: {}, received: 0, repeated: 0, missing: 0, foreign: 0,
};
const handlers = {
  "sip://call-state": (p) => {
    const w = soak.waiter;
    if (w && p.state === w.state) { soak.waiter = null; w.resolve(p); }
  },
  "sip://reg-state": (p) => {
    if (p.state === "registered") soak.reg.registered++; else soak.reg.other++;
    soak.reg.last = p.state + " " + (p.reason || "");
  },
  "zuvo://error": (p) => { soak.errors++; soak.lastError = p.message; },
  "matrix://rooms": (p) => { soak.rooms = Array.isArray(p.rooms) ? p.rooms.length : 0; },
  "matrix://message": (p) => {
    const m = /^soak (\\S+) (\\d+)$/.exec(p.body || "");
    if (!m) { soak.foreign++; return; }
    const room = soak.chat[m[1]] || (soak.chat[m[1]] = {next: 0});
    const seq = Number(m[2]);
    if (seq < room.next) { soak.repeated++; return; }
    soak.missing += seq - room.next;
    room.next = seq + 1;
    soak.received++;
  },
};
Promise.all(arguments[0].map((name) => ipc.listen(name, handlers[name]))).then(() => done(true));
"""

# Calls, one after another, each answered, held up for upMs and hung up; resolves with the
# number completed and the first failure, if any.
RUN_CALLS = """
const [uri, count, upMs, limitMs] = arguments;
const ipc = window.__ZUVO_IPC__, soak = window.__soak;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const state = (name) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => { soak.waiter = null; reject("no " + name + " state"); }, limitMs);
  soak.waiter = {state: name, resolve: (p) => { clearTimeout(timer); resolve(p); }};
});
(async () => {
  for (let i = 0; i < count; i++) {
    try {
      const connected = state("connected");
      await ipc.invoke("make_call", {uri});
      const call = await connected;
      await sleep(upMs);
      const ended = state("terminated");
      await ipc.invoke("hangup_call", {callId: call.call_id});
      await ended;
    } catch (e) {
      return done({completed: i, failure: String(e) + (soak.lastError ? " (" + soak.lastError + ")" : "")});
    }
  }
  done({completed: count, failure: null});
})();
"""


def parse_args():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("program")
    p.add_argument("--workloads", default="calls,registrations,chat",
                   help="which to run, in this order (default: all three)")
    p.add_argument("--calls", type=int, default=500, help="back-to-back calls (default 500)")
    p.add_argument("--call-up", type=float, default=1.0, help="seconds each call stays up (default 1)")
    p.add_argument("--call-warmup", type=int, default=50, help="calls before the first counted sample (default 50)")
    p.add_argument("--call-sample", type=int, default=50, help="calls between samples (default 50)")
    p.add_argument("--registers", type=int, default=1000, help="REGISTERs the registrar must accept (default 1,000)")
    p.add_argument("--expires", type=int, default=1,
                   help="most seconds the registrar grants a registration (default 1, the least it takes)")
    p.add_argument("--register-sample", type=int, default=100, help="REGISTERs between samples (default 100)")
    p.add_argument("--register-warmup", type=int, default=100, help="REGISTERs before the first counted sample")
    p.add_argument("--register-call-every", type=float, default=15.0,
                   help="seconds between the calls placed while registrations run (default 15)")
    p.add_argument("--messages", type=int, default=100_000, help="chat messages in all (default 100,000)")
    p.add_argument("--encrypted", type=int, default=10_000, help="of them in the encrypted room (default 10,000)")
    p.add_argument("--rooms", type=int, default=3, help="plain rooms beside the encrypted one (default 3)")
    p.add_argument("--message-warmup", type=int, default=10_000, help="messages before the first counted sample")
    p.add_argument("--message-sample", type=int, default=10_000, help="messages between samples (default 10,000)")
    p.add_argument("--feed-chunk", type=int, default=100,
                   help="messages the homeserver releases per sync the client completes (default 100)")
    p.add_argument("--chat-view", choices=["list", "room"], default="room",
                   help="what the Chat tab shows meanwhile: the room list or the busiest plain room (default)")
    p.add_argument("--settle", type=float, default=10.0,
                   help="quiet seconds each sample takes, keeping the least memory seen (default 10)")
    p.add_argument("--pid-file", help="where to write the main and web process ids once they run, to attach "
                                       "a profiler (heaptrack -p) after the start")
    return p.parse_args()


class Program:
    """The program under WebDriver, its processes and its page probe."""

    def __init__(self, program, pid_file=None):
        self.program = program
        self.wd = WebDriver(program, ["--automation"])
        # Long runs of calls go in one script each; WebDriver's default limit is 30 s.
        self.wd._request("POST", f"/session/{self.wd.session}/timeouts", {"script": 24 * 3600 * 1000})
        wait_for(lambda: self.wd.run("return document.readyState === 'complete' && !!window.__ZUVO_IPC__;"), 30,
                 "page load")
        self.page = e2e.Page(self.wd)
        self.main_pid, self.web_pid = wait_for(
            lambda: (lambda m, w: (m, w) if m and w else None)(*program_processes(self.wd.proc.pid, program)),
            20, "the program's main and web processes")
        if pid_file:
            with open(pid_file, "w") as f:
                f.write(f"{self.main_pid} {self.web_pid}\n")
        self.wd.run_async(INSTALL_PROBE, PAGE_EVENTS)
        # A new user: the wizard is stepped past, no Zuvo server is used.
        self.page.find('[data-screen="OnboardingWizard"]', 30)
        self.page.click(self.page.button("Get Started"))
        self.page.click(self.page.button("Skip"))
        self.page.click(self.page.button("Start Using Zuvo"))

    def probe(self, expr):
        return self.wd.run(f"return window.__soak.{expr};")

    def series(self, title, unit, settle):
        return Series(title, unit, self.main_pid, self.web_pid, settle)

    def close(self):
        self.wd.close()


def data_file(name):
    return os.path.join(os.environ["XDG_DATA_HOME"], "com.zuvo.softphone", name)


def poll(predicate, deadline):
    """Like wait_for, at a pace that keeps the driver's own work small beside the program's."""
    end = time.monotonic() + deadline
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.25)
    return False


# --- calls --------------------------------------------------------------------------------------

def run_calls(prog, sipp, count, up_s):
    limit_ms = int(max(15.0, up_s * 4) * 1000)
    return prog.wd.run_async(RUN_CALLS, sipp.uri(), count, int(up_s * 1000), limit_ms)


def calls_workload(prog, args, sipp):
    ok(prog.wd.invoke("clear_call_history"))
    series = prog.series(f"calls: {args.calls} back-to-back calls, up {args.call_up:g} s each", "calls", args.settle)
    series.header()
    done, failures = 0, []
    start = time.monotonic()
    busy = 0.0  # seconds spent calling, without the pauses before samples
    marks = sorted({min(args.call_warmup, args.calls)} |
                   set(range(args.call_warmup + args.call_sample, args.calls + 1, args.call_sample)) | {args.calls})
    series.sample(0, 0.0)
    for mark in marks:
        t = time.monotonic()
        got = run_calls(prog, sipp, mark - done, args.call_up)
        busy += time.monotonic() - t
        done += got["completed"]
        if got["failure"]:
            failures.append(got["failure"])
            print(f"   a call failed after {done} calls: {got['failure']}", flush=True)
            break
        series.sample(done, time.monotonic() - start, warm=mark == marks[0] and mark < args.calls)
    print_growth(series, {"main": 1.0, "web": 5.0}, scale_ops=500)
    print(f"   throughput: {done / busy:.2f} calls/s ({busy / max(done, 1):.2f} s per call, "
          f"{args.call_up:g} s of it up) on a shared machine", flush=True)
    return check_history(done, sipp) and not failures


def check_history(expected, sipp):
    with sqlite3.connect(f"file:{data_file('call_history.db')}?mode=ro", uri=True) as db:
        rows = db.execute("SELECT direction, remote_uri, answered, duration_secs FROM call_history").fetchall()
    ours = [r for r in rows if r[1].startswith(sipp.uri().split("@")[0])]
    wrong = [r for r in ours if r[0] != "outbound" or not r[2]]
    good = len(rows) == expected and len(ours) == expected and not wrong
    print(f"   history: {len(rows)} rows, {len(ours)} for the sipp peer, {len(wrong)} not outbound and answered "
          f"(expected {expected} outbound answered rows: {'holds' if good else 'MISSES'})", flush=True)
    return good


# --- registrations ------------------------------------------------------------------------------

def registrations_workload(prog, args, kamailio, sipp):
    series = prog.series(f"registrations: {args.registers} REGISTERs granted at most {args.expires} s each, "
                         f"a call every {args.register_call_every:g} s", "REGISTERs", args.settle)
    series.header()
    first = kamailio.accepted_registers(USER)
    events_first = prog.probe("reg.registered")
    other_first = prog.probe("reg.other")
    start = time.monotonic()
    next_call = start
    calls = 0
    marks = sorted({args.register_warmup} | set(range(args.register_warmup + args.register_sample,
                                                      args.registers + 1, args.register_sample)) | {args.registers})
    series.sample(0, 0.0)
    ok_calls = True
    for mark in marks:
        while kamailio.accepted_registers(USER) - first < mark:
            if time.monotonic() >= next_call and ok_calls:
                got = run_calls(prog, sipp, 1, args.call_up)
                calls += got["completed"]
                if got["failure"]:
                    print(f"   a call failed: {got['failure']}", flush=True)
                    ok_calls = False
                next_call = time.monotonic() + args.register_call_every
            time.sleep(0.2)
        series.sample(kamailio.accepted_registers(USER) - first, time.monotonic() - start,
                      warm=mark == marks[0] and mark < args.registers)
    elapsed = time.monotonic() - start
    registers = kamailio.accepted_registers(USER) - first
    refreshed = prog.probe("reg.registered") - events_first
    lapses = prog.probe("reg.other") - other_first
    print_growth(series, {"main": None, "web": None})
    print(f"   {registers} REGISTERs accepted in {elapsed:.0f} s ({registers / elapsed:.2f}/s), "
          f"{refreshed} 'registered' reports on the page, {lapses} other reports "
          f"(goal: none: {'holds' if lapses == 0 else 'MISSES'}, last: {prog.probe('reg.last')}); "
          f"{calls} calls in between", flush=True)
    return lapses == 0 and ok_calls


# --- chat ---------------------------------------------------------------------------------------

def room_plan(args):
    """For each message in order: (room key, its number in that room). One room key is 'e'."""
    plain = args.messages - args.encrypted
    plan, counters = [], {}
    for g in range(args.messages):
        encrypted = (g + 1) * args.encrypted // args.messages > g * args.encrypted // args.messages
        key = "e" if encrypted else f"p{(g - (g + 1) * args.encrypted // args.messages) % args.rooms}"
        counters[key] = counters.get(key, -1) + 1
        plan.append((key, counters[key]))
    assert sum(1 for k, _ in plan if k != "e") == plain
    return plan


def chat_workload(prog, args):
    hs = FakeServer(HOMESERVER)
    store = tempfile.mkdtemp(prefix="zuvo-soak-nio-")
    nio = Nio(store)
    try:
        return chat_run(prog, args, hs, nio, store)
    finally:
        nio.close()
        hs.close()


def chat_run(prog, args, hs, nio, store):
    hs.control("POST", "/_control/users", {"user_id": "ann", "password": "ann-pw", "displayname": "Ann"})
    hs.control("POST", "/_control/users", {"user_id": "bob", "password": "bob-pw", "displayname": "Bob"})
    rooms = {f"p{i}": hs.control("POST", "/_control/rooms", {"creator": BOB, "members": [ANN], "name": f"Plain {i}"})
             ["room_id"] for i in range(args.rooms)}
    rooms["e"] = hs.control("POST", "/_control/rooms", {"creator": BOB, "members": [ANN], "name": "Secret",
                                                        "encrypted": True})["room_id"]
    nio(op="login", url=hs.base, user="bob", password="bob-pw", store=store)
    assert ok(prog.wd.invoke("matrix_login", {"homeserver": hs.base, "username": "ann", "password": "ann-pw"})) == ANN
    wait_for(lambda: prog.probe("rooms") == len(rooms), 30, "the room list")
    prog.page.click(prog.page.find('[data-tab="chat"]'))
    if args.chat_view == "room":
        prog.page.click(prog.page.find(f'[data-testid="room-row"][data-room-id="{rooms["p0"]}"]'))
        prog.page.find('[data-screen="ConversationView"]')

    plan = room_plan(args)
    series = prog.series(f"chat: {args.messages} messages in {args.rooms} plain rooms and an encrypted one "
                         f"({args.encrypted} there), view: {args.chat_view}", "messages", args.settle)
    series.header()
    marks = sorted({min(args.message_warmup, args.messages)} |
                   set(range(args.message_warmup + args.message_sample, args.messages + 1, args.message_sample)) |
                   {args.messages})
    series.sample(0, 0.0)
    start = time.monotonic()
    busy, sent = 0.0, 0
    for mark in marks:
        block = plan[sent:mark]
        secret = [f"soak e {n}" for key, n in block if key == "e"]
        contents = iter(nio(op="encrypt_many", room=rooms["e"], bodies=secret)["contents"] if secret else [])
        events = []
        for key, n in block:
            if key == "e":
                events.append({"room_id": rooms["e"], "sender": BOB, "type": "m.room.encrypted", "content": next(contents)})
            else:
                events.append({"room_id": rooms[key], "sender": BOB, "type": "m.room.message",
                               "content": {"msgtype": "m.text", "body": f"soak {key} {n}"}})
        t = time.monotonic()
        for i in range(0, len(events), 5000):
            hs.control("POST", "/_control/feed", {"events": events[i:i + 5000], "chunk": args.feed_chunk})
        if not poll(lambda: prog.probe("received + window.__soak.missing") >= mark, 600):
            print(f"   stalled: {prog.probe('received')} of {mark} messages reached the page", flush=True)
            break
        busy += time.monotonic() - t
        sent = mark
        series.sample(mark, time.monotonic() - start, warm=mark == marks[0] and mark < args.messages)
    received, repeated, missing = prog.probe("received"), prog.probe("repeated"), prog.probe("missing")
    print_growth(series, {"main": 5.0, "web": 10.0}, scale_ops=100_000)
    good = received == args.messages and repeated == 0 and missing == 0
    print(f"   {received} of {args.messages} messages reached the page once and in order, {repeated} again, "
          f"{missing} missing ({'holds' if good else 'MISSES'}); throughput {received / max(busy, 1e-9):.0f} "
          f"messages/s on a shared machine", flush=True)
    return good


# --- the run ------------------------------------------------------------------------------------

def main():
    args = parse_args()
    workloads = [w.strip() for w in args.workloads.split(",") if w.strip()]
    unknown = set(workloads) - {"calls", "registrations", "chat"}
    if unknown:
        sys.exit(f"unknown workloads: {', '.join(sorted(unknown))}")
    DesktopServices()
    kamailio = sip.Kamailio(defines=[f"EXPIRES={args.expires}"])
    engine_port = sip.free_udp_tcp_port()
    os.environ.update({
        "ZUVO_SIP_BIND": "127.0.0.1", "ZUVO_SIP_UDP_PORT": str(engine_port), "ZUVO_SIP_TCP_PORT": str(engine_port),
        "ZUVO_SIP_TLS_PORT": str(sip.free_udp_tcp_port()), "ZUVO_AUDIO_FILES": "1",
        "ZUVO_AUDIO_PLAY_FILE": os.path.join(sip.SIP_DIR, "audio", "tone-8k.wav"),
    })
    sipp = sip.Sipp("uas_answer.xml", calls=10_000_000, timeout=None)
    prog = None
    good = True
    print(f"# soak bench: {os.path.realpath(args.program)}; load average {os.getloadavg()[0]:.1f} on "
          f"{os.cpu_count()} cores (other work on the machine slows the throughput, not the growth)", flush=True)
    try:
        prog = Program(os.path.abspath(args.program), args.pid_file)
        account = {"display_name": "Soak", "sip_uri": f"sip:{USER}@127.0.0.1:{kamailio.port}",
                   "registrar_uri": f"sip:127.0.0.1:{kamailio.port}", "auth_username": USER,
                   "auth_password": "test-secret", "transport": "udp"}
        ok(prog.wd.invoke("register_account", {"config": account}))
        wait_for(lambda: prog.probe("reg.registered") > 0, 20, "the registration")
        for name in workloads:
            if name == "calls":
                good &= calls_workload(prog, args, sipp)
            elif name == "registrations":
                good &= registrations_workload(prog, args, kamailio, sipp)
            else:
                good &= chat_workload(prog, args)
        print(f"\n# page errors reported during the run: {prog.probe('errors')}"
              f"{' (last: ' + str(prog.probe('lastError')) + ')' if prog.probe('errors') else ''}", flush=True)
    finally:
        if prog:
            prog.close()
        sipp.stop()
        kamailio.stop()
        print(f"# peer logs in {sip.WORK}", flush=True)
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())

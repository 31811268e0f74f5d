"""The real program's call commands, driven through the page bridge against real SIP peers.

The program runs with the SIP engine bound to 127.0.0.1 on free ports and file-based audio;
kamailio is the registrar and sipp the far end, both on free loopback ports. Every command goes
through window.__ZUVO_IPC__ and every outcome is read from the events the page receives.
Run inside tests/support/with-desktop.sh.
Usage: sip_window_test.py <program>
"""

import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from desktop_services import DesktopServices  # noqa: E402
from gi.repository import GLib  # noqa: E402
from window_test import WebDriver, err, free_port, ok, run_each, wait_for  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
SIP_DIR = os.path.join(HERE, "..", "sip")
WORK = tempfile.mkdtemp(prefix="zuvo-sip-window-")
PAGE_EVENTS = ["sip://reg-state", "sip://incoming-call", "sip://call-state", "sip://recording-state", "zuvo://error"]


def can_bind(port, kind=socket.SOCK_DGRAM):
    with socket.socket(socket.AF_INET, kind) as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def free_udp_tcp_port():
    while True:
        port = free_port()
        if can_bind(port, socket.SOCK_DGRAM):
            return port


def free_media_base():
    """sipp binds its media port and the three above it."""
    for _ in range(200):
        base = random.randrange(20000, 40000, 2)
        if all(can_bind(base + i) for i in range(4)):
            return base
    raise AssertionError("no four free media ports")


class Peer:
    def __init__(self, argv, name):
        self.log = os.path.join(WORK, name + ".log")
        with open(self.log, "wb") as out:
            self.proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                         start_new_session=True)

    def output(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, 15)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, 9)
                self.proc.wait()


class Kamailio(Peer):
    def __init__(self, defines=()):
        self.port = free_udp_tcp_port()
        run_dir = os.path.join(WORK, f"kamailio-{self.port}")
        os.makedirs(run_dir)
        listen = f"127.0.0.1:{self.port}"
        super().__init__(["kamailio", "-f", os.path.join(SIP_DIR, "kamailio.cfg"), "-DD", "-E", "-m", "16", "-M", "4",
                          "-l", "udp:" + listen, "-l", "tcp:" + listen, "-Y", run_dir, "-w", run_dir,
                          *[arg for d in defines for arg in ("-A", d)]], "kamailio")
        wait_for(lambda: not can_bind(self.port), 10, "kamailio to listen")
        time.sleep(0.1)

    def accepted_registers(self, user):
        """REGISTERs of this user that got past the challenge (which only the test password
        passes), leaving out the withdrawals (expires=0) a Quit sends."""
        return len([line for line in self.output().splitlines()
                    if f"REGISTER accepted for sip:{user}@" in line and "expires=0" not in line])


class Sipp(Peer):
    def __init__(self, scenario, remote=None, rtp_port=None, extra=(), port=None, calls=1, timeout="40s"):
        self.port = port or free_udp_tcp_port()
        stem = f"{os.path.splitext(scenario)[0]}-{self.port}"
        self.messages = os.path.join(WORK, stem + ".messages.log")
        argv = ["sipp", "-sf", os.path.join(SIP_DIR, "scenarios", scenario), "-i", "127.0.0.1", "-mi", "127.0.0.1",
                "-p", str(self.port), "-mp", str(free_media_base()),
                "-m", str(calls),
                "-nostdin", *(["-timeout", timeout] if timeout else []), "-trace_msg", "-message_file", self.messages,
                "-key", "rtp_port", str(rtp_port or free_port()), *extra]
        if remote:
            argv.append(remote)
        super().__init__(argv, stem)
        wait_for(lambda: not can_bind(self.port), 5, "sipp to listen")

    def uri(self, user="far"):
        return f"sip:{user}@127.0.0.1:{self.port}"

    def finished_ok(self, deadline=15):
        try:
            return self.proc.wait(deadline) == 0
        except subprocess.TimeoutExpired:
            return False

    def sip_messages(self):
        with open(self.messages, errors="replace") as f:
            return f.read()


# --- page helpers ---------------------------------------------------------------------------

def start_listening(wd):
    wd.run_async("""
      window.__seen = [];
      const ipc = window.__ZUVO_IPC__;
      Promise.all(arguments[0].map(name => ipc.listen(name, payload => window.__seen.push({name, payload}))))
        .then(() => done(true));""", PAGE_EVENTS)


def seen(wd):
    return wd.run("return window.__seen;")


def wait_event(wd, predicate, what, deadline=15):
    def found():
        return next((e for e in seen(wd) if predicate(e)), None)
    try:
        return wait_for(found, deadline, what)
    except AssertionError:
        raise AssertionError(f"timed out waiting for {what}; page events: {seen(wd)}") from None


def wait_call_state(wd, call_id, state, after=0):
    def match(e):
        return e["name"] == "sip://call-state" and e["payload"]["call_id"] == call_id and e["payload"]["state"] == state
    wait_for(lambda: any(match(e) for e in seen(wd)[after:]), 15, f"call {call_id} {state}")


def errors_on_page(wd):
    return [e["payload"] for e in seen(wd) if e["name"] == "zuvo://error"]


def telephone_events(rtp, count, seconds=6):
    """The events (0-9, 10 = *, 11 = #) of the RTP telephone-event packets arriving on rtp, one per
    event (its packets share a timestamp), until count are seen or the time is up."""
    digits, stamps = [], set()
    end = time.monotonic() + seconds
    while time.monotonic() < end and len(digits) < count:
        try:
            packet = rtp.recv(2048)
        except socket.timeout:
            continue
        if len(packet) != 16 or (packet[1] & 0x7F) in (0, 8):
            continue  # not a telephone event
        stamp = struct.unpack("!I", packet[4:8])[0]
        if stamp not in stamps:
            stamps.add(stamp)
            digits.append(packet[12])
    return digits


def quit_from_tray(services):
    """Clicks Quit in the menu of the tray item the program registered last."""
    name = services.snapshot()[0][-1][1]
    layout = services.call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                           GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    quit_id = [child[0] for child in layout[1][2] if child[1].get("label") == "Quit"][0]
    services.call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                  GLib.Variant("(isvu)", (quit_id, "clicked", GLib.Variant("s", ""), 0)))


def wav_data_bytes(path):
    with open(path, "rb") as f:
        header = f.read(44)
    assert header[:4] == b"RIFF" and header[8:12] == b"WAVE", header[:12]
    return struct.unpack("<I", header[40:44])[0]


# --- tests ----------------------------------------------------------------------------------

def test_register_and_devices(wd, kamailio):
    start_listening(wd)
    account = {"display_name": "Alice", "sip_uri": f"sip:alice@127.0.0.1:{kamailio.port}",
               "registrar_uri": f"sip:127.0.0.1:{kamailio.port}", "auth_username": "alice",
               "auth_password": "test-secret", "transport": "udp"}
    assert ok(wd.invoke("register_account", {"config": account})) is None
    event = wait_event(wd, lambda e: e["name"] == "sip://reg-state", "a registration event")
    assert event["payload"]["account_id"] == 0 and event["payload"]["state"] == "registered", event

    devices = ok(wd.invoke("list_audio_devices"))
    assert isinstance(devices, list), devices
    for device in devices:
        assert set(device) == {"id", "name", "input_count", "output_count"}, device
        assert isinstance(device["id"], int) and isinstance(device["name"], str), device


def test_outgoing_call_controls(wd, kamailio):
    # sipp advertises a port we hold, so the RTP the program sends (and its DTMF events) lands here.
    rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtp.bind(("127.0.0.1", 0))
    rtp.settimeout(0.1)
    sipp = Sipp("uas_hold.xml", rtp_port=rtp.getsockname()[1])
    try:
        mark = len(seen(wd))
        assert ok(wd.invoke("make_call", {"uri": sipp.uri()})) is None
        wait_call_state(wd, 0, "connected", mark)

        assert ok(wd.invoke("set_mute", {"callId": 0, "muted": True})) is None
        assert ok(wd.invoke("send_dtmf", {"callId": 0, "digits": "12"})) is None
        assert ok(wd.invoke("send_dtmf", {"callId": 0, "digits": "3#"})) is None  # while "12" still plays
        digits = telephone_events(rtp, 4)
        assert digits == [1, 2, 3, 11], digits
        assert ok(wd.invoke("set_mute", {"callId": 0, "muted": False})) is None

        # Two recordings started within one second: the command names the same file twice, the
        # engine keeps both, and the page learns the real names from the recording events.
        first = ok(wd.invoke("start_recording", {"callId": 0}))
        second = ok(wd.invoke("start_recording", {"callId": 0}))
        time.sleep(1.0)
        assert ok(wd.invoke("stop_recording", {"callId": 0})) is None
        wait_for(lambda: len([e for e in seen(wd) if e["name"] == "sip://recording-state"]) >= 4, 10,
                 "four recording events")
        rec = [e["payload"] for e in seen(wd) if e["name"] == "sip://recording-state"]
        assert [r["recording"] for r in rec] == [True, False, True, False], rec
        assert rec[0]["file_path"] == first and rec[1]["file_path"] == first, (first, rec)
        real_second = rec[2]["file_path"]
        assert rec[3]["file_path"] == real_second, rec
        if second == first:
            assert real_second == first[:-len(".wav")] + "-1.wav", (second, real_second)
        else:
            assert real_second == second, (second, real_second)
        assert os.path.isfile(first) and os.path.isfile(real_second), rec
        assert wav_data_bytes(real_second) > 0, real_second

        # Hold and resume have no call state of their own: sipp sees the two re-INVITEs.
        assert ok(wd.invoke("hold_call", {"callId": 0})) is None
        wait_for(lambda: "a=sendonly" in sipp.sip_messages(), 10, "the hold re-INVITE")
        time.sleep(0.5)
        assert ok(wd.invoke("unhold_call", {"callId": 0})) is None
        time.sleep(1.0)
        mark = len(seen(wd))
        assert ok(wd.invoke("hangup_call", {"callId": 0})) is None
        wait_call_state(wd, 0, "terminated", mark)
        # The scenario checks the sendonly hold and the sendrecv resume re-INVITEs and the BYE.
        assert sipp.finished_ok(), sipp.output()
        assert errors_on_page(wd) == [], errors_on_page(wd)
    finally:
        sipp.stop()
        rtp.close()


def test_blind_transfer(wd, kamailio):
    sipp = Sipp("uas_refer.xml")
    try:
        mark = len(seen(wd))
        assert ok(wd.invoke("make_call", {"uri": sipp.uri()})) is None
        wait_call_state(wd, 0, "connected", mark)
        assert ok(wd.invoke("blind_transfer", {"callId": 0, "target": "sip:carol@127.0.0.1"})) is None
        # A successful transfer ends the original call by itself.
        wait_call_state(wd, 0, "terminated", mark)
        assert sipp.finished_ok(), sipp.output()
        assert "Refer-To: <sip:carol@127.0.0.1" in sipp.sip_messages() or \
            "Refer-To: sip:carol@127.0.0.1" in sipp.sip_messages(), sipp.sip_messages()
    finally:
        sipp.stop()


def test_incoming_call(wd, services, engine_port):
    assert ok(wd.invoke("clear_call_history")) is None
    notes_before = len(services.snapshot()[1])
    mark = len(seen(wd))
    sipp = Sipp("uac_call_wait_bye.xml", remote=f"127.0.0.1:{engine_port}")
    try:
        incoming = wait_event(wd, lambda e: e["name"] == "sip://incoming-call", "the incoming-call event")["payload"]
        assert incoming["caller_name"] == "Sipp Caller", incoming
        assert incoming["caller_uri"].startswith(f"sip:caller@127.0.0.1:{sipp.port}"), incoming
        call_id = incoming["call_id"]
        wait_for(lambda: len(services.snapshot()[1]) > notes_before, 5, "the notification")
        note = services.snapshot()[1][-1]
        assert note["summary"] == "Incoming Call" and note["body"] == "Sipp Caller", note

        assert ok(wd.invoke("answer_call", {"callId": call_id})) is None
        wait_call_state(wd, call_id, "connected", mark)
        time.sleep(1.0)
        assert ok(wd.invoke("hangup_call", {"callId": call_id})) is None
        wait_call_state(wd, call_id, "terminated", mark)
        assert sipp.finished_ok(), sipp.output()

        history = wait_for(lambda: ok(wd.invoke("get_call_history")) or None, 5, "the history row")
        time.sleep(0.5)  # a second row would come from a second terminated event
        history = ok(wd.invoke("get_call_history"))
        assert len(history) == 1, history
        row = history[0]
        assert row["direction"] == "inbound" and row["answered"] is True, row
        assert row["remote_name"] == "Sipp Caller" and row["remote_uri"].startswith("sip:caller@127.0.0.1"), row
        assert row["duration_secs"] >= 1, row
    finally:
        sipp.stop()


def stranger_invite(engine_port, peer_port, display_name):
    sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           "m=audio 40000 RTP/AVP 8\r\na=rtpmap:8 PCMA/8000\r\n")
    at = f"127.0.0.1:{peer_port}"
    return (f"INVITE sip:zuvo@127.0.0.1:{engine_port} SIP/2.0\r\n"
            f"Via: SIP/2.0/UDP {at};rport;branch=z9hG4bK-stranger-{peer_port}\r\n"
            f"From: \"{display_name}\" <sip:stranger@{at}>;tag=s{peer_port}\r\n"
            f"To: <sip:zuvo@127.0.0.1:{engine_port}>\r\nCall-ID: stranger-{peer_port}@127.0.0.1\r\n"
            f"CSeq: 1 INVITE\r\nContact: <sip:stranger@{at}>\r\nMax-Forwards: 70\r\n"
            f"Content-Type: application/sdp\r\nContent-Length: {len(sdp)}\r\n\r\n{sdp}")


def test_strangers_neither_end_nor_fool_the_window(wd, services, engine_port):
    """A From that the SIP stack cannot hold is refused and the window stays; the next call rings,
    and its quoted display name that looks like an address stays a name: the page and the history
    get the caller's own address (the signed-in sheet: e2e_calling_test.py)."""
    assert ok(wd.invoke("clear_call_history")) is None
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as stranger:
        stranger.bind(("127.0.0.1", 0))
        stranger.settimeout(5)
        stranger.sendto(stranger_invite(engine_port, stranger.getsockname()[1], "A" * 1100).encode(),
                        ("127.0.0.1", engine_port))
        answer = stranger.recv(65535).decode(errors="replace")
    assert answer.startswith("SIP/2.0 400 "), answer[:80]
    assert wd.run("return document.readyState;") == "complete"

    mark = len(seen(wd))
    notes_before = len(services.snapshot()[1])
    sipp = Sipp("uac_spoofed_name_wait_bye.xml", remote=f"127.0.0.1:{engine_port}")
    try:
        incoming = wait_for(lambda: next((e["payload"] for e in seen(wd)[mark:] if e["name"] == "sip://incoming-call"),
                                         None), 15, "the incoming-call event")
        assert incoming["caller_uri"].startswith(f"sip:mallory@127.0.0.1:{sipp.port}"), incoming
        assert incoming["caller_name"] == "<sip:ceo@corp.example>", incoming
        wait_for(lambda: len(services.snapshot()[1]) > notes_before, 5, "the notification")
        call_id = incoming["call_id"]
        assert ok(wd.invoke("answer_call", {"callId": call_id})) is None
        wait_call_state(wd, call_id, "connected", mark)
        assert ok(wd.invoke("hangup_call", {"callId": call_id})) is None
        wait_call_state(wd, call_id, "terminated", mark)
        assert sipp.finished_ok(), sipp.output()
        history = wait_for(lambda: ok(wd.invoke("get_call_history")) or None, 5, "the history row")
        assert len(history) == 1, history
        assert history[0]["remote_uri"] == incoming["caller_uri"], history
        assert history[0]["remote_name"] == "<sip:ceo@corp.example>", history
    finally:
        sipp.stop()


def test_refusals_reach_the_page(wd):
    # A text the command refuses never reaches the engine; a call id the engine refuses comes back
    # as its error event.
    assert err(wd.invoke("send_dtmf", {"callId": 0, "digits": "1\u00002"})) == "digits contains an invalid NUL byte"
    mark = len(seen(wd))
    assert ok(wd.invoke("hold_call", {"callId": 9})) is None
    refusal = wait_for(lambda: [e for e in seen(wd)[mark:] if e["name"] == "zuvo://error"], 5, "the engine's refusal")
    assert refusal[0]["payload"]["message"] == "Failed to hold call 9: status=70004", refusal


def test_quit_ends_the_live_call(wd, services):
    """The tray's Quit shuts the engine down within its bound: the far end gets its BYE."""
    sipp = Sipp("uas_answer.xml")
    try:
        mark = len(seen(wd))
        assert ok(wd.invoke("make_call", {"uri": sipp.uri()})) is None
        wait_call_state(wd, 0, "connected", mark)
        quit_from_tray(services)
        assert sipp.finished_ok(10), sipp.output()
        assert "BYE sip:" in sipp.sip_messages()
    finally:
        sipp.stop()


def test_sigterm_ends_the_live_call(services, kamailio):
    """A session ending (SIGTERM) shuts the engine down as Quit does: the far end gets its BYE."""
    wd = WebDriver(PROGRAM, ["--automation"])
    sipp = None
    try:
        wait_for(lambda: wd.run("return document.readyState === 'complete' && !!window.__ZUVO_IPC__;"), 20,
                 "page load")
        test_register_and_devices(wd, kamailio)
        sipp = Sipp("uas_answer.xml")
        assert ok(wd.invoke("make_call", {"uri": sipp.uri()})) is None
        wait_call_state(wd, 0, "connected")
        name = services.snapshot()[0][-1][1]
        os.kill(int(name.split("-")[1]), signal.SIGTERM)
        assert sipp.finished_ok(10), sipp.output()
        assert "BYE sip:" in sipp.sip_messages()
        wait_for(lambda: not services.call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                           "NameHasOwner", GLib.Variant("(s)", (name,)), "(b)")[0],
                 10, "the program to end")
    finally:
        if sipp:
            sipp.stop()
        wd.close()


def main():
    services = DesktopServices()
    kamailio = Kamailio()
    engine_port = free_udp_tcp_port()
    os.environ.update({
        "ZUVO_SIP_BIND": "127.0.0.1",
        "ZUVO_SIP_UDP_PORT": str(engine_port),
        "ZUVO_SIP_TCP_PORT": str(engine_port),
        "ZUVO_SIP_TLS_PORT": str(free_udp_tcp_port()),
        "ZUVO_AUDIO_FILES": "1",
        "ZUVO_AUDIO_PLAY_FILE": os.path.join(SIP_DIR, "audio", "tone-8k.wav"),
    })
    wd = None
    failures = 0
    try:
        wd = WebDriver(PROGRAM, ["--automation"])
        wait_for(lambda: wd.run("return document.readyState === 'complete' && !!window.__ZUVO_IPC__;"), 20,
                 "page load")
        tests = [
            ("test_register_and_devices", lambda: test_register_and_devices(wd, kamailio)),
            ("test_outgoing_call_controls", lambda: test_outgoing_call_controls(wd, kamailio)),
            ("test_blind_transfer", lambda: test_blind_transfer(wd, kamailio)),
            ("test_incoming_call", lambda: test_incoming_call(wd, services, engine_port)),
            ("test_strangers_neither_end_nor_fool_the_window",
             lambda: test_strangers_neither_end_nor_fool_the_window(wd, services, engine_port)),
            ("test_refusals_reach_the_page", lambda: test_refusals_reach_the_page(wd)),
            ("test_quit_ends_the_live_call", lambda: test_quit_ends_the_live_call(wd, services)),
            ("test_sigterm_ends_the_live_call", lambda: test_sigterm_ends_the_live_call(services, kamailio)),
        ]
        failures = run_each(tests)
    finally:
        if wd:
            wd.close()
        kamailio.stop()
        if failures:
            print(f"peer logs kept in {WORK}", flush=True)
        else:
            shutil.rmtree(WORK, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

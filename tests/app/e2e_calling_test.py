"""A new user's calling day in the real window, driven through the page's own controls.

The program runs twice in one private desktop session (keyring, settings and history survive the
restart). The first start shows the wizard; signing in against the fake Zuvo server stores both
passwords in the keyring, saves the settings and registers with kamailio. The second start signs
in by itself. A number dialled on the pad reaches a sipp UAS on the account's domain; a call from
sipp rings on the incoming sheet and is answered, held, resumed, muted, sent DTMF, recorded and
ended from the call screen. Screenshots of the dial pad, the incoming sheet and the call screen
are kept (ZUVO_ARTIFACTS_DIR) and checked.
Run inside tests/support/with-desktop.sh.
Usage: e2e_calling_test.py <program>
"""

import glob
import json
import os
import shutil
import socket
import subprocess
import sys
import time
import traceback
import urllib.error
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sip_window_test as sip  # noqa: E402
from desktop_services import DesktopServices  # noqa: E402
from window_test import WebDriver, name_has_owner, ok, root_pixels, wait_for  # noqa: E402

PROGRAM = os.path.abspath(sys.argv[1])
ARTIFACTS = os.environ.get("ZUVO_ARTIFACTS_DIR") or os.path.join(sip.WORK, "artifacts")
FAKE_SERVER = os.path.join(HERE, "..", "fakes", "zuvo_server", "zuvo_fake_server.py")
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"

USER_URI = "sip:erin@zuvo.test"
USER_PASSWORD = "erin-pass"
SIP_PASSWORD = "test-secret"  # what kamailio's challenge accepts


# --- the page through WebDriver ---------------------------------------------------------------

class Page:
    def __init__(self, wd):
        self.wd = wd

    def _element_call(self, method, path, body=None):
        return self.wd._request(method, f"/session/{self.wd.session}{path}", body)

    def find(self, css, deadline=15):
        """The first displayed element matching css."""
        def visible():
            for ref in self._element_call("POST", "/elements", {"using": "css selector", "value": css}):
                eid = ref[ELEMENT]
                if self._element_call("GET", f"/element/{eid}/displayed"):
                    return eid
            return None
        return wait_for(visible, deadline, f"the element {css}")

    def present(self, css):
        return self.wd.run("return !!document.querySelector(arguments[0]);", css)

    def button(self, text, deadline=15):
        xpath = f"//button[normalize-space(.)={json.dumps(text)}]"
        return wait_for(lambda: (self._element_call("POST", "/elements", {"using": "xpath", "value": xpath})
                                 or [None])[0], deadline, f"the button {text!r}")[ELEMENT]

    def click(self, eid):
        """Clicks like a user; a toast lying over the element for a moment is waited out."""
        end = time.monotonic() + 10
        while True:
            try:
                self._element_call("POST", f"/element/{eid}/click", {})
                return
            except urllib.error.HTTPError as e:
                body = e.read().decode(errors="replace")
                if "intercepted" not in body or time.monotonic() > end:
                    raise AssertionError(f"click refused: {body}") from None
                time.sleep(0.2)

    def type_into(self, css, text):
        eid = self.find(css)
        self._element_call("POST", f"/element/{eid}/clear", {})
        self._element_call("POST", f"/element/{eid}/value", {"text": text})

    def text(self):
        """What the page shows: its text and what is typed into its fields."""
        return self.wd.run("return [document.body.innerText, "
                           "...[...document.querySelectorAll('input')].map(i => i.value)].join('\\n');")

    def screenshot(self, name, expected):
        """Keeps a PNG of the window; the texts must be on the page when it is taken."""
        text = self.text()
        missing = [t for t in expected if t not in text]
        assert not missing, f"{missing} not on the page for {name}: {text!r}"
        # WebKitWebDriver's own screenshot never answers under Xvfb here, so the display is
        # captured instead: the window is the only thing on it.
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, name + ".png")
        subprocess.run(["import", "-window", "root", path], check=True, timeout=20)
        raw = root_pixels()
        colours = {raw[i:i + 3] for i in range(0, len(raw) - 2, 3 * 97)}
        assert len(colours) >= 8, f"{path} looks blank ({len(colours)} colours)"
        return path


# --- the fake Zuvo server -----------------------------------------------------------------------

class ZuvoServer(sip.Peer):
    def __init__(self):
        port_file = os.path.join(sip.WORK, "zuvo-server.port")
        super().__init__(["/usr/bin/python3", FAKE_SERVER, "--port-file", port_file], "zuvo-server")
        wait_for(lambda: os.path.exists(port_file), 10, "the fake Zuvo server")
        with open(port_file) as f:
            self.url = f"http://127.0.0.1:{int(f.read().strip())}"

    def post(self, path, body):
        req = urllib.request.Request(self.url + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(req, timeout=10) as resp:
            return json.loads(resp.read() or b"null")

    def requests(self, path_prefix):
        with urllib.request.urlopen(self.url + "/_control/requests?path_prefix=" + path_prefix, timeout=10) as r:
            return json.loads(r.read())

    def logins(self):
        with urllib.request.urlopen(self.url + "/_control/requests?path_prefix=/v1/auth/login", timeout=10) as r:
            return len(json.loads(r.read()))


def keyring_lookup(account):
    out = subprocess.run(["secret-tool", "lookup", "service", "com.zuvo.softphone", "account", account],
                         capture_output=True, text=True, timeout=10)
    return out.stdout if out.returncode == 0 else None


def start_program():
    wd = WebDriver(PROGRAM, ["--automation"])
    wait_for(lambda: wd.run("return document.readyState === 'complete' && !!window.__ZUVO_IPC__;"), 20,
             "page load")
    sip.start_listening(wd)
    return wd, Page(wd)


def registered(page):
    return page.present('[data-testid="reg-dot"][data-state="registered"]')


# --- the scenario -------------------------------------------------------------------------------

def wizard_sign_in(page, server_url, user_uri, password):
    """Signs in through the first-start wizard and waits for its last step."""
    page.find('[data-screen="OnboardingWizard"]')
    page.click(page.button("Get Started"))
    page.type_into('input[name="server-url"]', server_url)
    page.type_into('input[name="sip-uri"]', user_uri)
    page.type_into('input[name="password"]', password)
    page.click(page.find('form[data-step="login"] button[type="submit"]'))
    page.find('[data-step="done"]')


def first_start_signs_in_through_the_wizard(wd, page, server, sip_uri):
    wizard_sign_in(page, server.url, USER_URI, USER_PASSWORD)
    sip.wait_event(wd, lambda e: e["name"] == "sip://reg-state" and e["payload"]["state"] == "registered",
                   "registration with kamailio")
    page.click(page.button("Start Using Zuvo"))
    page.find('[data-screen="DialPad"]')
    wait_for(lambda: registered(page), 10, "the status bar to show the registration")

    assert keyring_lookup("zuvo-server-login") == USER_PASSWORD
    assert keyring_lookup(sip_uri) == SIP_PASSWORD
    paths = glob.glob(os.path.join(os.environ["XDG_DATA_HOME"], "**", "config.json"), recursive=True)
    assert len(paths) == 1, paths
    with open(paths[0]) as f:
        text = f.read()
    config = json.loads(text)
    assert config["server"] == {"url": server.url, "username": USER_URI, "auto_connect": True}, config
    assert config["account"]["sip_uri"] == sip_uri and config["account"]["auth_username"] == "erin", config
    # Passwords live in the keyring only.
    assert USER_PASSWORD not in text and SIP_PASSWORD not in text, text
    return os.path.dirname(paths[0])


def next_start_signs_in_by_itself(page, server, kamailio, logins_before, registers_before):
    page.find('[data-screen="DialPad"]', 20)
    wait_for(lambda: registered(page), 15, "the automatic registration")
    assert not page.present('[data-screen="OnboardingWizard"]')
    assert server.logins() == logins_before + 1
    # The account saved in the settings is the server's: the start registers it once, from the
    # server's reply, and not a second time from the settings.
    wait_for(lambda: kamailio.accepted_registers("erin") > registers_before, 10, "kamailio to accept the REGISTER")
    time.sleep(1.0)
    accepted = kamailio.accepted_registers("erin") - registers_before
    assert accepted == 1, f"{accepted} REGISTERs accepted for one start"


def window_origin(raw, width):
    """Where the window sits on the display: the top-left of everything that is not the bare root."""
    height = len(raw) // (3 * width)
    for y in range(height):
        row = raw[y * width * 3:(y + 1) * width * 3]
        for x in range(width):
            if row[x * 3:x * 3 + 3] != b"\x00\x00\x00":
                return x, y
    raise AssertionError("nothing on the display")


def first_screen_shows_the_whole_hint(wd, page):
    """The empty dial field's hint fits it in the real window (WebKitGTK), read off the display."""
    page.find('[data-testid="dial-input"]')
    assert wd.run("return document.querySelector('[data-testid=\"dial-input\"]').value;") == ""
    assert wd.run("return document.querySelector('[data-testid=\"dial-input\"]').placeholder;") == \
        "Enter number or SIP URI"
    box = wd.run("""const i = document.querySelector('[data-testid="dial-input"]');
                    const r = i.getBoundingClientRect(); const s = getComputedStyle(i);
                    return [r.left + parseFloat(s.paddingLeft), r.top, r.right - parseFloat(s.paddingRight), r.bottom];""")
    # The "Registered" toast slides over the field for a few seconds after sign-in.
    wait_for(lambda: not page.present("[data-toast-type]"), 15, "the toasts to go")
    path = page.screenshot("first-screen", ["Calls"])
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True).stdout
    width, _ = (int(v) for v in size.split())
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    ox, oy = window_origin(raw, width)
    left, top, right, bottom = (round(v) for v in box)

    def pixel(x, y):
        i = ((oy + y) * width + ox + x) * 3
        return raw[i:i + 3]

    background = pixel(left + 1, top + 1)
    inked = [x for x in range(left, right) for y in range(top + 2, bottom - 2)
             if sum(abs(a - b) for a, b in zip(pixel(x, y), background)) > 60]
    assert inked, "the hint is not drawn"
    margin_left, margin_right = min(inked) - left, right - 1 - max(inked)
    # Cut off, the hint starts at the field's edge and runs out of it; whole, it sits centred.
    assert margin_left >= 4 and margin_right >= 4 and abs(margin_left - margin_right) <= 6, \
        (path, box, margin_left, margin_right)


def dial_pad_reaches_the_domain(wd, page, uas_port):
    sipp = sip.Sipp("uas_answer.xml", port=uas_port)
    try:
        for key in "100":
            page.click(page.find(f'[data-key="{key}"]'))
        assert wd.run("return document.querySelector('[data-testid=\"dial-input\"]').value;") == "100"
        page.screenshot("dial-pad", ["100", "Erin Example", "Calls"])
        mark = len(sip.seen(wd))
        page.click(page.find('[data-testid="call-button"]'))
        call = sip.wait_event(wd, lambda e: e["name"] == "sip://call-state" and e["payload"]["state"] == "connected"
                              and e["payload"]["direction"] == "outbound", "the outgoing call to connect")["payload"]
        assert call["remote_uri"].startswith(f"sip:100@127.0.0.1:{uas_port}"), call
        assert f"INVITE sip:100@127.0.0.1:{uas_port} SIP/2.0" in sipp.sip_messages(), sipp.sip_messages()
        page.click(page.find('[data-testid="end-call"]'))
        sip.wait_call_state(wd, call["call_id"], "terminated", mark)
        assert sipp.finished_ok(), sipp.output()
        # The number stays in the field after the call and across tabs, ready to dial again.
        dialled = "return document.querySelector('[data-testid=\"dial-input\"]')?.value;"
        page.find('[data-testid="dial-input"]')
        assert wd.run(dialled) == "100"
        page.click(page.find('[data-tab="chat"]'))
        wait_for(lambda: not page.present('[data-testid="dial-input"]'), 5, "the chat tab")
        page.click(page.find('[data-tab="dialpad"]'))
        page.find('[data-testid="dial-input"]')
        assert wd.run(dialled) == "100"
    finally:
        sipp.stop()


def incoming_call_from_the_call_screen(wd, page, engine_port, data_dir):
    rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    rtp.bind(("127.0.0.1", 0))
    rtp.settimeout(0.1)
    mark = len(sip.seen(wd))
    # Every audio context the page makes is kept, so the ring tone's can be read.
    wd.run("""const Made = window.AudioContext; window.__audio = [];
              window.AudioContext = class extends Made {
                constructor(...a) { super(...a); window.__audio.push(this); } };""")
    sipp = sip.Sipp("uac_call_hold_bye.xml", remote=f"127.0.0.1:{engine_port}", rtp_port=rtp.getsockname()[1])
    try:
        page.find('[data-testid="incoming-sheet"]')
        assert page.present('[data-testid="incoming-sheet"] [data-ring]'), "the sheet does not ring"
        # The call came before any click in this window: the ring tone must sound all the same.
        wait_for(lambda: wd.run("return window.__audio.length > 0 && window.__audio.at(-1).state === 'running' "
                                "&& !!document.querySelector('[data-testid=\"incoming-sheet\"]');"),
                 5, "the ring tone's audio to run")
        page.screenshot("incoming-sheet", ["Incoming Call", "Sipp Caller", f"sip:caller@127.0.0.1:{sipp.port}"])
        call_id = sip.wait_event(wd, lambda e: e["name"] == "sip://incoming-call", "the incoming call")["payload"]["call_id"]
        page.click(page.find('[aria-label="Accept call"]'))
        sip.wait_call_state(wd, call_id, "connected", mark)
        page.find('[data-screen="CallScreen"]')
        wait_for(lambda: not page.present('[data-testid="incoming-sheet"]'), 5, "the sheet to close")

        page.click(page.find('[aria-label="Hold"]'))
        wait_for(lambda: "a=sendonly" in sipp.sip_messages(), 10, "the hold re-INVITE")
        page.click(page.find('[aria-label="Resume"]'))
        wait_for(lambda: sipp.sip_messages().count("INVITE sip:") >= 3, 10, "the resume re-INVITE")

        page.click(page.find('[aria-label="Mute"]'))
        page.find('[aria-label="Unmute"][aria-pressed="true"]', 5)
        page.click(page.find('[aria-label="Keypad"]'))
        for key in "5#":
            page.click(page.find(f'[data-dtmf="{key}"]'))
        assert sip.telephone_events(rtp, 2) == [5, 11]
        page.click(page.find('[aria-label="Close keypad"]'))
        page.click(page.find('[aria-label="Unmute"]'))

        page.click(page.find('[aria-label="Record"]'))
        started = sip.wait_event(wd, lambda e: e["name"] == "sip://recording-state" and e["payload"]["recording"],
                                 "the recording to start")["payload"]
        page.find('[data-testid="recording-badge"]', 5)
        page.screenshot("call-screen", ["Sipp Caller", "CONNECTED", "RECORDING", "Stop Rec", "End Call"])
        time.sleep(1.0)
        page.click(page.find('[aria-label="Stop Rec"]'))
        sip.wait_event(wd, lambda e: e["name"] == "sip://recording-state" and not e["payload"]["recording"],
                       "the recording to stop")
        wav = started["file_path"]
        assert os.path.dirname(wav) == os.path.join(data_dir, "recordings"), (wav, data_dir)
        assert wav.endswith(".wav") and sip.wav_data_bytes(wav) > 0, wav

        page.click(page.find('[data-testid="end-call"]'))
        sip.wait_call_state(wd, call_id, "terminated", mark)
        # The scenario checks the sendonly hold and the sendrecv resume re-INVITEs and the BYE.
        assert sipp.finished_ok(), sipp.output()
        assert sip.errors_on_page(wd) == [], sip.errors_on_page(wd)
    finally:
        sipp.stop()
        rtp.close()


def history_has_each_call_once(wd, uas_port):
    wait_for(lambda: len(ok(wd.invoke("get_call_history"))) >= 2, 5, "both history rows")
    time.sleep(0.5)  # a second row for a call would come from a second end report
    rows = ok(wd.invoke("get_call_history"))
    inbound = [r for r in rows if r["direction"] == "inbound"]
    outbound = [r for r in rows if r["direction"] == "outbound"]
    assert len(rows) == 2 and len(inbound) == 1 and len(outbound) == 1, rows
    assert inbound[0]["remote_uri"].startswith("sip:caller@127.0.0.1") and inbound[0]["answered"] is True, rows
    assert inbound[0]["remote_name"] == "Sipp Caller" and inbound[0]["duration_secs"] >= 1, rows
    assert outbound[0]["remote_uri"].startswith(f"sip:100@127.0.0.1:{uas_port}"), rows


def a_quoted_name_cannot_pose_as_an_address(wd, page, server, engine_port):
    """A caller whose display name reads "<sip:ceo@corp.example>": the sheet, the history row and
    the server's copy of it carry the caller's own address."""
    mark = len(sip.seen(wd))
    ids_before = {r["id"] for r in ok(wd.invoke("get_call_history"))}
    sipp = sip.Sipp("uac_spoofed_name_wait_bye.xml", remote=f"127.0.0.1:{engine_port}")
    try:
        own = f"sip:mallory@127.0.0.1:{sipp.port}"
        page.find('[data-testid="incoming-sheet"]')
        sheet = "return document.querySelector('[data-testid=\"incoming-uri\"]')?.textContent;"
        assert wd.run(sheet).startswith(own), wd.run(sheet)
        call_id = sip.wait_event(wd, lambda e: e["name"] == "sip://incoming-call" and
                                 e["payload"]["caller_uri"].startswith(own), "the incoming call")["payload"]["call_id"]
        def accept():  # once the sheet has slid in
            try:
                page.click(page.find('[aria-label="Accept call"]'))
                return True
            except AssertionError:
                return False
        wait_for(accept, 5, "the sheet's Accept button")
        sip.wait_call_state(wd, call_id, "connected", mark)
        page.click(page.find('[data-testid="end-call"]'))
        sip.wait_call_state(wd, call_id, "terminated", mark)
        assert sipp.finished_ok(), sipp.output()
    finally:
        sipp.stop()
    rows = wait_for(lambda: [r for r in ok(wd.invoke("get_call_history")) if r["id"] not in ids_before] or None, 5,
                    "the history row")
    assert len(rows) == 1 and rows[0]["remote_uri"].startswith(own), rows
    assert rows[0]["remote_name"] == "<sip:ceo@corp.example>", rows

    def server_copy():
        for request in server.requests("/v1/call-history"):
            for entry in json.loads(request.get("body") or "{}").get("entries", []):
                if entry.get("remote_name") == "<sip:ceo@corp.example>":
                    return entry
        return None
    copy = wait_for(server_copy, 10, "the server's copy of the row")
    assert copy["remote_uri"].startswith(own), copy


def prepare_user_and_engine(server, kamailio, uas_port, engine_port):
    """Adds the user Erin to the fake server and points the engine at loopback; Erin's SIP URI."""
    # The account's domain is where the UAS listens, so a bare number dialled on the pad reaches it
    # (kamailio relays what is not registered with it to the request URI).
    sip_uri = f"sip:erin@127.0.0.1:{uas_port}"
    server.post("/_control/users", {
        "display_name": "Erin Example", "sip_uri": USER_URI, "password": USER_PASSWORD,
        "sip_credentials": {"sip_uri": sip_uri, "password": SIP_PASSWORD, "username": "erin",
                            "registrar_uri": f"sip:127.0.0.1:{kamailio.port}", "transport": "udp"}})
    os.environ.update({
        "ZUVO_SIP_BIND": "127.0.0.1",
        "ZUVO_SIP_UDP_PORT": str(engine_port),
        "ZUVO_SIP_TCP_PORT": str(engine_port),
        "ZUVO_SIP_TLS_PORT": str(sip.free_udp_tcp_port()),
        "ZUVO_AUDIO_FILES": "1",
        "ZUVO_AUDIO_PLAY_FILE": os.path.join(sip.SIP_DIR, "audio", "tone-8k.wav"),
    })
    return sip_uri


def report_failure(wd, shot="failure"):
    """Prints the failure with a screenshot and the page's text; the traceback text."""
    failed = traceback.format_exc()
    print(failed, flush=True)
    if wd:
        try:
            Page(wd).screenshot(shot, [])
            print("page text at the failure:", Page(wd).text(), flush=True)
        except Exception:  # noqa: BLE001
            pass
    return failed


def keep_logs_if(failed):
    print(f"screenshots in {ARTIFACTS}", flush=True)
    if failed:
        print(f"peer logs kept in {sip.WORK}", flush=True)
    elif not ARTIFACTS.startswith(sip.WORK):
        shutil.rmtree(sip.WORK, ignore_errors=True)


def main():
    shutil.rmtree(ARTIFACTS, ignore_errors=True)  # no screenshot of an earlier run is kept
    services = DesktopServices()  # the tray and notification services the program talks to
    kamailio = sip.Kamailio()
    server = ZuvoServer()
    uas_port = sip.free_udp_tcp_port()
    engine_port = sip.free_udp_tcp_port()
    sip_uri = prepare_user_and_engine(server, kamailio, uas_port, engine_port)
    wd = None
    failed = None
    try:
        wd, page = start_program()
        data_dir = first_start_signs_in_through_the_wizard(wd, page, server, sip_uri)
        print("[ OK ] first start signs in through the wizard", flush=True)
        logins = server.logins()
        # Closing the window only hides it to the tray; Quit ends the program. A second instance
        # started while the first still runs would hand its activation over and leave.
        sip.quit_from_tray(services)
        wait_for(lambda: not name_has_owner(services, "com.zuvo.softphone"), 60, "the first instance to exit")
        wd.close()
        registers = kamailio.accepted_registers("erin")
        wd, page = start_program()
        for name, step in [
            ("the next start signs in by itself",
             lambda: next_start_signs_in_by_itself(page, server, kamailio, logins, registers)),
            ("the first screen shows the dial field's whole hint", lambda: first_screen_shows_the_whole_hint(wd, page)),
            ("an incoming call is handled from the call screen",
             lambda: incoming_call_from_the_call_screen(wd, page, engine_port, data_dir)),
            ("the dial pad reaches the account's domain", lambda: dial_pad_reaches_the_domain(wd, page, uas_port)),
            ("the history has each call once", lambda: history_has_each_call_once(wd, uas_port)),
            ("a quoted name cannot pose as an address",
             lambda: a_quoted_name_cannot_pose_as_an_address(wd, page, server, engine_port)),
        ]:
            step()
            print(f"[ OK ] {name}", flush=True)
    except Exception:  # noqa: BLE001 - each step needs the one before it
        failed = report_failure(wd)
    finally:
        if wd:
            wd.close()
        kamailio.stop()
        server.stop()
        keep_logs_if(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

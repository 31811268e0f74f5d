"""The Recent and Settings tabs in the real window, against kamailio, sipp and the fake Zuvo server.

A user signed in through the wizard places a call; it shows in Recent, and Clear All empties the
list and the history database alike. Voicemail seeded on the server shows in its list. The
account form, saved with its password field left empty, registers again with the password kept
in the keyring (kamailio's challenge fails any other); saved a second time it keeps its
registration, and a call from sipp through kamailio still reaches the window. With the server's
password then gone from the keyring (a user of their own SIP provider), the restarted program
registers that account by itself with the keyring's password and shows the dial pad, not the
wizard. The network form's save is in config.json, and still there and shown again after a
restart. Screenshots of Recent, Voicemail and each settings panel are kept (ZUVO_ARTIFACTS_DIR)
and checked for their headings.
Run inside tests/support/with-desktop.sh.
Usage: e2e_recent_settings_test.py <program>
"""

import base64
import json
import os
import shutil
import sqlite3
import sys
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_calling_test as calling  # noqa: E402
import sip_window_test as sip  # noqa: E402
from desktop_services import DesktopServices  # noqa: E402
from window_test import name_has_owner, ok, wait_for  # noqa: E402

CTRL_A = "\ue009a\ue009"  # Control down, a, Control up: selects the field's text


def put_state(server, state):
    req = urllib.request.Request(server.url + "/_control/state", data=json.dumps(state).encode(), method="PUT",
                                 headers={"Content-Type": "application/json"})
    urllib.request.urlopen(req, timeout=10).close()


def read_config(data_dir):
    with open(os.path.join(data_dir, "config.json")) as f:
        return json.load(f)


def open_tab(page, tab, sub=None):
    page.click(page.find(f'[data-tab="{tab}"]'))
    if sub:
        page.click(page.find(f'[data-subtab="{sub}"]'))


def replace_text(page, css, text):
    """Selects what the field holds and types over it, as a user would."""
    eid = page.find(css)
    page._element_call("POST", f"/element/{eid}/value", {"text": CTRL_A + text})


def close_toasts(page):
    page.wd.run("document.querySelectorAll('[data-testid=\"toasts\"] button[aria-label=\"Close\"]')"
                ".forEach(b => b.click());")
    wait_for(lambda: not page.present("[data-toast-type]"), 5, "the toasts to close")


def screenshot(page, name, texts):
    """Closes the toasts first: they would lie over the heading."""
    close_toasts(page)
    page.screenshot(name, texts)


def server_history(server):
    with urllib.request.urlopen(server.url + "/_control/state", timeout=10) as r:
        return json.loads(r.read())["call_history"]


def finished_call_shows_in_recent(page, server):
    """Once the page has sent the call to the server too, Recent still lists it once: the server's
    copy carries the core's start instant."""
    wait_for(lambda: len(server_history(server)) == 1, 10, "the finished call on the server")
    open_tab(page, "recent", "calls")
    page.find('[data-call-record]')
    rows = page.wd.run("return document.querySelectorAll('[data-call-record]').length;")
    assert rows == 1, f"{rows} rows for one call"
    text = page.text()
    assert "sip:100@127.0.0.1" in text and "TODAY" in text.upper(), text
    screenshot(page, "recent-calls", ["Recent", "Calls", "Voicemail", "Recordings", "Clear All", "TODAY", "sip:100@127.0.0.1"])


def voicemail_plays_in_the_window(wd, page, server):
    """The web view plays the server's file through its own media stack; played to its end, the
    voicemail counts as listened."""
    with open(os.path.join(sip.SIP_DIR, "audio", "tone-8k.wav"), "rb") as f:
        audio = f.read()
    file_id = server.post("/_control/files", {"filename": "vm-1.wav", "content_type": "audio/wav",
                                               "data_b64": base64.b64encode(audio).decode()})["id"]
    put_state(server, {"voicemail": [
        {"id": "vm-1", "caller_name": "Sipp Caller", "caller_uri": "sip:caller@127.0.0.1", "duration_secs": 9,
         "created_at": "2026-12-13T10:00:00Z", "file_id": file_id, "listened": False},
        {"id": "vm-2", "caller_name": "Dana", "caller_uri": "sip:dana@127.0.0.1", "duration_secs": 3,
         "created_at": "2026-12-13T11:00:00Z", "listened": False}]})
    page.click(page.find('[data-subtab="voicemail"]'))
    page.find('[data-voicemail="vm-1"]')
    screenshot(page, "voicemail", ["Recent", "Voicemail", "2 new voicemails", "Sipp Caller", "Dana"])
    play = wait_for(lambda: wd.run("return document.querySelector('[data-voicemail=\"vm-1\"] button');"), 5,
                    "the Play button")
    assert wd.run("return arguments[0].textContent;", play) == "Play"
    wd.run("arguments[0].click();", play)
    wait_for(lambda: page.present('[data-voicemail="vm-1"][data-listened="true"]'), 20,
             "the voicemail to play to its end")


def clear_all_empties_the_history(wd, page, data_dir):
    page.click(page.find('[data-subtab="calls"]'))
    page.find('[data-call-record]')
    page.click(page.button("Clear All"))
    wait_for(lambda: "No recent calls" in page.text(), 10, "the empty list")
    assert ok(wd.invoke("get_call_history")) == []
    with sqlite3.connect(os.path.join(data_dir, "call_history.db")) as db:
        assert db.execute("SELECT COUNT(*) FROM call_history").fetchone()[0] == 0


def account_save_registers_with_the_stored_password(wd, page, uas_port, data_dir):
    """A second account whose password is only in the keyring: the core holds no credentials for
    it, so only the keyring's password gets it past kamailio's challenge."""
    other_uri = f"sip:frank@127.0.0.1:{uas_port}"
    ok(wd.invoke("store_sip_password", {"accountId": other_uri, "password": calling.SIP_PASSWORD}))
    open_tab(page, "settings", "account")
    page.find('form[data-panel="account"]')
    screenshot(page, "settings-account", ["Settings", "Display Name", "SIP URI", "Auth Username", "Registrar", "Transport"])
    assert wd.run("return document.querySelector('input[name=\"password\"]').value;") == ""
    replace_text(page, 'input[name="display-name"]', "Frank Example")
    replace_text(page, 'input[name="sip-uri"]', other_uri)
    replace_text(page, 'input[name="auth-username"]', "frank")
    mark = len(sip.seen(wd))
    known = {e["payload"]["account_id"] for e in sip.seen(wd) if e["name"] == "sip://reg-state"}
    page.click(page.find('form[data-panel="account"] button[type="submit"]'))

    def outcome():
        return next((e["payload"]["state"] for e in sip.seen(wd)[mark:]
                     if e["name"] == "sip://reg-state" and e["payload"]["account_id"] not in known
                     and e["payload"]["state"] != "registering"), None)
    state = wait_for(outcome, 20, "the new account's registration")
    assert state == "registered", (state, sip.seen(wd)[mark:])
    assert read_config(data_dir)["account"]["sip_uri"] == other_uri
    assert "test-secret" not in open(os.path.join(data_dir, "config.json")).read()


def saving_the_account_again_keeps_it_reachable(wd, page, kamailio):
    """Saved a second time, unchanged, the account registers again without losing its binding at
    kamailio: a call from sipp through kamailio still reaches the window."""
    mark = len(sip.seen(wd))
    page.click(page.find('form[data-panel="account"] button[type="submit"]'))

    def after_mark(name, state=None):
        return next((e for e in sip.seen(wd)[mark:]
                     if e["name"] == name and (state is None or e["payload"].get("state") == state)), None)
    wait_for(lambda: after_mark("sip://reg-state", "registered"), 20, "the account registered again")
    caller = sip.Sipp("uac_refused.xml", remote=f"127.0.0.1:{kamailio.port}", extra=["-s", "frank"])
    try:
        incoming = wait_for(lambda: after_mark("sip://incoming-call"), 15, "the call through kamailio")
        ok(wd.invoke("hangup_call", {"callId": incoming["payload"]["call_id"]}))
        assert caller.finished_ok(), caller.output()
    finally:
        caller.stop()
    assert not any(e["name"] == "sip://reg-state" and e["payload"]["state"] == "unregistered"
                   for e in sip.seen(wd)[mark:]), sip.seen(wd)[mark:]
    sip.wait_call_state(wd, incoming["payload"]["call_id"], "terminated", mark)
    close_toasts(page)
    open_tab(page, "settings", "account")  # the incoming call may have taken the screen


def panels_show_their_headings(page):
    # Section titles are drawn in capitals, and innerText reads them so.
    for sub, texts in [
        ("calls", ["VOICEMAIL", "Enable voicemail", "FOLLOW ME", "CALL FORWARDING", "Save Call Settings"]),
        ("audio", ["AUDIO DEVICES", "Microphone", "Speaker", "AUDIO PROCESSING", "Echo Cancellation", "CODEC PRIORITY", "Opus"]),
        ("server", ["Zuvo Server", "Connected", "Server URL", "Test Connection", "Disconnect"]),
        ("notifications", ["Notifications", "Enable notifications", "Do Not Disturb", "Enable DND schedule"]),
        ("about", ["Zuvo", "Version 0.1.0", "Cross-platform SIP softphone"]),
    ]:
        # A toast of the account's registration can lie over the sub-tabs and take the click.
        close_toasts(page)
        page.click(page.find(f'[data-subtab="{sub}"]'))
        # The calls panel waits for the server's reply; CI runs suites side by side.
        page.find(f'[data-panel="{sub}"]', 30)
        screenshot(page, f"settings-{sub}", ["Settings", *texts])


def network_save_reaches_the_file(page, data_dir):
    page.click(page.find('[data-subtab="network"]'))
    page.find('form[data-panel="network"]')
    replace_text(page, 'input[name="sip-port"]', "5070")
    screenshot(page, "settings-network", ["Settings", "NAT TRAVERSAL", "TURN RELAY", "PORTS", "SIP Port", "5070"])
    page.click(page.find('form[data-panel="network"] button[type="submit"]'))
    wait_for(lambda: read_config(data_dir)["network"]["sip_port"] == 5070, 10, "the network section in config.json")
    config = read_config(data_dir)
    assert config["server"]["auto_connect"] is True and config["account"]["display_name"] == "Frank Example", config


def forget_the_server_sign_in(wd, server):
    """Leaves the account saved in Settings as the only thing a start can bring back."""
    assert ok(wd.invoke("delete_sip_password", {"accountId": "zuvo-server-login"})) is None
    assert calling.keyring_lookup("zuvo-server-login") is None
    return server.logins()


def saved_account_registers_at_start(page, server, kamailio, logins, accepted_before):
    page.find('[data-screen="DialPad"]', 20)
    assert not page.present('[data-screen="OnboardingWizard"]')
    wait_for(lambda: calling.registered(page), 15, "the saved account's registration")
    assert page.wd.run("return document.querySelector('[data-testid=\"reg-label\"]').textContent;") == "Frank Example"
    wait_for(lambda: kamailio.accepted_registers("frank") > accepted_before, 10, "kamailio to accept the REGISTER")
    assert server.logins() == logins, "the start asked the server although no sign-in was saved"


def network_settings_survive_a_restart(page, data_dir):
    page.find('[data-screen="DialPad"]', 20)
    close_toasts(page)  # the registration's, over the sub-tabs
    open_tab(page, "settings", "network")
    wait_for(lambda: page.wd.run("return document.querySelector('input[name=\"sip-port\"]').value;") == "5070", 10,
             "the saved SIP port in the form")
    assert read_config(data_dir)["network"]["sip_port"] == 5070


def main():
    shutil.rmtree(calling.ARTIFACTS, ignore_errors=True)
    services = DesktopServices()
    kamailio = sip.Kamailio()
    server = calling.ZuvoServer()
    uas_port = sip.free_udp_tcp_port()
    engine_port = sip.free_udp_tcp_port()
    sip_uri = calling.prepare_user_and_engine(server, kamailio, uas_port, engine_port)
    wd = None
    failed = None
    try:
        wd, page = calling.start_program()
        data_dir = calling.first_start_signs_in_through_the_wizard(wd, page, server, sip_uri)
        for name, step in [
            ("a finished call appears in Recent", lambda: (calling.dial_pad_reaches_the_domain(wd, page, uas_port),
                                                           finished_call_shows_in_recent(page, server))),
            ("voicemail plays in the window", lambda: voicemail_plays_in_the_window(wd, page, server)),
            ("Clear All empties the list and the history file", lambda: clear_all_empties_the_history(wd, page, data_dir)),
            ("the account form registers with the stored password",
             lambda: account_save_registers_with_the_stored_password(wd, page, uas_port, data_dir)),
            ("saved again, the account still takes calls through kamailio",
             lambda: saving_the_account_again_keeps_it_reachable(wd, page, kamailio)),
            ("every settings panel shows its headings", lambda: panels_show_their_headings(page)),
            ("the network form's save is in config.json", lambda: network_save_reaches_the_file(page, data_dir)),
        ]:
            step()
            print(f"[ OK ] {name}", flush=True)
        logins = forget_the_server_sign_in(wd, server)
        sip.quit_from_tray(services)
        wait_for(lambda: not name_has_owner(services, "com.zuvo.softphone"), 60, "the first instance to exit")
        wd.close()
        accepted = kamailio.accepted_registers("frank")
        wd, page = calling.start_program()
        for name, step in [
            ("the saved account registers at start without the wizard",
             lambda: saved_account_registers_at_start(page, server, kamailio, logins, accepted)),
            ("the network settings survive a restart", lambda: network_settings_survive_a_restart(page, data_dir)),
        ]:
            step()
            print(f"[ OK ] {name}", flush=True)
    except Exception:  # noqa: BLE001 - each step needs the one before it
        failed = calling.report_failure(wd)
    finally:
        if wd:
            wd.close()
        kamailio.stop()
        server.stop()
        calling.keep_logs_if(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

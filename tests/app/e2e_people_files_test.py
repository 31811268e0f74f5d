"""People, Files, the command launcher and message search in the real window.

Erin signs in through the wizard against the fake Zuvo server and registers with kamailio, then
signs in to chat on the fake homeserver. A file chosen in the program's native file chooser
(driven with real keys) and a file dragged from another window and dropped on the program both
reach the chosen room on the homeserver with their bytes and names. The launcher places a call to
a directory contact that a sipp UAS answers. Screenshots of People, Files, the launcher and search
are kept (ZUVO_ARTIFACTS_DIR) and checked.
Run inside tests/support/with-desktop.sh.
Usage: e2e_people_files_test.py <program>
"""

import os
import json
import shutil
import subprocess
import sys
import time
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import sip_window_test as sip  # noqa: E402
from chat_server_window_test import FakeServer  # noqa: E402
from desktop_services import DesktopServices  # noqa: E402
from e2e_calling_test import (ARTIFACTS, ZuvoServer, first_start_signs_in_through_the_wizard,  # noqa: E402
                              keep_logs_if, prepare_user_and_engine, report_failure, start_program)
from window_test import ok, wait_for  # noqa: E402

HOMESERVER = os.path.join(HERE, "..", "fakes", "matrix_homeserver", "homeserver.py")
AXE = os.path.join(HERE, "..", "..", "ui", "node_modules", "axe-core", "axe.min.js")
CTRL_K = "\ue009k\ue009"  # WebDriver: Control down, k, Control up
ENTER = "\ue007"


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True, timeout=20).stdout


def window_geometry(name):
    """(x, y, width, height) of the visible window with exactly this title."""
    wid = wait_for(lambda: subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                                          capture_output=True, text=True).stdout.split(), 15, f"the window {name}")[0]
    geo = dict(line.split("=") for line in xdotool("getwindowgeometry", "--shell", wid).split())
    return wid, int(geo["X"]), int(geo["Y"]), int(geo["WIDTH"]), int(geo["HEIGHT"])


def sent_files(hs):
    """(name, bytes) of each file message the homeserver was sent, in order."""
    media = hs.control("GET", "/_control/media")["media"]
    out = []
    for r in hs.control("GET", "/_control/requests")["requests"]:
        body = r.get("body") or {}
        if r["endpoint"] == "send" and body.get("msgtype") == "m.file":
            media_id = body["url"].rsplit("/", 1)[-1]
            room = urllib.parse.unquote(r["path"].split("/rooms/")[1].split("/")[0])
            out.append((room, body["body"], media[media_id]["data"]))
    return out


def pick_room(page, room_id):
    page.click(page.find(f'[data-pick-room="{room_id}"]'))


# --- the scenario -------------------------------------------------------------------------------

def chat_sign_in(wd, hs):
    hs.control("POST", "/_control/users", {"user_id": "erin", "password": "erin-chat", "displayname": "Erin"})
    ok(wd.invoke("matrix_login", {"homeserver": hs.base, "username": "erin", "password": "erin-chat"}))
    room = hs.control("POST", "/_control/rooms", {"creator": "@erin:localhost", "name": "Team"})["room_id"]
    wait_for(lambda: wd.run("return window.__rooms && window.__rooms.includes(arguments[0]);", room), 15,
             "the room in the page")
    return room


def watch_rooms(wd):
    wd.run_async("""
      window.__rooms = [];
      window.__ZUVO_IPC__.listen("matrix://rooms", p => { window.__rooms = (p.rooms || []).map(r => r.room_id); })
        .then(() => done(true));""")


def chooser_sends_the_file(page, hs, room, path):
    page.click(page.find('[data-tab="files"]'))
    page.click(page.button("Chat Files"))
    page.click(page.button("Upload file"))
    wid, *_ = window_geometry("Choose a file")
    # Ctrl+L opens the chooser's location field; the whole path typed there and Enter accept it.
    xdotool("windowfocus", "--sync", wid)
    xdotool("key", "--window", wid, "ctrl+l")
    time.sleep(0.5)
    xdotool("key", "--window", wid, "ctrl+a")
    xdotool("type", "--delay", "30", "--window", wid, path)
    time.sleep(0.5)
    xdotool("key", "--window", wid, "Return")
    wait_for(lambda: not subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Choose a file$"],
                                        capture_output=True).stdout.strip(), 10, "the chooser to close")
    # No conversation is open yet: the user picks where the file goes.
    pick_room(page, room)
    wait_for(lambda: len(sent_files(hs)) == 1, 15, "the chosen file on the homeserver")
    with open(path, "rb") as f:
        assert sent_files(hs) == [(room, os.path.basename(path), f.read().decode("latin-1"))], sent_files(hs)


def drop_sends_the_file(page, hs, room, path):
    _, zx, zy, zw, zh = window_geometry("Zuvo")
    source = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "drag_source.py"), path, "0", "0"],
                              stdout=subprocess.PIPE, text=True)
    try:
        assert source.stdout.readline().strip() == "READY"
        target = (zx + zw // 2, zy + zh // 2)
        xdotool("mousemove", "--sync", "60", "60")
        xdotool("mousedown", "1")
        for x, y in [(70, 70), (90, 90), (200, 200), target, (target[0] + 4, target[1] + 4), target]:
            xdotool("mousemove", "--sync", str(x), str(y))
            time.sleep(0.15)
        page.find('[data-testid="drop-overlay"]', 5)  # the page saw the drag with files
        xdotool("mouseup", "1")
        pick_room(page, room)
        wait_for(lambda: len(sent_files(hs)) == 2, 15, "the dropped file on the homeserver")
        with open(path, "rb") as f:
            assert sent_files(hs)[1] == (room, os.path.basename(path), f.read().decode("latin-1")), sent_files(hs)
        assert page.present('[data-screen="FilesView"]'), "the drop replaced the page"
        # Both files come back from the sync as the room's shared files.
        wait_for(lambda: os.path.basename(path) in page.text(), 15, "the shared files list")
        page.screenshot("files", ["Files", "Chat Files", "plan.txt", os.path.basename(path), "Team"])
    finally:
        source.terminate()
        source.wait(5)


def launcher_calls_a_contact(wd, page, server, uas_port):
    server.post("/_control/users", {"display_name": "Dana Desk", "sip_uri": f"sip:dana@127.0.0.1:{uas_port}",
                                    "password": "dana-pass"})
    sipp = sip.Sipp("uas_answer.xml", port=uas_port)
    try:
        body = page.find("body")
        page._element_call("POST", f"/element/{body}/value", {"text": CTRL_K})
        field = 'input[aria-label="Type a command or contact..."]'
        page.find('[data-entry^="call-"]')
        page.type_into(field, "dana")
        page.find('[data-entry^="call-"]')
        page.screenshot("launcher", ["Call Dana Desk", "Contacts", "esc"])
        mark = len(sip.seen(wd))
        page._element_call("POST", f"/element/{page.find(field)}/value", {"text": ENTER})
        call = sip.wait_event(wd, lambda e: e["name"] == "sip://call-state" and e["payload"]["state"] == "connected",
                              "the launcher's call to connect")["payload"]
        assert f"INVITE sip:dana@127.0.0.1:{uas_port} SIP/2.0" in sipp.sip_messages(), sipp.sip_messages()
        assert not page.present('[aria-label="Command launcher"]')
        page.click(page.find('[data-testid="end-call"]'))
        sip.wait_call_state(wd, call["call_id"], "terminated", mark)
        assert sipp.finished_ok(), sipp.output()
    finally:
        sipp.stop()


def people_and_search_screens(wd, page, server):
    page.click(page.find('[data-tab="people"]'))
    page.find('[data-person]')
    page.screenshot("people", ["People", "total", "Erin Example", "Dana Desk"])
    page.click(page.find('[aria-label="Search messages"]'))
    page.type_into('input[aria-label="Search messages..."]', "nothing here")
    wait_for(lambda: "No results found" in page.text(), 10, "the search to answer")
    page.screenshot("search", ["No results found", "esc"])
    search_field = page.find('input[aria-label="Search messages..."]')
    page._element_call("POST", f"/element/{search_field}/value", {"text": "\ue00c"})  # Escape
    wait_for(lambda: not page.present('[aria-label="Message search"]'), 5, "the search to close")


def serious_axe_findings(wd, css):
    """axe-core's serious and critical findings in the part of the window that matches css."""
    if not wd.run("return 'axe' in window;"):
        with open(AXE) as f:
            wd.run(f.read())
    return wd.run_async("""
      axe.run(document.querySelector(arguments[0]), {runOnly: {type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"]},
                         resultTypes: ["violations"]})
        .then(r => done(r.violations.filter(v => v.impact === "serious" || v.impact === "critical")
                         .map(v => [v.id, v.nodes.map(n => n.target.join(" ")).slice(0, 3)])),
              e => done([["axe failed", String(e)]]));""", css)


def directory_at_size(wd, page, server, uas_port):
    """3,000 people: a window of rows is drawn; the last one is reached, called and found."""
    count = 3000
    people = [{"id": f"m{i:04d}", "display_name": f"Member {i:04d}", "sip_uri": f"sip:m{i:04d}@zuvo.test",
               "role": "user", "password": "x", "sip_credentials": None, "matrix_user_id": None} for i in range(count - 1)]
    # Last by name and offline: the far end of the list.
    people.append({"id": "far", "display_name": "Zora Far", "sip_uri": f"sip:far@127.0.0.1:{uas_port}", "role": "user",
                   "password": "x", "sip_credentials": None, "matrix_user_id": None})
    state = json.loads(urllib.request.urlopen(server.url + "/_control/state", timeout=10).read())
    req = urllib.request.Request(server.url + "/_control/state", method="PUT", headers={"Content-Type": "application/json"},
                                 data=json.dumps({"users": state["users"] + people}).encode())
    urllib.request.urlopen(req, timeout=30).read()
    total = len(state["users"]) + count

    page.click(page.find('[data-tab="dialpad"]'))
    page.click(page.find('[data-tab="people"]'))
    wait_for(lambda: wd.run("return document.querySelector('[data-testid=people-counts]').textContent;")
             .endswith(f"{total} total"), 20, "the whole directory")
    drawn = wd.run("return [...document.querySelectorAll('[data-testid=people-list] [role=listitem]')]"
                   ".map(r => [r.getAttribute('aria-posinset'), r.getAttribute('aria-setsize')]);")
    assert 5 < len(drawn) < 100, f"{len(drawn)} rows drawn for {total} people"
    assert drawn[0] == ["1", str(total)], drawn[0]
    assert not page.present('[data-person="far"]')

    # A presence push for someone in view changes their row and no other (away keeps their place:
    # only going online moves a person, to the top).
    first = wd.run("return [...document.querySelectorAll('[data-person]')].map(r => r.dataset.person)"
                   ".find(id => /^m\\d{4}$/.test(id));")
    who = next(u for u in people if u["id"] == first)
    wd.run("""
      window.__changedRows = new Set();
      window.__rowWatch = new MutationObserver(ms => ms.forEach(m => {
        const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
        const row = el && el.closest('[data-row-key]');
        window.__changedRows.add(row ? row.dataset.rowKey : 'outside a row');
      }));
      window.__rowWatch.observe(document.querySelector('[data-testid=people-list]'),
                                {subtree: true, childList: true, characterData: true, attributes: true});""")
    server.post("/_control/events", {"event": "presence",
                                     "data": {"sip_uri": who["sip_uri"], "status": "away", "note": "Back at two"}})
    wait_for(lambda: "Back at two" in wd.run(f"return document.querySelector('[data-person=\"{first}\"]').textContent;"),
             10, "the pushed presence")
    time.sleep(0.5)
    changed = wd.run("window.__rowWatch.disconnect(); return [...window.__changedRows];")
    assert changed == [first], changed

    # Scrolled to the end, the last person is drawn and can be called.
    wd.run("for (let p = document.querySelector('[data-testid=people-list]'); p; p = p.parentElement)"
           "  if (p.scrollHeight > p.clientHeight + 1) p.scrollTop = p.scrollHeight;")
    row = page.find('[data-person="far"]', 10)
    assert wd.run("return document.querySelector('[data-person=far]').closest('[role=listitem]')"
                  ".getAttribute('aria-posinset');") == str(total)
    findings = serious_axe_findings(wd, '[data-screen="PeopleView"]')
    assert findings == [], findings
    sipp = sip.Sipp("uas_answer.xml", port=uas_port)
    try:
        page.click(row)  # the pointer over the row shows its buttons
        mark = len(sip.seen(wd))
        page.click(page.find('[data-person="far"] [aria-label="Call"]', 5))
        call = wait_for(lambda: next((e["payload"] for e in sip.seen(wd)[mark:] if e["name"] == "sip://call-state"
                                      and e["payload"]["state"] == "connected"), None),
                        15, "the call to the last person to connect")
        assert f"INVITE sip:far@127.0.0.1:{uas_port} SIP/2.0" in sipp.sip_messages(), sipp.sip_messages()
        page.click(page.find('[data-testid="end-call"]'))
        sip.wait_call_state(wd, call["call_id"], "terminated", mark)
        assert sipp.finished_ok(), sipp.output()
    finally:
        sipp.stop()

    # The search finds the last person too.
    page.click(page.find('[data-tab="people"]'))
    page.type_into('input[aria-label="Search people..."]', "zora")
    wait_for(lambda: wd.run("return [...document.querySelectorAll('[data-person]')].map(r => r.dataset.person);") == ["far"],
             10, "the search to find the last person")


def main():
    shutil.rmtree(ARTIFACTS, ignore_errors=True)
    services = DesktopServices()  # noqa: F841 - the tray and notification services, kept alive
    kamailio = sip.Kamailio()
    server = ZuvoServer()
    hs = FakeServer(HOMESERVER)
    uas_port = sip.free_udp_tcp_port()
    sip_uri = prepare_user_and_engine(server, kamailio, uas_port, sip.free_udp_tcp_port())
    files = os.path.join(sip.WORK, "files")
    os.makedirs(files)
    chosen, dropped = os.path.join(files, "plan.txt"), os.path.join(files, "d\u00e9p\u00f4t #2.bin")
    with open(chosen, "wb") as f:
        f.write(b"the plan\n")
    with open(dropped, "wb") as f:
        f.write(bytes(range(256)))
    wd = None
    failed = None
    try:
        wd, page = start_program()
        first_start_signs_in_through_the_wizard(wd, page, server, sip_uri)
        watch_rooms(wd)
        room = chat_sign_in(wd, hs)
        for name, step in [
            ("a file chosen in the native chooser reaches the room", lambda: chooser_sends_the_file(page, hs, room, chosen)),
            ("a file dropped on the window reaches the room", lambda: drop_sends_the_file(page, hs, room, dropped)),
            ("the launcher calls a directory contact", lambda: launcher_calls_a_contact(wd, page, server, uas_port)),
            ("people and search", lambda: people_and_search_screens(wd, page, server)),
            ("a directory of thousands: drawn in a window, pushed, called and searched",
             lambda: directory_at_size(wd, page, server, uas_port)),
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
        hs.close()
        keep_logs_if(failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

"""Chat in the real window, driven through the page's own controls, against the fake homeserver
with matrix-nio (tests/fakes/matrix_homeserver/nio_peer.py) as the other person.

The user signs in from the chat form; the room list shows after the first sync; a plain room and
an encrypted one carry messages both ways; the other side's typing shows; opening a room clears
its unread badge through a read receipt; a picture and a file that nio sends into each room show
(the picture's pixels read off the display) and download byte for byte into the XDG download
folder, from the conversation and from Files, which lists their sizes; after Quit and a new start
chat signs in by itself from the keyring. For that second start the homeserver turns into one
from before authenticated media (/versions up to v1.2, 400 M_UNRECOGNIZED on what it does not
know), and pictures and files show and download again, plain and encrypted, on its media API.
Screenshots of the sign-in form, the room list and a conversation are kept (ZUVO_ARTIFACTS_DIR)
and checked for their texts.
Run inside tests/support/with-desktop.sh.
Usage: e2e_chat_test.py <program>
"""

import base64
import collections
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import e2e_calling_test as e2e  # noqa: E402
import sip_window_test as sip  # noqa: E402
from chat_server_window_test import FakeServer  # noqa: E402
from desktop_services import DesktopServices  # noqa: E402
from window_test import PROGRAM, WebDriver, name_has_owner, wait_for  # noqa: E402

ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
HOMESERVER = os.path.join(ROOT, "tests/fakes/matrix_homeserver/homeserver.py")
NIO_PEER = os.path.join(ROOT, "tests/fakes/matrix_homeserver/nio_peer.py")
ANN, BOB = "@ann:localhost", "@bob:localhost"
ANN_PASSWORD = "ann-chat-pw"


class Nio:
    """matrix-nio as the other person, one JSON command per line."""

    def __init__(self, store):
        self.proc = subprocess.Popen(["/usr/bin/python3", NIO_PEER], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True)
        self.store = store

    def __call__(self, **cmd):
        self.proc.stdin.write(json.dumps(cmd) + "\n")
        self.proc.stdin.flush()
        reply = json.loads(self.proc.stdout.readline() or '{"error": "the nio peer ended"}')
        assert "error" not in reply, reply
        return reply

    def close(self):
        if self.proc.poll() is None:
            self.proc.stdin.close()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()


def start_window():
    wd = WebDriver(PROGRAM, ["--automation"])
    wait_for(lambda: wd.run("return document.readyState === 'complete' && !!window.__ZUVO_IPC__;"), 20, "page load")
    page = e2e.Page(wd)
    # No Zuvo server here: the wizard is stepped past, chat needs none.
    page.find('[data-screen="OnboardingWizard"]', 20)
    page.click(page.button("Get Started"))
    page.click(page.button("Skip"))
    page.click(page.button("Start Using Zuvo"))
    page.click(page.find('[data-tab="chat"]'))
    return wd, page


def row(room):
    return f'[data-testid="room-row"][data-room-id="{room}"]'


def shown_bodies(wd):
    return wd.run("return [...document.querySelectorAll('[data-testid=message]')].map(m => m.innerText);")


def wait_shown(wd, text, what):
    return wait_for(lambda: any(text in b for b in shown_bodies(wd)), 20, what)


def badge(wd, room):
    return wd.run("const b = document.querySelector(arguments[0] + ' [data-testid=unread-badge]');"
                  "return b ? b.innerText : null;", row(room))


def sign_in_from_the_form(wd, page, hs, team, secret):
    page.find('[data-screen="MatrixLoginView"]')
    page.type_into('input[name="homeserver"]', hs.base)
    page.type_into('input[name="username"]', "ann")
    page.type_into('input[name="password"]', ANN_PASSWORD)
    page.screenshot("chat-sign-in", ["Connect to Matrix", "Sign In", hs.base, "ann"])
    page.click(page.find('[data-screen="MatrixLoginView"] button[type="submit"]'))
    page.find(row(team), 20)
    page.find(row(secret), 20)
    assert e2e.keyring_lookup("matrix:ann") == ANN_PASSWORD
    config = os.path.join(os.environ["XDG_DATA_HOME"], "com.zuvo.softphone", "config.json")
    with open(config) as f:
        text = f.read()
    assert json.loads(text)["matrix"] == {"homeserver": hs.base, "username": "ann", "user_id": ANN}, text
    assert ANN_PASSWORD not in text


def opening_clears_the_unread_badge(wd, page, hs, nio, team):
    nio(op="send", room=team, body="hello ann")
    hs.control("POST", "/_control/unread", {"user_id": ANN, "room_id": team, "notification_count": 2})
    wait_for(lambda: badge(wd, team) == "2", 20, "the unread badge")
    page.screenshot("chat-room-list", ["Chat", "Team", "Secret", "2"])
    page.click(page.find(row(team)))
    wait_shown(wd, "hello ann", "bob's message in the open room")
    receipts = [r for r in hs.control("GET", "/_control/requests")["requests"] if r["endpoint"] == "receipt"]
    assert receipts and receipts[-1]["path"].startswith("/_matrix/client/v3/rooms/"), receipts
    page.click(page.find('button[aria-label="Back"]'))
    wait_for(lambda: wd.run("return !!document.querySelector(arguments[0]);", row(team)) and badge(wd, team) is None,
             20, "the badge to clear with the homeserver's next count")


def messages_both_ways(wd, page, hs, nio, room, mine, theirs):
    page.click(page.find(row(room)))
    page.find('[data-screen="ConversationView"]')
    page.type_into("textarea", mine + "\ue007")  # Enter sends
    bodies, undecrypted = [], 0
    for _ in range(10):  # nio also reads back its own earlier messages
        got = nio(op="wait_messages", room=room, count=1, timeout_ms=3000)
        bodies += got["bodies"]
        undecrypted += got["undecrypted"]
        if mine in bodies:
            break
    assert mine in bodies and undecrypted == 0, (bodies, undecrypted)
    wait_shown(wd, mine, "our own message back from the sync")
    nio(op="send", room=room, body=theirs)
    wait_shown(wd, theirs, "the message nio sent, without a reload")


def typing_shows(wd, page, hs, team):
    page.type_into("textarea", "typing now")
    wait_for(lambda: [r for r in hs.control("GET", "/_control/requests")["requests"]
                      if r["endpoint"] == "typing" and r["body"].get("typing") is True], 10, "our typing notice")
    hs.control("POST", "/_control/typing", {"room_id": team, "user_ids": [BOB]})
    wait_for(lambda: "bob is typing" in page.text(), 20, "bob's typing notice")
    page.screenshot("chat-conversation", ["Team", "hello ann", "are you there?", "bob is typing"])
    hs.control("POST", "/_control/typing", {"room_id": team, "user_ids": []})
    wait_for(lambda: "is typing" not in page.text(), 20, "the typing notice to end")
    page.click(page.find('button[aria-label="Back"]'))


def png(width, height, rgb):
    """A picture of one colour, as PNG bytes."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"".join(b"\x00" + bytes(rgb) * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def downloads():
    return os.path.join(os.environ["HOME"], "Received")


def hover(page, css):
    """Moves the pointer over the element, as a user does before its hover-only buttons show."""
    eid = page.find(css)
    page.wd._request("POST", f"/session/{page.wd.session}/actions", {"actions": [{
        "type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
        "actions": [{"type": "pointerMove", "origin": {e2e.ELEMENT: eid}, "x": 0, "y": 0}]}]})


def saved_toast(wd, name):
    """Waits for the toast that names the saved file; the toast's text."""
    return wait_for(lambda: next((t for t in wd.run("return [...document.querySelectorAll('[data-toast-type]')]"
                                                    ".map(t => t.getAttribute('data-toast-type') + ' ' + t.innerText);")
                                  if name in t), None), 30, f"the toast naming {name}")


def picture_shows(wd, page, event_id, rgb, shot):
    """The picture's own pixels on the display, where the page placed it."""
    css = f'[data-event-id="{event_id}"] img[data-testid="chat-picture"]'
    wait_for(lambda: wd.run("const i = document.querySelector(arguments[0]);"
                            "return !!i && i.complete && i.naturalWidth === 120;", css), 30, "the picture to load")
    wd.run("document.querySelector(arguments[0]).scrollIntoView({block: 'center', behavior: 'instant'});", css)
    box = wd.run("const r = document.querySelector(arguments[0]).getBoundingClientRect();"
                 "return [r.left + r.width / 2, r.top + r.height / 2];", css)
    path = page.screenshot(shot, ["Download"])
    size = subprocess.run(["identify", "-format", "%w %h", path], check=True, capture_output=True, text=True).stdout
    width, _ = (int(v) for v in size.split())
    raw = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    ox, oy = e2e.window_origin(raw, width)
    x, y = ox + round(box[0]), oy + round(box[1])
    i = (y * width + x) * 3
    got = tuple(raw[i:i + 3])
    assert all(abs(a - b) <= 12 for a, b in zip(got, rgb)), (path, (x, y), got, rgb)


def media_show_and_download(wd, page, hs, services, nio, room, tag, rgb, in_files):
    """nio sends a picture and a file; both show and save byte for byte from the conversation and Files."""
    picture, document = png(120, 90, rgb), os.urandom(150000)
    pic = nio(op="send_media", room=room, msgtype="m.image", name=f"{tag}.png",
              data_b64=base64.b64encode(picture).decode(), info={"mimetype": "image/png", "w": 120, "h": 90})
    doc = nio(op="send_media", room=room, msgtype="m.file", name=f"{tag}-report.pdf",
              data_b64=base64.b64encode(document).decode(), info={"mimetype": "application/pdf"})
    if page.present('button[aria-label="Back"]'):
        page.click(page.find('button[aria-label="Back"]'))
    page.click(page.find(row(room)))
    picture_shows(wd, page, pic["event_id"], rgb, f"chat-picture-{tag}")

    page.click(page.find(f'[data-event-id="{doc["event_id"]}"] [data-testid="download"]'))
    saved_toast(wd, f"{tag}-report.pdf")
    with open(os.path.join(downloads(), f"{tag}-report.pdf"), "rb") as f:
        assert f.read() == document, "the file saved from the conversation differs"
    page.click(page.button("Show in folder"))
    wait_for(lambda: ("ShowFolders", ["file://" + downloads()]) in services.folders_shown(), 10, "the folder shown")

    page.click(page.find('[data-tab="files"]'))
    sizes = {eid: wait_for(lambda eid=eid: (wd.run("const s = document.querySelector(arguments[0]);"
                                                   "return s && s.innerText !== 'Unknown size' ? s.innerText : null;",
                                                   f'[data-chat-file="{eid}"] [data-testid="file-size"]')), 20,
                           "a shared file's size") for eid in (pic["event_id"], doc["event_id"])}
    picture_size = f"{len(picture)} B" if len(picture) < 1024 else f"{len(picture) / 1024:.1f} KB"
    assert sizes == {pic["event_id"]: picture_size, doc["event_id"]: "146.5 KB"}, sizes
    if in_files:
        # Sound plays in place: the player reads the file through the core.
        with open(os.path.join(ROOT, "tests/sip/audio/tone-8k.wav"), "rb") as f:
            tone = f.read()
        song = nio(op="send_media", room=room, msgtype="m.audio", name="tone.wav",
                   data_b64=base64.b64encode(tone).decode(), info={"mimetype": "audio/wav", "duration": 3000})
        page.click(page.find('[data-tab="chat"]'))
        player = f'[data-event-id="{song["event_id"]}"] audio[data-testid="chat-player"]'
        page.find(player, 20)
        wait_for(lambda: wd.run("const a = document.querySelector(arguments[0]);"
                                "return a.readyState >= 1 && Math.abs(a.duration - 3) < 0.1;", player), 20,
                 "the sound's length read by the player")
        page.click(page.find('[data-tab="files"]'))
        # A slow homeserver: the download waits among the active transfers; a second one of the
        # same picture takes a numbered name.
        for n, name in enumerate([f"{tag}.png", f"{tag} (1).png"]):
            hs.control("POST", "/_control/hang", {"endpoint": "download", "seconds": 2})
            hover(page, f'[data-chat-file="{pic["event_id"]}"]')
            page.click(page.find(f'[data-chat-file="{pic["event_id"]}"] button[aria-label="Download"]'))
            if n == 0:
                wait_for(lambda: "Active Transfers" in page.text(), 10, "the transfer in Files")
                page.screenshot("files-transfer", ["Active Transfers", f"{tag}.png", "146.5 KB"])
            saved_toast(wd, name)
            with open(os.path.join(downloads(), name), "rb") as f:
                assert f.read() == picture, f"{name} differs from the picture sent"
        wait_for(lambda: "Active Transfers" not in page.text(), 10, "the transfer to leave Files")
    page.click(page.find('[data-tab="chat"]'))


def hostile_server_leaves_chat_working(wd, page, hs, room, team):
    # The open room is encrypted: the server's own plaintext message carries the mark.
    hs.control("POST", "/_control/event", {"room_id": room, "sender": BOB, "type": "m.room.message",
                                           "content": {"msgtype": "m.text", "body": "from the server"}})
    wait_shown(wd, "[Not encrypted] from the server", "the plaintext message with its mark")
    for name, hostile in [
        ("200,000 levels in a timeline event", {"mode": "deep", "where": "timeline", "room_id": room, "depth": 200000}),
        ("200,000 levels in a to-device event", {"mode": "deep", "where": "to_device", "depth": 200000}),
        ("a 50 MB room name", {"mode": "big_name", "room_id": team, "bytes": 50 << 20}),
    ]:
        hs.control("POST", "/_control/hostile", dict(hostile, endpoint="sync"))
        hs.control("POST", "/_control/event", {"room_id": room, "sender": BOB, "type": "m.room.message",
                                               "content": {"msgtype": "m.text", "body": "after " + name}})
        # A 50 MB reply takes the debug build a while to read on a busy machine.
        wait_for(lambda: any("after " + name in b for b in shown_bodies(wd)), 90, "the next message after " + name)
    # The 50 MB name was dropped with its event: nothing of it reached the page.
    shown = wd.run("return document.body.innerText;")
    assert "N" * 256 not in shown, len(shown)


def main():
    shutil.rmtree(e2e.ARTIFACTS, ignore_errors=True)
    services = DesktopServices()
    hs = FakeServer(HOMESERVER)
    store = tempfile.mkdtemp(prefix="zuvo-nio-")
    nio = Nio(store)
    hs.control("POST", "/_control/users", {"user_id": "ann", "password": ANN_PASSWORD, "displayname": "Ann"})
    hs.control("POST", "/_control/users", {"user_id": "bob", "password": "bob-pw", "displayname": "Bob"})
    team = hs.control("POST", "/_control/rooms", {"creator": BOB, "members": [ANN], "name": "Team"})["room_id"]
    secret = hs.control("POST", "/_control/rooms", {"creator": BOB, "members": [ANN], "name": "Secret",
                                                    "encrypted": True})["room_id"]
    nio(op="login", url=hs.base, user="bob", password="bob-pw", store=store)
    # Received files go to the XDG download folder the user set, not a fixed one.
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w") as f:
        f.write('XDG_DOWNLOAD_DIR="$HOME/Received"\n')
    wd = None
    failed = None
    try:
        wd, page = start_window()
        for name, step in [
            ("sign in from the form; the rooms show after the first sync",
             lambda: sign_in_from_the_form(wd, page, hs, team, secret)),
            ("opening a room clears its unread badge", lambda: opening_clears_the_unread_badge(wd, page, hs, nio, team)),
            ("a plain room carries messages both ways",
             lambda: messages_both_ways(wd, page, hs, nio, team, "hi bob", "are you there?")),
            ("typing shows both ways", lambda: typing_shows(wd, page, hs, team)),
            ("an encrypted room carries messages both ways",
             lambda: messages_both_ways(wd, page, hs, nio, secret, "secret hi", "secret reply")),
            ("a picture and a file from another client show and download in a plain room",
             lambda: media_show_and_download(wd, page, hs, services, nio, team, "plain", (230, 30, 200), True)),
            ("and in an encrypted room",
             lambda: media_show_and_download(wd, page, hs, services, nio, secret, "secret", (20, 200, 90), False)),
            ("a hostile homeserver's nesting, flood and plaintext leave the chat working and marked",
             lambda: hostile_server_leaves_chat_working(wd, page, hs, secret, team)),
        ]:
            step()
            print(f"[ OK ] {name}", flush=True)

        # Closing only hides the window; Quit ends the program, and the next start signs in alone,
        # to a homeserver that has meanwhile become an old one.
        current = collections.Counter(r["endpoint"] for r in hs.control("GET", "/_control/requests")["requests"])
        assert current["download"] >= 2 and current["legacy_download"] == current["legacy_thumbnail"] == 0, current
        logins = current["login"]
        hs.control("POST", "/_control/media_api", {"old_server": True})
        sip.quit_from_tray(services)
        wait_for(lambda: not name_has_owner(services, "com.zuvo.softphone"), 60, "the first instance to exit")
        wd.close()
        wd, page = start_window()
        page.find(row(team), 30)
        assert not page.present('[data-screen="MatrixLoginView"]')
        after = [r for r in hs.control("GET", "/_control/requests")["requests"] if r["endpoint"] == "login"]
        assert len(after) == logins + 1, after
        print("[ OK ] the next start signs in to chat by itself", flush=True)

        seen = len(hs.control("GET", "/_control/requests")["requests"])
        for name, step in [
            ("a homeserver from before authenticated media: a picture and a file in a plain room",
             lambda: media_show_and_download(wd, page, hs, services, nio, team, "old-plain", (200, 120, 20), False)),
            ("and in an encrypted room",
             lambda: media_show_and_download(wd, page, hs, services, nio, secret, "old-secret", (20, 90, 220), False)),
        ]:
            step()
            print(f"[ OK ] {name}", flush=True)
        # Its /versions chose the older media API: the authenticated one was never asked.
        media = collections.Counter(r["endpoint"] for r in hs.control("GET", "/_control/requests")["requests"][seen:]
                                    if "media" in r["path"])
        assert media["legacy_download"] >= 2 and media["download"] == media["thumbnail"] == 0, media
    except Exception:  # noqa: BLE001 - each step needs the one before it
        failed = e2e.report_failure(wd, "chat-failure")
    finally:
        if wd:
            wd.close()
        nio.close()
        hs.close()
        shutil.rmtree(store, ignore_errors=True)
        print(f"screenshots in {e2e.ARTIFACTS}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())

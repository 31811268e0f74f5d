#!/usr/bin/python3
"""Runs matrix-nio, an independent Matrix client, through the fake homeserver, so the fake is
known to speak the protocol the way real clients expect (r0 paths, token in the query string)."""

import asyncio
import io
import json
import os
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

from nio import (AsyncClient, JoinResponse, LoginResponse, RoomCreateResponse, RoomMessageFile,
                 RoomMessageText, RoomSendResponse, SyncResponse, UploadResponse)

HERE = os.path.dirname(os.path.abspath(__file__))


def control(base, path, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(base + path, data=data, method="POST" if body is not None else "GET")
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read())


def check(cond, what):
    if not cond:
        raise SystemExit("FAILED: " + what)


async def upkeep(client):
    if client.should_upload_keys:
        await client.keys_upload()
    if client.should_query_keys:
        await client.keys_query()
    if client.should_claim_keys:
        await client.keys_claim(client.get_users_for_key_claiming())
    await client.send_to_device_messages()


async def check_encryption(ann, bob):
    """Two nio clients exchange an encrypted message: keys upload, query, claim, to-device
    delivery and one-time key counts all work the way nio expects."""
    for c in (ann, bob):
        await upkeep(c)
    r = await ann.room_create(invite=["@bob:localhost"], name="Secret", initial_state=[
        {"type": "m.room.encryption", "state_key": "", "content": {"algorithm": "m.megolm.v1.aes-sha2"}}])
    check(isinstance(r, RoomCreateResponse), "create encrypted room")
    room_id = r.room_id
    await bob.sync(timeout=0, since=bob.next_batch)
    check(isinstance(await bob.join(room_id), JoinResponse), "bob joins the encrypted room")
    for c in (ann, bob):
        await c.sync(timeout=0, since=c.next_batch)
        await upkeep(c)
    check(ann.rooms[room_id].encrypted, "nio sees the room as encrypted")
    r = await ann.room_send(room_id, "m.room.message", {"msgtype": "m.text", "body": "sealed"},
                            ignore_unverified_devices=True)
    check(isinstance(r, RoomSendResponse), "encrypted send: %r" % r)
    check(ann.olm.account.shared, "ann's device keys were uploaded")
    bodies = []
    for _ in range(5):
        s = await bob.sync(timeout=1000, since=bob.next_batch)
        await upkeep(bob)
        if room_id in s.rooms.join:
            bodies += [e.body for e in s.rooms.join[room_id].timeline.events if isinstance(e, RoomMessageText)]
        if bodies:
            break
    check(bodies == ["sealed"], "bob decrypts ann's message: %r" % bodies)


async def run(base):
    control(base, "/_control/users", {"user_id": "ann", "password": "pw-a", "displayname": "Ann"})
    control(base, "/_control/users", {"user_id": "bob", "password": "pw-b", "displayname": "Bob"})
    with tempfile.TemporaryDirectory() as store:
        ann = AsyncClient(base, "@ann:localhost", store_path=store)
        bob = AsyncClient(base, "@bob:localhost", store_path=store)
        try:
            bad = await ann.login("wrong", device_name="nio")
            check(not isinstance(bad, LoginResponse), "wrong password refused")
            r = await ann.login("pw-a", device_name="nio check")
            check(isinstance(r, LoginResponse), "ann login: %r" % r)
            check((await bob.login("pw-b")).__class__ is LoginResponse, "bob login")

            s = await ann.sync(timeout=0)
            check(isinstance(s, SyncResponse), "initial sync: %r" % s)

            r = await ann.room_create(invite=["@bob:localhost"], is_direct=True, name="Pair")
            check(isinstance(r, RoomCreateResponse), "create room: %r" % r)
            room_id = r.room_id

            s = await bob.sync(timeout=0)
            check(room_id in s.rooms.invite, "bob sees the invite")
            check(isinstance(await bob.join(room_id), JoinResponse), "bob joins")
            s = await ann.sync(timeout=0, since=ann.next_batch)
            check(room_id in ann.rooms, "ann's sync lists the new room")
            check(ann.rooms[room_id].member_count == 2, "both members are joined")

            r = await ann.room_send(room_id, "m.room.message", {"msgtype": "m.text", "body": "hello bob"})
            check(isinstance(r, RoomSendResponse), "send text: %r" % r)

            data = b"\x00\x01 file bytes"
            up, _ = await ann.upload(io.BytesIO(data), content_type="application/pdf", filename="a.pdf",
                                     filesize=len(data))
            check(isinstance(up, UploadResponse) and up.content_uri.startswith("mxc://"), "upload: %r" % up)
            r = await ann.room_send(room_id, "m.room.message",
                                    {"msgtype": "m.file", "body": "a.pdf", "url": up.content_uri})
            check(isinstance(r, RoomSendResponse), "send file")
            dl = await bob.download(up.content_uri)
            check(getattr(dl, "body", None) == data, "download returns the uploaded bytes: %r" % dl)

            await ann.room_typing(room_id, True, timeout=5000)

            s = await bob.sync(timeout=2000, since=bob.next_batch)
            check(isinstance(s, SyncResponse), "bob incremental sync")
            room = bob.rooms[room_id]
            check(room.display_name == "Pair", "room name seen by nio: %r" % room.display_name)
            events = s.rooms.join[room_id].timeline.events
            texts = [e.body for e in events if isinstance(e, RoomMessageText)]
            files = [e.url for e in events if isinstance(e, RoomMessageFile)]
            check(texts == ["hello bob"], "bob got the text: %r" % texts)
            check(files == [up.content_uri], "bob got the file")
            check(room.typing_users == ["@ann:localhost"] or "@ann:localhost" in room.typing_users,
                  "bob sees ann typing: %r" % room.typing_users)

            # A long poll returns as soon as something happens.
            loop = asyncio.get_running_loop()
            poll = asyncio.ensure_future(bob.sync(timeout=10000, since=bob.next_batch))
            await asyncio.sleep(0.3)
            await ann.room_send(room_id, "m.room.message", {"msgtype": "m.text", "body": "second"})
            started = loop.time()
            s = await asyncio.wait_for(poll, 5)
            check(loop.time() - started < 3, "long poll woke up early")
            check([e.body for e in s.rooms.join[room_id].timeline.events] == ["second"], "second message")

            await check_encryption(ann, bob)

            mine = control(base, "/_control/requests")["requests"]
            check(any(q["path"].startswith("/_matrix/client/r0/") and q["authorization"] == "query"
                      for q in mine), "nio used r0 paths with the token in the query")

            token = ann.access_token
            check((await ann.logout()).__class__.__name__ == "LogoutResponse", "logout")
            try:
                urllib.request.urlopen(base + "/_matrix/client/v3/sync?access_token=" + token, timeout=10)
                check(False, "token is dead after logout")
            except urllib.error.HTTPError as e:
                check(e.code == 401 and json.loads(e.read())["errcode"] == "M_UNKNOWN_TOKEN", "401 after logout")
        finally:
            await ann.close()
            await bob.close()


def main():
    with tempfile.TemporaryDirectory() as tmp:
        port_file = os.path.join(tmp, "port")
        server = subprocess.Popen([sys.executable, os.path.join(HERE, "homeserver.py"), "--port-file", port_file],
                                  stdout=subprocess.DEVNULL)
        try:
            for _ in range(100):
                if os.path.exists(port_file):
                    break
                import time
                time.sleep(0.05)
            base = "http://127.0.0.1:%s" % open(port_file).read().strip()
            asyncio.run(run(base))
        finally:
            server.terminate()
            server.wait(timeout=10)
    print("nio check passed")


if __name__ == "__main__":
    main()

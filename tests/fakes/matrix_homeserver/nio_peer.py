#!/usr/bin/python3
"""An independent end-to-end encrypting Matrix client (matrix-nio with python3-olm) that a test
drives over stdin/stdout, one JSON command per line, one JSON reply per line.

Commands:
  {"op": "login", "url", "user", "password", "store"}        -> {"user_id", "device_id"}
  {"op": "sync", "timeout_ms"?}                               -> {} (runs the key upkeep too)
  {"op": "send", "room", "body"}                              -> {"event_id"}
  {"op": "encrypt", "room", "body"}                           -> {"content"} (shared, not sent)
  {"op": "wait_messages", "room", "count", "timeout_ms"?}     -> {"bodies", "undecrypted"}
  {"op": "rotate", "room"}                                    -> {} (the next send uses a new room key)
  {"op": "send_file", "room", "name", "data_b64"}             -> {"event_id"} (an encrypted attachment)
  {"op": "send_media", "room", "msgtype", "name", "data_b64", "info"?}
                                                              -> {"event_id", "url"} (m.image, m.file, ...;
                                                                 an encrypted attachment in an
                                                                 encrypted room, as a client does)
  {"op": "wait_file", "room", "timeout_ms"?}                  -> {"body", "data_b64"} (downloaded, decrypted)
  {"op": "quit"}
A failure replies {"error": text}.
"""

import asyncio
import base64
import json
import sys
import time
import urllib.request

from nio import AsyncClient, AsyncClientConfig, LoginResponse, MegolmEvent, RoomEncryptedFile, RoomMessageText
from nio.crypto.attachments import decrypt_attachment, encrypt_attachment


class Peer:
    def __init__(self):
        self.client = None
        self.seen = {}  # room -> [event ids already reported]

    async def upkeep(self):
        c = self.client
        if c.should_upload_keys:
            await c.keys_upload()
        if c.should_query_keys:
            await c.keys_query()
        if c.should_claim_keys:
            await c.keys_claim(c.get_users_for_key_claiming())
        await c.send_to_device_messages()

    async def sync(self, timeout_ms=0):
        r = await self.client.sync(timeout=timeout_ms, since=self.client.next_batch, full_state=False)
        await self.upkeep()
        return r

    def upload(self, data, content_type="application/octet-stream"):
        request = urllib.request.Request(self.client.homeserver + "/_matrix/media/v3/upload", data=data, method="POST",
                                         headers={"Content-Type": content_type,
                                                  "Authorization": "Bearer " + self.client.access_token})
        with urllib.request.urlopen(request) as reply:
            return json.loads(reply.read())["content_uri"]

    def download(self, uri):
        server, media_id = uri[len("mxc://"):].split("/", 1)
        with urllib.request.urlopen("%s/_matrix/media/v3/download/%s/%s" % (self.client.homeserver, server,
                                                                           media_id)) as reply:
            return reply.read()

    async def handle(self, cmd):
        op = cmd["op"]
        if op == "login":
            config = AsyncClientConfig(store_sync_tokens=True, encryption_enabled=True)
            self.client = AsyncClient(cmd["url"], cmd["user"], store_path=cmd["store"], config=config)
            r = await self.client.login(cmd["password"], device_name="nio peer")
            if not isinstance(r, LoginResponse):
                return {"error": "login failed: %r" % r}
            await self.client.sync(timeout=0)
            await self.upkeep()
            return {"user_id": r.user_id, "device_id": r.device_id}
        if op == "sync":
            await self.sync(cmd.get("timeout_ms", 0))
            return {}
        if op == "send":
            await self.sync()
            r = await self.client.room_send(cmd["room"], "m.room.message", {"msgtype": "m.text", "body": cmd["body"]},
                                            ignore_unverified_devices=True)
            if not hasattr(r, "event_id"):
                return {"error": "send failed: %r" % r}
            return {"event_id": r.event_id}
        if op == "encrypt":
            await self.sync()
            c = self.client
            if not c.rooms[cmd["room"]].members_synced:
                await c.joined_members(cmd["room"])
                if c.should_query_keys:
                    await c.keys_query()
            if c.olm.should_share_group_session(cmd["room"]):
                await c.share_group_session(cmd["room"], ignore_unverified_devices=True)
            _, content = c.encrypt(cmd["room"], "m.room.message", {"msgtype": "m.text", "body": cmd["body"]})
            return {"content": content}
        if op == "wait_messages":
            room = cmd["room"]
            deadline = time.time() + cmd.get("timeout_ms", 10000) / 1000.0
            bodies, undecrypted = [], 0
            seen = self.seen.setdefault(room, set())
            while time.time() < deadline and len(bodies) < cmd["count"]:
                r = await self.sync(1000)
                joined = getattr(r, "rooms", None)
                if joined is None or room not in joined.join:
                    continue
                for event in joined.join[room].timeline.events:
                    if event.event_id in seen:
                        continue
                    seen.add(event.event_id)
                    if isinstance(event, RoomMessageText):
                        bodies.append(event.body)
                    elif isinstance(event, MegolmEvent):
                        undecrypted += 1
            return {"bodies": bodies, "undecrypted": undecrypted}
        if op == "rotate":
            self.client.olm.outbound_group_sessions.pop(cmd["room"], None)
            return {}
        if op == "send_file":
            data = base64.b64decode(cmd["data_b64"])
            ciphertext, keys = encrypt_attachment(data)
            uri = await asyncio.get_running_loop().run_in_executor(None, self.upload, ciphertext)
            content = {"msgtype": "m.file", "body": cmd["name"], "info": {"size": len(data)},
                       "file": dict(keys, url=uri)}
            await self.sync()
            r = await self.client.room_send(cmd["room"], "m.room.message", content, ignore_unverified_devices=True)
            if not hasattr(r, "event_id"):
                return {"error": "send failed: %r" % r}
            return {"event_id": r.event_id}
        if op == "send_media":
            await self.sync()
            data = base64.b64decode(cmd["data_b64"])
            info = dict(cmd.get("info", {}), size=len(data))
            content = {"msgtype": cmd["msgtype"], "body": cmd["name"], "info": info}
            run = asyncio.get_running_loop().run_in_executor
            if self.client.rooms[cmd["room"]].encrypted:
                ciphertext, keys = encrypt_attachment(data)
                uri = await run(None, self.upload, ciphertext)
                content["file"] = dict(keys, url=uri)
            else:
                uri = await run(None, self.upload, data, info.get("mimetype", "application/octet-stream"))
                content["url"] = uri
            r = await self.client.room_send(cmd["room"], "m.room.message", content, ignore_unverified_devices=True)
            if not hasattr(r, "event_id"):
                return {"error": "send failed: %r" % r}
            return {"event_id": r.event_id, "url": uri}
        if op == "wait_file":
            room = cmd["room"]
            deadline = time.time() + cmd.get("timeout_ms", 10000) / 1000.0
            seen = self.seen.setdefault(room, set())
            while time.time() < deadline:
                r = await self.sync(1000)
                joined = getattr(r, "rooms", None)
                if joined is None or room not in joined.join:
                    continue
                for event in joined.join[room].timeline.events:
                    if event.event_id in seen or not isinstance(event, RoomEncryptedFile):
                        continue
                    seen.add(event.event_id)
                    ciphertext = await asyncio.get_running_loop().run_in_executor(None, self.download, event.url)
                    data = decrypt_attachment(ciphertext, event.key["k"], event.hashes["sha256"], event.iv)
                    return {"body": event.body, "data_b64": base64.b64encode(data).decode()}
            return {"error": "no encrypted file arrived"}
        if op == "quit":
            await self.client.close()
            return {}
        return {"error": "unknown op " + op}


async def main():
    peer = Peer()
    loop = asyncio.get_running_loop()
    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        cmd = json.loads(line)
        try:
            reply = await peer.handle(cmd)
        except Exception as e:  # reported to the test, which fails with the text
            reply = {"error": "%s: %s" % (type(e).__name__, e)}
        sys.stdout.write(json.dumps(reply) + "\n")
        sys.stdout.flush()
        if cmd["op"] == "quit":
            break
    if peer.client is not None:
        await peer.client.close()


if __name__ == "__main__":
    asyncio.run(main())

#!/usr/bin/python3
"""A small Matrix homeserver for tests: the client-server API (v3 and r0 paths) over loopback.

It keeps everything in memory. Clients authenticate with a bearer token in the Authorization
header or the `access_token` query parameter, like real servers accept.

Control interface (no token), all JSON:
  POST /_control/users          {"user_id", "password", "displayname"?}
  POST /_control/rooms          {"room_id"?, "creator", "members"?: [ids], "invited"?: [ids],
                                  "name"?, "alias"?, "encrypted"?: bool} -> {"room_id"}
  POST /_control/event          {"room_id", "sender", "type", "content", "state_key"?,
                                  "origin_server_ts"?, "unsigned"?} -> {"event_id"}
  POST /_control/feed           {"events": [{"room_id", "sender", "type", "content"}], "chunk"?}
                                 queues events that enter their rooms `chunk` (default 100) at a
                                 time, the next chunk once a sync shows the client holds the last
                                 -> {"pending"}; GET gives {"pending", "fed_upto"}
  POST /_control/typing         {"room_id", "user_ids"}
  POST /_control/unread         {"user_id", "room_id", "notification_count", "highlight_count"?}
                                 (a read receipt lowers it to the messages of others after the
                                 receipted event)
  POST /_control/account_data   {"user_id", "type", "content"}
  POST /_control/fail           {"endpoint", "status", "errcode"?, "error"?, "count"?, "raw"?,
                                  "retry_after_ms"?, "drop"?: bool, "partial"?: bool}
                                 makes the next `count` requests to that endpoint fail; with
                                 "drop" the connection is closed without any reply, with
                                 "partial" it is closed halfway through the reply's body
  POST /_control/cut            {} closes every connection waiting in a long poll, unanswered
                                 -> {"waiting": how many long polls were waiting}
  POST /_control/timeline_limit {"limit"} events per room in one sync (default 10, as real
                                 servers without a filter); more makes the timeline `limited`
  POST /_control/page_limit     {"limit"} most events one /messages page returns (default 1000)
  POST /_control/hang           {"endpoint", "seconds"} delays the next request to that endpoint
  POST /_control/hold_to_device {"user_id", "hold": bool} keeps to-device messages for that user
                                 back until released (a room key that arrives late)
  POST /_control/hostile        {"endpoint", "mode", "count"?, ...} the next `count` (default 1)
                                 replies of that endpoint turn hostile, as a server that lies or
                                 floods; everything is generated per reply, nothing kept:
                                   "claim_user" {"user_id"}: login says the client is that user
                                   "deep" {"where": timeline|state|account_data|to_device,
                                     "room_id"?, "depth"}: adds one event nested `depth` levels
                                   "pad" {"bytes"}: the sync reply grows by that many bytes
                                   "rooms" {"rooms"}: that many extra joined rooms
                                   "members" {"room_id", "members", "heroes"?}: that many
                                     joined members (and heroes in the summary)
                                   "big_name" {"room_id", "bytes"}: a room name that long
                                   "big_body" {"room_id", "bytes"}: a message body that long
                                   "trickle" {"bytes_per_second"}: the reply is sent that slowly
  GET  /_control/requests       every client request seen: method, raw path, endpoint, query, body
                                 (endpoint "unrecognized" for a path no route knows)
  GET  /_control/state          rooms, account data, typing, read receipts, each user's devices
                                 and the live sign-ins (user, device, access token)
  GET  /_control/media          uploads: content type, size and bytes (latin-1 text)
  POST /_control/upload         {"content_type", "data_b64"} -> {"content_uri"} (another client's upload)
  POST /_control/tamper_media   {"media_id"?} flips one byte of that upload (default the latest)
  POST /_control/delete_media   {"media_id"} the upload is gone (404 M_NOT_FOUND from then on)
  POST /_control/media_api      {"authenticated"?: bool, "legacy"?: bool, "unknown_status"?: 400|404|405,
                                  "versions"?: [..], "unstable_features"?: {..}, "old_server"?: bool}
                                 which media APIs answer. Without the authenticated one
                                 (/_matrix/client/v1/media/..., needs a token) its paths answer
                                 unknown_status M_UNRECOGNIZED; without the legacy one
                                 (/_matrix/media/v3/..., no token) it answers 404 M_NOT_FOUND, as
                                 homeservers that froze it do. Both by default, and /versions
                                 lists up to v1.11. "old_server": true answers exactly as a
                                 homeserver from before authenticated media (a 2022 Synapse):
                                 /versions up to v1.2, and 400 M_UNRECOGNIZED on every endpoint
                                 it does not know, the authenticated media paths among them;
                                 false brings the current server back.
                                 Thumbnails are the stored bytes themselves, not scaled (the
                                 query is recorded); /thumbnail checks width, height and method.
  POST /_control/slow_media     {"endpoint", "mode": "trickle"|"endless"|"claim", "count"?}
                                 the next `count` (default 1) answers of that media endpoint:
                                 "trickle" sends the stored bytes one a second, "endless" a body
                                 without a length that never ends, "claim" announces 10 GB and
                                 then sends without end; each stops when the client goes.

Usage: homeserver.py [--port-file PATH] [--server-name NAME]; prints "PORT <n>" on stdout.
"""

import argparse
import base64
import bisect
import collections
import json
import re
import secrets
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, unquote, urlsplit

LOCK = threading.Condition()


class Dropped(Exception):
    """The connection is closed without a reply, as when the network or the server goes away."""


class Matrix(Exception):
    def __init__(self, status, errcode, error):
        super().__init__(error)
        self.status, self.errcode, self.error = status, errcode, error


CURRENT_VERSIONS = ["r0.6.1", "v1.1", "v1.2", "v1.3", "v1.4", "v1.5", "v1.6", "v1.7", "v1.8", "v1.9", "v1.10",
                    "v1.11"]
# What a Synapse release from 2022 lists.
OLD_VERSIONS = ["r0.0.1", "r0.1.0", "r0.2.0", "r0.3.0", "r0.4.0", "r0.5.0", "r0.6.0", "r0.6.1", "v1.1", "v1.2"]


class State:
    def __init__(self, server_name):
        self.server_name = server_name
        self.users = {}          # user_id -> {"password", "displayname"}
        self.tokens = {}         # token -> {"user_id", "device_id"}
        # room_id -> {"events": [(pos, event)] in stream order, "state": {(type, key): event},
        #             "state_pos": {(type, key): pos of that state event},
        #             "index": {event_id: its place in "events"}}
        self.rooms = {}
        self.pos = 0             # stream position, bumped on every change
        self.typing = {}         # room_id -> (pos, [user ids], expiry per user)
        self.unread = {}         # (user_id, room_id) -> (pos, notification, highlight)
        self.receipts = {}       # room_id -> {user_id: event_id of the last m.read receipt}
        self.account_data = {}   # user_id -> {type: (pos, content)}
        self.txns = {}           # (token, txn) -> event_id
        self.media = {}          # media id -> (content_type, bytes)
        self.authenticated_media = True
        self.legacy_media = True
        self.unknown_media_status = 404
        self.versions = list(CURRENT_VERSIONS)
        self.unstable_features = {}
        self.old_server = False  # unknown endpoints answer 400, not 404
        self.slow_media = []     # {"endpoint", "mode", "count"}
        self.requests = []
        # End-to-end encryption: device keys, one-time and fallback keys, to-device queues.
        self.device_keys = {}    # user_id -> {device_id: signed device keys}
        self.one_time_keys = {}  # (user_id, device_id) -> {key_id: key object}
        self.fallback_keys = {}  # (user_id, device_id) -> {key_id: key object}, used flag below
        self.fallback_used = set()
        self.to_device = {}      # (user_id, device_id) -> [(pos, event)]
        self.held = {}           # user_id -> [(device_id, event)] while held
        self.key_changes = []    # (pos, user_id): device list changes
        self.failures = []       # {"endpoint", "status", "errcode", "error", "count", "raw"}
        self.hangs = []
        self.hostile = []        # {"endpoint", "mode", "count", ...} from /_control/hostile
        self.cuts = 0            # bumped by /_control/cut: waiting long polls are dropped
        self.timeline_limit = 10
        self.page_limit = 1000
        self.polling = 0         # long polls waiting right now
        # Events queued by /_control/feed: released `feed_chunk` at a time, each time a sync
        # shows the client holds everything released before (a server as fast as its client).
        self.feed = collections.deque()
        self.feed_chunk = 100
        self.fed_upto = 0        # stream position of the last event released from the feed

    def bump(self):
        self.pos += 1
        LOCK.notify_all()
        return self.pos

    def user_from_localpart(self, name):
        if name.startswith("@"):
            return name
        return "@%s:%s" % (name, self.server_name)

    def new_event_id(self):
        return "$" + secrets.token_urlsafe(18)

    def add_event(self, room_id, sender, etype, content, state_key=None, ts=None, unsigned=None):
        room = self.rooms[room_id]
        event = {
            "type": etype,
            "sender": sender,
            "content": content,
            "event_id": self.new_event_id(),
            "origin_server_ts": int(time.time() * 1000) if ts is None else ts,
            "room_id": room_id,
            "unsigned": unsigned or {},
        }
        pos = self.bump()
        if state_key is not None:
            event["state_key"] = state_key
            room["state"][(etype, state_key)] = event
            room["state_pos"][(etype, state_key)] = pos
        room["index"][event["event_id"]] = len(room["events"])
        room["events"].append((pos, event))
        return event

    def membership(self, room_id, user_id):
        ev = self.rooms[room_id]["state"].get(("m.room.member", user_id))
        return ev["content"].get("membership") if ev else None

    def create_room(self, creator, room_id=None, invite=(), is_direct=False, name=None, alias=None,
                    members=(), encrypted=False, initial_state=()):
        room_id = room_id or "!%s:%s" % (secrets.token_urlsafe(12).replace("-", "a").replace("_", "b"),
                                         self.server_name)
        self.rooms[room_id] = {"events": [], "state": {}, "state_pos": {}, "index": {}}
        self.add_event(room_id, creator, "m.room.create", {"creator": creator, "room_version": "10"}, "")
        self.add_event(room_id, creator, "m.room.member", self.member_content(creator, "join"), creator)
        self.add_event(room_id, creator, "m.room.power_levels", {"users": {creator: 100}}, "")
        for st in initial_state:
            self.add_event(room_id, creator, st["type"], st.get("content", {}), st.get("state_key", ""))
        if name is not None:
            self.add_event(room_id, creator, "m.room.name", {"name": name}, "")
        if alias is not None:
            self.add_event(room_id, creator, "m.room.canonical_alias", {"alias": alias}, "")
        if encrypted:
            self.add_event(room_id, creator, "m.room.encryption", {"algorithm": "m.megolm.v1.aes-sha2"}, "")
        for m in members:
            self.add_event(room_id, m, "m.room.member", self.member_content(m, "join"), m)
        for m in invite:
            content = self.member_content(m, "invite")
            if is_direct:
                content["is_direct"] = True
            self.add_event(room_id, creator, "m.room.member", content, m)
        return room_id

    def member_content(self, user_id, membership):
        content = {"membership": membership}
        name = self.users.get(user_id, {}).get("displayname")
        if name is not None:
            content["displayname"] = name
        return content

    # --- sync -----------------------------------------------------------------------------
    def devices_of(self, user_id):
        return sorted({t["device_id"] for t in self.tokens.values() if t["user_id"] == user_id} |
                      set(self.device_keys.get(user_id, {})))

    def queue_to_device(self, user_id, device_id, event):
        if user_id in self.held:
            self.held[user_id].append((device_id, event))
            return
        self.to_device.setdefault((user_id, device_id), []).append((self.bump(), event))

    def shares_room(self, a, b):
        return any(self.membership(r, a) == "join" and self.membership(r, b) in ("join", "invite")
                   for r in self.rooms)

    def changed_users(self, user_id, since):
        changed = {u for p, u in self.key_changes if p > since and (u == user_id or self.shares_room(user_id, u))}
        # A user who newly joined a room shared with us has devices we have not seen.
        for room_id, room in self.rooms.items():
            if self.membership(room_id, user_id) != "join":
                continue
            for p, e in self.events_after(room, since):
                if e["type"] == "m.room.member" and e["content"].get("membership") == "join":
                    changed.add(e["state_key"])
        return sorted(changed)

    @staticmethod
    def events_after(room, since):
        """The room's (pos, event) pairs after stream position `since`, without a scan of the room."""
        return room["events"][bisect.bisect_right(room["events"], since, key=lambda pair: pair[0]):]

    def release_feed(self, since):
        """Moves the next chunk of fed events into their rooms once the client holds the last one."""
        if not self.feed or since < self.fed_upto:
            return
        for _ in range(min(self.feed_chunk, len(self.feed))):
            ev = self.feed.popleft()
            self.add_event(ev["room_id"], ev["sender"], ev["type"], ev["content"])
        self.fed_upto = self.pos

    def sync(self, user_id, since, full_state, device_id=None):
        rooms_join, rooms_invite, rooms_leave = {}, {}, {}
        for room_id, room in self.rooms.items():
            membership = self.membership(room_id, user_id)
            if membership is None:
                continue
            joined_pos = room["state_pos"][("m.room.member", user_id)]
            after = self.events_after(room, since)
            new_events = [e for p, e in after]
            if membership == "invite":
                if joined_pos > since:
                    rooms_invite[room_id] = {"invite_state": {"events": [
                        {k: e[k] for k in ("type", "state_key", "sender", "content")}
                        for e in room["state"].values()]}}
                continue
            if membership in ("leave", "ban"):
                if joined_pos > since and since > 0:
                    rooms_leave[room_id] = {"timeline": {"events": new_events}}
                continue
            fresh = since == 0 or full_state or joined_pos > since
            entry = {}
            if fresh:
                entry["state"] = {"events": [e for e in room["state"].values()]}
                entry["timeline"], _ = self.timeline_block(
                    [(p, e) for p, e in room["events"] if "state_key" not in e])
            elif new_events:
                entry["timeline"], gap = self.timeline_block(after)
                # State that changed in the part of the timeline left out, as real servers send it.
                gap_state = {(e["type"], e["state_key"]): e for p, e in gap if "state_key" in e}
                if gap_state:
                    entry["state"] = {"events": list(gap_state.values())}
            typing = self.typing.get(room_id)
            if typing and (fresh or typing[0] > since):
                entry["ephemeral"] = {"events": [{"type": "m.typing", "content": {"user_ids": list(typing[1])}}]}
            unread = self.unread.get((user_id, room_id))
            if unread and (fresh or unread[0] > since):
                entry["unread_notifications"] = {"notification_count": unread[1], "highlight_count": unread[2]}
            if not entry:
                continue
            entry.setdefault("unread_notifications", {"notification_count": unread[1] if unread else 0,
                                                      "highlight_count": unread[2] if unread else 0})
            joined = [k[1] for k, e in room["state"].items()
                      if k[0] == "m.room.member" and e["content"].get("membership") == "join"]
            invited = [k[1] for k, e in room["state"].items()
                       if k[0] == "m.room.member" and e["content"].get("membership") == "invite"]
            heroes = sorted(u for u in joined + invited if u != user_id)[:5]
            entry["summary"] = {"m.heroes": heroes, "m.joined_member_count": len(joined),
                                "m.invited_member_count": len(invited)}
            entry.setdefault("state", {"events": []})
            entry.setdefault("timeline", {"events": [], "limited": False})
            entry.setdefault("ephemeral", {"events": []})
            entry["account_data"] = {"events": []}
            rooms_join[room_id] = entry
        account = [{"type": t, "content": c} for t, (p, c) in self.account_data.get(user_id, {}).items()
                   if p > since or since == 0]
        return {
            "next_batch": "s%d" % self.pos,
            "rooms": {"join": rooms_join, "invite": rooms_invite, "leave": rooms_leave},
            "account_data": {"events": account},
            "presence": {"events": []},
            "to_device": {"events": [e for p, e in self.to_device.get((user_id, device_id), []) if p > since]},
            "device_lists": {"changed": self.changed_users(user_id, since) if since > 0 else [], "left": []},
            "device_one_time_keys_count": {"signed_curve25519": len(self.one_time_keys.get((user_id, device_id), {}))},
            "device_unused_fallback_key_types": ["signed_curve25519"]
            if self.fallback_keys.get((user_id, device_id)) and (user_id, device_id) not in self.fallback_used else [],
        }

    # --- limited timelines and back-pagination ------------------------------------------------
    # Tokens "t<pos>" (and sync's "s<pos>") stand between stream positions: events at or before
    # <pos> lie behind them.
    def timeline_block(self, pairs):
        """The newest `timeline_limit` events, `limited` when some were left out, and those left out."""
        kept = pairs[-self.timeline_limit:] if self.timeline_limit > 0 else []
        gap = pairs[:len(pairs) - len(kept)]
        prev = (kept[0][0] - 1) if kept else self.pos
        return {"events": [e for p, e in kept], "limited": bool(gap), "prev_batch": "t%d" % prev}, gap

    def page_events(self, room_id, direction, start, end, limit):
        events = self.rooms[room_id]["events"]
        at = lambda pos: bisect.bisect_right(events, pos, key=lambda pair: pair[0])  # noqa: E731
        if direction == "b":
            lo, hi = (0 if end is None else at(end)), at(start)
            chunk = events[max(lo, hi - limit):hi][::-1]
        else:
            lo, hi = at(start), (len(events) if end is None else at(end))
            chunk = events[lo:min(hi, lo + limit)]
        body = {"chunk": [e for p, e in chunk], "start": "t%d" % start}
        if hi - lo > len(chunk):
            body["end"] = "t%d" % ((chunk[-1][0] - 1) if direction == "b" else chunk[-1][0])
        return body

    def expire_typing(self):
        now = time.time()
        for room_id, (pos, users, expiry) in list(self.typing.items()):
            still = [u for u in users if expiry.get(u) is None or expiry[u] > now]
            if still != users:
                self.typing[room_id] = (self.bump(), still, {u: expiry.get(u) for u in still})


STATE = None

ROUTES = []


def route(method, pattern):
    def wrap(fn):
        ROUTES.append((method, re.compile("^" + pattern + "$"), fn))
        return fn
    return wrap


def parse_stream_token(token, name):
    if not re.fullmatch(r"[st]\d+", token or ""):
        raise Matrix(400, "M_INVALID_PARAM", "Invalid %s token" % name)
    return int(token[1:])


def parse_since(since):
    if not since:
        return 0
    if not re.fullmatch(r"s\d+", since):
        raise Matrix(400, "M_INVALID_PARAM", "Unknown since token")
    return int(since[1:])


# --- client-server endpoints (called with LOCK held unless noted) -----------------------------

@route("GET", r"/_matrix/client/versions")
def versions(req):
    return 200, {"versions": STATE.versions, "unstable_features": STATE.unstable_features}


@route("GET", r"/_matrix/client/(?:v3|r0)/login")
def login_flows(req):
    return 200, {"flows": [{"type": "m.login.password"}]}


@route("POST", r"/_matrix/client/(?:v3|r0)/login")
def login(req):
    body = req.json_body()
    if body.get("type") != "m.login.password":
        raise Matrix(400, "M_UNKNOWN", "Unknown login type")
    ident = body.get("identifier") or {}
    user = ident.get("user") if ident.get("type") == "m.id.user" else body.get("user")
    if not isinstance(user, str) or not isinstance(body.get("password"), str):
        raise Matrix(400, "M_BAD_JSON", "Missing user or password")
    user_id = STATE.user_from_localpart(user)
    account = STATE.users.get(user_id)
    if account is None or account["password"] != body["password"]:
        raise Matrix(403, "M_FORBIDDEN", "Invalid username or password")
    device_id = body.get("device_id") or secrets.token_hex(5).upper()
    token = "syt_" + secrets.token_urlsafe(24)
    STATE.tokens[token] = {"user_id": user_id, "device_id": device_id,
                           "display_name": body.get("initial_device_display_name")}
    return 200, {"user_id": user_id, "access_token": token, "device_id": device_id,
                 "home_server": STATE.server_name}


@route("POST", r"/_matrix/client/(?:v3|r0)/logout")
def logout(req):
    # Logging out deletes the device, and with it its keys.
    device_id = STATE.tokens.pop(req.token)["device_id"]
    if STATE.device_keys.get(req.user_id, {}).pop(device_id, None) is not None:
        STATE.key_changes.append((STATE.bump(), req.user_id))
    STATE.one_time_keys.pop((req.user_id, device_id), None)
    STATE.fallback_keys.pop((req.user_id, device_id), None)
    return 200, {}


@route("POST", r"/_matrix/client/(?:v3|r0)/keys/upload")
def keys_upload(req):
    body = req.json_body()
    device_id = STATE.tokens[req.token]["device_id"]
    keys = body.get("device_keys")
    if keys is not None:
        if not isinstance(keys, dict) or keys.get("user_id") != req.user_id or keys.get("device_id") != device_id:
            raise Matrix(400, "M_INVALID_PARAM", "device_keys must name the user and device of the token")
        STATE.device_keys.setdefault(req.user_id, {})[device_id] = keys
        STATE.key_changes.append((STATE.bump(), req.user_id))
    for field, store in (("one_time_keys", STATE.one_time_keys), ("fallback_keys", STATE.fallback_keys)):
        keys = body.get(field) or {}
        if not isinstance(keys, dict):
            raise Matrix(400, "M_BAD_JSON", field + " must be an object")
        if field == "fallback_keys" and keys:
            store[(req.user_id, device_id)] = {}
            STATE.fallback_used.discard((req.user_id, device_id))
        store.setdefault((req.user_id, device_id), {}).update(keys)
    count = len(STATE.one_time_keys.get((req.user_id, device_id), {}))
    return 200, {"one_time_key_counts": {"signed_curve25519": count}}


@route("POST", r"/_matrix/client/(?:v3|r0)/keys/query")
def keys_query(req):
    wanted = req.json_body().get("device_keys")
    if not isinstance(wanted, dict):
        raise Matrix(400, "M_BAD_JSON", "device_keys must be an object")
    out = {}
    for user_id, devices in wanted.items():
        have = STATE.device_keys.get(user_id, {})
        out[user_id] = {d: k for d, k in have.items() if not devices or d in devices}
    return 200, {"device_keys": out, "failures": {}}


@route("POST", r"/_matrix/client/(?:v3|r0)/keys/claim")
def keys_claim(req):
    wanted = req.json_body().get("one_time_keys")
    if not isinstance(wanted, dict):
        raise Matrix(400, "M_BAD_JSON", "one_time_keys must be an object")
    out = {}
    for user_id, devices in wanted.items():
        for device_id, algorithm in devices.items():
            pool = STATE.one_time_keys.get((user_id, device_id), {})
            key_id = next((k for k in sorted(pool) if k.startswith(algorithm + ":")), None)
            if key_id is not None:
                out.setdefault(user_id, {})[device_id] = {key_id: pool.pop(key_id)}
                continue
            fallback = STATE.fallback_keys.get((user_id, device_id), {})
            key_id = next((k for k in sorted(fallback) if k.startswith(algorithm + ":")), None)
            if key_id is not None:
                STATE.fallback_used.add((user_id, device_id))
                out.setdefault(user_id, {})[device_id] = {key_id: fallback[key_id]}
    return 200, {"one_time_keys": out, "failures": {}}


@route("PUT", r"/_matrix/client/(?:v3|r0)/sendToDevice/([^/]+)/([^/]+)")
def send_to_device(req, etype, txn):
    key = (req.token, "to-device", txn)
    if key in STATE.txns:
        return 200, {}
    messages = req.json_body().get("messages")
    if not isinstance(messages, dict):
        raise Matrix(400, "M_BAD_JSON", "messages must be an object")
    for user_id, devices in messages.items():
        for device_id, content in devices.items():
            targets = STATE.devices_of(user_id) if device_id == "*" else [device_id]
            for target in targets:
                STATE.queue_to_device(user_id, target, {"type": etype, "sender": req.user_id, "content": content})
    STATE.txns[key] = True
    return 200, {}


@route("GET", r"/_matrix/client/(?:v3|r0)/account/whoami")
def whoami(req):
    return 200, {"user_id": req.user_id, "device_id": STATE.tokens[req.token]["device_id"]}


@route("GET", r"/_matrix/client/(?:v3|r0)/profile/([^/]+)(?:/displayname)?")
def profile(req, user_id):
    account = STATE.users.get(user_id)
    if account is None:
        raise Matrix(404, "M_NOT_FOUND", "Profile not found")
    if account.get("displayname") is None:
        return 200, {}
    return 200, {"displayname": account["displayname"]}


@route("GET", r"/_matrix/client/(?:v3|r0)/sync")
def sync(req):
    since = parse_since(req.query.get("since"))
    timeout_ms = int(req.query.get("timeout", "0") or 0)
    full_state = req.query.get("full_state") == "true"
    deadline = time.time() + timeout_ms / 1000.0
    device_id = STATE.tokens[req.token]["device_id"]  # the token may be logged out while we wait
    cuts = STATE.cuts
    STATE.polling += 1
    try:
        return wait_for_sync(req, since, full_state, deadline, device_id, cuts)
    finally:
        STATE.polling -= 1


def wait_for_sync(req, since, full_state, deadline, device_id, cuts):
    while True:
        if STATE.cuts != cuts:
            raise Dropped()
        STATE.expire_typing()
        STATE.release_feed(since)
        body = STATE.sync(req.user_id, since, full_state, device_id)
        has_news = STATE.pos > since and (body["rooms"]["join"] or body["rooms"]["invite"] or
                                          body["rooms"]["leave"] or body["account_data"]["events"] or
                                          body["to_device"]["events"] or body["device_lists"]["changed"])
        if since == 0 or has_news or full_state:
            return 200, body
        left = deadline - time.time()
        if left <= 0:
            return 200, body
        LOCK.wait(min(left, 0.5))


@route("GET", r"/_matrix/client/(?:v3|r0)/rooms/([^/]+)/messages")
def messages(req, room_id):
    require_joined(room_id, req.user_id)
    direction = req.query.get("dir")
    if direction not in ("b", "f"):
        raise Matrix(400, "M_INVALID_PARAM", "dir must be b or f")
    start = req.query.get("from")
    start = parse_stream_token(start, "from") if start else (STATE.pos if direction == "b" else 0)
    end = parse_stream_token(req.query["to"], "to") if req.query.get("to") else None
    try:
        limit = min(int(req.query.get("limit", "10")), STATE.page_limit)
    except ValueError:
        raise Matrix(400, "M_INVALID_PARAM", "limit must be a number")
    return 200, STATE.page_events(room_id, direction, start, end, max(limit, 0))


@route("GET", r"/_matrix/client/(?:v3|r0)/rooms/([^/]+)/event/([^/]+)")
def room_event(req, room_id, event_id):
    require_joined(room_id, req.user_id)
    room = STATE.rooms[room_id]
    if event_id in room["index"]:
        return 200, room["events"][room["index"][event_id]][1]
    raise Matrix(404, "M_NOT_FOUND", "Event not found")


@route("PUT", r"/_matrix/client/(?:v3|r0)/rooms/([^/]+)/send/([^/]+)/([^/]+)")
def send(req, room_id, etype, txn):
    require_joined(room_id, req.user_id)
    key = (req.token, txn)
    if key in STATE.txns:
        return 200, {"event_id": STATE.txns[key]}
    event = STATE.add_event(room_id, req.user_id, etype, req.json_body(),
                            unsigned={"transaction_id": txn})
    STATE.txns[key] = event["event_id"]
    return 200, {"event_id": event["event_id"]}


@route("PUT", r"/_matrix/client/(?:v3|r0)/rooms/([^/]+)/state/([^/]+)(?:/([^/]*))?")
def put_state(req, room_id, etype, state_key):
    require_joined(room_id, req.user_id)
    event = STATE.add_event(room_id, req.user_id, etype, req.json_body(), state_key or "")
    return 200, {"event_id": event["event_id"]}


@route("PUT", r"/_matrix/client/(?:v3|r0)/rooms/([^/]+)/typing/([^/]+)")
def typing(req, room_id, user_id):
    if user_id != req.user_id:
        raise Matrix(403, "M_FORBIDDEN", "Cannot set another user's typing state")
    if room_id not in STATE.rooms:
        raise Matrix(404, "M_NOT_FOUND", "Unknown room")
    require_joined(room_id, req.user_id)
    body = req.json_body()
    if not isinstance(body.get("typing"), bool):
        raise Matrix(400, "M_BAD_JSON", "typing must be a boolean")
    _, users, expiry = STATE.typing.get(room_id, (0, [], {}))
    users = [u for u in users if u != user_id]
    expiry = dict(expiry)
    if body["typing"]:
        users.append(user_id)
        expiry[user_id] = time.time() + int(body.get("timeout", 30000)) / 1000.0
    STATE.typing[room_id] = (STATE.bump(), users, expiry)
    return 200, {}


@route("POST", r"/_matrix/client/(?:v3|r0)/createRoom")
def create_room(req):
    body = req.json_body()
    invite = body.get("invite", [])
    if not isinstance(invite, list) or not all(isinstance(u, str) for u in invite):
        raise Matrix(400, "M_BAD_JSON", "invite must be a list of user ids")
    for u in invite:
        if not re.fullmatch(r"@[^:]+:.+", u):
            raise Matrix(400, "M_INVALID_PARAM", "Invalid user id")
    room_id = STATE.create_room(req.user_id, invite=invite, is_direct=bool(body.get("is_direct")),
                                name=body.get("name"), initial_state=body.get("initial_state", []))
    return 200, {"room_id": room_id}


@route("POST", r"/_matrix/client/(?:v3|r0)/(?:rooms/([^/]+)/join|join/([^/]+))")
def join(req, room_a, room_b):
    room_id = room_a or room_b
    if room_id not in STATE.rooms:
        raise Matrix(404, "M_NOT_FOUND", "Unknown room")
    if STATE.membership(room_id, req.user_id) not in ("invite", "join"):
        raise Matrix(403, "M_FORBIDDEN", "You are not invited to this room.")
    STATE.add_event(room_id, req.user_id, "m.room.member", STATE.member_content(req.user_id, "join"), req.user_id)
    return 200, {"room_id": room_id}


@route("POST", r"/_matrix/client/(?:v3|r0)/rooms/([^/]+)/leave")
def leave(req, room_id):
    require_joined(room_id, req.user_id)
    STATE.add_event(room_id, req.user_id, "m.room.member", {"membership": "leave"}, req.user_id)
    return 200, {}


@route("GET", r"/_matrix/client/(?:v3|r0)/user/([^/]+)/account_data/([^/]+)")
def get_account_data(req, user_id, dtype):
    if user_id != req.user_id:
        raise Matrix(403, "M_FORBIDDEN", "Cannot read another user's account data")
    entry = STATE.account_data.get(user_id, {}).get(dtype)
    if entry is None:
        raise Matrix(404, "M_NOT_FOUND", "Account data not found")
    return 200, entry[1]


@route("PUT", r"/_matrix/client/(?:v3|r0)/user/([^/]+)/account_data/([^/]+)")
def put_account_data(req, user_id, dtype):
    if user_id != req.user_id:
        raise Matrix(403, "M_FORBIDDEN", "Cannot add account data for other users.")
    body = req.json_body()
    STATE.account_data.setdefault(user_id, {})[dtype] = (STATE.bump(), body)
    return 200, {}


@route("POST", r"/_matrix/media/(?:v3|r0)/upload")
def upload(req):
    media_id = secrets.token_urlsafe(12)
    STATE.media[media_id] = (req.headers.get("Content-Type", ""), req.raw_body)
    return 200, {"content_uri": "mxc://%s/%s" % (STATE.server_name, media_id)}


def stored_media(media_id):
    if media_id not in STATE.media:
        raise Matrix(404, "M_NOT_FOUND", "Not found")
    return STATE.media[media_id]


def authenticated_media():
    if not STATE.authenticated_media:
        raise Matrix(STATE.unknown_media_status, "M_UNRECOGNIZED", "Unrecognized request")


def legacy_media():
    if not STATE.legacy_media:
        raise Matrix(404, "M_NOT_FOUND", "Not found")


@route("GET", r"/_matrix/client/v1/media/download/([^/]+)/([^/]+)(?:/[^/]*)?")
def download(req, server, media_id):
    authenticated_media()
    return 200, stored_media(media_id)


def thumbnail_query(req):
    try:
        width, height = int(req.query.get("width", "")), int(req.query.get("height", ""))
    except ValueError:
        raise Matrix(400, "M_INVALID_PARAM", "width and height must be integers")
    if width <= 0 or height <= 0 or req.query.get("method", "scale") not in ("scale", "crop"):
        raise Matrix(400, "M_INVALID_PARAM", "bad thumbnail parameters")


@route("GET", r"/_matrix/client/v1/media/thumbnail/([^/]+)/([^/]+)")
def thumbnail(req, server, media_id):
    authenticated_media()
    thumbnail_query(req)
    return 200, stored_media(media_id)


@route("GET", r"/_matrix/media/(?:v3|r0)/download/([^/]+)/([^/]+)(?:/[^/]*)?")
def legacy_download(req, server, media_id):
    legacy_media()
    return 200, stored_media(media_id)


@route("GET", r"/_matrix/media/(?:v3|r0)/thumbnail/([^/]+)/([^/]+)")
def legacy_thumbnail(req, server, media_id):
    legacy_media()
    thumbnail_query(req)
    return 200, stored_media(media_id)


@route("GET", r"/_matrix/client/(?:v3|r0)/rooms/([^/]+)/joined_members")
def joined_members(req, room_id):
    require_joined(room_id, req.user_id)
    joined = {k[1]: {"display_name": e["content"].get("displayname"), "avatar_url": None}
              for k, e in STATE.rooms[room_id]["state"].items()
              if k[0] == "m.room.member" and e["content"].get("membership") == "join"}
    return 200, {"joined": joined}


@route("GET", r"/_matrix/client/(?:v3|r0)/rooms/([^/]+)/members")
def members(req, room_id):
    require_joined(room_id, req.user_id)
    return 200, {"chunk": [e for k, e in STATE.rooms[room_id]["state"].items() if k[0] == "m.room.member"]}


@route("GET", r"/_matrix/client/(?:v3|r0)/joined_rooms")
def joined_rooms(req):
    return 200, {"joined_rooms": [r for r in STATE.rooms if STATE.membership(r, req.user_id) == "join"]}


def require_joined(room_id, user_id):
    if room_id not in STATE.rooms or STATE.membership(room_id, user_id) != "join":
        raise Matrix(403, "M_FORBIDDEN", "User %s not in room %s" % (user_id, room_id))


# Legacy media downloads are unauthenticated on real servers too.
NO_AUTH = {versions, login_flows, login, legacy_download, legacy_thumbnail}


# Events that count as unread for the other members, as a homeserver's default push rules do.
NOTIFYING_TYPES = ("m.room.message", "m.room.encrypted")


@route("POST", r"/_matrix/client/(?:v3|r0)/rooms/([^/]+)/receipt/([^/]+)/([^/]+)")
def receipt(req, room_id, receipt_type, event_id):
    if room_id not in STATE.rooms:
        raise Matrix(404, "M_NOT_FOUND", "Unknown room")
    require_joined(room_id, req.user_id)
    if receipt_type not in ("m.read", "m.read.private", "m.fully_read"):
        raise Matrix(400, "M_INVALID_PARAM", "Unknown receipt type")
    req.json_body()
    room = STATE.rooms[room_id]
    at = room["index"].get(event_id)
    if at is None:
        raise Matrix(404, "M_NOT_FOUND", "Unknown event")
    # The count left is what others sent after the receipted event; it only ever goes down.
    left = sum(1 for p, e in room["events"][at + 1:] if e["type"] in NOTIFYING_TYPES and e["sender"] != req.user_id)
    key = (req.user_id, room_id)
    pos, notes, highlights = STATE.unread.get(key, (0, 0, 0))
    if left < notes:
        STATE.unread[key] = (STATE.bump(), left, min(highlights, left))
    STATE.receipts.setdefault(room_id, {})[req.user_id] = event_id
    return 200, {}


# --- control interface ------------------------------------------------------------------------

def control(method, path, body):
    if method == "POST" and path == "/_control/users":
        user_id = STATE.user_from_localpart(body["user_id"])
        STATE.users[user_id] = {"password": body["password"], "displayname": body.get("displayname")}
        return {"user_id": user_id}
    if method == "POST" and path == "/_control/rooms":
        creator = body["creator"]
        room_id = STATE.create_room(creator, room_id=body.get("room_id"), invite=body.get("invited", []),
                                    members=body.get("members", []), name=body.get("name"),
                                    alias=body.get("alias"), encrypted=body.get("encrypted", False))
        return {"room_id": room_id}
    if method == "POST" and path == "/_control/event":
        event = STATE.add_event(body["room_id"], body["sender"], body["type"], body["content"],
                                body.get("state_key"), body.get("origin_server_ts"), body.get("unsigned"))
        return {"event_id": event["event_id"]}
    if method == "POST" and path == "/_control/feed":
        for ev in body.get("events", []):
            if ev["room_id"] not in STATE.rooms:
                raise Matrix(404, "M_NOT_FOUND", "Unknown room")
            STATE.feed.append(ev)
        STATE.feed_chunk = int(body.get("chunk", STATE.feed_chunk))
        LOCK.notify_all()
        return {"pending": len(STATE.feed)}
    if method == "GET" and path == "/_control/feed":
        return {"pending": len(STATE.feed), "fed_upto": STATE.fed_upto}
    if method == "POST" and path == "/_control/typing":
        STATE.typing[body["room_id"]] = (STATE.bump(), list(body["user_ids"]), {})
        return {}
    if method == "POST" and path == "/_control/unread":
        STATE.unread[(body["user_id"], body["room_id"])] = (STATE.bump(), body["notification_count"],
                                                            body.get("highlight_count", 0))
        return {}
    if method == "POST" and path == "/_control/account_data":
        STATE.account_data.setdefault(body["user_id"], {})[body["type"]] = (STATE.bump(), body["content"])
        return {}
    if method == "POST" and path == "/_control/fail":
        STATE.failures.append(dict(body, count=body.get("count", 1)))
        return {}
    if method == "POST" and path == "/_control/cut":
        STATE.cuts += 1
        LOCK.notify_all()
        return {"waiting": STATE.polling}
    if method == "POST" and path == "/_control/page_limit":
        STATE.page_limit = int(body["limit"])
        return {}
    if method == "POST" and path == "/_control/timeline_limit":
        STATE.timeline_limit = int(body["limit"])
        return {}
    if method == "POST" and path == "/_control/hostile":
        STATE.hostile.append(dict(body, count=body.get("count", 1)))
        return {}
    if method == "POST" and path == "/_control/hang":
        STATE.hangs.append(body)
        return {}
    if method == "POST" and path == "/_control/hold_to_device":
        user_id = body["user_id"]
        if body.get("hold", True):
            STATE.held.setdefault(user_id, [])
        else:
            for device_id, event in STATE.held.pop(user_id, []):
                STATE.queue_to_device(user_id, device_id, event)
        return {}
    if method == "GET" and path == "/_control/requests":
        return {"requests": STATE.requests}
    if method == "GET" and path == "/_control/state":
        return {
            "rooms": {rid: {"state": [e for e in r["state"].values()], "events": [e for p, e in r["events"]]}
                      for rid, r in STATE.rooms.items()},
            "account_data": {u: {t: c for t, (p, c) in d.items()} for u, d in STATE.account_data.items()},
            "typing": {rid: users for rid, (p, users, x) in STATE.typing.items()},
            "receipts": STATE.receipts,
            "tokens": len(STATE.tokens),
            "devices": {u: STATE.devices_of(u) for u in STATE.users},
            "sessions": [{"user_id": t["user_id"], "device_id": t["device_id"], "access_token": token}
                         for token, t in STATE.tokens.items()],
        }
    if method == "POST" and path == "/_control/tamper_media":
        media_id = body.get("media_id") or list(STATE.media)[-1]
        content_type, data = STATE.media[media_id]
        STATE.media[media_id] = (content_type, bytes([data[0] ^ 0x01]) + data[1:])
        return {"media_id": media_id}
    if method == "POST" and path == "/_control/upload":
        media_id = secrets.token_urlsafe(12)
        STATE.media[media_id] = (body.get("content_type", ""), base64.b64decode(body["data_b64"]))
        return {"content_uri": "mxc://%s/%s" % (STATE.server_name, media_id)}
    if method == "POST" and path == "/_control/delete_media":
        STATE.media.pop(body["media_id"], None)
        return {}
    if method == "POST" and path == "/_control/media_api":
        if "old_server" in body:
            old = bool(body["old_server"])
            STATE.old_server = old
            STATE.versions = list(OLD_VERSIONS if old else CURRENT_VERSIONS)
            STATE.authenticated_media, STATE.legacy_media = not old, True
            STATE.unknown_media_status = 400 if old else 404
            STATE.unstable_features = {}
        STATE.versions = body.get("versions", STATE.versions)
        STATE.unstable_features = body.get("unstable_features", STATE.unstable_features)
        STATE.authenticated_media = body.get("authenticated", STATE.authenticated_media)
        STATE.legacy_media = body.get("legacy", STATE.legacy_media)
        STATE.unknown_media_status = body.get("unknown_status", STATE.unknown_media_status)
        return {}
    if method == "POST" and path == "/_control/slow_media":
        STATE.slow_media.append({"endpoint": body["endpoint"], "mode": body["mode"], "count": body.get("count", 1)})
        return {}
    if method == "GET" and path == "/_control/media":
        return {"media": {mid: {"content_type": ct, "size": len(data), "data": data.decode("latin-1")}
                          for mid, (ct, data) in STATE.media.items()}}
    raise Matrix(404, "M_UNRECOGNIZED", "Unknown control request")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def json_body(self):
        try:
            body = json.loads(self.raw_body or b"{}")
        except ValueError:
            raise Matrix(400, "M_NOT_JSON", "Content not JSON.")
        if not isinstance(body, dict):
            raise Matrix(400, "M_BAD_JSON", "Content must be a JSON object.")
        return body

    def reply(self, status, body, partial=False):
        if getattr(self, "record", None) is not None:
            self.record["status"] = status
        if isinstance(body, tuple):
            content_type, data = body
        else:
            content_type, data = "application/json", json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            if partial:
                # The whole length is announced, half of it sent, then the connection goes.
                self.wfile.write(data[:len(data) // 2])
                self.wfile.flush()
                raise Dropped()
            if self.command != "HEAD":
                self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up on a long poll: normal when a sync loop stops

    def handle_any(self):
        self.record = None  # this request's entry in /_control/requests, once it has one
        split = urlsplit(self.path)
        raw_path = split.path
        # Each segment is decoded on its own, so an encoded "/" inside an id stays inside it.
        segments = [unquote(s) for s in raw_path.split("/")]
        self.query = {k: v[-1] for k, v in parse_qs(split.query, keep_blank_values=True).items()}
        length = int(self.headers.get("Content-Length") or 0)
        self.raw_body = self.rfile.read(length) if length else b""
        try:
            if raw_path.startswith("/_control/"):
                body = json.loads(self.raw_body or b"{}")
                with LOCK:
                    return self.reply(200, control(self.command, raw_path, body))
            for method, pattern, fn in ROUTES:
                if method != self.command:
                    continue
                match = match_segments(pattern, segments)
                if match is None:
                    continue
                return self.dispatch(fn, raw_path, match)
            with LOCK:
                self.record = {"method": self.command, "path": raw_path, "endpoint": "unrecognized",
                               "query": self.query, "time": time.time()}
                STATE.requests.append(self.record)
            raise Matrix(400 if STATE.old_server else 404, "M_UNRECOGNIZED", "Unrecognized request")
        except Matrix as e:
            return self.reply(e.status, {"errcode": e.errcode, "error": e.error})
        except Dropped:
            if self.record is not None:
                self.record["status"] = 0
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def dispatch(self, fn, raw_path, match):
        endpoint = fn.__name__
        hang = None
        with LOCK:
            record = {"method": self.command, "path": raw_path, "endpoint": endpoint, "query": self.query,
                      "authorization": "header" if self.headers.get("Authorization") else
                      ("query" if "access_token" in self.query else "none"),
                      "user_agent": self.headers.get("User-Agent"), "time": time.time()}
            if self.headers.get("Content-Type", "").startswith("application/json") and self.raw_body:
                try:
                    record["body"] = json.loads(self.raw_body)
                    if isinstance(record["body"], dict) and "password" in record["body"]:
                        record["body"]["password"] = "<redacted>"
                except ValueError:
                    record["body"] = None
            STATE.requests.append(record)
            self.record = record
            for h in STATE.hangs:
                if h["endpoint"] == endpoint:
                    STATE.hangs.remove(h)
                    hang = h["seconds"]
                    break
        if hang:
            time.sleep(hang)
        partial = False
        with LOCK:
            for f in STATE.failures:
                if f["endpoint"] == endpoint and f["count"] > 0:
                    f["count"] -= 1
                    if f.get("drop"):
                        raise Dropped()
                    if f.get("partial"):
                        partial = True
                        break
                    if "raw" in f:
                        return self.reply(f["status"], ("text/plain", f["raw"].encode()))
                    body = {"errcode": f.get("errcode", "M_UNKNOWN"), "error": f.get("error", "Injected failure")}
                    if "retry_after_ms" in f:
                        body["retry_after_ms"] = f["retry_after_ms"]
                    return self.reply(f["status"], body)
            if fn not in NO_AUTH:
                self.authenticate()
                record["device_id"] = STATE.tokens[self.token]["device_id"]
            status, body = fn(self, *match)
            hostile = None
            for h in STATE.hostile:
                if h["endpoint"] == endpoint and h["count"] > 0:
                    h["count"] -= 1
                    hostile = h
                    break
            if hostile is not None and hostile["mode"] == "claim_user" and status == 200:
                body["user_id"] = hostile["user_id"]
                STATE.tokens[body["access_token"]]["user_id"] = hostile["user_id"]
            slow = None
            for f in STATE.slow_media:
                if f["endpoint"] == endpoint and f["count"] > 0 and status == 200:
                    f["count"] -= 1
                    slow = f["mode"]
                    break
        if hostile is not None and hostile["mode"] != "claim_user" and status == 200:
            return self.reply_hostile(status, body, hostile)
        if slow:
            return self.reply_slowly(slow, body)
        return self.reply(status, body, partial)

    def reply_slowly(self, mode, body):
        """A media body as a hostile server sends it, outside the lock; ends when the client goes."""
        self.record["status"] = 200
        content_type, data = body
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        if mode == "trickle":
            self.send_header("Content-Length", str(len(data)))
        elif mode == "claim":
            self.send_header("Content-Length", str(10 * 1000 ** 3))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        started = time.time()
        try:
            if mode == "trickle":
                for i in range(len(data)):
                    self.wfile.write(data[i:i + 1])
                    self.wfile.flush()
                    time.sleep(1)
            else:
                chunk = b"\0" * 65536
                while time.time() - started < 600:
                    self.wfile.write(chunk)
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass
        with LOCK:
            self.record["slow_ended"] = time.time() - started

    def reply_hostile(self, status, body, h):
        mode = h["mode"]
        marker = "\u0000deep\u0000"
        pad = b""
        def room(room_id):
            return body["rooms"]["join"].setdefault(room_id, {
                "state": {"events": []}, "timeline": {"events": [], "limited": False},
                "ephemeral": {"events": []}, "account_data": {"events": []}})
        def event(etype, content, state_key=None):
            e = {"type": etype, "content": content, "sender": "@hostile:" + STATE.server_name,
                 "event_id": "$hostile" + secrets.token_hex(6), "origin_server_ts": int(time.time() * 1000)}
            if state_key is not None:
                e["state_key"] = state_key
            return e
        if mode == "deep":
            where = h["where"]
            if where == "to_device":
                body["to_device"]["events"].append(
                    {"type": "m.room.encrypted", "sender": "@hostile:" + STATE.server_name,
                     "content": {"algorithm": "m.olm.v1.curve25519-aes-sha2", "nest": marker}})
            elif where == "account_data":
                body["account_data"]["events"].append({"type": "m.direct", "content": {"@x:y": marker}})
            elif where == "state":
                room(h["room_id"])["state"]["events"].append(event("m.room.name", {"name": "Deep", "nest": marker}, ""))
            else:
                room(h["room_id"])["timeline"]["events"].append(
                    event("m.room.message", {"msgtype": "m.text", "body": "deep", "nest": marker}))
        elif mode == "rooms":
            for i in range(h["rooms"]):
                r = room("!flood%d:%s" % (i, STATE.server_name))
                r["state"]["events"].append(event("m.room.name", {"name": "Flood %d" % i}, ""))
        elif mode == "members":
            r = room(h["room_id"])
            ids = ["@m%d:%s" % (i, STATE.server_name) for i in range(h["members"])]
            r["state"]["events"].extend(event("m.room.member", {"membership": "join", "displayname": "M"}, u)
                                        for u in ids)
            if h.get("heroes"):
                r["summary"] = {"m.heroes": ids[:h["heroes"]], "m.joined_member_count": len(ids)}
        elif mode == "big_name":
            room(h["room_id"])["state"]["events"].append(event("m.room.name", {"name": "N" * h["bytes"]}, ""))
        elif mode == "big_body":
            room(h["room_id"])["timeline"]["events"].append(
                event("m.room.message", {"msgtype": "m.text", "body": "B" * h["bytes"]}))
        elif mode == "pad":
            pad = b"a" * h["bytes"]
        text = json.dumps(body).encode()
        if mode == "deep":
            depth = h["depth"]
            text = text.replace(json.dumps(marker).encode(), b"[" * depth + b"]" * depth)
        if pad:
            text = text[:-1] + b', "padding": "' + pad + b'"}'
        rate = h.get("bytes_per_second") if mode == "trickle" else None
        if getattr(self, "record", None) is not None:
            self.record["status"] = status
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        try:
            if rate:
                for i in range(0, len(text), rate):
                    self.wfile.write(text[i:i + rate])
                    self.wfile.flush()
                    time.sleep(1.0)
            else:
                self.wfile.write(text)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def authenticate(self):
        header = self.headers.get("Authorization", "")
        token = header[len("Bearer "):] if header.startswith("Bearer ") else self.query.get("access_token")
        if not token:
            raise Matrix(401, "M_MISSING_TOKEN", "Missing access token")
        session = STATE.tokens.get(token)
        if session is None:
            raise Matrix(401, "M_UNKNOWN_TOKEN", "Invalid access token passed.")
        self.token, self.user_id = token, session["user_id"]

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def match_segments(pattern, segments):
    # Patterns were compiled with NUL between segments (compile_routes), so a decoded "/" inside
    # an identifier can never split it.
    m = pattern.match("\x00".join(segments))
    return None if m is None else m.groups()


def compile_routes():
    # Route patterns use "/" between segments; matching runs on decoded segments joined by NUL.
    compiled = []
    for method, pattern, fn in ROUTES:
        text = pattern.pattern.replace("/", "\x00")
        compiled.append((method, re.compile(text), fn))
    ROUTES[:] = compiled


def main():
    global STATE
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file")
    parser.add_argument("--server-name", default="localhost")
    args = parser.parse_args()
    STATE = State(args.server_name)
    compile_routes()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    port = server.server_address[1]
    if args.port_file:
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(port))
        import os
        os.replace(args.port_file + ".tmp", args.port_file)
    print("PORT %d" % port, flush=True)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()

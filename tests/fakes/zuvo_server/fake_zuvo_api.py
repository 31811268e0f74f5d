"""The fake Zuvo server's resources: seeded state and the /v1/ routes.

Used by zuvo_fake_server.py, which owns the HTTP plumbing, the event streams and the control
interface. One `Api` object serves one request.
"""

from __future__ import annotations

import copy
import datetime as dt
import json
import urllib.parse


PRESENCE_STATUSES = ("online", "busy", "on_call", "away", "dnd", "offline")


def now_iso(offset_secs: float = 0.0) -> str:
    t = dt.datetime.now(dt.timezone.utc) + dt.timedelta(seconds=offset_secs)
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + f"{t.microsecond // 1000:03d}Z"


def parse_iso(text: str) -> float | None:
    try:
        return dt.datetime.fromisoformat(text.replace("Z", "+00:00")).timestamp()
    except (ValueError, AttributeError):
        return None


class ApiError(Exception):
    def __init__(self, status: int, message: str):
        super().__init__(message)
        self.status = status
        self.message = message


def default_users() -> list[dict]:
    return [
        {
            "id": "u-alice", "display_name": "Alice Example", "sip_uri": "sip:alice@zuvo.test",
            "role": "user", "matrix_user_id": None, "password": "alice-pass",
            "sip_credentials": {
                "sip_uri": "sip:alice@zuvo.test", "password": "alice-sip-pass",
                "registrar_uri": "sip:127.0.0.1:5060", "username": "alice", "transport": "udp",
            },
        },
        {
            "id": "u-bob", "display_name": "Bob Example", "sip_uri": "sip:bob@zuvo.test",
            "role": "user", "matrix_user_id": None, "password": "bob-pass",
            "sip_credentials": None,
        },
        {
            "id": "u-carol", "display_name": "Carol Admin", "sip_uri": "sip:carol@zuvo.test",
            "role": "admin", "matrix_user_id": None, "password": "carol-pass",
            "sip_credentials": None,
        },
    ]


# Generic collections: (path under /v1/, key field). POST adds a record with a fresh key
# when it has none, PUT /{key} merges, DELETE /{key} removes.
COLLECTIONS = {
    "conferences": "id", "routing/rules": "id", "ring-groups": "id", "queues": "id",
    "ivrs": "id", "vip-callers": "id", "business-hours": "id", "holidays": "id",
    "paging-groups": "id", "qa/scorecards": "id", "speed-dials": "code",
    "voicemail": "id", "recordings": "id",
}
# Lists the page only reads; seeded through /_control/state.
READ_ONLY_LISTS = {
    "sip/registrations": "registrations", "sip/dialogs": "dialogs", "calls": "calls",
    "sip/subscriptions": "subscriptions", "sip/notifications": "notifications",
    "admin/audit": "audit", "cdrs": "cdrs",
}


# Administrative resources: their changes are written to the audit log, and their deletes
# (and assignment changes) answer 204 without a body, as the real server does.
AUDITED = {"users", "sip", "extensions", "conferences", "routing", "ring-groups", "queues",
           "ivrs", "vip-callers", "business-hours", "holidays", "paging-groups", "qa",
           "agents", "ldap"}
NO_CONTENT = (204, None)


def fresh_state(admin_password: str) -> dict:
    state = {
        "users": default_users(),
        "admins": {"admin": admin_password},
        "tokens": {},
        "presence": {},
        "rooms": [],
        "messages": [],
        "files": {},
        "call_history": [],
        "call_settings": {},
        "extensions": [],
        "sip_accounts": [],
        "agents": [],
        "agent_history": {},
        "queue_callers": {},
        "queue_callbacks": {},
        "media_config": {"ice_enabled": True, "stun_ignore_failure": False,
                         "stun_servers": ["stun:127.0.0.1:3478"]},
        "wallboard": {"agents": {"available": 0, "on_call": 0, "wrap_up": 0, "on_break": 0,
                                 "offline": 0}, "queues": [], "agent_list": []},
        "ldap_config": {},
        "token_ttl_secs": 3600.0,
        "next_id": 1,
    }
    for name in COLLECTIONS:
        state[name] = []
    for name in READ_ONLY_LISTS.values():
        state[name] = []
    return state


def default_call_settings() -> dict:
    return {
        "voicemail_enabled": True, "voicemail_timeout": 25, "voicemail_greeting_file_id": None,
        "voicemail_greeting_text": "", "followme_enabled": False, "followme_numbers": [],
        "followme_final": "voicemail", "forward_always": None, "forward_busy": None,
        "forward_no_answer": None,
    }



class Api:
    """The /v1/ routes for one request. Events to send are collected in `events` and sent by
    the caller once the state lock is released, in the order the changes happened."""

    def __init__(self, app, headers, raw_path: str | None = None):
        self.app = app
        self.headers = headers
        self.raw_path = raw_path
        self.events: list[tuple[str, object]] = []

    def segments(self, rest: str) -> list[str]:
        """The path's segments, each percent-decoded on its own, so an encoded "/" inside
        an id (a SIP user name, an agent URI) stays part of that segment."""
        if self.raw_path is None or not self.raw_path.startswith("/v1/"):
            return rest.split("/")
        return [urllib.parse.unquote(p) for p in self.raw_path[len("/v1/"):].rstrip("/").split("/")]

    def bearer(self) -> str | None:
        value = self.headers.get("Authorization")
        if value is None:
            return None
        if not value.startswith("Bearer"):
            raise ApiError(401, "unsupported authorization scheme")
        return value[len("Bearer"):].strip()

    # --- event stream ----------------------------------------------------------------------

    def route(self, method: str, path: str, query: dict, body: bytes):
        app = self.app
        if method == "HEAD":  # media players probe downloads this way
            method = "GET"
        if path == "/health" and method == "GET":
            return 200, {"ok": True, "service": "zuvo-fake"}
        if method == "GET" and path.startswith("/v1/files/"):
            return self.download(urllib.parse.unquote(path[len("/v1/files/"):]))
        if path == "/v1/auth/login" and method == "POST":
            return self.user_login(json_body(body))
        if path == "/v1/admin/login" and method == "POST":
            return self.admin_login(json_body(body))
        if not path.startswith("/v1/"):
            raise ApiError(404, "not found")

        with app.lock:
            token = self.bearer()
            info = app.principal_for(token)
            principal = info["principal"]
            rest = path[len("/v1/"):].rstrip("/")
            parts = self.segments(rest)
            if rest == "files" and method == "POST":
                return 201, self.upload(body, principal)
            content_type = self.headers.get("Content-Type", "")
            if body.strip() and not content_type.startswith("application/json"):
                raise ApiError(415, "expected an application/json body")
            data = json_body(body)
            status, value = self.api(method, rest, parts, query, data, principal, token)
            if method in ("POST", "PUT", "DELETE") and parts[0] in AUDITED:
                depth = 2 if parts[0] in ("sip", "routing", "qa", "ldap") else 1
                app.state["audit"].insert(0, {
                    "id": app.new_id("audit"), "created_at": now_iso(), "principal": principal,
                    "action": f"{method} /v1/{'/'.join(parts[:depth])}",
                    "target": "/".join(parts[depth:]) or None})
            return status, value

    def api(self, method, rest, parts, query, data, principal, token):
        app = self.app
        st = app.state

        if rest == "admin/logout" and method == "POST":
            st["tokens"].pop(token, None)
            return 200, {"ok": True}
        if rest == "admin/refresh" and method == "POST":
            kind = st["tokens"][token]["kind"]
            st["tokens"].pop(token, None)
            return 200, app.issue_token(principal, kind)

        if rest == "presence":
            if method == "GET":
                return 200, list(st["presence"].values())
            if method == "PUT":
                obj = need_object(data)
                status = obj.get("status")
                if status not in PRESENCE_STATUSES:
                    raise ApiError(400, f"invalid presence status: {status!r}")
                record = {"sip_uri": principal, "status": status, "note": obj.get("note")}
                st["presence"][principal] = record
                self.emit_later("presence", record)
                return 200, record

        if rest == "users":
            if method == "GET":
                return 200, [public_user(u) for u in st["users"]]
            if method == "POST":
                user = self.make_user(need_object(data))
                self.emit_later("user_created", public_user(user))
                return 201, public_user(user)
        if rest == "users/provision" and method == "POST":
            obj = need_object(data)
            ext = obj.get("extension_number")
            if ext and any(e["extension"] == ext for e in st["extensions"]):
                raise ApiError(409, f"extension {ext} is taken")
            domain = obj.get("sip_domain") or "zuvo.test"
            local = ext or obj.get("display_name", "user").strip().lower().replace(" ", ".")
            user = self.make_user({**obj, "sip_uri": f"sip:{local}@{domain}"})
            if ext:
                st["extensions"].append(extension_record(ext, user))
            self.emit_later("user_created", public_user(user))
            return 201, public_user(user)
        if len(parts) >= 2 and parts[0] == "users":
            user = find(st["users"], "id", parts[1])
            if len(parts) == 2 and method == "DELETE":
                st["users"].remove(user)
                st["extensions"] = [e for e in st["extensions"] if e.get("user_id") != user["id"]]
                return NO_CONTENT
            if len(parts) == 3 and parts[2] == "role" and method == "PUT":
                role = need_object(data).get("role")
                if role not in ("user", "admin"):
                    raise ApiError(400, f"invalid role: {role!r}")
                user["role"] = role
                return 200, public_user(user)

        if parts[0] == "extensions":
            return self.extensions(method, parts, query, data)

        if rest == "sip/accounts":
            if method == "GET":
                return 200, st["sip_accounts"]
            if method == "POST":
                obj = need_object(data)
                for k in ("username", "domain"):
                    if not isinstance(obj.get(k), str) or not obj[k]:
                        raise ApiError(400, f"missing field `{k}`")
                if any(a["username"] == obj["username"] and a["domain"] == obj["domain"]
                       for a in st["sip_accounts"]):
                    raise ApiError(409, "SIP account already exists")
                account = {"username": obj["username"], "domain": obj["domain"],
                           "display_name": obj.get("display_name"), "enabled": True}
                st["sip_accounts"].append(account)
                return 201, account
        if len(parts) == 4 and parts[:2] == ["sip", "accounts"]:
            matches = [a for a in st["sip_accounts"]
                       if a["username"] == parts[2] and a["domain"] == parts[3]]
            if not matches:
                raise ApiError(404, "SIP account not found")
            if method == "PUT":
                obj = need_object(data)
                if "enabled" in obj:
                    matches[0]["enabled"] = bool(obj["enabled"])
                return NO_CONTENT
            if method == "DELETE":
                st["sip_accounts"].remove(matches[0])
                return NO_CONTENT

        if rest in READ_ONLY_LISTS and method == "GET":
            items = st[READ_ONLY_LISTS[rest]]
            if "limit" in query:
                items = items[:int(query["limit"])]
            return 200, items
        if rest == "media/config" and method == "GET":
            return 200, st["media_config"]
        if rest == "wallboard" and method == "GET":
            return 200, st["wallboard"]
        if rest == "ldap/config":
            if method == "GET":
                return 200, st["ldap_config"]
            if method == "PUT":
                st["ldap_config"] = need_object(data)
                return 200, st["ldap_config"]
        if rest == "ldap/test" and method == "POST":
            cfg = st["ldap_config"]
            host = cfg.get("host") or cfg.get("server") or cfg.get("server_url")
            if host:
                return 200, {"ok": True, "message": f"Connected to {host}"}
            return 200, {"ok": False, "message": "No directory server configured"}

        if rest == "call-settings":
            if method == "GET":
                return 200, st["call_settings"].get(principal, default_call_settings())
            if method == "PUT":
                st["call_settings"][principal] = need_object(data)
                return 200, st["call_settings"][principal]
        if rest == "call-history":
            if method == "GET":
                return 200, [e for e in st["call_history"] if e.get("_owner") in (None, principal)]
            if method == "POST":
                entries = need_object(data).get("entries")
                if not isinstance(entries, list):
                    raise ApiError(400, "missing field `entries`")
                st["call_history"].extend(entries)
                return 200, {"ok": True, "stored": len(entries)}

        if parts[0] == "rooms":
            return self.rooms(method, parts, data, principal)
        if parts[0] == "messages" and len(parts) >= 2:
            return self.message_ops(method, parts, data, principal)
        if rest == "sip/messages" and method == "GET":
            return 200, self.sip_messages(query)
        if rest == "search/messages" and method == "GET":
            q = query.get("q", "").lower()
            hits = [{"id": m["id"], "source": "room", "from_uri": m["sender_uri"],
                     "body": m["body"], "timestamp": m["created_at"], "room_id": m["room_id"]}
                    for m in st["messages"] if q and q in m["body"].lower()]
            return 200, hits[:int(query.get("limit", 50))]

        if rest == "files" and method == "GET":
            return 200, [meta(f) for f in st["files"].values()]
        if len(parts) == 2 and parts[0] == "files" and method == "DELETE":
            if st["files"].pop(urllib.parse.unquote(parts[1]), None) is None:  # ids arrive encoded
                raise ApiError(404, "file not found")
            return 200, {"ok": True}

        if len(parts) == 3 and parts[0] == "voicemail" and parts[2] == "listen" \
                and method == "PUT":
            find(st["voicemail"], "id", parts[1])["listened"] = True
            return 200, {"ok": True}

        if parts[0] == "agents":
            return self.agents(method, parts, data)
        if len(parts) == 3 and parts[0] == "queues" and parts[2] in ("callers", "callbacks") \
                and method == "GET":
            return 200, st[f"queue_{parts[2]}"].get(parts[1], [])

        for name, key in COLLECTIONS.items():
            depth = name.count("/") + 1
            if parts[:depth] != name.split("/"):
                continue
            if len(parts) == depth:
                if method == "GET":
                    return 200, st[name]
                if method == "POST":
                    record = dict(need_object(data))
                    record.setdefault(key, self.app.new_id(name.split("/")[-1]))
                    record.setdefault("created_at", now_iso())
                    if name == "qa/scorecards":
                        record.setdefault("reviewer_uri", principal)
                    if name == "conferences":
                        record.setdefault("participants", [])
                        record.setdefault("active", True)
                    st[name].append(record)
                    return 201, record
            if len(parts) == depth + 1:
                record = find_any(st[name], parts[depth])
                if method == "PUT":
                    record.update(need_object(data))
                    return 200, record
                if method == "DELETE":
                    st[name].remove(record)
                    return NO_CONTENT if name.split("/")[0] in AUDITED else (200, {"ok": True})
        raise ApiError(404, f"no route {method} /v1/{rest}")

    def emit_later(self, event: str, payload) -> None:
        self.events.append((event, copy.deepcopy(payload)))

    def make_user(self, obj: dict) -> dict:
        st = self.app.state
        for k in ("display_name", "sip_uri"):
            if not isinstance(obj.get(k), str) or not obj[k]:
                raise ApiError(400, f"missing field `{k}`")
        if any(u["sip_uri"] == obj["sip_uri"] for u in st["users"]):
            raise ApiError(409, "a user with this SIP URI exists")
        user = {
            "id": obj.get("id") or self.app.new_id("u"), "display_name": obj["display_name"],
            "sip_uri": obj["sip_uri"], "role": obj.get("role") or "user",
            "matrix_user_id": obj.get("matrix_user_id"), "password": obj.get("password"),
            "sip_credentials": obj.get("sip_credentials"),
        }
        st["users"].append(user)
        return user

    def user_login(self, obj):
        obj = need_object(obj)
        with self.app.lock:
            for u in self.app.state["users"]:
                if u["sip_uri"] == obj.get("sip_uri") and u.get("password") is not None \
                        and u["password"] == obj.get("password"):
                    reply = self.app.issue_token(u["sip_uri"], "user")
                    reply["user"] = public_user(u)
                    if u.get("sip_credentials"):
                        reply["sip_credentials"] = u["sip_credentials"]
                    return 200, reply
        raise ApiError(401, "invalid credentials")

    def admin_login(self, obj):
        obj = need_object(obj)
        with self.app.lock:
            admins = self.app.state["admins"]
            name = obj.get("username")
            if name in admins and admins[name] == obj.get("password"):
                return 200, self.app.issue_token(f"admin:{name}", "admin")
            for u in self.app.state["users"]:  # administrators of the directory sign in too
                if u["role"] == "admin" and u["sip_uri"] == name and u["password"] and \
                        u["password"] == obj.get("password"):
                    return 200, self.app.issue_token(u["sip_uri"], "admin")
        raise ApiError(401, "invalid username or password")

    def extensions(self, method, parts, query, data):
        st = self.app.state
        if len(parts) == 1:
            if method == "GET":
                items = st["extensions"]
                if query.get("unassigned") == "true":
                    items = [e for e in items if not e.get("user_id")]
                return 200, items
            if method == "POST":
                obj = need_object(data)
                if not obj.get("extension"):
                    raise ApiError(400, "missing field `extension`")
                if any(e["extension"] == obj["extension"] for e in st["extensions"]):
                    raise ApiError(409, "extension exists")
                record = {"extension": obj["extension"], "user_id": obj.get("user_id"),
                          "user_display_name": None, "destination": obj.get("destination"),
                          "destination_type": obj.get("destination_type"),
                          "label": obj.get("label")}
                if record["user_id"]:
                    record["user_display_name"] = find(st["users"], "id",
                                                       record["user_id"])["display_name"]
                st["extensions"].append(record)
                return 201, record
        record = find(st["extensions"], "extension", parts[1])
        if len(parts) == 2 and method == "DELETE":
            st["extensions"].remove(record)
            return NO_CONTENT
        if len(parts) == 3 and method == "PUT" and parts[2] == "assign":
            user = find(st["users"], "id", need_object(data).get("user_id"))
            record.update(user_id=user["id"], user_display_name=user["display_name"],
                          destination=user["sip_uri"], destination_type="user")
            return NO_CONTENT
        if len(parts) == 3 and method == "PUT" and parts[2] == "unassign":
            record.update(user_id=None, user_display_name=None)
            return NO_CONTENT
        raise ApiError(404, "no such extension operation")

    def rooms(self, method, parts, data, principal):
        st = self.app.state
        if len(parts) == 1:
            if method == "GET":
                return 200, st["rooms"]
            if method == "POST":
                obj = need_object(data)
                name = obj.get("name")
                if not isinstance(name, str) or not name.strip():
                    raise ApiError(400, "missing field `name`")
                members = obj.get("members") or []
                room = {"id": self.app.new_id("room"), "name": name,
                        "description": obj.get("description") or "",
                        "members": [principal] + [m for m in members if m != principal],
                        "is_direct": bool(obj.get("is_direct", False)), "created_at": now_iso()}
                st["rooms"].append(room)
                return 201, room
        room = find(st["rooms"], "id", parts[1])
        if len(parts) == 3 and parts[2] == "messages":
            if method == "GET":
                return 200, [m for m in st["messages"] if m["room_id"] == room["id"]]
            if method == "POST":
                text = need_object(data).get("body")
                if not isinstance(text, str):
                    raise ApiError(400, "missing field `body`")
                msg = {"id": self.app.new_id("msg"), "room_id": room["id"],
                       "sender_uri": principal, "body": text, "created_at": now_iso(),
                       "reactions": {}}
                st["messages"].append(msg)
                self.emit_later("room_message", {k: msg[k] for k in
                                                 ("id", "room_id", "sender_uri", "body",
                                                  "created_at")})
                return 201, msg
        raise ApiError(404, "no such room operation")

    def message_ops(self, method, parts, data, principal):
        st = self.app.state
        msg = find(st["messages"], "id", parts[1])
        if len(parts) == 2 and method == "DELETE":
            st["messages"].remove(msg)
            return 200, {"ok": True}
        if len(parts) == 2 and method == "PUT":
            text = need_object(data).get("body")
            if not isinstance(text, str):
                raise ApiError(400, "missing field `body`")
            msg["body"] = text
            return 200, msg
        if len(parts) == 3 and parts[2] == "read" and method == "PUT":
            receipt = {"message_id": msg["id"], "room_id": msg["room_id"], "reader": principal,
                       "read_at": now_iso()}
            self.emit_later("read_receipt", receipt)
            return 200, {"ok": True}
        if len(parts) == 3 and parts[2] == "react" and method == "POST":
            emoji = need_object(data).get("emoji")
            if not isinstance(emoji, str) or not emoji:
                raise ApiError(400, "missing field `emoji`")
            msg["reactions"].setdefault(emoji, [])
            if principal not in msg["reactions"][emoji]:
                msg["reactions"][emoji].append(principal)
            return 200, {"ok": True}
        raise ApiError(404, "no such message operation")

    def sip_messages(self, query):
        st = self.app.state
        items = st["messages"]
        if "room_id" in query:
            items = [m for m in items if m["room_id"] == query["room_id"]]
        if "before" in query:
            limit_time = parse_iso(query["before"])
            if limit_time is None:
                raise ApiError(400, "invalid `before`")
            items = [m for m in items if (parse_iso(m["created_at"]) or 0) < limit_time]
        limit = int(query.get("limit", 50))
        items = items[-limit:] if limit > 0 else []
        return [{"id": m["id"], "from_uri": m["sender_uri"], "body": m["body"],
                 "received_at": m["created_at"], "room_id": m["room_id"]} for m in items]

    def agents(self, method, parts, data):
        st = self.app.state
        if len(parts) == 1:
            if method == "GET":
                return 200, st["agents"]
            if method == "POST":
                obj = need_object(data)
                if not obj.get("user_sip_uri"):
                    raise ApiError(400, "missing field `user_sip_uri`")
                agent = {"user_sip_uri": obj["user_sip_uri"],
                         "display_name": obj.get("display_name"), "role": obj.get("role"),
                         "state": "offline", "total_calls": 0, "skills": obj.get("skills") or []}
                st["agents"].append(agent)
                return 201, agent
        agent = find(st["agents"], "user_sip_uri", parts[1])
        if len(parts) == 3 and parts[2] == "transition" and method == "POST":
            obj = need_object(data)
            allowed = ("available", "on_call", "wrap_up", "break", "on_break", "training",
                       "meeting", "offline")
            if obj.get("state") == agent["state"]:
                raise ApiError(409, f"invalid state transition: already {agent['state']}")
            if obj.get("state") not in allowed:
                raise ApiError(400, f"invalid state transition to {obj.get('state')!r}")
            st["agent_history"].setdefault(agent["user_sip_uri"], []).insert(0, {
                "timestamp": now_iso(), "from_state": agent["state"], "to_state": obj["state"],
                "reason": obj.get("reason"), "duration_secs": 0})
            agent["state"] = obj["state"]
            return 200, agent
        if len(parts) == 3 and parts[2] == "history" and method == "GET":
            return 200, st["agent_history"].get(agent["user_sip_uri"], [])
        raise ApiError(404, "no such agent operation")

    # --- files -----------------------------------------------------------------------------
    def store_file(self, filename: str, content_type: str, data: bytes, owner: str) -> dict:
        file_id = self.app.new_id("file")
        self.app.state["files"][file_id] = {
            "id": file_id, "filename": filename, "owner": owner, "size": len(data),
            "content_type": content_type, "created_at": now_iso(), "data": data}
        return meta(self.app.state["files"][file_id])

    def upload(self, body: bytes, principal: str) -> dict:
        raw = self.headers.get("X-Zuvo-Filename")
        if not raw:
            raise ApiError(400, "missing X-Zuvo-Filename header")
        try:  # header bytes arrive as Latin-1; names sent as raw UTF-8 are read back as such
            raw = raw.encode("latin-1").decode("utf-8")
        except (UnicodeEncodeError, UnicodeDecodeError):
            pass
        name = urllib.parse.unquote(raw)
        content_type = self.headers.get("Content-Type") or "application/octet-stream"
        return self.store_file(name, content_type, body, principal)

    def download(self, file_id: str):
        with self.app.lock:
            f = self.app.state["files"].get(file_id)
        if f is None:
            raise ApiError(404, "file not found")
        return 200, RawReply(f["data"], f["content_type"])


class RawReply:
    def __init__(self, data: bytes, content_type: str):
        self.data = data
        self.content_type = content_type


def json_body(body: bytes):
    if not body.strip():
        return None
    try:
        return json.loads(body)
    except ValueError as e:
        raise ApiError(400, f"invalid JSON body: {e}")


def need_object(value) -> dict:
    if not isinstance(value, dict):
        raise ApiError(400, "expected a JSON object body")
    return value


def find(items: list, key: str, value) -> dict:
    for item in items:
        if item.get(key) == value:
            return item
    raise ApiError(404, f"no record with {key} {value!r}")


def find_any(items: list, value) -> dict:
    for item in items:
        if value in (str(item.get("id")), str(item.get("extension")), str(item.get("code"))):
            return item
    raise ApiError(404, f"no record {value!r}")


def public_user(u: dict) -> dict:
    return {k: u.get(k) for k in ("id", "display_name", "sip_uri", "role", "matrix_user_id")}


def extension_record(ext: str, user: dict) -> dict:
    return {"extension": ext, "user_id": user["id"], "user_display_name": user["display_name"],
            "destination": user["sip_uri"], "destination_type": "user", "label": None}


def meta(f: dict) -> dict:
    return {k: v for k, v in f.items() if k != "data"}

#!/usr/bin/python3
"""A fake Zuvo server for the tests: the real HTTP interface over loopback.

Standard library only. Run `zuvo_fake_server.py --help` and see README.md for the
command line and the /_control/ interface the tests drive it with.
"""

from __future__ import annotations

import argparse
import base64
import copy
import json
import os
import queue
import secrets
import signal
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fake_zuvo_api import Api, ApiError, RawReply, fresh_state, meta, now_iso, public_user  # noqa: E402

KEEPALIVE_SECS = 15.0


class Stream:
    """One open event stream: a queue of frames that its handler thread writes out."""

    def __init__(self, principal: str):
        self.principal = principal
        self.frames: queue.Queue = queue.Queue()


class FakeZuvo:
    def __init__(self, admin_password: str = "admin", token_ttl_secs: float = 3600.0,
                 allowed_origins: tuple[str, ...] = ()):
        self.lock = threading.Lock()
        self.admin_password = admin_password
        self.initial_ttl = token_ttl_secs
        self.extra_origins = allowed_origins
        self.log: list[dict] = []
        self.faults: list[dict] = []
        self.streams: list[Stream] = []
        self.reset()

    def reset(self) -> None:
        with self.lock:
            self.state = fresh_state(self.admin_password)
            self.state["token_ttl_secs"] = self.initial_ttl
            self.log.clear()
            self.faults.clear()
        self.drop_streams()

    # --- helpers used under the lock -------------------------------------------------------
    def new_id(self, prefix: str) -> str:
        n = self.state["next_id"]
        self.state["next_id"] = n + 1
        return f"{prefix}-{n}"

    def issue_token(self, principal: str, kind: str) -> dict:
        token = secrets.token_urlsafe(24) + "+/="  # exercises encoding on the client side
        ttl = self.state["token_ttl_secs"]
        self.state["tokens"][token] = {"principal": principal, "kind": kind,
                                       "expires": time.time() + ttl}
        return {"token": token, "expires_at": now_iso(ttl)}

    def principal_for(self, token: str | None) -> dict:
        if token is None:
            raise ApiError(401, "missing bearer token")
        info = self.state["tokens"].get(token)
        if info is None:
            raise ApiError(401, "invalid token")
        if info["expires"] < time.time():
            raise ApiError(401, "token expired")
        return info

    # --- streams ---------------------------------------------------------------------------
    def broadcast(self, event: str | None, data: str) -> int:
        frame = ""
        if event:
            frame += f"event: {event}\n"
        for line in data.split("\n"):
            frame += f"data: {line}\n"
        frame += "\n"
        with self.lock:
            streams = list(self.streams)
        for s in streams:
            s.frames.put(frame)
        return len(streams)

    def emit(self, event: str, payload) -> None:
        self.broadcast(event, json.dumps(payload))

    def drop_streams(self) -> int:
        with self.lock:
            streams = list(self.streams)
            self.streams.clear()
        for s in streams:
            s.frames.put(None)
        return len(streams)

    # --- faults ----------------------------------------------------------------------------
    def take_fault(self, method: str, path: str) -> dict | None:
        with self.lock:
            for f in self.faults:
                if f.get("method") and f["method"].upper() != method:
                    continue
                if not path.startswith(f.get("path_prefix", "/")):
                    continue
                if f.get("path") and f["path"] != path:
                    continue
                if f["count"] > 0:
                    f["count"] -= 1
                    if f["count"] == 0:
                        self.faults.remove(f)
                return f
        return None

    def origin_allowed(self, origin: str) -> bool:
        if origin == "zuvo://localhost" or origin in self.extra_origins:
            return True
        parsed = urllib.parse.urlsplit(origin)
        return parsed.scheme == "http" and parsed.hostname in ("127.0.0.1", "localhost") \
            and parsed.path == ""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "ZuvoFake/1.0"
    app: FakeZuvo  # set on the subclass made for each server

    def log_message(self, fmt, *args):  # keep test output quiet
        if os.environ.get("ZUVO_FAKE_VERBOSE"):
            sys.stderr.write("zuvo-fake: " + fmt % args + "\n")

    # --- plumbing --------------------------------------------------------------------------
    def do_GET(self): self.dispatch("GET")
    def do_POST(self): self.dispatch("POST")
    def do_PUT(self): self.dispatch("PUT")
    def do_DELETE(self): self.dispatch("DELETE")
    def do_PATCH(self): self.dispatch("PATCH")
    def do_HEAD(self): self.dispatch("HEAD")  # answered as GET, without the body
    def do_OPTIONS(self): self.dispatch("OPTIONS")

    def read_body(self) -> bytes:
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def cors_headers(self) -> list[tuple[str, str]]:
        origin = self.headers.get("Origin")
        if not origin or not self.app.origin_allowed(origin):
            return []
        return [("Access-Control-Allow-Origin", origin), ("Vary", "Origin")]

    def send(self, status: int, body: bytes = b"", content_type: str | None = None,
             headers: list[tuple[str, str]] | None = None, reason: str | None = None) -> None:
        self.send_response(status, reason)
        for k, v in self.cors_headers() + (headers or []):
            self.send_header(k, v)
        if content_type and status != 204:
            self.send_header("Content-Type", content_type)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if status != 204 and self.command != "HEAD":
            self.wfile.write(body)

    def send_json(self, status: int, value) -> None:
        self.send(status, json.dumps(value).encode(), "application/json")

    def dispatch(self, method: str) -> None:
        split = urllib.parse.urlsplit(self.path)
        raw_path, raw_query = split.path, split.query
        path = urllib.parse.unquote(raw_path)
        query = dict(urllib.parse.parse_qsl(raw_query, keep_blank_values=True))
        body = self.read_body()

        if raw_path.startswith("/_control/"):
            try:
                self.control(method, raw_path[len("/_control/"):], query, body)
            except ApiError as e:
                self.send_json(e.status, {"error": e.message})
            except (ValueError, KeyError, TypeError) as e:  # a malformed control request
                self.send_json(400, {"error": f"bad control request: {e!r}"})
            return

        self.log_request_entry(method, raw_path, raw_query, body)

        if method == "OPTIONS":
            self.preflight()
            return

        fault = self.app.take_fault(method, path)
        if fault is not None:
            if fault.get("delay_ms"):
                time.sleep(fault["delay_ms"] / 1000.0)
            if fault.get("drop"):
                self.close_connection = True
                self.connection.shutdown(2)
                return
            if fault.get("status"):
                self.send_fault(fault)
                return

        if method == "GET" and path == "/v1/events":
            self.event_stream(query)
            return
        api = Api(self.app, self.headers, raw_path)
        try:
            status, value = api.route(method, path, query, body)
            for event, payload in api.events:
                self.app.emit(event, payload)
        except ApiError as e:
            self.send_json(e.status, {"error": e.message})
            return
        except Exception as e:  # a fake must answer, never hang the client
            self.send_json(500, {"error": f"fake server fault: {e!r}"})
            return
        if status == 204:
            self.send(204)
        elif isinstance(value, RawReply):
            self.send(status, value.data, value.content_type)
        else:
            self.send_json(status, value)

    def send_fault(self, fault: dict) -> None:
        status = int(fault["status"])
        if fault.get("endless"):
            self.send_endless(status, fault)
            return
        if "repeat" in fault:
            data = fault["repeat"].encode("utf-8") * int(fault.get("times", 1))
        elif "body" in fault:
            body = fault["body"]
            data = body.encode("utf-8") if isinstance(body, str) else json.dumps(body).encode()
        elif "body_b64" in fault:
            data = base64.b64decode(fault["body_b64"])
        else:
            data = json.dumps({"error": f"injected failure {status}"}).encode()
        if "cut_at" in fault:
            self.send_cut(status, data, int(fault["cut_at"]), fault)
            return
        self.send(status, data, fault.get("content_type", "application/json"),
                  list((fault.get("headers") or {}).items()), fault.get("reason"))

    def send_endless(self, status: int, fault: dict) -> None:
        """A body without a length that never ends: `repeat` over and over until the client hangs up."""
        self.send_response(status, fault.get("reason"))
        for k, v in self.cors_headers():
            self.send_header(k, v)
        self.send_header("Content-Type", fault.get("content_type", "application/json"))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        chunk = fault.get("repeat", "[").encode("utf-8") * 65536
        try:
            while True:
                self.wfile.write(chunk)
        except OSError:
            pass

    def send_cut(self, status: int, data: bytes, cut_at: int, fault: dict) -> None:
        """Announces the whole body's length, sends its first `cut_at` bytes and hangs up."""
        self.send_response(status, fault.get("reason"))
        for k, v in self.cors_headers():
            self.send_header(k, v)
        self.send_header("Content-Type", fault.get("content_type", "application/json"))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[:cut_at])
        self.wfile.flush()
        self.close_connection = True
        self.connection.shutdown(socket.SHUT_RDWR)

    def log_request_entry(self, method: str, raw_path: str, raw_query: str, body: bytes) -> None:
        entry = {
            "method": method, "target": self.path, "path": raw_path, "query": raw_query,
            "headers": {k: v for k, v in self.headers.items()},
            "header_list": [[k, v] for k, v in self.headers.items()],
            "body": body.decode("utf-8", "replace"),
            "body_b64": base64.b64encode(body).decode(),
            "time": time.time(),
        }
        with self.app.lock:
            self.app.log.append(entry)

    def preflight(self) -> None:
        cors = self.cors_headers()
        if not cors:
            self.send(403, b"", None)
            return
        asked = self.headers.get("Access-Control-Request-Headers")
        self.send(204, headers=[
            ("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, PATCH, OPTIONS"),
            ("Access-Control-Allow-Headers",
             asked or "Authorization, Content-Type, X-Zuvo-Filename"),
            ("Access-Control-Max-Age", "600"),
        ])

    def event_stream(self, query: dict) -> None:
        app = self.app
        try:
            with app.lock:
                info = app.principal_for(query.get("token"))
        except ApiError as e:
            self.send_json(e.status, {"error": e.message})
            return
        stream = Stream(info["principal"])
        self.close_connection = True
        self.send_response(200)
        for k, v in self.cors_headers():
            self.send_header(k, v)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(b": connected\n\n")
            self.wfile.flush()
        except OSError:
            return
        with app.lock:
            app.streams.append(stream)
        try:
            while True:
                try:
                    frame = stream.frames.get(timeout=KEEPALIVE_SECS)
                except queue.Empty:
                    frame = ": keepalive\n\n"
                if frame is None:
                    break
                self.wfile.write(frame.encode("utf-8"))
                self.wfile.flush()
        except OSError:
            pass
        finally:
            with app.lock:
                if stream in app.streams:
                    app.streams.remove(stream)

    # --- control interface -----------------------------------------------------------------
    def control(self, method: str, what: str, query: dict, body: bytes) -> None:
        app = self.app
        args = json.loads(body) if body.strip() else {}
        if what == "reset" and method == "POST":
            app.reset()
            self.send_json(200, {"ok": True})
        elif what == "requests" and method == "GET":
            with app.lock:
                entries = list(app.log)
            if "path_prefix" in query:
                entries = [e for e in entries if e["path"].startswith(query["path_prefix"])]
            self.send_json(200, entries)
        elif what == "requests" and method == "DELETE":
            with app.lock:
                app.log.clear()
            self.send_json(200, {"ok": True})
        elif what in ("fail", "respond") and method == "POST":
            fault = dict(args)
            fault.setdefault("count", 1)
            if fault["count"] <= 0:
                fault["count"] = float("inf")
            if what == "fail":
                fault.setdefault("status", 500)
            with app.lock:
                app.faults.append(fault)
            self.send_json(200, {"ok": True})
        elif what == "events" and method == "POST":
            if "data_raw" in args:
                data = args["data_raw"]
            else:
                data = json.dumps(args.get("data"))
            n = app.broadcast(args.get("event"), data)
            self.send_json(200, {"delivered": n})
        elif what == "drop-streams" and method == "POST":
            self.send_json(200, {"dropped": app.drop_streams()})
        elif what == "streams" and method == "GET":
            with app.lock:
                principals = [s.principal for s in app.streams]
            self.send_json(200, {"count": len(principals), "principals": principals})
        elif what == "config" and method == "POST":
            with app.lock:
                if "token_ttl_secs" in args:
                    app.state["token_ttl_secs"] = float(args["token_ttl_secs"])
                if "admin_password" in args:
                    app.state["admins"]["admin"] = args["admin_password"]
            self.send_json(200, {"ok": True})
        elif what == "users" and method == "POST":
            with app.lock:
                user = Api(app, self.headers).make_user(args)
            self.send_json(201, public_user(user))
        elif what == "state" and method == "GET":
            with app.lock:
                snapshot = {k: v for k, v in app.state.items() if k not in ("tokens", "files")}
                snapshot["files"] = [meta(f) for f in app.state["files"].values()]
                self.send_json(200, copy.deepcopy(snapshot))
        elif what == "state" and method == "PUT":
            with app.lock:
                for key, value in args.items():
                    if key in ("tokens", "files", "next_id"):
                        raise ApiError(400, f"`{key}` cannot be seeded")
                    if key not in app.state:
                        raise ApiError(400, f"unknown state key `{key}`")
                    app.state[key] = value
            self.send_json(200, {"ok": True})
        elif what == "files" and method == "POST":
            with app.lock:
                record = Api(app, self.headers).store_file(args.get("filename", "file.bin"),
                                         args.get("content_type", "application/octet-stream"),
                                         base64.b64decode(args.get("data_b64", "")),
                                         args.get("owner", "sip:alice@zuvo.test"))
            self.send_json(201, record)
        else:
            raise ApiError(404, f"no control operation {method} {what}")

    # --- the API ---------------------------------------------------------------------------

class QuietServer(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # Clients that hang up or refuse our certificate are part of the tests.
        if os.environ.get("ZUVO_FAKE_VERBOSE"):
            super().handle_error(request, client_address)


def make_server(host: str, port: int, app: FakeZuvo, tls_cert: str | None = None,
                tls_key: str | None = None) -> ThreadingHTTPServer:
    handler = type("BoundHandler", (Handler,), {"app": app})
    server = QuietServer((host, port), handler)
    server.daemon_threads = True
    if tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(tls_cert, tls_key)
        # The handshake runs in the request's thread, so a stalled client blocks no one.
        server.socket = ctx.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    return server


def main(argv: list[str] | None = None) -> int:
    p = argparse.ArgumentParser(description="Fake Zuvo server for tests (loopback only).")
    p.add_argument("--host", default="127.0.0.1", help="address to bind (default 127.0.0.1)")
    p.add_argument("--port", type=int, default=0, help="port to bind (default 0: any free)")
    p.add_argument("--port-file", help="write the chosen port here once listening")
    p.add_argument("--admin-password", default="admin", help="password of admin (default admin)")
    p.add_argument("--token-ttl", type=float, default=3600.0, help="token lifetime in seconds")
    p.add_argument("--allow-origin", action="append", default=[],
                   help="extra CORS origin to allow (repeatable)")
    p.add_argument("--tls-cert", help="serve HTTPS with this PEM certificate chain")
    p.add_argument("--tls-key", help="private key for --tls-cert")
    args = p.parse_args(argv)

    app = FakeZuvo(args.admin_password, args.token_ttl, tuple(args.allow_origin))
    server = make_server(args.host, args.port, app, args.tls_cert, args.tls_key)
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, args.port_file)  # readers never see a half-written file
    scheme = "https" if args.tls_cert else "http"
    print(f"ZUVO_FAKE_SERVER_LISTENING {scheme}://{args.host}:{port}", flush=True)

    def stop(*_):
        threading.Thread(target=server.shutdown, daemon=True).start()
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        server.serve_forever(poll_interval=0.2)
    finally:
        app.drop_streams()
        server.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())

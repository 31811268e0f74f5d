#!/usr/bin/python3
"""A minimal forwarding HTTP proxy on loopback for the client tests.

Plain requests (absolute-form targets) are forwarded; CONNECT opens a tunnel. Each request
line it handles is appended to --log-file, so a test can tell the proxy was used.
"""

import argparse
import os
import select
import socket
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class ProxyHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    log_path = ""

    def log_message(self, *_):
        pass

    def note(self, line):
        with open(self.log_path, "a") as f:
            f.write(line + "\n")

    def do_CONNECT(self):
        self.note(f"CONNECT {self.path}")
        host, _, port = self.path.rpartition(":")
        upstream = socket.create_connection((host, int(port)), timeout=10)
        self.send_response(200, "Connection Established")
        self.end_headers()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 10)
                if not readable:
                    return
                for s in readable:
                    data = s.recv(65536)
                    if not data:
                        return
                    (upstream if s is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()

    def forward(self):
        self.note(f"{self.command} {self.path}")
        target = urllib.parse.urlsplit(self.path)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        upstream = socket.create_connection((target.hostname, target.port or 80), timeout=10)
        path = target.path + (f"?{target.query}" if target.query else "")
        head = f"{self.command} {path} HTTP/1.1\r\n"
        for k, v in self.headers.items():
            if k.lower() not in ("proxy-connection", "connection"):
                head += f"{k}: {v}\r\n"
        head += "Connection: close\r\n\r\n"
        upstream.sendall(head.encode("latin-1") + body)
        reply = b""
        while chunk := upstream.recv(65536):
            reply += chunk
        upstream.close()
        self.close_connection = True
        self.wfile.write(reply)

    do_GET = do_POST = do_PUT = do_DELETE = forward


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port-file", required=True)
    p.add_argument("--log-file", required=True)
    args = p.parse_args()
    handler = type("Handler", (ProxyHandler,), {"log_path": args.log_file})
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    threading.Event().wait()


if __name__ == "__main__":
    main()

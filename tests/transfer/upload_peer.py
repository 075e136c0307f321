#!/usr/bin/env python3
"""A small HTTP peer for upload tests. Listens on 127.0.0.1 (port 0), prints the port, and behaves per request
path: /ok (reads the body, answers 200 with its SHA-256 and length), /early (answers 409 right after the head
without reading the body), /chunked and /close (read the body, answer chunked / without a length then close),
/silent (reads the body and never answers), /cut (reads half of the body and resets), /slow (reads the body in
small pieces with pauses, then answers like /ok), /garbage (answers something that is not HTTP),
/stall (reads nothing after the head and never answers, holding the connection open).
With "--mode MODE" every request behaves as that mode whatever its path, and the peer's receive buffer is kept small,
so that a peer that stops reading fills up quickly."""
import hashlib
import json
import socket
import socketserver
import struct
import sys
import time


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        sock = self.request
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return
            data += chunk
        head, rest = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        headers = {}
        for line in lines[1:]:
            name, value = line.split(":", 1)
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        mode = FORCED_MODE or target.split("?")[0].strip("/")
        info = {"method": method, "target": target, "headers": headers}

        if mode == "early":
            body = json.dumps({"ok": False, "reason": "offset_mismatch"}).encode()
            sock.sendall(b"HTTP/1.1 409 Conflict\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n" % len(body) + body)
            time.sleep(0.5)
            return
        if mode == "stall":
            time.sleep(120)
            return
        if mode == "garbage":
            sock.sendall(b"this is not http\r\n\r\n")
            time.sleep(0.5)
            return

        digest = hashlib.sha256()
        received = 0
        pending = rest
        limit = length // 2 if mode == "cut" else length
        while True:
            if pending:
                take = pending[: limit - received]
                digest.update(take)
                received += len(take)
                pending = b""
            if received >= limit:
                break
            chunk = sock.recv(65536 if mode == "slow" else 1 << 20)
            if not chunk:
                break
            if mode == "slow":
                time.sleep(0.002)
            pending = chunk
        if mode == "cut":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
            return
        info.update({"received": received, "sha256": digest.hexdigest()})
        body = json.dumps(info).encode()
        if mode == "silent":
            time.sleep(5)
            return
        if mode == "chunked":
            sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                         + b"%x\r\n" % 5 + body[:5] + b"\r\n"
                         + b"%x\r\n" % (len(body) - 5) + body[5:] + b"\r\n0\r\n\r\n")
            return
        if mode == "close":
            sock.sendall(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body)
            return
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
                     b"Content-Length: %d\r\n\r\n" % len(body) + body)


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True

    def server_bind(self):
        if FORCED_MODE:
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 16384)
        super().server_bind()


FORCED_MODE = sys.argv[2] if len(sys.argv) > 2 and sys.argv[1] == "--mode" else None


if __name__ == "__main__":
    with Server(("127.0.0.1", 0), Handler) as server:
        print(server.server_address[1], flush=True)
        server.serve_forever()

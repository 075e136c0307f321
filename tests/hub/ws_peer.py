#!/usr/bin/env python3
"""A raw WebSocket client of the hub's "/ws" route for tests that need what a library client would not do.

  ws_peer.py flood PORT OPCODE SIZE FRAGMENT
      Opens "/ws" and streams one message of SIZE bytes (OPCODE 1 text, 2 binary) in frames of FRAGMENT bytes
      (FRAGMENT 0: a single frame), without ever joining. Stops when the hub closes or resets the connection, or
      when it has not taken a byte for 10 s. Prints {"sent": n, "ended": "closed"|"stalled"|"complete"}.

  ws_peer.py sleeper PORT ID
      Opens "/ws" with a tiny receive buffer, joins as participant ID, prints {"joined": true} and then reads
      nothing until a line arrives on its standard input. Then drains the connection and prints
      {"received": n, "ended": "closed"|"reset"|"open"}.
"""
import base64
import json
import os
import socket
import struct
import sys


def connect(port, rcvbuf=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.connect(("127.0.0.1", port))
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall(("GET /ws HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = s.recv(1)
        if not chunk:
            raise SystemExit("handshake refused")
        head += chunk
    if b" 101 " not in head.split(b"\r\n", 1)[0]:
        raise SystemExit("handshake refused: " + head.decode(errors="replace"))
    return s


def frame_header(opcode, length, fin):
    first = (0x80 if fin else 0) | opcode
    if length < 126:
        head = struct.pack("!BB", first, 0x80 | length)
    elif length < 65536:
        head = struct.pack("!BBH", first, 0x80 | 126, length)
    else:
        head = struct.pack("!BBQ", first, 0x80 | 127, length)
    return head + b"\0\0\0\0"  # a zero mask leaves the payload as it is


def flood(port, opcode, size, fragment):
    s = connect(port)
    s.settimeout(10)
    chunk = b"x" * (1 << 20)
    sent = 0
    ended = "complete"
    frames = [size] if fragment == 0 else [min(fragment, size - i) for i in range(0, size, fragment)]
    try:
        for index, length in enumerate(frames):
            s.sendall(frame_header(opcode if index == 0 else 0, length, index == len(frames) - 1))
            left = length
            while left:
                part = chunk[:min(left, len(chunk))]
                s.sendall(part)
                left -= len(part)
                sent += len(part)
    except socket.timeout:
        ended = "stalled"
    except (BrokenPipeError, ConnectionResetError):
        ended = "closed"
    print(json.dumps({"sent": sent, "ended": ended}), flush=True)


def sleeper(port, participant):
    s = connect(port, rcvbuf=4096)
    message = json.dumps({"type": "join", "id": participant, "name": "Sleeper"}).encode()
    s.sendall(frame_header(1, len(message), True) + message)
    print(json.dumps({"joined": True}), flush=True)
    sys.stdin.readline()
    s.settimeout(2)
    received = 0
    ended = "closed"
    try:
        while True:
            data = s.recv(1 << 20)
            if not data:
                break
            received += len(data)
    except ConnectionResetError:
        ended = "reset"
    except socket.timeout:
        ended = "open"
    print(json.dumps({"received": received, "ended": ended}), flush=True)


if __name__ == "__main__":
    if sys.argv[1] == "flood":
        flood(int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]))
    elif sys.argv[1] == "sleeper":
        sleeper(int(sys.argv[2]), sys.argv[3])

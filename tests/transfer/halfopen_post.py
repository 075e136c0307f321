#!/usr/bin/env python3
"""An upload whose sender goes quiet without closing, as when its network dropped.

Usage: halfopen_post.py PORT TRANSFER_ID OFFSET TOTAL_BODY_LENGTH FIRST_PART_FILE
Sends the head of a POST /receive/upload with a Content-Length of TOTAL_BODY_LENGTH and the bytes of FIRST_PART_FILE,
prints "sent" and holds the connection. Then follows commands on standard input:
  close        closes the connection and exits
  send FILE    sends the bytes of FILE on the same connection (errors are ignored), prints "done" and exits
"""
import socket
import sys

port, transfer_id, offset, total, first = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
sock = socket.create_connection(("127.0.0.1", int(port)))
head = ("POST /receive/upload?transferId=%s HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        "Content-Type: application/octet-stream\r\nx-velacast-offset: %s\r\nContent-Length: %d\r\n\r\n"
        % (transfer_id, offset, total)).encode()
with open(first, "rb") as f:
    sock.sendall(head + f.read())
print("sent", flush=True)
for line in sys.stdin:
    command = line.split()
    if not command:
        continue
    if command[0] == "close":
        sock.close()
        print("done", flush=True)
        break
    if command[0] == "send":
        with open(command[1], "rb") as f:
            data = f.read()
        try:
            sock.sendall(data)
            sock.settimeout(5)
            while sock.recv(65536):
                pass
        except OSError:
            pass
        print("done", flush=True)
        break

#!/usr/bin/env python3
"""Many idle connections to one HTTP server, each sending only half a request head.

Usage: idle_peers.py PORT COUNT HOSTS
Opens COUNT connections to 127.0.0.1:PORT from the source addresses 127.0.0.2 .. 127.0.0.(1+HOSTS), in turn, sends
"GET / HTTP/1.1\\r\\nHost: x\\r\\n" on each (never the blank line that would end the head), prints "ready" once every
connection was tried, and holds them until a line arrives on standard input; then prints "open N": how many of the connections
the server had not closed.
"""
import resource
import selectors
import socket
import sys
import time

port, count, hosts = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, count + 256), hard))

half_head = b"GET / HTTP/1.1\r\nHost: x\r\n"
selector = selectors.DefaultSelector()
sockets = []
for i in range(count):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("127.0.0.%d" % (2 + i % hosts), 0))
    sock.setblocking(False)
    sock.connect_ex(("127.0.0.1", port))
    selector.register(sock, selectors.EVENT_WRITE)
    sockets.append(sock)
    # Let the connections come in waves instead of all at once into the server's listen queue.
    if i % 100 == 99:
        time.sleep(0.02)

# Send the half head once a connection is established; connections still queued get it when they are.
deadline = time.time() + 5
pending = len(sockets)
while pending and time.time() < deadline:
    for key, _ in selector.select(timeout=0.2):
        try:
            key.fileobj.send(half_head)
        except OSError:
            pass
        selector.unregister(key.fileobj)
        pending -= 1
print("ready", flush=True)

sys.stdin.readline()
still_open = 0
for sock in sockets:
    try:
        sock.setblocking(False)
        data = sock.recv(1)
        if data:
            still_open += 1
    except BlockingIOError:
        still_open += 1
    except OSError:
        pass
print("open %d" % still_open, flush=True)

#!/usr/bin/python3
# Stands in for the stream preview program: records its arguments, then the first picture that
# arrives whole on its port, with the header of the first datagram it received.
import os
import socket
import struct
import sys

record = os.environ.get("JEV_TEST_PREVIEW_RECORD")
if not record:
    sys.exit(0)
args = sys.argv[1:]
with open(record + ".args.tmp", "w") as f:
    f.write("\n".join(args))
os.rename(record + ".args.tmp", record + ".args")
port = int(args[args.index("--port") + 1])
size = int(args[args.index("--width") + 1]) * int(args[args.index("--height") + 1]) * 4
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
s.bind(("127.0.0.1", port))
first = None
frames = {}
while True:
    d, _ = s.recvfrom(2048)
    if first is None:
        first = d[:40]
    number, index, count, length = struct.unpack_from("<IHHH", d, 28)
    parts = frames.setdefault(number, {})
    parts[index] = d[40:40 + length]
    if len(parts) == count:
        picture = b"".join(parts[i] for i in range(count))
        if len(picture) == size:
            with open(record + ".picture.tmp", "wb") as f:
                f.write(first + picture)
            os.rename(record + ".picture.tmp", record + ".picture")
            break
while True:
    s.recvfrom(2048)

#!/usr/bin/python3
# Stands in for the stream preview program: records how it got its port's socket and its
# arguments, then the first picture that arrives whole on its port, with the header of the first
# datagram it received.
import os
import socket
import struct
import sys

record = os.environ.get("JEV_TEST_PREVIEW_RECORD")
if not record:
    sys.exit(0)
args = sys.argv[1:]
port = int(args[args.index("--port") + 1])
size = int(args[args.index("--width") + 1]) * int(args[args.index("--height") + 1]) * 4

def handed_over():
    # The client hands over the port's socket, already bound, as descriptor 3.
    try:
        s = socket.socket(fileno=3)
    except OSError:
        return None
    if s.type == socket.SOCK_DGRAM and s.family == socket.AF_INET and s.getsockname() == ("127.0.0.1", port):
        return s
    s.detach()
    return None


s = handed_over()
how = "handed over"
if s is None:
    how = "bound here"
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", port))
# How the port's socket came, then the arguments: once they are there, so is the first.
for name, text in ((".socket", how), (".args", "\n".join(args))):
    with open(record + name + ".tmp", "w") as f:
        f.write(text)
    os.rename(record + name + ".tmp", record + name)
s.setblocking(True)
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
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

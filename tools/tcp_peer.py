#!/usr/bin/python3
"""A TCP peer for the socket tests, independent of the client's code.

Usage: tcp_peer.py MODE [ARG] [--ipv6]
Listens on the loopback address, prints the port on the first line of stdout, serves one
connection and exits. Modes:
  echo              send back every byte received until the client closes
  send-close N      send N pattern bytes (i * 7 + i // 251) & 0xFF, then close in order
  reset-after N     read N bytes, then close with a reset (SO_LINGER 0)
  full-backlog      accept nothing and keep a full accept queue until stdin closes
"""
import socket
import struct
import sys


def pattern(n):
    return bytes(((i * 7 + i // 251) & 0xFF) for i in range(n))


def main():
    mode = sys.argv[1]
    arg = int(sys.argv[2]) if len(sys.argv) > 2 and sys.argv[2].isdigit() else 0
    family = socket.AF_INET6 if "--ipv6" in sys.argv else socket.AF_INET
    host = "::1" if family == socket.AF_INET6 else "127.0.0.1"
    listener = socket.socket(family, socket.SOCK_STREAM)
    listener.bind((host, 0))
    listener.listen(0 if mode == "full-backlog" else 1)
    port = listener.getsockname()[1]
    if mode == "full-backlog":
        # Fill the accept queue ourselves; further connection attempts then get no answer.
        fillers = []
        for _ in range(4):
            s = socket.socket(family, socket.SOCK_STREAM)
            s.setblocking(False)
            try:
                s.connect((host, port))
            except BlockingIOError:
                pass
            fillers.append(s)
        print(port, flush=True)
        sys.stdin.read()
        return
    print(port, flush=True)
    listener.settimeout(30)
    conn, _ = listener.accept()
    conn.settimeout(60)
    if mode == "echo":
        while True:
            data = conn.recv(1 << 16)
            if not data:
                break
            conn.sendall(data)
        conn.close()
    elif mode == "send-close":
        conn.sendall(pattern(arg))
        conn.shutdown(socket.SHUT_WR)
        try:
            while conn.recv(1 << 16):
                pass
        except OSError:
            pass
        conn.close()
    elif mode == "reset-after":
        got = 0
        while got < arg:
            data = conn.recv(min(1 << 16, arg - got))
            if not data:
                break
            got += len(data)
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        conn.close()


if __name__ == "__main__":
    main()

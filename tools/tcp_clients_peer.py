#!/usr/bin/python3
"""Many TCP clients at once, for the accept tests; independent of the client's code.

Usage: tcp_clients_peer.py PORT COUNT [--ipv6]
Opens COUNT connections to the loopback port at the same moment (threads released together),
sends on each its number and a newline, and reads one line back from each. Prints "ok COUNT"
when every connection got back exactly what it sent, else "fail" and the first faults. Every
wait is bounded (30 s).
"""
import socket
import sys
import threading

TIMEOUT = 30


def main():
    port = int(sys.argv[1])
    count = int(sys.argv[2])
    family = socket.AF_INET6 if "--ipv6" in sys.argv else socket.AF_INET
    host = "::1" if family == socket.AF_INET6 else "127.0.0.1"
    start = threading.Barrier(count)
    results = [None] * count

    def client(index):
        try:
            start.wait(timeout=TIMEOUT)
            with socket.socket(family, socket.SOCK_STREAM) as s:
                s.settimeout(TIMEOUT)
                s.connect((host, port))
                line = b"%d\n" % index
                s.sendall(line)
                data = b""
                while not data.endswith(b"\n"):
                    chunk = s.recv(64)
                    if not chunk:
                        break
                    data += chunk
                results[index] = True if data == line else "got %r" % data
        except Exception as error:  # reported below, per connection
            results[index] = repr(error)

    threads = [threading.Thread(target=client, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(TIMEOUT * 2)
    faults = [(i, r) for i, r in enumerate(results) if r is not True]
    print("ok %d" % count if not faults else "fail %r" % faults[:3], flush=True)


if __name__ == "__main__":
    main()

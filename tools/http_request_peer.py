#!/usr/bin/python3
"""An HTTP/1.1 client made of h11, for the tests of the server-side request code.

Usage: http_request_peer.py PORT METHOD TARGET [BODY] [--chunked]
Connects to 127.0.0.1:PORT, sends one request (Host "peer"; the body with Content-Length, or in
two chunks with --chunked), reads the response with h11 and prints
  status <code>
  header <name>: <value>     (one line per header, names lower-cased as h11 gives them)
  body <hex>
h11 refuses any response that breaks HTTP/1.1 framing: it then prints "error <text>" and exits 1.
"""
import socket
import sys

import h11


def main():
    port, method, target = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    args = [a for a in sys.argv[4:] if not a.startswith("--")]
    body = args[0].encode() if args else b""
    chunked = "--chunked" in sys.argv
    conn = h11.Connection(h11.CLIENT)
    headers = [("Host", "peer")]
    if chunked:
        headers.append(("Transfer-Encoding", "chunked"))
    elif body or method in ("POST", "PUT"):
        headers.append(("Content-Length", str(len(body))))
    sock = socket.create_connection(("127.0.0.1", port), timeout=20)
    out = conn.send(h11.Request(method=method, target=target, headers=headers))
    if chunked:
        half = len(body) // 2
        for piece in (body[:half], body[half:]):
            if piece:
                out += conn.send(h11.Data(data=piece))
    elif body:
        out += conn.send(h11.Data(data=body))
    out += conn.send(h11.EndOfMessage())
    sock.sendall(out)
    received = b""
    try:
        while True:
            event = conn.next_event()
            if event is h11.NEED_DATA:
                data = sock.recv(65536)
                conn.receive_data(data)
                continue
            if isinstance(event, h11.Response):
                print("status", event.status_code)
                for name, value in event.headers:
                    print("header %s: %s" % (name.decode(), value.decode()))
            elif isinstance(event, h11.Data):
                received += bytes(event.data)
            elif isinstance(event, (h11.EndOfMessage, h11.ConnectionClosed)):
                break
    except h11.RemoteProtocolError as error:
        print("error", error)
        sys.exit(1)
    print("body", received.hex())
    sock.close()


if __name__ == "__main__":
    main()

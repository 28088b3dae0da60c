#!/usr/bin/python3
"""HTTP/1.1 responses made by h11, for the HTTP client's tests.

  http_test_peer.py emit    prints each scenario as a line: name, a blank, its bytes in hex
  http_test_peer.py serve   listens on 127.0.0.1 (port printed on the first line of stdout) and
                            answers each request with the scenario named by its path
                            (/scenario/<name>); keep-alive as h11 decides. Ends when stdin closes.
                            Streamed bodies beside them:
                              /big/<n>, /big-chunked/<n>   n bytes of a pattern, by length or chunked
                              /trickle/<pieces>/<ms>       pieces of 100 bytes, one every ms
                              /stall-body                  10 of 1000 announced bytes, then silence
                              /drip/<ms>                   1000 announced bytes, one every ms
                              /drip-head/<ms>              the head one byte every ms, then its
                                                           body of 5 bytes at once
                              /paced/<n>/<rate>[/<think>[/<wait>]]
                                                           n announced bytes at rate bytes a second,
                                                           a twentieth of a second's worth at a time,
                                                           after think ms before the head and wait ms
                                                           between the head and the body
                              /endless-chunked             a chunked body that never ends
                              /padded-chunks               a chunked body that never ends, one
                                                           byte a chunk behind a 60 KiB extension

h11 frames what it can (Content-Length, chunked, keep-alive); scenarios h11 would refuse to write
(chunk extensions, broken or hostile framing) are written as raw bytes after an h11 head.
"""
import json
import os
import socket
import sys
import threading
import time
import zlib

import h11

HELLO = b"hello"
IMAGE = bytes(range(256)) * 40  # 10 KiB that deflate cannot shrink to nothing


def head(status, headers):
    conn = h11.Connection(h11.SERVER)
    if status == 101:
        conn.receive_data(b"GET / HTTP/1.1\r\nHost: \r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n")
        conn.next_event()
        return conn.send(h11.InformationalResponse(status_code=status, headers=headers))
    conn.receive_data(b"GET / HTTP/1.1\r\nHost: \r\n\r\n")
    conn.next_event()
    return conn.send(h11.Response(status_code=status, headers=headers))


def framed(status, headers, body=b"", trailers=()):
    """Head, body and end through one h11 connection."""
    conn = h11.Connection(h11.SERVER)
    conn.receive_data(b"GET / HTTP/1.1\r\nHost: \r\n\r\n")
    conn.next_event()
    out = conn.send(h11.Response(status_code=status, headers=headers))
    if body:
        out += conn.send(h11.Data(data=body))
    out += conn.send(h11.EndOfMessage(headers=list(trailers)))
    return out


def interim(answers, headers, body):
    """Interim answers (status, headers) before a final 200 answer, through one h11 connection."""
    conn = h11.Connection(h11.SERVER)
    conn.receive_data(b"POST / HTTP/1.1\r\nHost: \r\nContent-Length: 0\r\n\r\n")
    conn.next_event()
    out = b"".join(conn.send(h11.InformationalResponse(status_code=status, headers=extra))
                   for status, extra in answers)
    out += conn.send(h11.Response(status_code=200, headers=headers))
    return out + conn.send(h11.Data(data=body)) + conn.send(h11.EndOfMessage())


def raw_deflate(data):
    c = zlib.compressobj(wbits=-15)
    return c.compress(data) + c.flush()


def scenarios():
    bomb = zlib.compress(b"\0" * (64 * 1024 * 1024), 9)
    return {
        "hello": framed(200, [("Content-Length", "5")], HELLO),
        "empty": framed(200, [("Content-Length", "0")]),
        "chunked": framed(200, [("Transfer-Encoding", "chunked")], IMAGE),
        "chunked-trailers": framed(200, [("Transfer-Encoding", "chunked"), ("Trailer", "X-Sum")], HELLO,
                                   trailers=[("X-Sum", "42")]),
        "chunk-extensions": head(200, [("Transfer-Encoding", "chunked")])
        + b"2;name=value\r\nhe\r\n3 ; quoted=\"a;b\"\r\nllo\r\n0;last\r\nX-Trailer: t\r\n\r\n",
        "deflate-zlib": framed(200, [("Content-Encoding", "deflate"), ("Content-Length", str(len(zlib.compress(IMAGE))))],
                               zlib.compress(IMAGE)),
        "deflate-raw": framed(200, [("Content-Encoding", "deflate"), ("Content-Length", str(len(raw_deflate(IMAGE))))],
                              raw_deflate(IMAGE)),
        "deflate-truncated": framed(200, [("Content-Encoding", "deflate"),
                                          ("Content-Length", str(len(zlib.compress(IMAGE)) - 4))],
                                    zlib.compress(IMAGE)[:-4]),
        "bomb": framed(200, [("Content-Encoding", "deflate"), ("Content-Length", str(len(bomb)))], bomb),
        "not-modified": framed(304, [("Content-Length", "1234"), ("Last-Modified", "Sat, 12 Dec 2026 10:00:00 GMT")]),
        "no-content": framed(204, []),
        "upgrade": head(101, [("Upgrade", "websocket"), ("Connection", "Upgrade")]) + b"\x81\x02hi",
        "interim": interim([(100, []), (102, []), (103, [("Link", "</a.png>; rel=preload")])],
                           [("Content-Length", "5")], HELLO),
        "forbidden": framed(403, [("Content-Length", "6")], b"denied"),
        "many-headers": framed(200, [("X-Header-%03d" % i, "value %d" % i) for i in range(100)]
                               + [("Content-Length", "5")], HELLO),
        "big-header": head(200, [("X-Big", "x" * (70 * 1024)), ("Content-Length", "5")]) + HELLO,
        "claim-1gb": head(200, [("Content-Length", str(1 << 30))]) + b"x" * 1000,
        "length-overflow": head(200, [("Content-Length", "99999999999999999999999")]) + HELLO,
        "length-not-digits": b"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello",
        "length-conflict": b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
        "gzip-coding": b"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
        "bad-status": b"HTTP/1.1 2000 OK\r\nContent-Length: 0\r\n\r\n",
        "no-reason": b"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n",
        "http10-to-close": b"HTTP/1.0 200 OK\r\nServer: peer\r\n\r\n" + IMAGE,
        "close-mid-body": head(200, [("Content-Length", "100")]) + b"x" * 40,
    }


# Scenarios after which the connection is closed by the peer (to-close bodies, broken framing).
CLOSE_AFTER = {"http10-to-close", "close-mid-body", "claim-1gb", "big-header", "length-overflow",
               "length-not-digits", "length-conflict", "gzip-coding", "bad-status", "no-reason", "upgrade"}


def serve_connection(sock, table):
    conn = h11.Connection(h11.SERVER)
    try:
        while True:
            event = conn.next_event()
            if event is h11.NEED_DATA:
                data = sock.recv(65536)
                if not data:
                    return
                conn.receive_data(data)
                continue
            if isinstance(event, (h11.ConnectionClosed,)):
                return
            if isinstance(event, h11.Request):
                target = event.target.decode()
                method = event.method.decode()
                body = b""
                while True:
                    e = conn.next_event()
                    if e is h11.NEED_DATA:
                        conn.receive_data(sock.recv(65536))
                        continue
                    if isinstance(e, h11.Data):
                        body += e.data
                        continue
                    break
                name = target.rsplit("/", 1)[-1]
                if target.startswith("/echo"):
                    # What arrived, for checking the request bytes: method, target, headers, body.
                    info = {"method": method, "target": target,
                            "headers": [[n.decode(), v.decode()] for n, v in event.headers],
                            "body": body.decode("latin-1")}
                    data = json.dumps(info).encode()
                    sock.sendall(conn.send(h11.Response(status_code=200, headers=[("Content-Length", str(len(data)))])))
                    sock.sendall(conn.send(h11.Data(data=data)))
                    sock.sendall(conn.send(h11.EndOfMessage()))
                elif target.startswith("/bytewise/"):
                    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    for b in table[name]:
                        sock.sendall(bytes([b]))
                    conn = h11.Connection(h11.SERVER)  # raw bytes bypassed h11's state
                    continue
                elif target.startswith(("/big", "/trickle/", "/stall-body", "/drip/", "/drip-head/", "/paced/",
                                         "/endless-chunked", "/padded-chunks")):
                    if not stream(sock, conn, target):
                        return
                elif target.startswith("/silent"):
                    sock.recv(1)  # never answers; returns when the client gives up
                    return
                else:
                    sock.sendall(table[name])
                    if name in CLOSE_AFTER:
                        sock.shutdown(socket.SHUT_WR)
                        sock.recv(1)
                        return
                    conn = h11.Connection(h11.SERVER)
                    continue
                conn.start_next_cycle()
    except (OSError, h11.ProtocolError):
        return
    finally:
        sock.close()


def stream(sock, conn, target):
    """Writes a streamed body through h11; False when the connection is to end."""
    parts = target.strip("/").split("/")
    pattern = bytes(range(256)) * 256
    if parts[0] in ("big", "big-chunked"):
        size = int(parts[1])
        framing = ("Transfer-Encoding", "chunked") if parts[0] == "big-chunked" else ("Content-Length", str(size))
        sock.sendall(conn.send(h11.Response(status_code=200, headers=[framing])))
        sent = 0
        while sent < size:
            piece = pattern[:min(len(pattern), size - sent)]
            sock.sendall(conn.send(h11.Data(data=piece)))
            sent += len(piece)
    elif parts[0] == "trickle":
        pieces, interval = int(parts[1]), int(parts[2]) / 1000.0
        sock.sendall(conn.send(h11.Response(status_code=200, headers=[("Content-Length", str(100 * pieces))])))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for _ in range(pieces):
            time.sleep(interval)
            sock.sendall(conn.send(h11.Data(data=pattern[:100])))
    elif parts[0] == "drip":
        interval = int(parts[1]) / 1000.0
        sock.sendall(conn.send(h11.Response(status_code=200, headers=[("Content-Length", "1000")])))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i in range(1000):
            sock.sendall(conn.send(h11.Data(data=pattern[i:i + 1])))
            time.sleep(interval)
    elif parts[0] == "drip-head":
        interval = int(parts[1]) / 1000.0
        head = conn.send(h11.Response(status_code=200, headers=[("Content-Length", "5")]))
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i in range(len(head)):
            sock.sendall(head[i:i + 1])
            time.sleep(interval)
        sock.sendall(conn.send(h11.Data(data=HELLO)))
    elif parts[0] == "paced":
        # Kept to the rate from the first body byte on: a piece sent late is made up by the next.
        size, rate = int(parts[1]), int(parts[2])
        think, wait = (int(p) / 1000.0 for p in (parts[3:] + ["0", "0"])[:2])
        time.sleep(think)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sock.sendall(conn.send(h11.Response(status_code=200, headers=[("Content-Length", str(size))])))
        time.sleep(wait)
        piece, start, sent = max(1, rate // 20), time.monotonic(), 0
        while sent < size:
            data = (pattern * (1 + piece // len(pattern)))[:min(piece, size - sent)]
            sock.sendall(conn.send(h11.Data(data=data)))
            sent += len(data)
            time.sleep(max(0.0, start + sent / rate - time.monotonic()))
    elif parts[0] == "endless-chunked":
        sock.sendall(conn.send(h11.Response(status_code=200, headers=[("Transfer-Encoding", "chunked")])))
        while True:  # until the client closes and a send fails
            sock.sendall(conn.send(h11.Data(data=pattern)))
    elif parts[0] == "padded-chunks":
        # Written by hand: h11 writes no chunk extensions. RFC 7230 §4.1.1: an extension is
        # ";" name ["=" value]; the body grows by a byte for every 60 KiB that move.
        sock.sendall(conn.send(h11.Response(status_code=200, headers=[("Transfer-Encoding", "chunked")])))
        chunk = b"1;pad=" + b"p" * (60 * 1024) + b"\r\nx\r\n"
        while True:  # until the client closes and a send fails
            sock.sendall(chunk * 16)
    else:
        sock.sendall(conn.send(h11.Response(status_code=200, headers=[("Content-Length", "1000")])))
        sock.sendall(conn.send(h11.Data(data=pattern[:10])))
        sock.recv(1)  # returns when the client gives up
        return False
    sock.sendall(conn.send(h11.EndOfMessage()))
    return True


def serve():
    table = scenarios()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)

    def accept_loop():
        while True:
            try:
                sock, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=serve_connection, args=(sock, table), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    sys.stdin.read()  # the test closes our stdin (or ends) when it is done
    os._exit(0)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "emit":
        for name, data in scenarios().items():
            print(name, data.hex())
    elif len(sys.argv) > 1 and sys.argv[1] == "serve":
        serve()
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main()
